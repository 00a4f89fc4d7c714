/*
 * Wraps one socket descriptor as an event-driven transport: it creates a socket and connects it,
 * or adopts one already accepted, then runs reads and writes whose results reach the owner through
 * ISocketTransportCB. The read and write events from the execution context's event list, and the
 * connect event and connect timer used during an asynchronous connect, all route into
 * callbackHandler, which dispatches by id. Reads share one context, so only one read can be
 * outstanding. Writes queue in a ring of contexts that grows when full, and each next write starts
 * as the previous one completes. terminateConnection closes the socket, fails every pending
 * request, frees the per-connection objects and resets state.
 */
#include "CSocketTransport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "CAcceptedSocketInfo.h"
#include "CAppLog.h"
#include "CIPAddr.h"
#include "CNetInterface.h"
#include "CPacketMetaData.h"
#include "CTimeVal.h"
#include "CTimer.h"
#include "ReturnCodes.h"
#include "qvn_select.h"

namespace {
// Used as the description until buildDescription runs after a connect, and restored by reset.
const char kUnknownDescription[] = "Local Addr: unknown, Remote Addr: unknown";
// Floor for the halving loop in setMaxBufferSize: once a rejected size is below this, no smaller
// size is tried.
const unsigned kMinHalvedBufferSize = 131072;

// Logs the call name at error importance, with the raw errno value as its return code.
#define LOG_ERRNO(call, err) VLM_LOG_RC(Logging::IMPORTANCE_ERROR, (call), static_cast<unsigned int>(err))

// Maps SOCKTYPE to socket() arguments; protocol 0 lets the kernel choose the default for the
// family. An unknown value returns false and leaves both outputs untouched, which the constructor
// reports as a bad parameter.
bool typeToSocket(SOCKTYPE type, int& sockType, int& protocol)
{
    switch (type) {
    case SOCKTYPE_TCP: sockType = SOCK_STREAM; protocol = IPPROTO_TCP; return true;
    case SOCKTYPE_UDP: sockType = SOCK_DGRAM; protocol = IPPROTO_UDP; return true;
    case SOCKTYPE_STREAM_DEFAULT: sockType = SOCK_STREAM; protocol = 0; return true;
    case SOCKTYPE_SEQPACKET: sockType = SOCK_SEQPACKET; protocol = 0; return true;
    }
    return false;
}

// Milliseconds on the monotonic clock, so wall-clock changes don't distort timeouts; 5 s and
// 250000 us give 5250.
uint64_t monotonicMs()
{
    CTimeVal now = CTimeVal::MonotonicNow();
    return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_usec) / 1000u;
}

// Port is converted from network byte order for IPv4 and IPv6 only; other families keep port 0.
// The text becomes "unknown" when the address can't be converted.
std::string addressText(const sockaddr_storage& address, unsigned& port)
{
    port = 0;
    if (address.ss_family == AF_INET)
        port = ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    else if (address.ss_family == AF_INET6)
        port = ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    std::string text;
    if (CSocketSupportBase::stringFromAddress(address, text) != 0)
        text = "unknown";
    return text;
}

// Any family other than AF_INET6 is given the IPv4 structure length.
socklen_t addressLength(int family)
{
    return family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}
}  // namespace

// rc is the result of construction and must be checked before use. reset runs first so every
// member is defined even on the early-return paths. No socket is opened here; connectTransport or
// the accepted-socket constructor supplies one.
CSocketTransport::CSocketTransport(long& rc, CExecutionContext::INSTANCE_ID instance, SOCKTYPE type,
                                   ISocketTransportCB* callback)
    : m_socket(-1), m_sockType(0), m_protocol(0), m_asyncConnect(false), m_terminating(false),
      m_supportRc(0), m_socketSupport(m_supportRc), m_callback(callback), m_partialRead(false)
{
    reset();
    m_context.reset(CExecutionContext::acquireInstance(instance));
    if (!m_context) {
        rc = EXECUTIONCONTEXT_ERROR_NO_INSTANCE;
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CExecutionContext::acquireInstance", static_cast<unsigned int>(rc));
        return;
    }
    if (!typeToSocket(type, m_sockType, m_protocol) || callback == nullptr) {
        rc = SOCKETTRANSPORT_ERROR_BAD_PARAMETER;
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CSocketTransport", static_cast<unsigned int>(rc));
        return;
    }
    rc = 0;
}

// Adopts a descriptor produced by accept. The delegating constructor must succeed before the
// descriptor is taken over.
CSocketTransport::CSocketTransport(long& rc, CAcceptedSocketInfo& accepted, ISocketTransportCB* callback)
    : CSocketTransport(rc, accepted.m_instance, accepted.m_type, callback)
{
    if (rc != 0)
        return;
    if (accepted.m_socket == -1) {
        rc = SOCKETTRANSPORT_ERROR_BAD_PARAMETER;
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CSocketTransport", static_cast<unsigned int>(rc));
        return;
    }
    m_socket = accepted.m_socket;
    // The peer address is kept so buildDescription and getTransportMTU have a remote side.
    std::memcpy(&m_remoteAddr, &accepted.m_peer, sizeof m_remoteAddr);
    rc = createConnectionObjects();
    if (rc == 0)
        rc = postConnectProcessing(ASYNC_NONE);
    // Clearing m_socket on failure keeps the destructor from closing a descriptor this object
    // never took over.
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CSocketTransport::postConnectProcessing", static_cast<unsigned int>(rc));
        m_socket = -1;  // the descriptor stays with the caller
    }
}

// Closes the socket only if this object still holds one, then frees events, timer and data
// contexts.
CSocketTransport::~CSocketTransport()
{
    if (m_socket != -1) {
        unsigned long rc = CSocketSupport::CloseSocket(m_socket);
        if (rc != 0)
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CSocketSupport::CloseSocket", static_cast<unsigned int>(rc));
        m_socket = -1;
    }
    deleteConnectionObjects();
}

// Returns to the unconnected state without closing anything, so a held socket must be closed
// before this runs. The write ring shrinks to one empty slot, and m_closed is cleared so a later
// connect is not refused. m_partialRead is left as set, so partial-read mode survives a
// termination.
void CSocketTransport::reset()
{
    m_socket = -1;
    m_readCtx.reset();
    m_connectTimer.reset();
    m_readEvent.reset();
    m_writeEvent.reset();
    m_connectEvent.reset();
    m_readWaiting = false;
    m_inlineComplete = false;
    m_asyncConnect = false;
    m_terminating = false;
    m_closed = false;
    m_writeRing.clear();
    // Slots hold no context until createConnectionObjects fills them; getAvailWriteCtx grows the
    // ring when needed.
    m_writeRing.resize(1);
    m_writeIndex = 0;
    m_writeCount = 0;
    std::memset(&m_remoteAddr, 0, sizeof m_remoteAddr);
    std::memset(&m_localAddr, 0, sizeof m_localAddr);
    m_description = kUnknownDescription;
    m_dscp = 0;
    m_dscpPreservation = false;
    m_dscpFailed = false;
}

// Both events are created without a descriptor (-1); handleReadResult and handleWriteResult attach
// m_socket only when an operation would block. The read context takes the current partial-read
// mode. On failure, objects created earlier stay alive until deleteConnectionObjects.
long CSocketTransport::createConnectionObjects()
{
    long rc = 0;
    CEventList* list = &m_context->getEventList();
    m_readEvent.reset(new CCEvent(rc, list, CCEvent::EVENT_TYPE_PENDING_WAIT, &CSocketTransport::callbackHandler, this,
                                  READ_EVENT_ID, -1, CCEvent::EVENT_HANDLE_READ, "read event"));
    if (rc != 0) {
        m_readEvent.reset();
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "CCEvent", static_cast<unsigned int>(rc), "read event");
        return rc;
    }
    m_writeEvent.reset(new CCEvent(rc, list, CCEvent::EVENT_TYPE_PENDING_WAIT, &CSocketTransport::callbackHandler,
                                   this, WRITE_EVENT_ID, -1, CCEvent::EVENT_HANDLE_WRITE, "write event"));
    if (rc != 0) {
        m_writeEvent.reset();
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "CCEvent", static_cast<unsigned int>(rc), "write event");
        return rc;
    }
    for (auto& slot : m_writeRing)
        slot.reset(new CSockDataCtx());
    m_readCtx.reset(new CSockDataCtx(m_partialRead));
    return 0;
}

// Contexts go first, then the events, connect event and timer.
void CSocketTransport::deleteConnectionObjects()
{
    for (auto& slot : m_writeRing)
        slot.reset();
    m_readCtx.reset();
    m_readEvent.reset();
    m_writeEvent.reset();
    m_connectEvent.reset();
    m_connectTimer.reset();
}

// Refuses to replace an existing socket. If setting FD_CLOEXEC fails, the new descriptor stays in
// m_socket for the caller's cleanup to close.
long CSocketTransport::createSocket(int family)
{
    if (m_socket != -1)
        return SOCKETTRANSPORT_ERROR_SOCKET_ALREADY_IN_USE;
    m_socket = ::socket(family, m_sockType, m_protocol);
    if (m_socket == -1) {
        LOG_ERRNO("::socket", errno);
        return SOCKETTRANSPORT_ERROR_SOCKET;
    }
    // FD_CLOEXEC keeps the descriptor from leaking into processes started with exec.
    int flags = ::fcntl(m_socket, F_GETFD);
    if (flags == -1) {
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "::fnctl", static_cast<unsigned int>(errno), "F_GETFD");
        return SOCKETTRANSPORT_ERROR_FD_CLOEXEC;
    }
    if (::fcntl(m_socket, F_SETFD, flags | FD_CLOEXEC) == -1) {
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "::fnctl", static_cast<unsigned int>(errno), "F_SETFD(FD_CLOEXEC)");
        return SOCKETTRANSPORT_ERROR_FD_CLOEXEC;
    }
    return 0;
}

long CSocketTransport::initiateTransport()
{
    return SOCKETTRANSPORT_ERROR_NOT_IMPLEMENTED;
}

// Hook that runs just before ::connect; any nonzero result aborts the connect.
long CSocketTransport::preSocketConnectionProcessing()
{
    return 0;
}

// Steps run in order and each one only if all earlier ones succeeded: connection objects,
// destination resolution, socket creation, optional interface binding, then async setup when
// m_asyncConnect is already set, and finally ::connect. A synchronous success runs
// postConnectProcessing at once. An async EINPROGRESS leaves completion to the connect event or
// the connect timer. Any failure unwinds through terminateConnection.
long CSocketTransport::connectTransport(const CIPAddr& destination, unsigned short port, const CIPAddr* source,
                                        unsigned short sourcePort, const std::string& firstText,
                                        const std::string& interfaceName)
{
    if (m_socket != -1)
        return SOCKETTRANSPORT_ERROR_SOCKET_ALREADY_IN_USE;
    if (m_closed)
        return SOCKETTRANSPORT_ERROR_TRANSPORT_CLOSED;

    long rc = 0;
    int sourceSocket = -1;
    bool datagram = m_sockType == SOCK_DGRAM;
    // A source port is only accepted for datagram sockets; a stream socket given a source address
    // and port fails with a bad parameter.
    if (source != nullptr && sourcePort != 0 && !datagram) {
        rc = SOCKETTRANSPORT_ERROR_BAD_PARAMETER;
    } else if (datagram && source != nullptr && sourcePort != 0 && firstText.empty()) {
        // Checks that the source can be bound; the descriptor is closed below.
        sockaddr_storage sourceAddr{};
        if (m_asyncConnect) {
            rc = SOCKETTRANSPORT_ERROR_UNEXPECTED;
        } else if ((rc = static_cast<long>(CSocketSupportBase::resolveAddress(
                        source->getIPAddrStr(), sourcePort, sourceAddr, AF_UNSPEC, m_sockType, m_protocol))) != 0) {
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CSocketSupportBase::resolveAddress", static_cast<unsigned int>(rc));
        } else if ((rc = createSocket(sourceAddr.ss_family)) == 0 || m_socket != -1) {
            sourceSocket = m_socket;
            m_socket = -1;
            if (rc == 0 && ::bind(sourceSocket, reinterpret_cast<sockaddr*>(&sourceAddr),
                                  addressLength(sourceAddr.ss_family)) != 0)
                VLM_LOG_RC(Logging::IMPORTANCE_INFO, "::bind", static_cast<unsigned int>(errno));
        }
    }

    if (rc == 0 && (rc = createConnectionObjects()) != 0)
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CSocketTransport::createConnectionObjects", static_cast<unsigned int>(rc));
    // A non-empty firstText is reported as unexpected and ends the connect.
    if (rc == 0 && !firstText.empty())
        rc = SOCKETTRANSPORT_ERROR_UNEXPECTED;
    if (rc == 0) {
        // Resolution with AF_UNSPEC lets the resolved address choose the family of the socket
        // created next.
        rc = static_cast<long>(CSocketSupportBase::resolveAddress(destination.getIPAddrStr(), port, m_remoteAddr,
                                                                  AF_UNSPEC, m_sockType, m_protocol));
        if (rc != 0)
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CSocketSupportBase::resolveAddress", static_cast<unsigned int>(rc));
        else if ((rc = createSocket(m_remoteAddr.ss_family)) != 0)
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CSocketTransport::createSocket", static_cast<unsigned int>(rc));
    }
    if (rc == 0 && !interfaceName.empty())
        rc = bindSocketToInterface(interfaceName, m_remoteAddr.ss_family);
    if (rc == 0 && m_asyncConnect) {
        // A connect event or timer still present means an earlier async attempt was never cleaned
        // up.
        if (m_connectEvent || m_connectTimer) {
            rc = SOCKETTRANSPORT_ERROR_UNEXPECTED;
        } else {
            // The event waits for writability on the socket, which is how a non-blocking connect
            // signals that it has finished.
            m_connectEvent.reset(new CCEvent(rc, &m_context->getEventList(), CCEvent::EVENT_TYPE_ALWAYS_WAIT,
                                             &CSocketTransport::callbackHandler, this, CONNECT_EVENT_ID, m_socket,
                                             CCEvent::EVENT_HANDLE_WRITE, "connect event"));
            if (rc != 0) {
                m_connectEvent.reset();
                VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "CCEvent", static_cast<unsigned int>(rc), "connect event");
            } else if ((rc = setNonBlocking()) == 0) {
                // The timer bounds the async attempt; on expiry OnTimerExpired reports a connect
                // timeout.
                m_connectTimer.reset(new CTimer(rc, &m_context->getTimerList(), this, nullptr, CONNECT_TIMER_ID));
                if (rc != 0) {
                    m_connectTimer.reset();
                    VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "CTimer", static_cast<unsigned int>(rc), "Connect Timer");
                } else if ((rc = static_cast<long>(m_connectTimer->StartTimer(CONNECT_TIMEOUT_MS))) != 0) {
                    VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "CTimer::StartTimer", static_cast<unsigned int>(rc),
                                   "Connect Timer");
                }
            }
        }
    }
    if (rc == 0 && (rc = preSocketConnectionProcessing()) != 0)
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "SocketTransport::preSocketConnectionProcessing",
                   static_cast<unsigned int>(rc));
    if (rc == 0) {
        int result = ::connect(m_socket, reinterpret_cast<sockaddr*>(&m_remoteAddr),
                               addressLength(m_remoteAddr.ss_family));
        if (result == 0) {
            if ((rc = postConnectProcessing(ASYNC_NONE)) != 0)
                VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CSocketTransport::postConnectProcessing",
                           static_cast<unsigned int>(rc));
        } else if (!(errno == EINPROGRESS && m_asyncConnect)) {
            LOG_ERRNO("::connect", errno);
            rc = SOCKETTRANSPORT_ERROR_CONNECT;
        }
    }

    // The source probe descriptor is closed whether or not the connect succeeded.
    if (sourceSocket != -1) {
        unsigned long closeRc = CSocketSupport::CloseSocket(sourceSocket);
        if (closeRc != 0)
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CSocketSupport::CloseSocket", static_cast<unsigned int>(closeRc));
    }
    // In async mode, terminateConnection also reports SOCKETTRANSPORT_ERROR_CONNECT_CANCELED
    // through OnTransportInitiateComplete.
    if (rc != 0) {
        long termRc = terminateConnection();
        if (termRc != 0)
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CSocketTransport::terminateConnection",
                       static_cast<unsigned int>(termRc));
    }
    return rc;
}

// Adds O_NONBLOCK while keeping the other status flags.
long CSocketTransport::setNonBlocking()
{
    int flags = ::fcntl(m_socket, F_GETFL);
    if (flags == -1 || ::fcntl(m_socket, F_SETFL, flags | O_NONBLOCK) == -1) {
        LOG_ERRNO("::fcntl", errno);
        return SOCKETTRANSPORT_ERROR_SOCKET_ATTRIBUTES;
    }
    return 0;
}

// Produces text of the form "Local Addr: [a]:50000, Remote Addr: [b]:443" for a local port of
// 50000 and a remote port of 443.
void CSocketTransport::buildDescription()
{
    unsigned localPort = 0, remotePort = 0;
    std::string local = addressText(m_localAddr, localPort);
    std::string remote = addressText(m_remoteAddr, remotePort);
    m_description = "Local Addr: [" + local + "]:" + std::to_string(localPort) + ", Remote Addr: [" + remote +
                    "]:" + std::to_string(remotePort);
}

// Finishes any connect. For an async completion it calls ::connect again to learn the outcome: 0
// or EISCONN means connected. It records the local address, builds the description and puts the
// socket in non-blocking mode even after a blocking connect. A non-blocking failure is returned
// only if nothing failed before it. In async mode the outcome goes once to
// OnTransportInitiateComplete.
long CSocketTransport::postConnectProcessing(ASYNC_FLAGS flags)
{
    if (m_socket == -1)
        return SOCKETTRANSPORT_ERROR_NO_SOCKET_HANDLE;
    long rc = 0;
    // With ASYNC_NONE, or outside async mode, the outcome check is skipped and only the
    // local-address steps run.
    if (m_asyncConnect && flags != ASYNC_NONE) {
        if (flags == ASYNC_CONNECT_TIMEOUT) {
            rc = SOCKETTRANSPORT_ERROR_CONNECT_TIMEOUT;
        } else if (flags != ASYNC_CONNECT_EVENT) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Invalid async flags parameter value of %d", static_cast<int>(flags));
            rc = SOCKETTRANSPORT_ERROR_BAD_PARAMETER;
        } else if (::connect(m_socket, reinterpret_cast<sockaddr*>(&m_remoteAddr),
                             addressLength(m_remoteAddr.ss_family)) != 0 &&
                   errno != EISCONN) {
            LOG_ERRNO("::connect", errno);
            rc = SOCKETTRANSPORT_ERROR_CONNECT;
        }
    }
    if (rc == 0) {
        socklen_t length = sizeof m_localAddr;
        if (::getsockname(m_socket, reinterpret_cast<sockaddr*>(&m_localAddr), &length) != 0) {
            LOG_ERRNO("::getsockname", errno);
            rc = SOCKETTRANSPORT_ERROR_GETSOCKNAME;
        } else {
            buildDescription();
        }
    }
    long blockRc = setNonBlocking();
    if (rc == 0)
        rc = blockRc;
    // Both are dropped whichever one fired, so the other cannot report a second outcome later.
    m_connectEvent.reset();
    m_connectTimer.reset();
    // The flag is cleared before the callback, so terminateConnection won't also report a cancel
    // for this attempt.
    if (m_asyncConnect) {
        m_asyncConnect = false;
        m_callback->OnTransportInitiateComplete(rc);
    }
    return rc;
}

// A failed outcome tears the connection down; the callback has already received the error in
// postConnectProcessing.
void CSocketTransport::onConnectOutcome(ASYNC_FLAGS flags)
{
    long rc = postConnectProcessing(flags);
    if (rc != 0) {
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "CSocketTransport::postConnectProcessing",
                       static_cast<unsigned int>(rc), "%s", m_description.c_str());
        terminateConnection();
    }
}

// Only the connect timer is handled, and only while an async connect is underway; a late expiry is
// logged and ignored.
void CSocketTransport::OnTimerExpired(void*, unsigned long timerId)
{
    if (timerId != CONNECT_TIMER_ID) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Invalid user context parameter value of %ld",
                      static_cast<long>(timerId));
        return;
    }
    if (!m_asyncConnect) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "Async connect callback received when no async connect underway");
        return;
    }
    onConnectOutcome(ASYNC_CONNECT_TIMEOUT);
}

// Static entry point for all three events; context is the transport passed when each event was
// created.
void CSocketTransport::callbackHandler(void* context, int id)
{
    auto* self = static_cast<CSocketTransport*>(context);
    if (self == nullptr) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "NULL pointer value parameter");
        return;
    }
    switch (id) {
    case READ_EVENT_ID:
        // m_readWaiting means a receive would have blocked and the event now signals readability,
        // so the read is retried. Otherwise the event was set by handleReadResult after data
        // arrived in deferred mode, and the read completes with 0.
        if (self->m_readWaiting) {
            self->m_readWaiting = false;
            long rc = self->internalReadSocket(self->m_readCtx.get());
            if (rc != 0) {
                VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "CSocketTransport::internalReadSocket",
                               static_cast<unsigned int>(rc), "%s", self->m_description.c_str());
                self->completeReadRequest(rc);
            }
        } else {
            self->completeReadRequest(0);
        }
        break;
    case WRITE_EVENT_ID:
        // The write event serves both readiness after a would-block and deferred completion;
        // completeWriteRequest either sends the rest of the head write or finishes it.
        if (self->m_writeRing[self->m_writeIndex] && !self->m_writeRing[self->m_writeIndex]->isFree())
            self->completeWriteRequest(0);
        break;
    case CONNECT_EVENT_ID:
        if (!self->m_asyncConnect) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING,
                          "Async connect callback received when no async connect underway");
            break;
        }
        self->onConnectOutcome(ASYNC_CONNECT_EVENT);
        break;
    default:
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unknown callback notification received of value %d", id);
        break;
    }
}

// Starts the single allowed read and tries it at once. An immediate failure clears the context and
// returns the error without any callback. Otherwise the result arrives through
// OnSocketReadComplete, possibly before this returns in inline mode.
long CSocketTransport::readSocket(unsigned char* buffer, unsigned length, void* context)
{
    if (m_socket == -1)
        return SOCKETTRANSPORT_ERROR_NO_SOCKET_HANDLE;
    if (buffer == nullptr || length == 0)
        return SOCKETTRANSPORT_ERROR_BAD_PARAMETER;
    if (m_asyncConnect)
        return SOCKETTRANSPORT_ERROR_CONNECTION_PENDING;
    if (!m_readCtx)
        return SOCKETTRANSPORT_ERROR_NOT_INITIALIZED;
    if (!m_readCtx->isFree())
        return SOCKETTRANSPORT_ERROR_MULTIPLE_READS;
    m_readCtx->fill(buffer, context, length);
    long rc = internalReadSocket(m_readCtx.get());
    if (rc != 0) {
        m_readCtx->clear();
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "CSocketTransport::internalReadSocket",
                       static_cast<unsigned int>(rc), "%s", m_description.c_str());
    }
    return rc;
}

// n is the receive result and err its errno. Zero means shutdown for every socket type, though
// only streams log it. Transient errors attach the socket to the read event and mark the read as
// waiting. Received bytes advance the context and then complete either inline or through a
// signalled event.
long CSocketTransport::handleReadResult(CSockDataCtx* ctx, long n, int err, const char* call)
{
    if (n == 0) {
        if (isStream())
            VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Socket shutdown by the operating system or remote peer");
        return SOCKETTRANSPORT_ERROR_TRANSPORT_SHUTDOWN;
    }
    if (n < 0) {
        if (err == EAGAIN || err == EWOULDBLOCK || err == ENOBUFS || err == EINTR) {
            m_readWaiting = true;
            m_readEvent->SetDescriptor(m_socket, CCEvent::EVENT_HANDLE_READ);
            m_readEvent->SetOperationPending();
            return 0;
        }
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, call, static_cast<unsigned int>(err), "%s", m_description.c_str());
        return SOCKETTRANSPORT_ERROR_READ;
    }
    ctx->advance(static_cast<uint32_t>(n));
    if (m_inlineComplete) {
        completeReadRequest(0);
    } else {
        m_readEvent->SetOperationPending();
        m_readEvent->SetEvent(true);
    }
    return 0;
}

// For streams in whole-buffer mode the read continues until m_done reaches m_length; a 100-byte
// request that first gets 60 bytes reads again for the remaining 40. The context is cleared before
// the callback, so the callback may start the next read.
void CSocketTransport::completeReadRequest(long rc)
{
    CSockDataCtx* ctx = m_readCtx.get();
    if (ctx == nullptr || ctx->isFree())
        return;
    if (rc == 0 && isStream() && !ctx->m_partial && ctx->m_done < ctx->m_length) {
        rc = internalReadSocket(ctx);
        if (rc == 0)
            return;
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "CSocketTransport::internalReadSocket",
                       static_cast<unsigned int>(rc), "%s", m_description.c_str());
    }
    unsigned char* buffer = ctx->m_buffer;
    unsigned done = ctx->m_done;
    void* context = ctx->m_context;
    ctx->clear();
    m_callback->OnSocketReadComplete(rc, buffer, done, context);
}

// Returns the slot right after the queued run. When every slot is queued, a new one is inserted
// after the last queued write. With size 3, head 2 and count 3, the last write sits at 1, so the
// new slot goes in at 2 and the head shifts to 3, giving the order old 2, 0, 1, new.
CSockDataCtx* CSocketTransport::getAvailWriteCtx()
{
    size_t size = m_writeRing.size();
    if (m_writeCount < size)
        return m_writeRing[(m_writeIndex + m_writeCount) % size].get();
    // Full: a new slot right after the last queued write keeps the order.
    size_t position = (m_writeIndex + m_writeCount - 1) % size + 1;
    m_writeRing.insert(m_writeRing.begin() + static_cast<long>(position), std::unique_ptr<CSockDataCtx>(new CSockDataCtx()));
    if (position <= m_writeIndex)
        ++m_writeIndex;
    return m_writeRing[position].get();
}

// Queues the buffer; only a write entering an empty queue is started here, and later ones start as
// earlier ones complete. If that first write fails at once, the slot is cleared, the queue emptied
// and the error returned with no callback.
long CSocketTransport::writeSocket(unsigned char* buffer, unsigned length, void* context)
{
    if (m_socket == -1)
        return SOCKETTRANSPORT_ERROR_NO_SOCKET_HANDLE;
    if (buffer == nullptr || length == 0)
        return SOCKETTRANSPORT_ERROR_BAD_PARAMETER;
    if (m_asyncConnect)
        return SOCKETTRANSPORT_ERROR_CONNECTION_PENDING;
    CSockDataCtx* ctx = getAvailWriteCtx();
    if (ctx == nullptr)
        return SOCKETTRANSPORT_ERROR_NOT_INITIALIZED;
    ctx->fill(buffer, context, length);
    ++m_writeCount;
    if (m_writeCount == 1) {
        long rc = internalWriteSocket(ctx);
        if (rc != 0) {
            ctx->clear();
            m_writeCount = 0;
            VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "CSocketTransport::internalWriteSocket",
                           static_cast<unsigned int>(rc), "%s", m_description.c_str());
            return rc;
        }
    }
    return 0;
}

// Same rules as handleReadResult. No waiting flag is kept, because the write event handler checks
// the head context instead.
long CSocketTransport::handleWriteResult(CSockDataCtx* ctx, long n, int err, const char* call)
{
    if (n == 0) {
        if (isStream())
            VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Socket shutdown by the operating system or remote peer");
        return SOCKETTRANSPORT_ERROR_TRANSPORT_SHUTDOWN;
    }
    if (n < 0) {
        if (err == EAGAIN || err == EWOULDBLOCK || err == ENOBUFS || err == EINTR) {
            m_writeEvent->SetDescriptor(m_socket, CCEvent::EVENT_HANDLE_WRITE);
            m_writeEvent->SetOperationPending();
            return 0;
        }
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, call, static_cast<unsigned int>(err), "%s", m_description.c_str());
        return SOCKETTRANSPORT_ERROR_WRITE;
    }
    ctx->advance(static_cast<uint32_t>(n));
    if (m_inlineComplete) {
        completeWriteRequest(0);
    } else {
        m_writeEvent->SetOperationPending();
        m_writeEvent->SetEvent(true);
    }
    return 0;
}

// Unlike reads, writes continue until the whole buffer is sent for every socket type unless the
// context is partial. The head index advances only while writes remain, so an emptied queue
// restarts in the same slot. The next write is started before the callback runs.
void CSocketTransport::completeWriteRequest(long rc)
{
    if (m_writeCount == 0)
        return;
    CSockDataCtx* ctx = m_writeRing[m_writeIndex].get();
    if (ctx == nullptr || ctx->isFree())
        return;
    if (rc == 0 && !ctx->m_partial && ctx->m_done < ctx->m_length) {
        rc = internalWriteSocket(ctx);
        if (rc == 0)
            return;
    }
    unsigned char* buffer = ctx->m_buffer;
    unsigned done = ctx->m_done;
    void* context = ctx->m_context;
    ctx->clear();
    --m_writeCount;
    if (m_writeCount != 0)
        m_writeIndex = static_cast<uint32_t>((m_writeIndex + 1) % m_writeRing.size());
    long nextRc = 0;
    if (m_writeCount != 0)
        nextRc = internalWriteSocket(m_writeRing[m_writeIndex].get());
    m_callback->OnSocketWriteComplete(rc, buffer, done, context);
    // A next write that could not start is reported for itself; the queue
    // then goes on with the one after it.
    if (nextRc != 0 && !m_terminating && m_writeCount != 0) {
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "CSocketTransport::internalWriteSocket",
                       static_cast<unsigned int>(nextRc), "%s", m_description.c_str());
        completeWriteRequest(nextRc);
    }
}

// Checks for the blocking write paths; a pending connect blocks only stream writes.
long CSocketTransport::checkBlockingWrite(const unsigned char* buffer, unsigned length, bool stream) const
{
    if (m_socket == -1)
        return SOCKETTRANSPORT_ERROR_NO_SOCKET_HANDLE;
    if (buffer == nullptr || length == 0)
        return SOCKETTRANSPORT_ERROR_BAD_PARAMETER;
    if (stream && m_asyncConnect)
        return SOCKETTRANSPORT_ERROR_CONNECTION_PENDING;
    return 0;
}

// Waits up to BLOCKING_WRITE_STALL_MS for POLLOUT. A poll error gives a write error, and a timeout
// gives would-block.
long CSocketTransport::waitWritable()
{
    pollfd entry{m_socket, POLLOUT, 0};
    int ready = qvn_poll(&entry, 1, BLOCKING_WRITE_STALL_MS);
    if (ready < 0) {
        LOG_ERRNO("::poll", errno);
        return SOCKETTRANSPORT_ERROR_WRITE;
    }
    if (ready == 0) {
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "::poll", SOCKETTRANSPORT_ERROR_WRITE_WOULD_BLOCK,
                       "Socket not writable within %d ms, %s", BLOCKING_WRITE_STALL_MS, m_description.c_str());
        return SOCKETTRANSPORT_ERROR_WRITE_WOULD_BLOCK;
    }
    return 0;
}

// Order matters: the cancel of a pending async connect is reported first, the socket is closed,
// then each queued write fails in queue order and any pending read fails, all with the terminated
// code. Contexts are cleared before each callback, and all callbacks run before
// deleteConnectionObjects frees the contexts. The closeConnection result is returned.
long CSocketTransport::terminateConnection()
{
    m_terminating = true;
    if (m_asyncConnect) {
        m_asyncConnect = false;
        m_callback->OnTransportInitiateComplete(SOCKETTRANSPORT_ERROR_CONNECT_CANCELED);
    }
    long rc = closeConnection(false);
    if (rc != 0)
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CSocketTransport::closeConnection", static_cast<unsigned int>(rc));
    while (m_writeCount != 0) {
        CSockDataCtx* ctx = m_writeRing[m_writeIndex].get();
        --m_writeCount;
        m_writeIndex = static_cast<uint32_t>((m_writeIndex + 1) % m_writeRing.size());
        if (ctx == nullptr || ctx->isFree())
            continue;
        unsigned char* buffer = ctx->m_buffer;
        unsigned done = ctx->m_done;
        void* context = ctx->m_context;
        ctx->clear();
        m_callback->OnSocketWriteComplete(SOCKETTRANSPORT_ERROR_TRANSPORT_TERMINATED, buffer, done, context);
    }
    if (m_readCtx && !m_readCtx->isFree()) {
        unsigned char* buffer = m_readCtx->m_buffer;
        unsigned done = m_readCtx->m_done;
        void* context = m_readCtx->m_context;
        m_readCtx->clear();
        m_callback->OnSocketReadComplete(SOCKETTRANSPORT_ERROR_TRANSPORT_TERMINATED, buffer, done, context);
    }
    deleteConnectionObjects();
    reset();
    return rc;
}

// Does nothing without a socket. Marks the transport closed and can shut down both directions
// first; a failed shutdown is only logged. Pending requests are left for terminateConnection to
// fail.
long CSocketTransport::closeConnection(bool shutdownFirst)
{
    if (m_socket == -1)
        return 0;
    m_closed = true;
    if (shutdownFirst && ::shutdown(m_socket, SHUT_RDWR) != 0)
        LOG_ERRNO("::shutdown", errno);
    long rc = static_cast<long>(CSocketSupport::CloseSocket(m_socket));
    if (rc != 0)
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CSocketSupport::CloseSocket", static_cast<unsigned int>(rc));
    m_socket = -1;
    return rc;
}

// Reads and discards from a stream socket until the peer closes it or timeoutMs passes, which
// returns SOCKETTRANSPORT_ERROR_SHUTDOWN_TIMEOUT. The time is measured from entry, so each wait
// gets what is left: with 500 ms and 200 ms already spent, the next wait is 300 ms.
long CSocketTransport::waitForSocketClose(unsigned timeoutMs)
{
    const uint64_t start = monotonicMs();
    long rc = 0;
    if (m_socket == -1)
        rc = SOCKETTRANSPORT_ERROR_NO_SOCKET_HANDLE;
    else if (m_asyncConnect)
        rc = SOCKETTRANSPORT_ERROR_CONNECTION_PENDING;
    else if (!m_readCtx)
        rc = SOCKETTRANSPORT_ERROR_NOT_INITIALIZED;
    if (rc != 0) {
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "CSocketTransport::waitForSocketClose", static_cast<unsigned int>(rc),
                       "A socket read is not pending as expected");
        return rc;
    }
    if (m_sockType != SOCK_STREAM) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Wait for socket close can only be done for streaming sockets");
        return SOCKETTRANSPORT_ERROR_UNEXPECTED;
    }

    // Deferred completion makes received data signal the read event that the loop waits on; the
    // mode stays off after return.
    m_inlineComplete = false;
    unsigned char scratch[100];
    rc = readSocket(scratch, sizeof scratch, nullptr);
    if (rc == static_cast<long>(SOCKETTRANSPORT_ERROR_TRANSPORT_SHUTDOWN))
        return 0;
    // A read that is already pending is tolerated, and the loop then waits on it; its context is
    // not cleared at the end.
    if (rc != 0 && rc != static_cast<long>(SOCKETTRANSPORT_ERROR_MULTIPLE_READS)) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CSocketTransport::readSocket", static_cast<unsigned int>(rc));
        return rc;
    }
    const bool ownScratch = rc == 0;

    long result = SOCKETTRANSPORT_ERROR_SHUTDOWN_TIMEOUT;
    for (;;) {
        uint64_t elapsed = monotonicMs() - start;
        if (elapsed >= timeoutMs)
            break;
        unsigned long waitRc = m_readEvent->WaitEvent(static_cast<unsigned int>(timeoutMs - elapsed), true, false);
        if (waitRc != 0) {
            result = waitRc == EVENT_ERROR_WAIT_TIMEOUT ? SOCKETTRANSPORT_ERROR_SHUTDOWN_TIMEOUT
                                                        : static_cast<long>(waitRc);
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CCEvent::WaitEvent", static_cast<unsigned int>(result));
            break;
        }
        // What the peer still sends is read over and discarded.
        m_readCtx->rewind();
        // With the flag cleared, a would-block result re-arms the read event through
        // handleReadResult.
        m_readWaiting = false;
        rc = internalReadSocket(m_readCtx.get());
        if (rc == static_cast<long>(SOCKETTRANSPORT_ERROR_TRANSPORT_SHUTDOWN)) {
            result = 0;
            break;
        }
        // Any other read error abandons the wait and leaves no read pending.
        if (rc != 0) {
            m_readCtx->clear();
            m_readWaiting = false;
            m_readEvent->ResetEvent();
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CSocketTransport::internalReadSocket", static_cast<unsigned int>(rc));
            return rc;
        }
    }
    // The scratch buffer lives on this stack: neither the read nor the
    // reactor may touch it once this call returns.
    if (ownScratch && m_readCtx) {
        m_readCtx->clear();
        m_readWaiting = false;
        m_readEvent->ResetEvent();
    }
    return result;
}

// seconds is passed through as the linger time when on is true.
long CSocketTransport::setLingerMode(bool on, unsigned seconds)
{
    if (m_socket == -1)
        return SOCKETTRANSPORT_ERROR_NO_SOCKET_HANDLE;
    linger value{on ? 1 : 0, static_cast<int>(seconds)};
    if (::setsockopt(m_socket, SOL_SOCKET, SO_LINGER, &value, sizeof value) != 0) {
        LOG_ERRNO("::setsockopt", errno);
        return SOCKETTRANSPORT_ERROR_LINGER;
    }
    return 0;
}

// A size of 0 leaves that buffer unchanged; the send buffer is set before the receive buffer, and
// the first failure stops.
long CSocketTransport::setBufferSize(unsigned sendSize, unsigned receiveSize)
{
    if (m_socket == -1)
        return SOCKETTRANSPORT_ERROR_NO_SOCKET_HANDLE;
    long rc = 0;
    if (sendSize != 0 && (rc = setMaxBufferSize(SO_SNDBUF, sendSize, "send")) != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CSocketTransport::setMaxBufferSize", static_cast<unsigned int>(rc));
        return rc;
    }
    if (receiveSize != 0 && (rc = setMaxBufferSize(SO_RCVBUF, receiveSize, "recv")) != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CSocketTransport::setMaxBufferSize", static_cast<unsigned int>(rc));
        return rc;
    }
    return 0;
}

// Halves the size after each rejection. A rejected 131072 is still tried as 65536; if that is
// rejected too, it is below the floor and the call fails. The size actually set is only logged,
// not returned.
long CSocketTransport::setMaxBufferSize(int option, unsigned size, const std::string& name)
{
    if (m_socket == -1)
        return SOCKETTRANSPORT_ERROR_NO_SOCKET_HANDLE;
    const long failure = option == SO_SNDBUF ? SOCKETTRANSPORT_ERROR_SNDBUF : SOCKETTRANSPORT_ERROR_RCVBUF;
    unsigned value = size;
    while (::setsockopt(m_socket, SOL_SOCKET, option, &value, sizeof value) != 0) {
        int err = errno;
        if (value < kMinHalvedBufferSize) {
            VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "::setsockopt", static_cast<unsigned int>(err),
                           "last val=%u", value / 2);
            return failure;
        }
        value /= 2;
    }
    if (value != size)
        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "%s buffer size set: requested=%u actual=%u", name.c_str(), size,
                      value);
    return 0;
}

// Only checks that a socket exists.
long CSocketTransport::disableSigPipe()
{
    if (m_socket == -1)
        return SOCKETTRANSPORT_ERROR_NO_SOCKET_HANDLE;
    return 0;
}

// The family argument is unused. if_nametoindex first confirms that the interface exists, then
// SO_BINDTODEVICE ties the socket to it by name.
long CSocketTransport::bindSocketToInterface(const std::string& name, int)
{
    if (m_socket == -1)
        return SOCKETTRANSPORT_ERROR_NO_SOCKET_HANDLE;
    if (::if_nametoindex(name.c_str()) == 0) {
        LOG_ERRNO("::if_nametoindex", errno);
        return SOCKETTRANSPORT_ERROR_BIND;
    }
    if (::setsockopt(m_socket, SOL_SOCKET, SO_BINDTODEVICE, name.c_str(), static_cast<socklen_t>(name.size())) != 0) {
        LOG_ERRNO("::setsockopt", errno);
        return SOCKETTRANSPORT_ERROR_BIND;
    }
    return 0;
}

// Applies the metadata's DSCP value only when preservation is on and the value differs from the
// last one applied. IP_TOS is used for an IPv4 local address and IPV6_TCLASS otherwise. m_dscp
// changes only on success, so a later packet retries; m_dscpFailed limits the warning to the first
// failure.
long CSocketTransport::setDiffServ(CPacketMetaData* meta)
{
    if (meta == nullptr || !meta->hasData() || !m_dscpPreservation || meta->m_dscp == m_dscp)
        return 0;
    if (m_socket == -1) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "SetFlow failed. No socket handle.");
        m_dscpFailed = true;
        return SOCKETTRANSPORT_ERROR_NO_SOCKET_HANDLE;
    }
    const bool v4 = m_localAddr.ss_family == AF_INET;
    int value = meta->m_dscp;
    int result = v4 ? ::setsockopt(m_socket, IPPROTO_IP, IP_TOS, &value, sizeof value)
                    : ::setsockopt(m_socket, IPPROTO_IPV6, IPV6_TCLASS, &value, sizeof value);
    if (result == 0) {
        m_dscp = meta->m_dscp;
        return 0;
    }
    if (!m_dscpFailed)
        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "Failed to set DiffServ for IPv%c ::setsockopt error: %d",
                      v4 ? '4' : '6', errno);
    m_dscpFailed = true;
    return SOCKETTRANSPORT_ERROR_UNEXPECTED;
}

// Stored for read contexts created later and applied to the current one.
void CSocketTransport::setPartialReadMode(bool partial)
{
    m_partialRead = partial;
    if (m_readCtx)
        m_readCtx->m_partial = partial;
}

// In inline mode completions run inside the call that got the data instead of through the event.
// reset clears the mode, so it must be set again after a termination.
void CSocketTransport::SetInlineCompleteMode(bool inlineComplete)
{
    VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "SetInlineCompleteMode %i", inlineComplete ? 1 : 0);
    m_inlineComplete = inlineComplete;
}

// Returns 0 on any failure. A local address that isn't a valid interface is replaced by localHint
// when that one is valid. Address conversion errors are only logged, and the socket is checked
// last, just before the path MTU query.
unsigned CSocketTransport::getTransportMTU(const CIPAddr* localHint)
{
    long rc = 0;
    CNetInterface netInterface(rc, nullptr);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CNetInterface", static_cast<unsigned int>(rc));
        return 0;
    }
    CIPAddr local(rc, *reinterpret_cast<const sockaddr*>(&m_localAddr));
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CIPAddr", static_cast<unsigned int>(rc));
    }
    if (!netInterface.IsValidInterface(local)) {
        if (localHint == nullptr || !netInterface.IsValidInterface(*localHint)) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "Invalid local address.");
            return 0;
        }
        local = *localHint;
    }
    CIPAddr remote(rc, *reinterpret_cast<const sockaddr*>(&m_remoteAddr));
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CIPAddr", static_cast<unsigned int>(rc));
    }
    if (m_socket == -1) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "No socket handle");
        return 0;
    }
    unsigned int mtu = 0;
    unsigned long mtuRc = netInterface.GetPathMTU(local, remote, m_socket, mtu);
    if (mtuRc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CNetInterface::GetPathMTU", static_cast<unsigned int>(mtuRc));
        return 0;
    }
    return mtu;
}

// Always returns SOCKETTRANSPORT_ERROR_NOT_IMPLEMENTED.
long CSocketTransport::ConfigureRemoteWakeup(bool)
{
    return SOCKETTRANSPORT_ERROR_NOT_IMPLEMENTED;
}

// Always returns SOCKETTRANSPORT_ERROR_NOT_IMPLEMENTED.
long CSocketTransport::ProtectTunnel()
{
    return SOCKETTRANSPORT_ERROR_NOT_IMPLEMENTED;
}
