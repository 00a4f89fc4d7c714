/*
 * Implements one end of a local IPC link by framing CIpcMessage values over a CTcpTransport. Each
 * message is read first as a fixed-size header into a reused buffer, then, if the header announces
 * more, as a body into a freshly built message. Read completions arrive in OnSocketReadComplete,
 * which tells header from body by the context pointer, passes finished messages to dispatchMessage
 * and re-arms the header read; a failure stops reading and is reported once to the owner. Requests
 * with a response handle get a process-wide request id under a static lock and stay in
 * m_pendingResponses until their response, a failed write or a deregistration removes them. The
 * client side connects and then negotiates message types; the depot side must call
 * initiateIpcReads before anything arrives.
 */
#include "CIpcTransport.h"

#include <unistd.h>

#include <cstring>

#include "CAppLog.h"
#include "CIPAddr.h"
#include "CIpcClosingTlv.h"
#include "CIpcMessage.h"
#include "CIpcResponseInfo.h"
#include "CMessageTypeBitmapTlv.h"
#include "CTcpTransport.h"
#include "IIpcResponseCB.h"
#include "IIpcTransportCB.h"
#include "IIpcTransportDepotCB.h"
#include "ReturnCodes.h"

namespace {
// Every read starts with exactly this many bytes; the header fields that give the full length are
// inside them.
const unsigned kHeaderLength = CIpcMessage::HEADER_LENGTH;
// Upper bound on a header's announced total; anything larger ends reading instead of allocating a
// body.
const unsigned kMaxMessageLength = CIpcMessage::MAX_LENGTH;
// Byte position in the header where writeIpc stores the request id it assigns.
const size_t kRequestIdOffset = 16;
const unsigned kLingerSeconds = 5;
const unsigned kConnectFailureCloseTimeoutMs = 5000;

// Reads two bytes in host byte order, with no alignment requirement on the source pointer.
uint16_t readU16(const unsigned char* bytes)
{
    uint16_t value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

// Logs an error with the name of the failing callee and its code cast to unsigned.
#define LOG_FAILED(callee, code) VLM_LOG_RC(Logging::IMPORTANCE_ERROR, (callee), static_cast<unsigned int>(code))
}  // namespace

// A body being read: its message and the progress record handed to the
// socket transport as the read's context.
struct CIpcTransport::BodyReadRecord : public CPacketMetaData {
    // Owns the buffer the body is read into; it is released with destroyIpcMessage before the
    // record is deleted.
    CIpcMessage* message = nullptr;
};

// Starts at 1; writeIpc and SetNextRequestId never let it become 0.
uint32_t CIpcTransport::sm_requestMsgIdGenerator = 1;
CManualLock CIpcTransport::sm_reqMsgIdGeneratorLock(500);

CIpcTransport::CIpcTransport(long& rc, IIpcTransportCB* owner, void* context)
    : m_socketTransport(nullptr), m_baseCb(owner), m_clientCb(owner), m_depotCb(nullptr), m_grantedBitmap(0),
      m_context(context), m_headerBuffer(nullptr), m_peerClosing(false), m_negotiationPending(false),
      m_inReadCallback(false), m_bodyRecord(nullptr)
{
    // Builds the reused header buffer; it receives every header read, and header-only messages are
    // dispatched straight from it.
    CIpcResponseInfo none;
    CIpcMessage::buildIpcMessage(m_headerBuffer, 0, IPC_MESSAGE_ID_MESSAGE_TYPE_BITMAP, 0, none, false);
    // Only the owner check sets rc; a client transport has no socket until connectIpc.
    rc = owner == nullptr ? IPCTRANSPORT_ERROR_BAD_PARAMETER : 0;
}

CIpcTransport::CIpcTransport(long& rc, CAcceptedSocketInfo& accepted, IIpcTransportDepotCB* owner, void* context)
    : m_socketTransport(nullptr), m_baseCb(owner), m_clientCb(nullptr), m_depotCb(owner), m_grantedBitmap(0),
      m_context(context), m_headerBuffer(nullptr), m_peerClosing(false), m_negotiationPending(false),
      m_inReadCallback(false), m_bodyRecord(nullptr)
{
    CIpcResponseInfo none;
    CIpcMessage::buildIpcMessage(m_headerBuffer, 0, IPC_MESSAGE_ID_MESSAGE_TYPE_BITMAP, 0, none, false);
    if (owner == nullptr) {
        rc = IPCTRANSPORT_ERROR_BAD_PARAMETER;
        return;
    }
    // If the socket transport fails to take the accepted connection, it is deleted and the pointer
    // cleared, so isConnected reports false and the other calls return NOT_INITIALIZED.
    m_socketTransport = new CTcpTransport(rc, accepted, this);
    if (rc != 0) {
        LOG_FAILED("CTcpTransport", rc);
        delete m_socketTransport;
        m_socketTransport = nullptr;
    }
}

CIpcTransport::~CIpcTransport()
{
    // The socket goes first and no closing notice is written; a body read still in progress is
    // then freed along with its message.
    delete m_socketTransport;
    m_socketTransport = nullptr;
    if (m_bodyRecord != nullptr) {
        m_bodyRecord->message->destroyIpcMessage();
        delete m_bodyRecord;
    }
    m_pendingResponses.clear();
    if (m_headerBuffer != nullptr)
        m_headerBuffer->destroyIpcMessage();
}

void CIpcTransport::SetNextRequestId(uint32_t requestId)
{
    CManualLockGuard guard(sm_reqMsgIdGeneratorLock);
    // 0 is mapped to 1, so a request id is never 0.
    sm_requestMsgIdGenerator = requestId == 0 ? 1 : requestId;
}

long CIpcTransport::connectIpc(CExecutionContext::INSTANCE_ID instance, IPCDEPOT_ID depot, unsigned short port)
{
    // Refused for an object that is already connected and for a depot-side object, which never
    // connects out.
    if (m_socketTransport != nullptr)
        return IPCTRANSPORT_ERROR_TRANSPORT_ALREADY_IN_USE;
    if (m_depotCb != nullptr)
        return IPCTRANSPORT_ERROR_NOT_PEER_TRANSPORT;

    long rc = 0;
    m_socketTransport = new CTcpTransport(rc, instance, this);
    if (rc != 0) {
        LOG_FAILED("CTcpTransport", rc);
    } else {
        const unsigned char loopback[4] = {127, 0, 0, 1};
        CIPAddr destination(rc, loopback, sizeof loopback);
        if (rc != 0)
            LOG_FAILED("CIPAddr", rc);
        else if (port == 0 && (rc = CIpcDepot::GetDepotPort(depot, port)) != 0)
            LOG_FAILED("CIpcDepot::GetDepotPort", rc);
        else if ((rc = m_socketTransport->connectTransport(destination, port, nullptr, 0, "", "")) != 0)
            LOG_FAILED("CSocketTransport::connectTransport", rc);
        else if ((rc = m_socketTransport->setLingerMode(true, kLingerSeconds)) != 0)
            LOG_FAILED("CSocketTransport::setLingerMode", rc);
        else {
            // Each message leaves as it is written: otherwise a small one
            // written right after another (the first state request after the
            // key-exchange answer) waits for the peer's delayed
            // acknowledgement, up to 40 ms. Only a speed-up: a failure is
            // logged and the connection used as it is.
            const long noDelayRc = m_socketTransport->setTCPNoDelayMode(true);
            if (noDelayRc != 0)
                LOG_FAILED("CTcpTransport::setTCPNoDelayMode", noDelayRc);
            // Reading begins only after linger succeeds; without this read, no message or
            // negotiation answer could arrive.
            if ((rc = startHeaderRead()) != 0)
                LOG_FAILED("CSocketTransport::readSocket", rc);
        }
    }
    // Any failure in the chain tears the socket down, so the object ends up unconnected and can
    // try again. The original rc is returned; a failed close is only logged.
    if (rc != 0) {
        long closeRc = terminateIpcConnection(false, kConnectFailureCloseTimeoutMs);
        if (closeRc != 0)
            LOG_FAILED("CIpcTransport::terminateIpcConnection", closeRc);
    }
    return rc;
}

long CIpcTransport::startHeaderRead()
{
    // Resets progress to an empty read covering the whole header buffer. The completion's context
    // is &m_headerRecord, which is how OnSocketReadComplete recognizes a header read by its
    // address.
    m_headerRecord = CPacketMetaData(m_headerBuffer->getBytes(), kHeaderLength, 0, 0);
    return m_socketTransport->readSocket(m_headerBuffer->getBytes(), kHeaderLength, &m_headerRecord);
}

void CIpcTransport::triggerImmediateRead()
{
    if (m_socketTransport != nullptr)
        m_socketTransport->triggerImmediateRead();
}

long CIpcTransport::writeBlocking(CIpcMessage& message)
{
    // Header plus body length is what goes on the wire; for a message built from a header alone
    // the body length is 0.
    unsigned length = static_cast<unsigned>(message.getHeaderLength()) + message.getBodyLength();
    long rc = m_socketTransport->writeSocketBlocking(message.getBytes(), length);
    if (rc != 0)
        LOG_FAILED("CSocketTransport::writeSocketBlocking", rc);
    return rc;
}

long CIpcTransport::writeTlv(const CIPCTLV& tlv, const char* builderName)
{
    CIpcMessage* message = nullptr;
    // The message built from the TLV is destroyed after the write, whether or not the write
    // succeeds.
    long rc = tlv.getIpcMessage(message);
    if (rc != 0) {
        LOG_FAILED(builderName, rc);
        return rc;
    }
    rc = writeBlocking(*message);
    message->destroyIpcMessage();
    return rc;
}

long CIpcTransport::negotiateMessageTypes(unsigned bitmap, const std::string& applicationName,
                                          unsigned operatingMode)
{
    if (m_socketTransport == nullptr)
        return IPCTRANSPORT_ERROR_NOT_INITIALIZED;
    if (m_depotCb != nullptr)
        return IPCTRANSPORT_ERROR_NOT_PEER_TRANSPORT;
    if (applicationName.empty())
        return IPCTRANSPORT_ERROR_BAD_PARAMETER;

    long rc = 0;
    // The bitmap is required. The application name, process id and operating mode are added next;
    // any failure aborts before anything is written.
    CMessageTypeBitmapTlv request(rc, bitmap);
    if (rc != 0) {
        LOG_FAILED("CMessageTypeBitmapTlv", rc);
        return rc;
    }
    const int pid = static_cast<int>(::getpid());
    if ((rc = request.SetApplicationName(applicationName)) != 0) {
        LOG_FAILED("CMessageTypeBitmapTlv::SetApplicationName", rc);
        return rc;
    }
    if ((rc = request.SetPID(pid)) != 0) {
        LOG_FAILED("CMessageTypeBitmapTlv::SetPID", rc);
        return rc;
    }
    if ((rc = request.SetAppOperatingMode(operatingMode)) != 0) {
        LOG_FAILED("CMessageTypeBitmapTlv::SetAppOperatingMode", rc);
        return rc;
    }
    rc = writeTlv(request, "CMessageTypeBitmapTlv::getIpcMessage");
    // Set only after a successful write. While it is set, a read failure goes to
    // OnNegotiateMessageTypesComplete instead of OnIpcMessageReceived.
    if (rc == 0)
        m_negotiationPending = true;
    return rc;
}

long CIpcTransport::sendMessageTypes(bool notification, unsigned bitmap, const std::string& applicationName,
                                     unsigned activeClientPolicy, unsigned numSameAppRegistrations)
{
    if (m_depotCb == nullptr)
        return IPCTRANSPORT_ERROR_NOT_DEPOT_TRANSPORT;
    if (m_socketTransport == nullptr)
        return IPCTRANSPORT_ERROR_NOT_INITIALIZED;

    long rc = 0;
    CMessageTypeBitmapTlv answer(rc, bitmap);
    if (rc != 0) {
        LOG_FAILED("CMessageTypeBitmapTlv", rc);
        return rc;
    }
    // Only the notification flag is required. The name (skipped when empty), policy and
    // registration count are only logged on failure, and the answer still goes out.
    if ((rc = answer.SetNotificationFlag(notification)) != 0) {
        LOG_FAILED("CMessageTypeBitmapTlv::SetNotificationFlag", rc);
        return rc;
    }
    long optionalRc;
    if (!applicationName.empty() && (optionalRc = answer.SetApplicationName(applicationName)) != 0)
        LOG_FAILED("CMessageTypeBitmapTlv::SetApplicationName", optionalRc);
    if ((optionalRc = answer.SetActiveClientPolicy(activeClientPolicy)) != 0)
        LOG_FAILED("CMessageTypeBitmapTlv::SetActiveClientPolicy", optionalRc);
    if ((optionalRc = answer.SetNumSameAppRegistration(numSameAppRegistrations)) != 0)
        LOG_FAILED("CMessageTypeBitmapTlv::SetNumSameAppRegistration", optionalRc);
    return writeTlv(answer, "CMessageTypeBitmapTlv::getIpcMessage");
}

long CIpcTransport::initiateIpcReads()
{
    if (m_depotCb == nullptr)
        return IPCTRANSPORT_ERROR_NOT_DEPOT_TRANSPORT;
    if (m_socketTransport == nullptr)
        return IPCTRANSPORT_ERROR_NOT_INITIALIZED;
    // The depot constructor starts no read, so nothing from the client arrives before this call.
    long rc = startHeaderRead();
    if (rc != 0)
        LOG_FAILED("CSocketTransport::readSocket", rc);
    return rc;
}

long CIpcTransport::writeIpc(CIpcMessage& message, unsigned* requestIdOut)
{
    if (m_socketTransport == nullptr)
        return IPCTRANSPORT_ERROR_NOT_INITIALIZED;
    // Only a message whose lengths match its buffer may go out whole.
    if (!message.isWellFormed())
        return IPCTRANSPORT_ERROR_BAD_PARAMETER;

    const uint64_t handle = message.getResponseHandle();
    // Only requests that carry a non-zero response handle are numbered and recorded. Responses and
    // handle-less messages go out with the request id they already hold.
    const bool recorded = !message.isResponse() && handle != 0;
    uint32_t requestId = 0;
    if (recorded) {
        // Taking the id, recording it and advancing the counter form one locked step, so two
        // transports never hand out the same id. For example, an id of 0xFFFFFFFF wraps the
        // counter back to 1, skipping 0.
        CManualLockGuard guard(sm_reqMsgIdGeneratorLock);
        requestId = sm_requestMsgIdGenerator;
        std::memcpy(message.getBytes() + kRequestIdOffset, &requestId, sizeof requestId);
        // The response record exists before the write, and is removed again below if the write
        // fails, so no entry waits for a reply to a message that never went out.
        m_pendingResponses.emplace_back(new CIpcResponseInfo(handle, requestId, message.getPeerId()));
        sm_requestMsgIdGenerator = requestId == 0xFFFFFFFFu ? 1 : requestId + 1;
    }

    long rc = writeBlocking(message);
    if (rc != 0) {
        if (recorded && !removeResponseInfo(handle, requestId))
            LOG_FAILED("CIpcTransport::verifyResponseInfo", IPCTRANSPORT_ERROR_RESPONSE_INFO_NOT_FOUND);
        return rc;
    }
    if (requestIdOut != nullptr)
        *requestIdOut = message.getRequestId();
    return 0;
}

bool CIpcTransport::removeResponseInfo(uint64_t handle, uint32_t requestId)
{
    for (auto it = m_pendingResponses.begin(); it != m_pendingResponses.end(); ++it) {
        // Both handle and id must match; only the first match is erased, and the unique_ptr frees
        // it.
        if ((*it)->getResponseHandle() == handle && (*it)->getRequestId() == requestId) {
            m_pendingResponses.erase(it);
            return true;
        }
    }
    return false;
}

void CIpcTransport::deregisterResponseInfo(unsigned requestId)
{
    for (auto it = m_pendingResponses.begin(); it != m_pendingResponses.end(); ++it) {
        // Matches on the id alone and removes only the first such entry.
        if ((*it)->getRequestId() == requestId) {
            m_pendingResponses.erase(it);
            return;
        }
    }
}

void CIpcTransport::deregisterResponseInfo(const IIpcResponseCB* handle)
{
    // Compares by the pointer's integer value, the same conversion dispatchResponse reverses to
    // call the handler. Every entry with that handle is removed.
    const uint64_t value = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(handle));
    m_pendingResponses.remove_if(
        [value](const std::unique_ptr<CIpcResponseInfo>& info) { return info->getResponseHandle() == value; });
}

long CIpcTransport::terminateIpcConnection(bool waitForPeerClose, unsigned timeoutMs)
{
    // With no socket there is nothing to close; the state is reset and 0 returned.
    if (m_socketTransport == nullptr) {
        resetConnectionState();
        return 0;
    }
    // The notice is skipped once the peer has sent its own closing notice. The wait happens only
    // when the notice was actually written.
    if (!m_peerClosing) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Closing IPC connection with '%d'ms timeout for peer closure",
                      waitForPeerClose ? static_cast<int>(timeoutMs) : 0);
        long rc = 0;
        CIpcClosingTlv closing(rc);
        if (rc != 0)
            LOG_FAILED("CIpcClosingTlv", rc);
        else
            rc = writeTlv(closing, "CIpcClosingTlv::getIpcMessage");
        if (rc == 0 && waitForPeerClose) {
            long waitRc = m_socketTransport->waitForSocketClose(timeoutMs);
            if (waitRc != 0)
                VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "CSocketTransport::waitForSocketClose",
                               static_cast<unsigned int>(waitRc),
                               "IPC peer has not closed socket. IPC connection will not terminate cleanly. Wait "
                               "timeout was %d ms",
                               static_cast<int>(timeoutMs));
        }
    }
    // The returned code comes from socket termination alone; failures of the notice or the wait
    // are only logged.
    long rc = m_socketTransport->terminateConnection();
    if (rc != 0)
        LOG_FAILED("CSocketTransport::terminateConnection", rc);
    delete m_socketTransport;
    m_socketTransport = nullptr;
    resetConnectionState();
    return rc;
}

void CIpcTransport::resetConnectionState()
{
    // Clears the negotiated bitmap, both flags and the header progress, so a later connectIpc
    // starts fresh.
    m_grantedBitmap = 0;
    m_peerClosing = false;
    m_negotiationPending = false;
    m_headerRecord.clear();
}

void CIpcTransport::OnTransportInitiateComplete(long)
{
    // Connecting and writing use only blocking calls here, so these completions are just logged.
    LOG_FAILED("CIpcTransport::OnTransportInitiateComplete", IPCTRANSPORT_ERROR_NOT_IMPLEMENTED);
}

void CIpcTransport::OnSocketWriteComplete(long, unsigned char*, unsigned, void*)
{
    LOG_FAILED("CIpcTransport::OnSocketWriteComplete", IPCTRANSPORT_ERROR_NOT_IMPLEMENTED);
}

void CIpcTransport::OnSocketReadComplete(long rc, unsigned char* buffer, unsigned bytes, void* context)
{
    // Lets owners ask isInReadCallback whether they are being called from inside this handler.
    m_inReadCallback = true;
    auto* record = static_cast<CPacketMetaData*>(context);
    const bool isHeaderRecord = record == &m_headerRecord;
    long failure = 0;
    bool quiet = false;
    bool bodyReadStarted = false;
    std::string name;
    unsigned policy = 0, count = 0;

    // A terminated transport ends reading silently: no report and no new read.
    if (rc == static_cast<long>(SOCKETTRANSPORT_ERROR_TRANSPORT_TERMINATED)) {
        quiet = true;  // the socket transport is being torn down
    } else if (rc != 0) {
        LOG_FAILED("CSocketTransport::readSocket", rc);
        failure = rc;
    } else if (record == nullptr || buffer == nullptr || !record->hasData()) {
        failure = IPCTRANSPORT_ERROR_NULL_POINTER;
    } else if (record->addDataLength(bytes) != 0) {
        failure = GLOBAL_ERROR_BAD_PARAMETER;
        LOG_FAILED("CPacketMetaData::addDataLength", failure);
    } else if (record->m_length == kHeaderLength) {
        const unsigned char* header = record->m_data;
        // The two 16-bit fields at bytes 4 and 6 are added to give the full message length. A
        // total equal to the header length means a header-only message; anything longer needs a
        // body read.
        const unsigned total = static_cast<unsigned>(readU16(header + 4)) + readU16(header + 6);
        if (!isHeaderRecord) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Expected internal meta data buffer");
            failure = IPCTRANSPORT_ERROR_UNEXPECTED;
        } else if (!m_headerBuffer->hasValidMagic()) {
            failure = IPCTRANSPORT_ERROR_BAD_ID_TAG;
        } else if (total > kMaxMessageLength) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "Message too large (%u, maximum expected %u)", total,
                          kMaxMessageLength);
            failure = IPCTRANSPORT_ERROR_INVALID_MESSAGE_LENGTH;
        } else if (total > kHeaderLength) {
            auto* body = new BodyReadRecord();
            failure = CIpcMessage::buildIpcMessage(body->message, m_headerBuffer->getBytes(), kHeaderLength, total);
            if (failure != 0) {
                LOG_FAILED("CIpcMessage::buildIpcMessage", failure);
                delete body;
            } else {
                // The body record counts the header bytes already copied in, so once the remaining
                // total minus header length bytes arrive, its length equals total, which the else
                // branch below checks.
                static_cast<CPacketMetaData&>(*body) =
                    CPacketMetaData(body->message->getBytes(), total, 0, kHeaderLength);
                m_bodyRecord = body;
                failure = m_socketTransport->readSocket(body->message->getBytes() + kHeaderLength,
                                                        total - kHeaderLength, body);
                if (failure != 0) {
                    LOG_FAILED("CIpcMessage::continueIpcRead", failure);
                    m_bodyRecord = nullptr;
                    body->message->destroyIpcMessage();
                    delete body;
                } else {
                    // The header read is not re-armed yet; it restarts after the body completes.
                    bodyReadStarted = true;
                }
            }
        } else {
            failure = dispatchMessage(*m_headerBuffer, name, policy, count);
        }
    } else {
        // A body completion re-reads the total from the message's own copy of the header.
        const unsigned char* header = record->m_data;
        const unsigned total = static_cast<unsigned>(readU16(header + 4)) + readU16(header + 6);
        if (record->m_length < kHeaderLength + 1)
            failure = IPCTRANSPORT_ERROR_TOO_FEW_BYTES_READ;
        else if (record->m_length != total || isHeaderRecord)
            failure = IPCTRANSPORT_ERROR_MISMATCHED_BYTES_READ;
        else
            failure = dispatchMessage(*static_cast<BodyReadRecord*>(record)->message, name, policy, count);
    }

    if (bodyReadStarted) {
        m_inReadCallback = false;
        return;  // the next completion brings the body
    }
    // A body message is destroyed right after dispatch, so handlers may use it only during their
    // callback.
    if (record != nullptr && !isHeaderRecord && record == m_bodyRecord) {
        m_bodyRecord->message->destroyIpcMessage();
        delete m_bodyRecord;
        m_bodyRecord = nullptr;
    }
    // Clears header progress; startHeaderRead below rebuilds the record before the next read.
    m_headerRecord.m_offset = 0;
    m_headerRecord.m_length = 0;

    // Reading continues only after a clean message; after any failure it stays stopped.
    if (!quiet && failure == 0 && m_socketTransport != nullptr) {
        failure = startHeaderRead();
        if (failure != 0)
            LOG_FAILED("CSocketTransport::readSocket", failure);
    }
    if (!quiet && failure != 0) {
        // A failure while awaiting the negotiation answer is reported there once, with bitmap 0,
        // and the pending flag is cleared; every other failure reaches OnIpcMessageReceived with a
        // null message.
        if (m_negotiationPending && m_clientCb != nullptr) {
            m_negotiationPending = false;
            m_clientCb->OnNegotiateMessageTypesComplete(failure, 0, name, policy, count, m_context);
        } else {
            m_baseCb->OnIpcMessageReceived(failure, nullptr, m_context);
        }
    }
    m_inReadCallback = false;
}

long CIpcTransport::dispatchMessage(CIpcMessage& message, std::string& name, unsigned& policy, unsigned& count)
{
    switch (message.getMessageId()) {
    case IPC_MESSAGE_ID_IPC_CLOSING:
        // Remembering the peer's notice keeps terminateIpcConnection from sending one back.
        // Returning a failure stops reading and reports PEER_SHUTTING_DOWN to the owner.
        m_peerClosing = true;
        return IPCTRANSPORT_ERROR_PEER_SHUTTING_DOWN;
    case IPC_MESSAGE_ID_MESSAGE_TYPE_BITMAP:
        return dispatchTypeBitmap(message, name, policy, count);
    default:
        break;
    }
    // Responses go through the pending table; requests and notices go straight to the owner.
    if (message.isResponse())
        dispatchResponse(message);
    else
        m_baseCb->OnIpcMessageReceived(0, &message, m_context);
    return 0;
}

long CIpcTransport::dispatchTypeBitmap(CIpcMessage& message, std::string& name, unsigned& policy, unsigned& count)
{
    long rc = 0;
    // Parses the TLV; its bitmap is required. The four attributes below may be absent
    // (TLV_ERROR_NO_ATTRIBUTE), and any other error aborts.
    CMessageTypeBitmapTlv tlv(rc, message);
    if (rc != 0) {
        LOG_FAILED("CMessageTypeBitmapTlv", rc);
        return rc;
    }
    unsigned bitmap = 0;
    if ((rc = tlv.GetMessageTypeBitmap(bitmap)) != 0) {
        LOG_FAILED("CMessageTypeBitmapTlv::GetMessageTypeBitmap", rc);
        return rc;
    }
    bool notification = false;
    struct Optional {
        long rc;
        const char* accessor;
    } optional[] = {
        {tlv.GetApplicationName(name), "CMessageTypeBitmapTlv::GetApplicationName"},
        {tlv.GetActiveClientPolicy(policy), "CMessageTypeBitmapTlv::GetActiveClientPolicy"},
        {tlv.GetNotificationFlag(notification), "CMessageTypeBitmapTlv::GetNotificationFlag"},
        {tlv.GetNumSameAppRegistration(count), "CMessageTypeBitmapTlv::GetNumSameAppRegistration"},
    };
    for (const Optional& item : optional) {
        if (item.rc != 0 && item.rc != static_cast<long>(TLV_ERROR_NO_ATTRIBUTE)) {
            LOG_FAILED(item.accessor, item.rc);
            return item.rc;
        }
    }

    // A notification concerns another application's registration: it changes no state here, and a
    // depot-side object only logs it.
    if (notification) {
        if (m_clientCb != nullptr)
            m_clientCb->OnOtherApplicationNegotiation(bitmap, name, m_context);
        else
            VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "Bitmap message notification received by a Depot transport");
        return 0;
    }
    // Stored on either side. A client gets the granted bitmap; the depot owner gets the raw
    // request to answer with sendMessageTypes.
    m_grantedBitmap = bitmap;
    m_negotiationPending = false;
    if (m_clientCb != nullptr)
        m_clientCb->OnNegotiateMessageTypesComplete(0, bitmap, name, policy, count, m_context);
    else
        m_depotCb->OnNegotiateMessageTypesRequest(message, m_context);
    return 0;
}

void CIpcTransport::dispatchResponse(CIpcMessage& message)
{
    const uint64_t handle = message.getResponseHandle();
    // The entry is removed before the callback, so each recorded request is answered at most once.
    // A response with no matching handle and id is logged and dropped.
    if (!removeResponseInfo(handle, message.getRequestId())) {
        LOG_FAILED("CIpcTransport::verifyResponseInfo", IPCTRANSPORT_ERROR_RESPONSE_INFO_NOT_FOUND);
        return;
    }
    // One reserved handle value routes the response to the owner's callback; any other value is
    // turned back into the IIpcResponseCB pointer that writeIpc recorded.
    if (handle == CIpcResponseInfo::RESPONSE_HANDLE_MAIN_CALLBACK)
        m_baseCb->OnIpcMessageReceived(0, &message, m_context);
    else
        reinterpret_cast<IIpcResponseCB*>(static_cast<uintptr_t>(handle))->OnIpcResponseReceived(&message);
}
