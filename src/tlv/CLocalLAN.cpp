/*
 * Builds and reads the local LAN question; each constructor only fixes id and type, and a received
 * message keeps any parse error before the id and type check.
 */
#include "CLocalLAN.h"

namespace {
const IPC_MESSAGE_ID kLocalLANId = IPC_MESSAGE_ID_LOCALLAN;
const IPC_MESSAGE_TYPE kLocalLANType = 12;
}  // namespace

CLocalLAN::CLocalLAN(long& result, IIpcResponseCB* callback) : CIPCTLV(result, kLocalLANId, kLocalLANType, callback) {}

CLocalLAN::CLocalLAN(long& result, CIpcResponseInfo& request) : CIPCTLV(result, kLocalLANId, kLocalLANType, request) {}

CLocalLAN::CLocalLAN(long& result, CIpcMessage& message) : CIPCTLV(result, message)
{
    checkReceived(result, kLocalLANId, kLocalLANType);
}

CLocalLAN::~CLocalLAN() {}
