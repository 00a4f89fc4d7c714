/*
 * Builds and reads the closing notice; a received message keeps any parse error, else a wrong id
 * or type fails, and the exit status is the int's raw host-order bytes.
 */
#include "CIpcClosingTlv.h"

namespace {
const IPC_MESSAGE_ID kIpcClosingId = IPC_MESSAGE_ID_IPC_CLOSING;
const IPC_MESSAGE_TYPE kIpcClosingType = 5;
}  // namespace

CIpcClosingTlv::CIpcClosingTlv(long& result) : CIPCTLV(result, kIpcClosingId, kIpcClosingType) {}

CIpcClosingTlv::CIpcClosingTlv(long& result, CIpcMessage& message) : CIPCTLV(result, message)
{
    checkReceived(result, kIpcClosingId, kIpcClosingType);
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
