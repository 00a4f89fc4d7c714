// Requester that wants the response to an IPC request. Its address travels as
// the request's response handle and comes back unchanged in the response.
#pragma once

class CIpcMessage;

class IIpcResponseCB {
public:
    // Called on the transport's thread; the message is valid only during the call.
    virtual void OnIpcResponseReceived(CIpcMessage* response) = 0;
    virtual ~IIpcResponseCB() {}
};
