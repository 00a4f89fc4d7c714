/*
 * Wraps the connect-failure notice: one constructor builds an outgoing message under the id and
 * type below, the other adopts a received message and checks them. The reason travels as a 32-bit
 * number attribute and is cast back to the enumeration on read.
 */
#include "CConnectFailureTlv.h"

namespace {
const IPC_MESSAGE_ID kConnectFailureId = IPC_MESSAGE_ID_CONNECT_FAILURE;
const IPC_MESSAGE_TYPE kConnectFailureType = 3;
}  // namespace

CConnectFailureTlv::CConnectFailureTlv(long& result) : CIPCTLV(result, kConnectFailureId, kConnectFailureType) {}

CConnectFailureTlv::CConnectFailureTlv(long& result, CIpcMessage& message) : CIPCTLV(result, message)
{
    checkReceived(result, kConnectFailureId, kConnectFailureType);
}

CConnectFailureTlv::~CConnectFailureTlv() {}

long CConnectFailureTlv::SetFailureReason(CONNECT_FAILURE_REASON reason)
{
    return setNumberAttribute(ATTR_FAILURE_REASON, static_cast<uint32_t>(reason));
}

long CConnectFailureTlv::GetFailureReason(CONNECT_FAILURE_REASON& reason) const
{
    uint32_t value = 0;
    const long rc = getNumberAttribute(ATTR_FAILURE_REASON, value);
    if (rc == 0) {
        // The caller's reason is written only on success, and with no range check, so any stored
        // 32-bit value is cast straight into the enumeration.
        reason = static_cast<CONNECT_FAILURE_REASON>(value);
    }
    return rc;
}
