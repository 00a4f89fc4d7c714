/*
 * Datagram version of the socket transport. Each reactor-driven read takes one datagram with
 * recvfrom and records its sender. Each queued write first applies the DiffServ marking from its
 * context and then sends one datagram. The blocking write repeats one whole send until it goes out
 * or fails.
 */
#include "CUdpTransport.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "CAppLog.h"
#include "CPacketMetaData.h"
#include "ReturnCodes.h"

CUdpTransport::CUdpTransport(long& rc, CExecutionContext::INSTANCE_ID instance, ISocketTransportCB* callback)
    : CSocketTransport(rc, instance, SOCKTYPE_UDP, callback), m_sender()
{
}

CUdpTransport::~CUdpTransport() {}

long CUdpTransport::internalReadSocket(CSockDataCtx* ctx)
{
    if (ctx == nullptr || ctx->m_cursor == nullptr)
        return SOCKETTRANSPORT_ERROR_BAD_PARAMETER;
    // The length is reset on every call because recvfrom shrinks it to the size of the sender's
    // address.
    socklen_t length = sizeof m_sender;
    ssize_t n = ::recvfrom(m_socket, ctx->m_cursor, ctx->m_remaining, 0, reinterpret_cast<sockaddr*>(&m_sender),
                           &length);
    return handleReadResult(ctx, static_cast<long>(n), n < 0 ? errno : 0, "::recvfrom");
}

long CUdpTransport::internalWriteSocket(CSockDataCtx* ctx)
{
    if (ctx == nullptr || ctx->m_cursor == nullptr)
        return SOCKETTRANSPORT_ERROR_BAD_PARAMETER;
    // The write's context is read as its packet metadata, so the marking can differ from one
    // datagram to the next.
    setDiffServ(static_cast<CPacketMetaData*>(ctx->m_context));
    ssize_t n = ::send(m_socket, ctx->m_cursor, ctx->m_remaining, MSG_NOSIGNAL);
    return handleWriteResult(ctx, static_cast<long>(n), n < 0 ? errno : 0, "::send");
}

long CUdpTransport::writeSocketBlocking(unsigned char* buffer, unsigned length)
{
    long rc = checkBlockingWrite(buffer, length, false);
    if (rc != 0)
        return rc;
    for (;;) {
        // The whole buffer goes in one send each time, and any positive count ends the write.
        ssize_t n = ::send(m_socket, buffer, length, MSG_NOSIGNAL);
        if (n > 0)
            return 0;
        if (n == 0) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Socket shutdown by the operating system or remote peer");
            return SOCKETTRANSPORT_ERROR_TRANSPORT_SHUTDOWN;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if ((rc = waitWritable()) != 0)
                return rc;
            continue;
        }
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "::send", static_cast<unsigned int>(errno), "%s",
                       m_description.c_str());
        return SOCKETTRANSPORT_ERROR_WRITE;
    }
}
