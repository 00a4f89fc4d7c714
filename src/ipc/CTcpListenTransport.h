// A listening TCP socket on the reactor of an execution context: each
// connection is accepted (non-blocking, close-on-exec) and handed to the
// listener as a CAcceptedSocketInfo. Every operation and callback belongs to
// the thread that pumps that context.
#pragma once

#include <memory>

#include "CCEvent.h"
#include "CExecutionContext.h"
#include "CInstanceSmartPtr.h"
#include "CTcpTransport.h"

class CIPAddr;
class IListenSocketTransportCB;

class CTcpListenTransport : public CTcpTransport {
public:
    static constexpr int BIND_ATTEMPTS = 10;
    static constexpr unsigned BIND_RETRY_DELAY_SECONDS = 1;

    // No socket yet. rc as the stream transport's; SOCKETTRANSPORT_ERROR_BAD_PARAMETER
    // for a null listener.
    CTcpListenTransport(long& rc, CExecutionContext::INSTANCE_ID instance, IListenSocketTransportCB* listener);
    ~CTcpListenTransport() override;

    // Binds address:port (port 0: the system chooses; up to BIND_ATTEMPTS
    // tries a second apart), reads the bound address back into the local
    // address and listens. On failure nothing stays open.
    // SOCKETTRANSPORT_ERROR_SOCKET_ALREADY_IN_USE, _SOCKET, _REUSEADDR, _BIND,
    // _GETSOCKNAME, _LISTEN, or the accept event's failure.
    long initiateListening(const CIPAddr& address, unsigned short port, int backlog);
    // Closes the listening socket and drops the accept event; may listen again.
    long terminateListening();

    // Reactor entry: the listening socket is readable.
    static void acceptCallbackHandler(void* context, int id);

private:
    void acceptOne();

    CInstanceSmartPtr<CExecutionContext> m_listenContext;
    std::unique_ptr<CCEvent> m_acceptEvent;
    IListenSocketTransportCB* m_listenerCb;
};
