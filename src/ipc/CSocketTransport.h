// One socket driven without blocking from the event-and-timer reactor of an
// execution context. The owner starts reads and writes; they complete later
// through its ISocketTransportCB on the thread that pumps that context, which
// is also the only thread that may call the operations. One read and any
// number of queued writes at a time. Failures are socket-transport codes,
// logged with the failed system call and the transport's description.
#pragma once

#include <sys/socket.h>

#include <memory>
#include <string>
#include <vector>

#include "CCEvent.h"
#include "CExecutionContext.h"
#include "CInstanceSmartPtr.h"
#include "CSocketSupport.h"
#include "CSockDataCtx.h"
#include "ISocketTransportCB.h"
#include "ITimerCB.h"
#include "SocketType.h"

class CAcceptedSocketInfo;
class CIPAddr;
class CPacketMetaData;
class CTimer;

class CSocketTransport : public ITimerCB {
public:
    enum ASYNC_FLAGS { ASYNC_NONE = 0, ASYNC_CONNECT_EVENT = 1, ASYNC_CONNECT_TIMEOUT = 2 };
    enum EVENT_ID { READ_EVENT_ID = 1, WRITE_EVENT_ID = 2, CONNECT_EVENT_ID = 3 };
    static const unsigned long CONNECT_TIMER_ID = 4;
    static const unsigned int CONNECT_TIMEOUT_MS = 8000;
    // Longest stall of a blocking write waiting for the socket to become
    // writable; a peer that stops reading fails the write after it.
    static const int BLOCKING_WRITE_STALL_MS = 30000;

    // No socket yet. rc: EXECUTIONCONTEXT_ERROR_NO_INSTANCE, or
    // SOCKETTRANSPORT_ERROR_BAD_PARAMETER for an unknown type or null callback.
    CSocketTransport(long& rc, CExecutionContext::INSTANCE_ID instance, SOCKTYPE type, ISocketTransportCB* callback);
    // Takes over the accepted descriptor (left with the caller on failure).
    CSocketTransport(long& rc, CAcceptedSocketInfo& accepted, ISocketTransportCB* callback);
    // Closes the socket without shutdown; makes no callbacks.
    ~CSocketTransport() override;

    CSocketTransport(const CSocketTransport&) = delete;
    CSocketTransport& operator=(const CSocketTransport&) = delete;

    void OnTimerExpired(void* context, unsigned long timerId) override;

    // SOCKETTRANSPORT_ERROR_NOT_IMPLEMENTED.
    virtual long initiateTransport();
    // Closes the socket and completes every queued write, then the pending
    // read, with SOCKETTRANSPORT_ERROR_TRANSPORT_TERMINATED; afterwards the
    // object is reset and may connect again. Returns the close's result.
    virtual long terminateConnection();
    // Starts the one read of length bytes into buffer.
    virtual long readSocket(unsigned char* buffer, unsigned length, void* context);
    // Queues one write; the buffer stays the caller's until its completion.
    virtual long writeSocket(unsigned char* buffer, unsigned length, void* context);
    // Writes all bytes before returning, outside the write queue.
    virtual long writeSocketBlocking(unsigned char* buffer, unsigned length) = 0;

    // Connects to destination:port (a blocking connect). Source address and
    // port are for datagram transports; firstText must be empty here.
    long connectTransport(const CIPAddr& destination, unsigned short port, const CIPAddr* source,
                          unsigned short sourcePort, const std::string& firstText, const std::string& interfaceName);
    // Closes the socket (optionally shut down first); further connects refused.
    long closeConnection(bool shutdownFirst);
    // Blocks up to timeoutMs for the peer to close a stream socket, pumping
    // nothing else. 0 once closed, SOCKETTRANSPORT_ERROR_SHUTDOWN_TIMEOUT.
    long waitForSocketClose(unsigned timeoutMs);

    long setLingerMode(bool on, unsigned seconds);
    long setBufferSize(unsigned sendSize, unsigned receiveSize);
    long setMaxBufferSize(int option, unsigned size, const std::string& name);
    // Writes here always suppress SIGPIPE (MSG_NOSIGNAL): nothing to set; 0.
    long disableSigPipe();
    long bindSocketToInterface(const std::string& name, int family);
    void setDSCPPreservationAllowed(bool allowed) { m_dscpPreservation = allowed; }
    long setDiffServ(CPacketMetaData* meta);
    void setPartialReadMode(bool partial);
    void SetInlineCompleteMode(bool inlineComplete);
    // Path MTU between the socket's local and remote addresses; when the
    // local address is no interface address the hint (may be null) stands
    // in if it is one. 0 on any failure (logged); the state is unchanged.
    unsigned getTransportMTU(const CIPAddr* localHint);
    long ConfigureRemoteWakeup(bool on);
    long ProtectTunnel();

    int getSocket() const { return m_socket; }
    const std::string& getDescription() const { return m_description; }
    const sockaddr_storage& getLocalAddress() const { return m_localAddr; }
    const sockaddr_storage& getRemoteAddress() const { return m_remoteAddr; }

    // Reactor entry for the read (1), write (2) and connect (3) events.
    static void callbackHandler(void* context, int id);

protected:
    virtual long internalReadSocket(CSockDataCtx* ctx) = 0;
    virtual long internalWriteSocket(CSockDataCtx* ctx) = 0;
    // Hook run just before connect; 0.
    virtual long preSocketConnectionProcessing();

    // Shared handling of a read or write system call's result n (errno err).
    long handleReadResult(CSockDataCtx* ctx, long n, int err, const char* call);
    long handleWriteResult(CSockDataCtx* ctx, long n, int err, const char* call);
    // Refusals common to every blocking write.
    long checkBlockingWrite(const unsigned char* buffer, unsigned length, bool stream) const;
    // Waits (bounded) for the socket to become writable during a blocking write.
    long waitWritable();
    bool isStream() const { return m_sockType == SOCK_STREAM || m_sockType == SOCK_SEQPACKET; }

    int m_socket;
    int m_sockType;
    int m_protocol;
    bool m_asyncConnect;
    bool m_terminating;
    std::string m_description;
    sockaddr_storage m_remoteAddr;
    sockaddr_storage m_localAddr;
    std::unique_ptr<CCEvent> m_readEvent;
    bool m_readWaiting;

private:
    void reset();
    long createConnectionObjects();
    void deleteConnectionObjects();
    long createSocket(int family);
    long postConnectProcessing(ASYNC_FLAGS flags);
    long setNonBlocking();
    void buildDescription();
    void completeReadRequest(long rc);
    void completeWriteRequest(long rc);
    CSockDataCtx* getAvailWriteCtx();
    void onConnectOutcome(ASYNC_FLAGS flags);

    long m_supportRc;
    CSocketSupport m_socketSupport;
    CInstanceSmartPtr<CExecutionContext> m_context;
    std::unique_ptr<CCEvent> m_writeEvent;
    bool m_inlineComplete;
    ISocketTransportCB* m_callback;
    uint8_t m_dscp;
    bool m_dscpPreservation;
    bool m_dscpFailed;
    uint32_t m_writeIndex;
    uint32_t m_writeCount;
    std::vector<std::unique_ptr<CSockDataCtx>> m_writeRing;
    bool m_partialRead;
    std::unique_ptr<CCEvent> m_connectEvent;
    bool m_closed;
    std::unique_ptr<CTimer> m_connectTimer;
    std::unique_ptr<CSockDataCtx> m_readCtx;
};
