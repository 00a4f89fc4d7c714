/*
 * Builds and reads enrolment notices of type 7. Each constructor builds the base part and then
 * passes the id through checkConstruction. That step keeps and logs a base failure; otherwise it
 * accepts only the enrolment id. A received notice is then checked for the expected id and type.
 * The only payload is the SCEP host URL, kept as text item 2.
 */
#include "NotifyAgentTlv.h"

#include "CAppLog.h"

namespace {
const IPC_MESSAGE_TYPE kNotifyAgentType = 7;
}  // namespace

NotifyAgentTlv::NotifyAgentTlv(long& result, IPC_MESSAGE_ID id) : CIPCTLV(result, id, kNotifyAgentType)
{
    checkConstruction(result, id);
}

NotifyAgentTlv::NotifyAgentTlv(long& result, IPC_MESSAGE_ID id, IIpcResponseCB* callback)
    : CIPCTLV(result, id, kNotifyAgentType, callback)
{
    checkConstruction(result, id);
}

NotifyAgentTlv::NotifyAgentTlv(long& result, IPC_MESSAGE_ID id, CIpcResponseInfo& request)
    : CIPCTLV(result, id, kNotifyAgentType, request)
{
    checkConstruction(result, id);
}

NotifyAgentTlv::NotifyAgentTlv(long& result, CIpcMessage& message, IPC_MESSAGE_ID expected)
    : CIPCTLV(result, message)
{
    // The expected id is validated before the message is compared with it, so a wrong expected id
    // gives TLV_ERROR_BAD_PARAMETER on its own.
    checkConstruction(result, expected);
    checkReceived(result, expected, kNotifyAgentType);
}

NotifyAgentTlv::~NotifyAgentTlv() {}

void NotifyAgentTlv::checkConstruction(long& result, IPC_MESSAGE_ID id)
{
    // A base failure is logged and kept, and the id is not checked, so the base code is never
    // replaced by the id result.
    if (result != 0) {
        CAppLog::LogReturnCode("NotifyAgentTlv", __FILE__, __LINE__, Logging::IMPORTANCE_ERROR, "CIPCTLV",
                               static_cast<unsigned int>(result), nullptr, nullptr);
        return;
    }
    // The id is validated only while result is still 0; a rejected id is logged under
    // validateMessageId.
    result = validateMessageId(id);
    if (result != 0) {
        CAppLog::LogReturnCode("NotifyAgentTlv", __FILE__, __LINE__, Logging::IMPORTANCE_ERROR,
                               "NotifyAgentTlv::validateMessageId", static_cast<unsigned int>(result), nullptr,
                               nullptr);
    }
}

long NotifyAgentTlv::validateMessageId(IPC_MESSAGE_ID id)
{
    return id == IPC_MESSAGE_ID_NAAT_SCEP_INITIATE ? 0 : TLV_ERROR_BAD_PARAMETER;
}

long NotifyAgentTlv::SetSCEPHostUrl(const std::string& url) { return setStringAttribute(ATTR_SCEP_HOST_URL, url); }

long NotifyAgentTlv::GetSCEPHostUrl(std::string& url) const { return getStringAttribute(ATTR_SCEP_HOST_URL, url); }
