/*
 * Stream version of the socket transport. Each reactor-driven read or write makes one system call
 * at the context's cursor and leaves the completion bookkeeping to the base's result handlers. The
 * blocking write loops until every byte has gone out. The constructor that takes an accepted
 * socket refuses any descriptor that is not TCP, without keeping it.
 */
#include "CTcpTransport.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "CAcceptedSocketInfo.h"
#include "CAppLog.h"
#include "ReturnCodes.h"

CTcpTransport::CTcpTransport(long& rc, CExecutionContext::INSTANCE_ID instance, ISocketTransportCB* callback)
    : CSocketTransport(rc, instance, SOCKTYPE_TCP, callback)
{
}

CTcpTransport::CTcpTransport(long& rc, CAcceptedSocketInfo& accepted, ISocketTransportCB* callback)
    : CSocketTransport(rc, accepted, callback)
{
    // A rejected type clears m_socket, so the base destructor finds no socket to close.
    if (rc == 0 && accepted.m_type != SOCKTYPE_TCP) {
        m_socket = -1;  // the descriptor stays with the caller
        rc = SOCKETTRANSPORT_ERROR_BAD_PARAMETER;
    }
}

CTcpTransport::~CTcpTransport() {}

long CTcpTransport::internalReadSocket(CSockDataCtx* ctx)
{
    if (ctx == nullptr || ctx->m_cursor == nullptr)
        return SOCKETTRANSPORT_ERROR_BAD_PARAMETER;
    // One read of up to m_remaining bytes at the cursor; errno is captured only for a negative
    // result, straight after the call.
    ssize_t n = ::read(m_socket, ctx->m_cursor, ctx->m_remaining);
    return handleReadResult(ctx, static_cast<long>(n), n < 0 ? errno : 0, "::read");
}

long CTcpTransport::internalWriteSocket(CSockDataCtx* ctx)
{
    if (ctx == nullptr || ctx->m_cursor == nullptr)
        return SOCKETTRANSPORT_ERROR_BAD_PARAMETER;
    // The write has the same shape as the read: one send, errno kept only on failure, and the base
    // handler decides whether the write completed.
    ssize_t n = ::send(m_socket, ctx->m_cursor, ctx->m_remaining, MSG_NOSIGNAL);
    return handleWriteResult(ctx, static_cast<long>(n), n < 0 ? errno : 0, "::write");
}

long CTcpTransport::writeSocketBlocking(unsigned char* buffer, unsigned length)
{
    long rc = checkBlockingWrite(buffer, length, true);
    if (rc != 0)
        return rc;
    // done counts the bytes the kernel has taken so far. For example, 100 bytes sent as 60 and
    // then 40 take two passes, the second starting at buffer + 60.
    unsigned done = 0;
    while (done < length) {
        ssize_t n = ::send(m_socket, buffer + done, length - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<unsigned>(n);
        } else if (n == 0) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Socket shutdown by the operating system or remote peer");
            return SOCKETTRANSPORT_ERROR_TRANSPORT_SHUTDOWN;
        } else if (errno == EINTR) {
            continue;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if ((rc = waitWritable()) != 0)
                return rc;
        } else {
            VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "::write", static_cast<unsigned int>(errno), "%s",
                           m_description.c_str());
            return SOCKETTRANSPORT_ERROR_WRITE;
        }
    }
    return 0;
}

long CTcpTransport::setTCPNoDelayMode(bool on)
{
    if (m_socket == -1)
        return SOCKETTRANSPORT_ERROR_NO_SOCKET_HANDLE;
    // An unopened socket gets NO_SOCKET_HANDLE before any system call is made.
    int value = on ? 1 : 0;
    if (::setsockopt(m_socket, IPPROTO_TCP, TCP_NODELAY, &value, sizeof value) != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "::setsockopt", static_cast<unsigned int>(errno));
        return SOCKETTRANSPORT_ERROR_TCPNODELAY;
    }
    return 0;
}

void CTcpTransport::triggerImmediateRead()
{
    // Setting the read event only while a read is waiting makes the reactor run the read handler
    // again without new data arriving.
    if (m_readWaiting && m_readEvent) {
        m_readEvent->SetEvent(true);
        VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Triggering immediate re-read");
    }
}
