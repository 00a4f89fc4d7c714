/*
 * Opens a TCP listening socket bound to an address and port, registers an accept event for it on
 * the reactor of an execution context, and turns each readable event into one accepted connection.
 * initiateListening runs socket, reuse option, bind, name read-back, event and listen in that
 * order, and on the first failure tears everything down through terminateListening.
 * acceptCallbackHandler forwards to acceptOne. acceptOne accepts, makes the descriptor
 * non-blocking, fills a CAcceptedSocketInfo and always reports the outcome to the listener. The
 * new descriptor is closed here unless both the accept steps and the listener succeed.
 */
#include "CTcpListenTransport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "CAcceptedSocketInfo.h"
#include "CAppLog.h"
#include "CIPAddr.h"
#include "IListenSocketTransportCB.h"
#include "ReturnCodes.h"

namespace {
// Room handed to accept4 for the peer address, which is written into a sockaddr_storage.
const unsigned kPeerAddressLength = 128;

#define LOG_FAILED(callee, code) VLM_LOG_RC(Logging::IMPORTANCE_ERROR, (callee), static_cast<unsigned int>(code))
}  // namespace

CTcpListenTransport::CTcpListenTransport(long& rc, CExecutionContext::INSTANCE_ID instance,
                                         IListenSocketTransportCB* listener)
    : CTcpTransport(rc, instance, listener), m_listenerCb(listener)
{
    // A failed base construction returns with rc as the base set it, and no context is acquired.
    if (rc != 0)
        return;
    // The listener keeps its own reference to the execution context, whose event list carries the
    // accept event and whose instance id tags each accepted socket.
    m_listenContext.reset(CExecutionContext::acquireInstance(instance));
    if (!m_listenContext)
        rc = EXECUTIONCONTEXT_ERROR_NO_INSTANCE;
}

CTcpListenTransport::~CTcpListenTransport()
{
    m_acceptEvent.reset();
}

long CTcpListenTransport::initiateListening(const CIPAddr& address, unsigned short port, int backlog)
{
    // Only one socket at a time: a transport already connected or listening is refused before
    // anything is created.
    if (m_socket != -1)
        return SOCKETTRANSPORT_ERROR_SOCKET_ALREADY_IN_USE;

    // The address fills the storage and sets its family, and the port goes into that family's own
    // field in network order; for example, port 8443 is stored as the bytes 0x20 0xFB.
    sockaddr_storage local{};
    const socklen_t localLength = address.getSocketStorageAddr(local);
    if (local.ss_family == AF_INET6)
        reinterpret_cast<sockaddr_in6&>(local).sin6_port = htons(port);
    else
        reinterpret_cast<sockaddr_in&>(local).sin_port = htons(port);

    m_socket = ::socket(local.ss_family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (m_socket == -1) {
        LOG_FAILED("::socket", errno);
        return SOCKETTRANSPORT_ERROR_SOCKET;
    }

    long rc = 0;
    const int on = 1;
    // SO_REUSEADDR lets the port be bound again while earlier connections on it are still closing;
    // if setting it fails, the bind and every later step are skipped.
    if (::setsockopt(m_socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
        LOG_FAILED("::setsockopt", errno);
        rc = SOCKETTRANSPORT_ERROR_REUSEADDR;
    }
    // The loop runs only while rc is 0, and each failed bind sleeps on the calling thread. With 10
    // attempts, a port that stays taken blocks for nine one-second sleeps before
    // SOCKETTRANSPORT_ERROR_BIND.
    for (int attempt = 1; rc == 0; ++attempt) {
        if (::bind(m_socket, reinterpret_cast<sockaddr*>(&local), localLength) == 0)
            break;
        const int err = errno;
        if (attempt >= BIND_ATTEMPTS) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "unable to bind to [%s]:%u", address.getIPAddrStr(),
                          static_cast<unsigned>(port));
            rc = SOCKETTRANSPORT_ERROR_BIND;
            break;
        }
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "::bind", static_cast<unsigned int>(err),
                       "failed attempt (%s), attempting again", std::strerror(err));
        ::sleep(BIND_RETRY_DELAY_SECONDS);
    }
    if (rc == 0) {
        // Reading the name back captures the port the system picked when port was 0.
        socklen_t length = sizeof m_localAddr;
        if (::getsockname(m_socket, reinterpret_cast<sockaddr*>(&m_localAddr), &length) != 0) {
            LOG_FAILED("::getsockname", errno);
            rc = SOCKETTRANSPORT_ERROR_GETSOCKNAME;
        }
    }
    if (rc == 0) {
        // The event watches the listening descriptor for readability and calls
        // acceptCallbackHandler with this object; the event's constructor reports its own failure
        // through rc.
        m_acceptEvent.reset(new CCEvent(rc, &m_listenContext->getEventList(), CCEvent::EVENT_TYPE_ALWAYS_WAIT,
                                        &CTcpListenTransport::acceptCallbackHandler, this, 0, m_socket,
                                        CCEvent::EVENT_HANDLE_READ, "accept event"));
        if (rc != 0) {
            m_acceptEvent.reset();
            LOG_FAILED("CCEvent", rc);
        }
    }
    // listen is the last step, so every earlier failure is handled before the socket accepts
    // connections.
    if (rc == 0 && ::listen(m_socket, backlog) != 0) {
        LOG_FAILED("::listen", errno);
        rc = SOCKETTRANSPORT_ERROR_LISTEN;
    }
    // Any failure closes the socket and drops the event, so a later call starts with no socket;
    // the code of the first failure is what is returned.
    if (rc != 0) {
        long termRc = terminateListening();
        if (termRc != 0)
            LOG_FAILED("CSocketTransport::terminateListening", termRc);
    }
    return rc;
}

long CTcpListenTransport::terminateListening()
{
    // The event watches the descriptor: it goes first.
    m_acceptEvent.reset();
    // terminateConnection also completes any queued write and pending read with the terminated
    // code and resets the object, which lets initiateListening run again.
    long rc = terminateConnection();
    if (rc != 0)
        LOG_FAILED("CSocketTransport::terminateConnection", rc);
    return rc;
}

void CTcpListenTransport::acceptCallbackHandler(void* context, int)
{
    auto* self = static_cast<CTcpListenTransport*>(context);
    // The reactor passes the transport as the context; a null context is logged and ignored.
    if (self == nullptr) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "NULL pointer value parameter");
        return;
    }
    self->acceptOne();
}

void CTcpListenTransport::acceptOne()
{
    // The info carries the listening context's instance id and goes to the listener even when the
    // accept fails.
    CAcceptedSocketInfo accepted(m_listenContext->getInstanceId());
    long rc = 0;
    int socket = -1;
    sockaddr_storage peer{};

    if (m_socket == -1) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Socket handle is invalid");
        rc = SOCKETTRANSPORT_ERROR_NO_SOCKET_HANDLE;
    } else {
        socklen_t length = kPeerAddressLength;
        // Each readable event accepts one connection; accept4 sets close-on-exec in the same call,
        // and fcntl then sets the new descriptor non-blocking.
        socket = ::accept4(m_socket, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
        if (socket == -1) {
            // The errno is kept in the info so the listener can see why the accept failed.
            accepted.m_lastError = errno;
            LOG_FAILED("::accept", accepted.m_lastError);
            rc = SOCKETTRANSPORT_ERROR_ACCEPT;
        } else if (::fcntl(socket, F_SETFL, O_NONBLOCK) == -1) {
            accepted.m_lastError = errno;
            LOG_FAILED("::fcntl", accepted.m_lastError);
            rc = SOCKETTRANSPORT_ERROR_SOCKET_ATTRIBUTES;
        } else if ((rc = accepted.setSocketInfo(socket, SOCKTYPE_TCP, peer, 0)) != 0) {
            LOG_FAILED("CAcceptedSocketInfo::setSocketInfo", rc);
        }
    }

    // The listener may stop or restart listening from inside this call.
    long listenerRc = m_listenerCb->OnSocketAcceptComplete(rc, accepted);
    // The descriptor is closed here when any step failed or the listener returned nonzero;
    // otherwise it is left to whoever took it from the info.
    if ((rc != 0 || listenerRc != 0) && socket != -1) {
        if (listenerRc != 0)
            LOG_FAILED("IListenSocketTransportCB::OnSocketAcceptComplete", listenerRc);
        if (::close(socket) != 0)
            LOG_FAILED("::close", errno);
    }
}
