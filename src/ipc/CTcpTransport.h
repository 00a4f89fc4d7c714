// Stream socket transport: reads with read, writes with send (SIGPIPE
// suppressed, so a vanished peer is an error, not a signal).
#pragma once

#include "CSocketTransport.h"

class CTcpTransport : public CSocketTransport {
public:
    CTcpTransport(long& rc, CExecutionContext::INSTANCE_ID instance, ISocketTransportCB* callback);
    // SOCKETTRANSPORT_ERROR_BAD_PARAMETER for an accepted type other than TCP.
    CTcpTransport(long& rc, CAcceptedSocketInfo& accepted, ISocketTransportCB* callback);
    ~CTcpTransport() override;

    // Writes every byte; waits at most BLOCKING_WRITE_STALL_MS each time the
    // socket stays full. SOCKETTRANSPORT_ERROR_TRANSPORT_SHUTDOWN, _WRITE,
    // _WRITE_WOULD_BLOCK, _CONNECTION_PENDING.
    long writeSocketBlocking(unsigned char* buffer, unsigned length) override;

    long setTCPNoDelayMode(bool on);
    // Makes the reactor retry a read that is waiting for data.
    void triggerImmediateRead();

protected:
    long internalReadSocket(CSockDataCtx* ctx) override;
    long internalWriteSocket(CSockDataCtx* ctx) override;
};
