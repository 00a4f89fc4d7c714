/*
 * Builds and reads API command messages of type 12. Every constructor lets the CIPCTLV base set up
 * the message, then runs one shared id check. That check keeps the first error, whether it came
 * from the base or from the id. The single string parameter is stored and read through the base's
 * string-attribute accessors.
 */
#include "CApiCommandTlv.h"

namespace {
const IPC_MESSAGE_TYPE kApiCommandType = 12;

// This checks only while result is still 0, so an earlier failure from the base is the one the
// caller sees.
inline void validateApiCommand(long& result, IPC_MESSAGE_ID id)
{
    if (result == 0) {
        result = CApiCommandTlv::validateMessageId(id);
    }
}
}  // namespace

CApiCommandTlv::CApiCommandTlv(long& result, IPC_MESSAGE_ID id) : CIPCTLV(result, id, kApiCommandType)
{
    validateApiCommand(result, id);
}

CApiCommandTlv::CApiCommandTlv(long& result, IPC_MESSAGE_ID id, IIpcResponseCB* callback)
    : CIPCTLV(result, id, kApiCommandType, callback)
{
    validateApiCommand(result, id);
}

CApiCommandTlv::CApiCommandTlv(long& result, IPC_MESSAGE_ID id, CIpcResponseInfo& request)
    : CIPCTLV(result, id, kApiCommandType, request)
{
    validateApiCommand(result, id);
}

CApiCommandTlv::CApiCommandTlv(long& result, CIpcMessage& message, IPC_MESSAGE_ID expected)
    : CIPCTLV(result, message)
{
    // This validates the caller's `expected` id, not the id read from the message; comparing the
    // two is left to checkReceived.
    validateApiCommand(result, expected);
    checkReceived(result, expected, kApiCommandType);
}

CApiCommandTlv::~CApiCommandTlv() {}

long CApiCommandTlv::validateMessageId(IPC_MESSAGE_ID id)
{
    // For example, id 22 gives 0 and id 21 gives TLV_ERROR_BAD_PARAMETER.
    return id == IPC_MESSAGE_ID_API_CMD_INITIATE_CONNECT || id == IPC_MESSAGE_ID_API_CMD_HOST_SELECTION ||
                   id == IPC_MESSAGE_ID_API_CMD_WARN_CERT_EXPIRY
               ? 0
               : TLV_ERROR_BAD_PARAMETER;
}

long CApiCommandTlv::SetStringParam(const std::string& param) { return setStringAttribute(ATTR_STRING_PARAM, param); }

long CApiCommandTlv::GetStringParam(std::string& param) const { return getStringAttribute(ATTR_STRING_PARAM, param); }
