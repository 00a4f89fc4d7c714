// Owner of an IPC transport, either side. Called on the transport's thread;
// the message is valid only during the call (copy it to keep it).
#pragma once

class CIpcMessage;

class IIpcTransportBaseCB {
public:
    // rc 0: one received message. rc not 0 (message null): reading has
    // failed and stopped; IPCTRANSPORT_ERROR_PEER_SHUTTING_DOWN when the
    // peer sent its closing notice.
    virtual void OnIpcMessageReceived(long rc, CIpcMessage* message, void* context) = 0;
    virtual ~IIpcTransportBaseCB() {}
};
