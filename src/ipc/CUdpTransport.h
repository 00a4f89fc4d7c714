// Datagram socket transport: each read completes with one datagram, whose
// sender is kept; each write sends one datagram.
#pragma once

#include "CSocketTransport.h"

class CUdpTransport : public CSocketTransport {
public:
    CUdpTransport(long& rc, CExecutionContext::INSTANCE_ID instance, ISocketTransportCB* callback);
    ~CUdpTransport() override;

    // Sends the datagram, waiting at most BLOCKING_WRITE_STALL_MS while the
    // socket is full.
    long writeSocketBlocking(unsigned char* buffer, unsigned length) override;

    // Sender of the last datagram received.
    const sockaddr_storage& getSenderAddress() const { return m_sender; }

protected:
    long internalReadSocket(CSockDataCtx* ctx) override;
    long internalWriteSocket(CSockDataCtx* ctx) override;

private:
    sockaddr_storage m_sender;
};
