#include "CLocalLAN.h"

namespace {
const IPC_MESSAGE_ID kId = IPC_MESSAGE_ID_LOCALLAN;
const IPC_MESSAGE_TYPE kType = 12;
}  // namespace

CLocalLAN::CLocalLAN(long& result, IIpcResponseCB* callback) : CIPCTLV(result, kId, kType, callback) {}

CLocalLAN::CLocalLAN(long& result, CIpcResponseInfo& request) : CIPCTLV(result, kId, kType, request) {}

CLocalLAN::CLocalLAN(long& result, CIpcMessage& message) : CIPCTLV(result, message)
{
    checkReceived(result, kId, kType);
}

CLocalLAN::~CLocalLAN() {}
