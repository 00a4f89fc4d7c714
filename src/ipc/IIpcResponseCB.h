// Requester that wants the response to an IPC request. Its address travels as
// the request's response handle and comes back unchanged in the response.
#pragma once

#include <cstdint>

#include "CIpcResponseInfo.h"

class CIpcMessage;

class IIpcResponseCB {
public:
    // Called on the transport's thread; the message is valid only during the call.
    virtual void OnIpcResponseReceived(CIpcMessage* response) = 0;
    virtual ~IIpcResponseCB() {}
};

// The requester a TLV names when its answer goes to the transport's main
// message callback (response handle RESPONSE_HANDLE_MAIN_CALLBACK).
inline IIpcResponseCB* const kMainResponseCallback =
    reinterpret_cast<IIpcResponseCB*>(static_cast<uintptr_t>(CIpcResponseInfo::RESPONSE_HANDLE_MAIN_CALLBACK));
