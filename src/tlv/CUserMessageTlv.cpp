/*
 * Builds and reads user notices of a fixed id and type 3. A new notice must name a message type
 * from 1 to 10, stored as basic item 1. A received notice is checked for the same id and type.
 * Texts and their translation flags are appended in pairs, so that occurrence i of each belongs to
 * the same message, and GetMessage reads them back by that shared index.
 */
#include "CUserMessageTlv.h"

#include "CAppLog.h"

namespace {
const IPC_MESSAGE_ID kUserMessageId = IPC_MESSAGE_ID_USER_MESSAGE;
const IPC_MESSAGE_TYPE kUserMessageType = 3;
}  // namespace

CUserMessageTlv::CUserMessageTlv(long& result, USER_MESSAGE_TYPE type) : CIPCTLV(result, kUserMessageId, kUserMessageType)
{
    // A base failure is kept as it is, and no type item is written.
    if (result != 0) {
        return;
    }
    // Types outside 1 to 10, such as 0 or 11, are rejected before anything is stored.
    if (type < 1 || type > 10) {
        result = TLV_ERROR_BAD_PARAMETER;
        return;
    }
    result = setBasicAttribute(ATTR_MESSAGE_TYPE, static_cast<unsigned short>(type));
    if (result != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CIPCTLV::AddAttribute", static_cast<unsigned int>(result));
    }
}

CUserMessageTlv::CUserMessageTlv(long& result, CIpcMessage& message) : CIPCTLV(result, message)
{
    checkReceived(result, kUserMessageId, kUserMessageType);
}

CUserMessageTlv::~CUserMessageTlv() {}

long CUserMessageTlv::AddMessage(const std::string& text, bool translate)
{
    // The text is appended before its flag, so a failure while adding the text returns before any
    // flag is written.
    long rc = addStringValue(ATTR_MESSAGE, text);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CIPCTLV::addStringValue", static_cast<unsigned int>(rc));
        return rc;
    }
    // The flag is added with AddAttribute rather than a set, so every call adds one more
    // occurrence next to the text just appended.
    rc = AddAttribute(ATTR_TRANSLATE, static_cast<unsigned short>(translate ? 1 : 0));
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CIPCTLV::AddAttribute", static_cast<unsigned int>(rc));
    }
    return rc;
}

long CUserMessageTlv::GetMessage(unsigned int index, std::string& text, bool& translate) const
{
    long rc = getStringAttribute(ATTR_MESSAGE, text, index);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CIPCTLV::getStringValue", static_cast<unsigned int>(rc));
        return rc;
    }
    unsigned short flag = 0;
    rc = GetInfoByType(ATTR_TRANSLATE, flag, index);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CTLV::GetInfoByType", static_cast<unsigned int>(rc));
        return rc;
    }
    // translate changes only after both the text and the flag at index were read.
    translate = flag != 0;
    return 0;
}
