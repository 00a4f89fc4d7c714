#include "CIpcClosingTlv.h"

namespace {
const IPC_MESSAGE_ID kId = IPC_MESSAGE_ID_IPC_CLOSING;
const IPC_MESSAGE_TYPE kType = 5;
}  // namespace

CIpcClosingTlv::CIpcClosingTlv(long& result) : CIPCTLV(result, kId, kType) {}

CIpcClosingTlv::CIpcClosingTlv(long& result, CIpcMessage& message) : CIPCTLV(result, message)
{
    checkReceived(result, kId, kType);
}

CIpcClosingTlv::~CIpcClosingTlv() {}

long CIpcClosingTlv::SetExitStatus(int status)
{
    return setNumberAttribute(ATTR_EXIT_STATUS, status);
}

long CIpcClosingTlv::GetExitStatus(int& status) const
{
    return getNumberAttribute(ATTR_EXIT_STATUS, status);
}
