// Owner of a socket transport. Every callback runs on the thread that pumps
// the transport's execution context; buffer and context are those given when
// the operation was started, bytes the number transferred.
#pragma once

class ISocketTransportCB {
public:
    virtual void OnTransportInitiateComplete(long rc) = 0;
    virtual void OnSocketReadComplete(long rc, unsigned char* buffer, unsigned bytes, void* context) = 0;
    virtual void OnSocketWriteComplete(long rc, unsigned char* buffer, unsigned bytes, void* context) = 0;
    virtual ~ISocketTransportCB() {}
};
