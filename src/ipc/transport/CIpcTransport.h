// One end of an IPC connection between two local processes: CIpcMessage
// framing over a TCP socket transport, message-type negotiation, request
// numbering with routing of the responses, and the closing handshake. A
// client-side object connects to a depot; a depot-side object wraps an
// accepted connection. It starts no thread and takes no lock of its own:
// every operation and every callback belongs to the thread that pumps the
// execution context of its socket transport. Owners never terminate or
// delete the transport inside one of its callbacks.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "CAcceptedSocketInfo.h"
#include "CExecutionContext.h"
#include "CIpcDepot.h"
#include "CManualLock.h"
#include "CPacketMetaData.h"
#include "ISocketTransportCB.h"

class CIPCTLV;
class CIpcMessage;
class CIpcResponseInfo;
class CTcpTransport;
class IIpcResponseCB;
class IIpcTransportBaseCB;
class IIpcTransportCB;
class IIpcTransportDepotCB;

class CIpcTransport : public ISocketTransportCB {
public:
    // Client side, not connected. IPCTRANSPORT_ERROR_BAD_PARAMETER for a null owner.
    CIpcTransport(long& rc, IIpcTransportCB* owner, void* context);
    // Depot side over an accepted connection (the socket transport's failure
    // is returned; the descriptor then stays with the caller).
    CIpcTransport(long& rc, CAcceptedSocketInfo& accepted, IIpcTransportDepotCB* owner, void* context);
    // Drops the connection without a closing handshake; no callbacks.
    ~CIpcTransport() override;

    CIpcTransport(const CIpcTransport&) = delete;
    CIpcTransport& operator=(const CIpcTransport&) = delete;

    // Client side: blocking connect to 127.0.0.1 on port (0: the depot's
    // port), linger 5 s, then reading starts. On failure nothing stays open.
    long connectIpc(CExecutionContext::INSTANCE_ID instance, IPCDEPOT_ID depot, unsigned short port);
    // Client side: writes the registration; the answer arrives through
    // OnNegotiateMessageTypesComplete.
    long negotiateMessageTypes(unsigned bitmap, const std::string& applicationName, unsigned operatingMode);
    // Depot side: answers a registration or notifies of another one.
    long sendMessageTypes(bool notification, unsigned bitmap, const std::string& applicationName,
                          unsigned activeClientPolicy, unsigned numSameAppRegistrations);
    // Depot side: starts reading.
    long initiateIpcReads();
    // Writes one message (blocking). A request with a response handle gets
    // the next request id, written into the message and, when requestIdOut
    // is given, returned through it.
    long writeIpc(CIpcMessage& message, unsigned* requestIdOut);
    void deregisterResponseInfo(unsigned requestId);
    void deregisterResponseInfo(const IIpcResponseCB* handle);
    // Sends the closing notice (unless the peer sent one), optionally waits
    // up to timeoutMs for the peer to close, then drops the socket. The
    // object can connect again. Returns the socket termination's result.
    long terminateIpcConnection(bool waitForPeerClose, unsigned timeoutMs);

    void OnTransportInitiateComplete(long rc) override;
    void OnSocketReadComplete(long rc, unsigned char* buffer, unsigned bytes, void* context) override;
    void OnSocketWriteComplete(long rc, unsigned char* buffer, unsigned bytes, void* context) override;

    // Makes the reactor retry the read waiting on the socket at once.
    void triggerImmediateRead();

    bool isConnected() const { return m_socketTransport != nullptr; }
    bool isInReadCallback() const { return m_inReadCallback; }
    unsigned getGrantedBitmap() const { return m_grantedBitmap; }
    size_t getPendingResponseCount() const { return m_pendingResponses.size(); }

    // Test seam: the next request id the process hands out (0 is never used).
    static void SetNextRequestId(uint32_t requestId);

private:
    struct BodyReadRecord;

    long startHeaderRead();
    long dispatchMessage(CIpcMessage& message, std::string& name, unsigned& policy, unsigned& count);
    long dispatchTypeBitmap(CIpcMessage& message, std::string& name, unsigned& policy, unsigned& count);
    void dispatchResponse(CIpcMessage& message);
    bool removeResponseInfo(uint64_t handle, uint32_t requestId);
    long writeBlocking(CIpcMessage& message);
    // Builds the wire message of tlv, writes it (blocking) and destroys it.
    long writeTlv(const CIPCTLV& tlv, const char* builderName);
    void resetConnectionState();

    CTcpTransport* m_socketTransport;
    IIpcTransportBaseCB* m_baseCb;
    IIpcTransportCB* m_clientCb;
    IIpcTransportDepotCB* m_depotCb;
    unsigned m_grantedBitmap;
    void* m_context;
    CIpcMessage* m_headerBuffer;
    bool m_peerClosing;
    bool m_negotiationPending;
    bool m_inReadCallback;
    CPacketMetaData m_headerRecord;
    std::list<std::unique_ptr<CIpcResponseInfo>> m_pendingResponses;
    BodyReadRecord* m_bodyRecord;

    // Request ids are unique across every transport of the process.
    static uint32_t sm_requestMsgIdGenerator;
    static CManualLock sm_reqMsgIdGeneratorLock;
};
