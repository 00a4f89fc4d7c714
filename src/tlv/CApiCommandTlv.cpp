#include "CApiCommandTlv.h"

namespace {
const IPC_MESSAGE_TYPE kType = 12;

inline void validate(long& result, IPC_MESSAGE_ID id)
{
    if (result == 0) {
        result = CApiCommandTlv::validateMessageId(id);
    }
}
}  // namespace

CApiCommandTlv::CApiCommandTlv(long& result, IPC_MESSAGE_ID id) : CIPCTLV(result, id, kType)
{
    validate(result, id);
}

CApiCommandTlv::CApiCommandTlv(long& result, IPC_MESSAGE_ID id, IIpcResponseCB* callback)
    : CIPCTLV(result, id, kType, callback)
{
    validate(result, id);
}

CApiCommandTlv::CApiCommandTlv(long& result, IPC_MESSAGE_ID id, CIpcResponseInfo& request)
    : CIPCTLV(result, id, kType, request)
{
    validate(result, id);
}

CApiCommandTlv::CApiCommandTlv(long& result, CIpcMessage& message, IPC_MESSAGE_ID expected)
    : CIPCTLV(result, message)
{
    validate(result, expected);
    checkReceived(result, expected, kType);
}

CApiCommandTlv::~CApiCommandTlv() {}

long CApiCommandTlv::validateMessageId(IPC_MESSAGE_ID id)
{
    return id == IPC_MESSAGE_ID_API_CMD_INITIATE_CONNECT || id == IPC_MESSAGE_ID_API_CMD_HOST_SELECTION ||
                   id == IPC_MESSAGE_ID_API_CMD_WARN_CERT_EXPIRY
               ? 0
               : TLV_ERROR_BAD_PARAMETER;
}

long CApiCommandTlv::SetStringParam(const std::string& param) { return setStringAttribute(ATTR_STRING_PARAM, param); }

long CApiCommandTlv::GetStringParam(std::string& param) const { return getStringAttribute(ATTR_STRING_PARAM, param); }
