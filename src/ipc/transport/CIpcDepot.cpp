#include "CIpcDepot.h"
#include "SingletonCount.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "CAcknowledge.h"
#include "CAppLog.h"
#include "CIPAddr.h"
#include "CInstanceSmartPtr.h"
#include "CIpcMessage.h"
#include "CIpcResponseInfo.h"
#include "CIpcTransport.h"
#include "CMessageTypeBitmapTlv.h"
#include "CTcpListenTransport.h"
#include "IIpcDepotMessageCB.h"
#include "ReturnCodes.h"

namespace {
// Verbose-logging component "vpn_ipc".
const CUST_LOG_COMPONENT kIpcComponent = 21;
// Byte offset in a request's buffer where OnIpcMessageReceived stores the connection's transport
// id; writeIpc later matches a response's getPeerId against that id.
const size_t kPeerIdOffset = 20;
const char kLoopback[] = "127.0.0.1";
// The handler registered for this type is the one told about principal and management applications
// arriving, leaving, and asked for the client policy.
const IPC_MESSAGE_TYPE kLinkControlType = 5;
// Part of FULL_SET_MASK, so clearing it from a request also makes the later full-set check strip
// bits 2 and 11.
const unsigned kBit12 = 1u << 12;

// Logs only when IsLogVerboseMessage returns a non-empty component name for the level; the
// do-while makes the macro one statement, so it can sit in an unbraced if.
#define DEPOT_VERBOSE(level, ...)                                                                       \
    do {                                                                                                \
        const std::string component_ = CAppLog::IsLogVerboseMessage(kIpcComponent, (level));            \
        if (!component_.empty())                                                                        \
            CAppLog::LogVerboseMessage(__FUNCTION__, __FILE__, __LINE__, Logging::IMPORTANCE_INFO,      \
                                       component_, (level), __VA_ARGS__);                               \
    } while (0)

#define LOG_FAILED(callee, code) VLM_LOG_RC(Logging::IMPORTANCE_ERROR, (callee), static_cast<unsigned int>(code))
#define LOG_FAILED_MSG(callee, code, ...) \
    VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, (callee), static_cast<unsigned int>(code), __VA_ARGS__)

// Connections that have not sent a name log as "unknown"; the pointer stays valid only while the
// string it came from is unchanged.
const char* nameForLogs(const std::string& name)
{
    return name.empty() ? "unknown" : name.c_str();
}
}  // namespace

CIpcDepot* CIpcDepot::sm_pInstance = nullptr;
unsigned CIpcDepot::sm_uiAcquisitionCount = 0;
// Raised by markTransportForDeletion and reset by eliminateMarkedTransports; cleanupDepot returns
// at once while it is false.
bool CIpcDepot::sm_bTransportsToDelete = false;
CManualLock CIpcDepot::sm_instanceLock(500);
// Read by initiateIpcListening and relisten; SetListenPortForTesting may set 0, in which case the
// system picks the port.
unsigned short CIpcDepot::sm_usListenPort = CIpcDepot::AGENT_DEPOT_PORT;

// ---- tracker ----

CIpcDepot::CIpcTransportTracker::CIpcTransportTracker(long& rc, IIpcTransportDepotCB* depot,
                                                      CAcceptedSocketInfo& accepted, unsigned transportId)
    : m_transport(nullptr), m_bitmap(0), m_markedForDeletion(false), m_transportId(transportId)
{
    // m_transport stays null here, so the destructor's delete does nothing.
    if (depot == nullptr) {
        rc = IPCDEPOT_ERROR_BAD_PARAMETER;
        return;
    }
    // The tracker hands itself to the transport; the depot's transport callbacks cast their
    // context back to CIpcTransportTracker.
    m_transport = new CIpcTransport(rc, accepted, depot, this);
    if (rc != 0)
        LOG_FAILED("CIpcTransport::CIpcTransport", rc);
}

CIpcDepot::CIpcTransportTracker::~CIpcTransportTracker()
{
    // The tracker owns its transport; deleting a tracker deletes its connection object.
    delete m_transport;
}

// ---- singleton ----

long CIpcDepot::CreateSingletonInstance(CIpcDepot*& out)
{
    CManualLockGuard guard(sm_instanceLock);
    // Either a live instance or outstanding acquisitions block a second depot.
    if (sm_pInstance != nullptr || sm_uiAcquisitionCount != 0)
        return IPCDEPOT_ERROR_INSTANCE_ALREADY_EXISTS;
    long rc = 0;
    auto* depot = new CIpcDepot(rc);
    // A depot whose constructor failed is deleted and the statics stay untouched, so a later call
    // may try again.
    if (rc != 0) {
        delete depot;
        return rc;
    }
    sm_pInstance = depot;
    // The creator holds this first acquisition and must give it back with releaseInstance.
    sm_uiAcquisitionCount = 1;
    out = depot;
    return 0;
}

CIpcDepot* CIpcDepot::acquireInstance()
{
    return SingletonCount::Acquire(sm_instanceLock, sm_pInstance, sm_uiAcquisitionCount);
}

unsigned CIpcDepot::GetAcquisitionCount()
{
    CManualLockGuard guard(sm_instanceLock);
    return sm_uiAcquisitionCount;
}

void CIpcDepot::releaseInstance()
{
    // Only the release that SingletonCount reports as the last one deletes the depot.
    if (SingletonCount::Release(sm_instanceLock, sm_pInstance, sm_uiAcquisitionCount, this))
        delete this;
}

CIpcDepot::CIpcDepot(long& rc) : m_listenTransport(nullptr), m_nextTransportId(1)
{
    rc = 0;
}

CIpcDepot::~CIpcDepot()
{
    // Holds the instance lock while freeing the listener and every tracker; trackers are deleted
    // directly, without terminateIpcConnection.
    CManualLockGuard guard(sm_instanceLock);
    delete m_listenTransport;
    m_listenTransport = nullptr;
    for (CIpcTransportTracker* tracker : m_trackers)
        delete tracker;
    m_trackers.clear();
}

// ---- static queries ----

long CIpcDepot::GetDepotPort(IPCDEPOT_ID depot, unsigned short& port)
{
    // Only the agent depot is known; on error port keeps its old value.
    if (depot != IPCDEPOT_ID_AGENT)
        return IPCDEPOT_ERROR_BAD_PARAMETER;
    port = AGENT_DEPOT_PORT;
    return 0;
}

long CIpcDepot::GetDepotToken(std::string& token)
{
    CManualLockGuard guard(sm_instanceLock);
    if (sm_pInstance == nullptr)
        return IPCDEPOT_ERROR_NO_INSTANCE;
    token = sm_pInstance->m_depotToken;
    return 0;
}

void CIpcDepot::cleanupDepot()
{
    // The static flag lets the common case return without taking an acquisition.
    if (!sm_bTransportsToDelete)
        return;
    // The acquisition keeps the depot alive while marked trackers are removed.
    CInstanceSmartPtr<CIpcDepot> depot(acquireInstance());
    if (!depot) {
        LOG_FAILED("CInstanceSmartPtr<CIpcDepot>", IPCDEPOT_ERROR_NO_INSTANCE);
        return;
    }
    depot->eliminateMarkedTransports();
}

void CIpcDepot::SetListenPortForTesting(unsigned short port)
{
    CManualLockGuard guard(sm_instanceLock);
    sm_usListenPort = port;
}

// ---- listening ----

long CIpcDepot::initiateIpcListening(CExecutionContext::INSTANCE_ID instance, IPCDEPOT_ID depot)
{
    // The lock is held across the whole setup, so no other listening start or stop can interleave.
    CManualLockGuard guard(sm_instanceLock);
    if (m_listenTransport != nullptr)
        return IPCDEPOT_ERROR_TRANSPORT_ALREADY_IN_USE;
    if (depot != IPCDEPOT_ID_AGENT)
        return IPCDEPOT_ERROR_BAD_PARAMETER;

    // The port is read once, so the bind and the later port check use the same value.
    const unsigned short port = sm_usListenPort;
    long rc = 0;
    // The listener is stored before its rc is checked; on any failure the terminateIpcListening
    // call below deletes it.
    m_listenTransport = new CTcpListenTransport(rc, instance, this);
    CIPAddr loopback;
    if (rc != 0) {
        LOG_FAILED("CTcpListenTransport", rc);
    } else if ((rc = static_cast<long>(loopback.setIPAddress(kLoopback))) != 0) {
        LOG_FAILED("CIPAddr::setIPAddress", rc);
    } else if ((rc = m_listenTransport->initiateListening(loopback, port, LISTEN_BACKLOG)) != 0) {
        LOG_FAILED("CTcpListenTransport::initiateListening", rc);
    } else {
        const sockaddr_storage& local = m_listenTransport->getLocalAddress();
        CIPAddr bound(rc, reinterpret_cast<const sockaddr&>(local));
        unsigned short boundPort = 0;
        GetBoundDepotPort(boundPort);
        if (rc != 0) {
            LOG_FAILED("CIPAddr", rc);
        } else if (bound != loopback) {
            rc = IPCDEPOT_ERROR_DID_NOT_BIND_TO_CORRECT_ADDRESS;
            LOG_FAILED_MSG("CTcpListenTransport::initiateListening", rc, "bound to %s", bound.getIPAddrStr());
        } else if (port != 0 && boundPort != port) {
            rc = IPCDEPOT_ERROR_DID_NOT_BIND_TO_CORRECT_PORT;
            LOG_FAILED_MSG("CTcpListenTransport::initiateListening", rc, "bound to port %u",
                           static_cast<unsigned>(boundPort));
        }
    }
    if (rc != 0) {
        // Also closes every tracked connection, so a failed start leaves neither listener nor
        // connections.
        long termRc = terminateIpcListening();
        if (termRc != 0)
            LOG_FAILED("CIpcDepot::terminateIpcListening", termRc);
    }
    return rc;
}

long CIpcDepot::terminateIpcListening()
{
    DEPOT_VERBOSE(1, "%s", "CIpcDepot::terminateIpcListening");
    CManualLockGuard guard(sm_instanceLock);
    long rc = 0;
    if (m_listenTransport != nullptr) {
        rc = m_listenTransport->terminateListening();
        if (rc != 0)
            LOG_FAILED("CTcpListenTransport::terminateListening", rc);
        delete m_listenTransport;
        m_listenTransport = nullptr;
    }
    // Each tracker is popped before closing, so the list never holds a deleted tracker; the last
    // close failure becomes the result.
    while (!m_trackers.empty()) {
        CIpcTransportTracker* tracker = m_trackers.front();
        m_trackers.pop_front();
        long closeRc = tracker->m_transport->terminateIpcConnection(false, CLOSE_TIMEOUT_MS);
        if (closeRc != 0) {
            LOG_FAILED("CIpcTransportTracker::terminateIpcConnection", closeRc);
            rc = closeRc;
        }
        delete tracker;
    }
    return rc;
}

long CIpcDepot::relisten()
{
    CManualLockGuard guard(sm_instanceLock);
    // Reuses the same listener object at the current sm_usListenPort; a failed terminateListening
    // is logged and its code replaced by the later steps' result.
    long rc = m_listenTransport->terminateListening();
    if (rc != 0)
        LOG_FAILED("CTcpListenTransport::terminateListening", rc);
    CIPAddr loopback;
    if ((rc = static_cast<long>(loopback.setIPAddress(kLoopback))) != 0)
        LOG_FAILED("CIPAddr::setIPAddress", rc);
    else if ((rc = m_listenTransport->initiateListening(loopback, sm_usListenPort, LISTEN_BACKLOG)) != 0)
        LOG_FAILED("CTcpListenTransport::initiateListening", rc);
    return rc;
}

long CIpcDepot::GetBoundDepotPort(unsigned short& port) const
{
    if (m_listenTransport == nullptr)
        return IPCDEPOT_ERROR_NO_LISTENING_TRANSPORT;
    const sockaddr_storage& local = m_listenTransport->getLocalAddress();
    // Takes the port of the socket's local address in host byte order; an unknown address family
    // yields port 0 with success.
    if (local.ss_family == AF_INET)
        port = ntohs(reinterpret_cast<const sockaddr_in&>(local).sin_port);
    else if (local.ss_family == AF_INET6)
        port = ntohs(reinterpret_cast<const sockaddr_in6&>(local).sin6_port);
    else
        port = 0;
    return 0;
}

// ---- handlers ----

long CIpcDepot::registerMessageCBInterface(unsigned typeBitmap, IIpcDepotMessageCB* handler)
{
    // A first pass checks every requested type before a second pass changes anything. Example:
    // bitmap 0x24 (types 2 and 5) with type 5 held by another handler returns the error and leaves
    // type 2 unmapped too. Registering the same handler again is allowed.
    if (typeBitmap == 0 || handler == nullptr)
        return IPCDEPOT_ERROR_BAD_PARAMETER;
    for (unsigned type = 0; type < 32; ++type) {
        if ((typeBitmap & (1u << type)) == 0)
            continue;
        auto it = m_handlers.find(type);
        if (it != m_handlers.end() && it->second != handler)
            return IPCDEPOT_ERROR_CB_ALREADY_REGISTERED_FOR_MESSAGE_TYPE;
    }
    for (unsigned type = 0; type < 32; ++type) {
        if ((typeBitmap & (1u << type)) != 0)
            m_handlers[type] = handler;
    }
    return 0;
}

long CIpcDepot::deregisterMessageCBInterface(IIpcDepotMessageCB* handler, unsigned typeBitmap)
{
    if (handler == nullptr || typeBitmap == 0)
        return IPCDEPOT_ERROR_BAD_PARAMETER;
    // Removes only this handler's entries whose type bit is set; other handlers' types stay, and
    // no match is not an error.
    for (auto it = m_handlers.begin(); it != m_handlers.end();) {
        if (it->second == handler && it->first < 32 && (typeBitmap & (1u << it->first)) != 0)
            it = m_handlers.erase(it);
        else
            ++it;
    }
    return 0;
}

IIpcDepotMessageCB* CIpcDepot::linkControlHandler() const
{
    auto it = m_handlers.find(kLinkControlType);
    return it == m_handlers.end() ? nullptr : it->second;
}

// ---- connection bookkeeping ----

bool CIpcDepot::isInList(const CIpcTransportTracker* tracker) const
{
    for (const CIpcTransportTracker* entry : m_trackers) {
        if (entry == tracker)
            return true;
    }
    return false;
}

bool CIpcDepot::isMatchingTransport(const CIpcTransportTracker& tracker, APP_FILTER filter)
{
    // UI-only means the bitmap equals 0x519 exactly, so any extra bit makes a connection not
    // UI-only; an unknown filter value matches nothing.
    const unsigned bitmap = tracker.m_bitmap;
    const bool principal = (bitmap & PRINCIPAL_APP_BIT) != 0;
    const bool mgmt = (bitmap & MGMT_APP_BIT) != 0;
    const bool uiOnly = bitmap == UI_ONLY_BITMAP;
    switch (filter) {
    case APP_FILTER_ALL: return true;
    case APP_FILTER_NOT_PRINCIPAL: return !principal;
    case APP_FILTER_NOT_PRINCIPAL_NOR_UI_ONLY: return !principal && !uiOnly;
    case APP_FILTER_NOT_MGMT: return !mgmt;
    case APP_FILTER_PRINCIPAL: return principal;
    case APP_FILTER_PRINCIPAL_OR_UI_ONLY: return principal || uiOnly;
    case APP_FILTER_MGMT: return mgmt;
    }
    return false;
}

bool CIpcDepot::IsAppRegistered(IPC_MESSAGE_TYPE type, APP_FILTER filter) const
{
    // Types 32 and up cannot appear in a 32-bit bitmap, and shifting by them would be undefined.
    if (type >= 32)
        return false;
    // Marked connections still count as registered until cleanupDepot removes them.
    for (const CIpcTransportTracker* tracker : m_trackers) {
        if ((tracker->m_bitmap & (1u << type)) != 0 && isMatchingTransport(*tracker, filter))
            return true;
    }
    return false;
}

long CIpcDepot::markTransportForDeletion(CIpcTransportTracker* tracker)
{
    // Deletion only happens later in eliminateMarkedTransports; marking twice is harmless.
    if (tracker == nullptr || !isInList(tracker))
        return IPCDEPOT_ERROR_UNKNOWN_TRANSPORT;
    tracker->m_markedForDeletion = true;
    sm_bTransportsToDelete = true;
    return 0;
}

void CIpcDepot::deregisterResponseInfo(unsigned requestId)
{
    // Every connection, marked or not, drops its pending response state for this request id.
    for (CIpcTransportTracker* tracker : m_trackers)
        tracker->m_transport->deregisterResponseInfo(requestId);
}

void CIpcDepot::deregisterResponseInfo(const IIpcResponseCB* handle)
{
    for (CIpcTransportTracker* tracker : m_trackers)
        tracker->m_transport->deregisterResponseInfo(handle);
}

void CIpcDepot::eliminateMarkedTransports()
{
    bool principalGone = false;
    bool mgmtGone = false;
    bool deferred = false;
    // Each tracker is erased from the list before it is closed and announced, so
    // notifyTransportsOfNegotiation, which walks m_trackers, never sends to the connection that is
    // leaving.
    for (auto it = m_trackers.begin(); it != m_trackers.end();) {
        CIpcTransportTracker* tracker = *it;
        if (!tracker->m_markedForDeletion) {
            ++it;
            continue;
        }
        // A connection still inside its read callback is skipped rather than deleted under that
        // callback.
        if (tracker->m_transport->isInReadCallback()) {
            deferred = true;
            ++it;
            continue;
        }
        it = m_trackers.erase(it);
        long rc = tracker->m_transport->terminateIpcConnection(false, CLOSE_TIMEOUT_MS);
        if (rc != 0)
            LOG_FAILED_MSG("CIpcTransport::terminateIpcConnection", rc, "IPC Peer Application Name is '%s'",
                           nameForLogs(tracker->m_appName));
        // Only negotiated connections are announced. Example: bitmap 0x804 has the principal bit
        // and is sent as 0xFFFFFFFF; bitmap 0x800 sets mgmtGone and is sent as 0.
        if (tracker->m_bitmap != 0) {
            if ((tracker->m_bitmap & PRINCIPAL_APP_BIT) != 0) {
                tracker->m_bitmap = PRINCIPAL_GONE_BITMAP;
                principalGone = true;
            } else {
                mgmtGone = mgmtGone || (tracker->m_bitmap & MGMT_APP_BIT) != 0;
                tracker->m_bitmap = 0;
            }
            notifyTransportsOfNegotiation(*tracker);
        }
        delete tracker;
    }
    // A connection still inside its read callback keeps the flag up, so that
    // a later clean-up removes it.
    sm_bTransportsToDelete = deferred;

    // The handler is called once per kind after the loop, however many such connections left.
    IIpcDepotMessageCB* handler = linkControlHandler();
    if (handler != nullptr && principalGone)
        handler->OnPrincipalAppGone();
    if (handler != nullptr && mgmtGone)
        handler->OnMgmtAppGone();
}

long CIpcDepot::OnSocketAcceptComplete(long rc, CAcceptedSocketInfo& accepted)
{
    // A failed accept creates no tracker; only ECONNABORTED with a listener present triggers
    // relisten.
    if (rc != 0) {
        LOG_FAILED("CTcpListenTransport::OnSocketAcceptComplete", rc);
        // An aborted accept: listen afresh on the depot's port.
        if (m_listenTransport != nullptr && accepted.m_lastError == ECONNABORTED)
            relisten();
        return rc;
    }
    long trackerRc = 0;
    auto* tracker = new CIpcTransportTracker(trackerRc, this, accepted, m_nextTransportId);
    if (trackerRc != 0) {
        LOG_FAILED("CIpcTransportTracker", trackerRc);
        delete tracker;
        return trackerRc;
    }
    // Ids wrap from 0xFFFFFFFF to 1, so 0 is never given as an id.
    m_nextTransportId = m_nextTransportId == 0xFFFFFFFFu ? 1 : m_nextTransportId + 1;
    m_trackers.push_back(tracker);
    // Reads start only after the tracker is in the list, so callbacks for it pass isInList.
    long readRc = tracker->m_transport->initiateIpcReads();
    if (readRc != 0) {
        LOG_FAILED("CIpcTransport::initiateIpcReads", readRc);
        // The connection was accepted, so a read failure marks it for later removal and the accept
        // still reports success.
        long markRc = markTransportForDeletion(tracker);
        if (markRc != 0) {
            LOG_FAILED("CIpcDepot::markTransportForDeletion", markRc);
            return markRc;
        }
    }
    return 0;
}

// ---- negotiation ----

void CIpcDepot::OnNegotiateMessageTypesRequest(CIpcMessage& message, void* context)
{
    // The context is the tracker of the connection that sent the request.
    auto* requester = static_cast<CIpcTransportTracker*>(context);
    long rc = 0;
    CMessageTypeBitmapTlv request(rc, message);
    unsigned bitmap = 0;
    if (rc != 0) {
        LOG_FAILED("CMessageTypeBitmapTlv", rc);
    } else if ((rc = request.GetMessageTypeBitmap(bitmap)) != 0) {
        LOG_FAILED("CMessageTypeBitmapTlv::GetMessageTypeBitmap", rc);
    }
    // A request whose bitmap cannot be parsed gets no reply and its connection is marked.
    if (rc != 0) {
        markTransportForDeletion(requester);
        return;
    }
    std::string name;
    long nameRc = request.GetApplicationName(name);
    // A missing name attribute is expected; the name then stays empty.
    if (nameRc != 0 && nameRc != static_cast<long>(TLV_ERROR_NO_ATTRIBUTE))
        LOG_FAILED("CMessageTypeBitmapTlv::GetApplicationName", nameRc);
    std::string principalName = "undefined";
    unsigned policy = 0;
    unsigned sameAppCount = 0;

    DEPOT_VERBOSE(3, "Negotiate Message Types Request by '%s' for '%Xh'", name.c_str(), bitmap);

    bool found = false;
    // Scans the other unmarked connections to count the same application name, find the
    // principal's name and detect a second management application.
    for (CIpcTransportTracker* tracker : m_trackers) {
        if (tracker == requester) {
            found = true;
            continue;
        }
        if (tracker->m_markedForDeletion)
            continue;
        if (tracker->m_appName == name)
            ++sameAppCount;
        // An existing principal strips the principal bit from the request. When the requester
        // asked for it, bit 12 goes as well and the principal's transport is told to read at once.
        // Example: 0x101C becomes 0x18.
        if ((tracker->m_bitmap & PRINCIPAL_APP_BIT) != 0) {
            principalName = tracker->m_appName;
            if ((bitmap & PRINCIPAL_APP_BIT) != 0) {
                VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING,
                              "Negotiation by application '%s' diminished due to principal application '%s'. "
                              "Requested message types are '%Xh'.",
                              name.c_str(), principalName.c_str(), bitmap);
                tracker->m_transport->triggerImmediateRead();
                bitmap &= ~kBit12;
            }
            bitmap &= ~PRINCIPAL_APP_BIT;
        }
        // A second management application is refused outright: no reply is sent and the requester
        // is marked.
        if ((tracker->m_bitmap & MGMT_APP_BIT) != 0 && (bitmap & MGMT_APP_BIT) != 0) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR,
                          "A management app is already registered. Message type negotiation request discarded. "
                          "Negotiating application is '%s'.",
                          name.c_str());
            markTransportForDeletion(requester);
            return;
        }
    }
    // A requester not in the list is not answered.
    if (!found) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR,
                      "Unable to validate the IPC transport. Message type negotiation request discarded. IPC Peer "
                      "Application Name is '%s', principal application is '%s'.",
                      name.c_str(), principalName.c_str());
        markTransportForDeletion(requester);
        return;
    }
    // Bits 2 and 11 are granted only with bits 3, 4 and 12 all present. Example: 0x81C lacks bit
    // 12 and becomes 0x18; 0x181C keeps them.
    if ((bitmap & FULL_SET_MASK) != FULL_SET_MASK)
        bitmap &= ~(PRINCIPAL_APP_BIT | MGMT_APP_BIT);

    // Without a type-5 handler the policy sent stays 0.
    IIpcDepotMessageCB* handler = linkControlHandler();
    if (handler != nullptr)
        handler->QueryActiveClientPolicy(policy);

    // The granted bitmap is stored before the other connections are told, so they receive it; a
    // name once set is kept.
    requester->m_bitmap = bitmap;
    if (requester->m_appName.empty())
        requester->m_appName = name;
    notifyTransportsOfNegotiation(*requester);

    DEPOT_VERBOSE(3, "Negotiated Message Types for '%s' are '%Xh', principal application is '%s'", name.c_str(),
                  bitmap, principalName.c_str());

    // The reply carries the granted bitmap, the principal's name ("undefined" when none), the
    // policy and how many other connections use the same name.
    rc = requester->m_transport->sendMessageTypes(false, bitmap, principalName, policy, sameAppCount);
    if (rc != 0) {
        LOG_FAILED_MSG("CIpcTransportTracker::sendMessageTypes", rc,
                       "IPC Peer Application Name is '%s', negotiated message types are '%Xh', principal "
                       "application is '%s'",
                       name.c_str(), bitmap, principalName.c_str());
        markTransportForDeletion(requester);
        return;
    }
    // Registration callbacks run only after the reply was sent successfully.
    if (handler != nullptr && (bitmap & PRINCIPAL_APP_BIT) != 0)
        handler->OnPrincipalAppRegistered(request);
    if (handler != nullptr && (bitmap & MGMT_APP_BIT) != 0)
        handler->OnMgmtAppRegistered(request);
}

void CIpcDepot::notifyTransportsOfNegotiation(const CIpcTransportTracker& negotiated)
{
    for (CIpcTransportTracker* tracker : m_trackers) {
        // Skips the negotiating connection itself, marked ones, and those that have not
        // negotiated; send failures are only logged.
        if (tracker == &negotiated || tracker->m_markedForDeletion || tracker->m_bitmap == 0)
            continue;
        long rc = tracker->m_transport->sendMessageTypes(true, negotiated.m_bitmap, negotiated.m_appName, 0, 0);
        if (rc != 0)
            LOG_FAILED_MSG("CIpcTransportTracker::sendMessageTypes", rc,
                           "Send IPC Peer Application Name '%s'. Negotiating IPC Application Name '%s'.",
                           tracker->m_appName.c_str(), negotiated.m_appName.c_str());
    }
}

// ---- receiving ----

void CIpcDepot::OnIpcMessageReceived(long rc, CIpcMessage* message, void* context)
{
    // The context is the tracker whose transport completed the read.
    auto* tracker = static_cast<CIpcTransportTracker*>(context);
    if (tracker == nullptr) {
        LOG_FAILED("CIpcDepot::OnIpcMessageReceived", IPCDEPOT_ERROR_NULL_POINTER);
        return;
    }
    const char* appName = nameForLogs(tracker->m_appName);
    // A failed read marks the connection; a peer shutting down is expected and not logged.
    if (rc != 0 || message == nullptr) {
        if (rc != static_cast<long>(IPCTRANSPORT_ERROR_PEER_SHUTTING_DOWN))
            LOG_FAILED_MSG("CIpcTransport::OnSocketReadComplete", rc, "IPC Peer Application Name '%s'", appName);
        markTransportForDeletion(tracker);
        return;
    }
    const IPC_MESSAGE_TYPE type = message->getMessageType();
    const int id = static_cast<int>(message->getMessageId());
    // A message from a connection no longer in the list is dropped unanswered.
    if (!isInList(tracker)) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR,
                      "Unable to validate the IPC transport. IPC message type %d, ID %d, discarded. IPC Peer "
                      "Application Name '%s'.",
                      static_cast<int>(type), id, appName);
        return;
    }
    // The peer id routes the response back to this connection.
    if (!message->isResponse() && message->getResponseHandle() != 0) {
        const uint32_t peerId = tracker->m_transportId;
        // Written over the message's own bytes, so the handler and a later reply carry this
        // connection's id.
        std::memcpy(message->getBytes() + kPeerIdOffset, &peerId, sizeof peerId);
    }

    bool incapable = false;
    // No handler, a null handler, or a handler that sets incapable all lead to an incapable
    // acknowledgement.
    auto it = m_handlers.find(type);
    if (it == m_handlers.end()) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING,
                      "No handler registered for message type %d, ID %d, responding with incapable message. IPC "
                      "Peer Application Name '%s'.",
                      static_cast<int>(type), id, appName);
        incapable = true;
    } else if (it->second == nullptr) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR,
                      "Registered callback address for message type %d, ID %d, is NULL, responding with incapable "
                      "message. IPC Peer Application Name '%s'.",
                      static_cast<int>(type), id, appName);
        incapable = true;
    } else {
        const unsigned bitmap = tracker->m_bitmap;
        // The handler receives whether the sender is principal, UI-only and management, derived
        // from its negotiated bitmap.
        it->second->OnIpcDepotMessage(*message, (bitmap & PRINCIPAL_APP_BIT) != 0, bitmap == UI_ONLY_BITMAP,
                                      (bitmap & MGMT_APP_BIT) != 0, incapable);
    }
    if (incapable)
        sendIncapableResponse(*message, *tracker);
}

long CIpcDepot::sendIncapableResponse(CIpcMessage& message, CIpcTransportTracker& tracker)
{
    const char* appName = nameForLogs(tracker.m_appName);
    // The acknowledgement reuses the request's response handle, request id and peer id, so it is
    // routed back like a normal reply.
    CIpcResponseInfo routing(message.getResponseHandle(), message.getRequestId(), message.getPeerId());
    long rc = 0;
    CAcknowledge ack(rc, IPC_MESSAGE_ID_ACK_DEPOT_INCAPABLE, routing);
    if (rc != 0) {
        LOG_FAILED_MSG("CAcknowledge", rc, "IPC Peer Application Name '%s'", appName);
        return rc;
    }
    const int requestId = static_cast<int>(message.getMessageId());
    // The acknowledgement's value is the message id of the request it answers.
    if ((rc = ack.setAckValue(requestId)) != 0) {
        LOG_FAILED_MSG("CAcknowledge::setAckValue", rc, "IPC Peer Application Name '%s'", appName);
        return rc;
    }
    CIpcMessage* answer = nullptr;
    if ((rc = ack.getIpcMessage(answer)) != 0) {
        LOG_FAILED_MSG("CAcknowledge::getIpcMessage", rc, "IPC Peer Application Name '%s'", appName);
        return rc;
    }
    rc = tracker.m_transport->writeIpc(*answer, nullptr);
    // The built message is destroyed after the write, whether or not it succeeded.
    answer->destroyIpcMessage();
    if (rc != 0) {
        LOG_FAILED_MSG("CIpcTransport::writeIpc", rc, "IPC Peer Application Name '%s'", appName);
        // A write that would block keeps the connection; other failures mark it.
        if (rc != static_cast<long>(SOCKETTRANSPORT_ERROR_WRITE_WOULD_BLOCK))
            markTransportForDeletion(&tracker);
    }
    return rc;
}

// ---- writing ----

long CIpcDepot::writeIpc(CIpcMessage& message, APP_FILTER filter, unsigned* requestIdOut, bool* written)
{
    // written is cleared first, so callers see false on every early return.
    if (written != nullptr)
        *written = false;
    if (m_listenTransport == nullptr)
        return IPCDEPOT_ERROR_NOT_INITIALIZED;

    // A response goes to the single unmarked connection whose id equals its peer id. Would-block
    // returns the error unmarked; any other failure marks the connection and returns 0.
    if (message.isResponse()) {
        for (CIpcTransportTracker* tracker : m_trackers) {
            if (tracker->m_markedForDeletion || tracker->m_transportId != message.getPeerId())
                continue;
            long rc = tracker->m_transport->writeIpc(message, nullptr);
            if (rc == 0) {
                if (written != nullptr)
                    *written = true;
                return 0;
            }
            LOG_FAILED_MSG("CIpcTransport::writeIpc", rc, "IPC Peer Application Name '%s'",
                           nameForLogs(tracker->m_appName));
            if (rc == static_cast<long>(SOCKETTRANSPORT_ERROR_WRITE_WOULD_BLOCK))
                return rc;
            markTransportForDeletion(tracker);
            return 0;
        }
        return IPCDEPOT_ERROR_UNKNOWN_TRANSPORT;
    }

    const IPC_MESSAGE_TYPE type = message.getMessageType();
    // A request expecting a reply is allowed only for types 2, 11 and 12.
    if (message.getResponseHandle() != 0 && type != 2 && type != 11 && type != 12)
        return IPCDEPOT_ERROR_REQUEST_FOR_NON_EXCL_MSG_TYPE;

    long result = 0;
    // Sends to every unmarked connection that negotiated the type and passes the filter. Example:
    // A would block and B fails with code X, so the result is X; if B fails first and C then would
    // block, X stays.
    for (CIpcTransportTracker* tracker : m_trackers) {
        if (tracker->m_markedForDeletion || (tracker->m_bitmap & (1u << type)) == 0 ||
            !isMatchingTransport(*tracker, filter))
            continue;
        long rc = tracker->m_transport->writeIpc(message, requestIdOut);
        if (rc == 0) {
            if (written != nullptr)
                *written = true;
            continue;
        }
        LOG_FAILED_MSG("CIpcTransport::writeIpc", rc, "IPC Peer Application Name '%s'",
                       nameForLogs(tracker->m_appName));
        if (rc == static_cast<long>(SOCKETTRANSPORT_ERROR_WRITE_WOULD_BLOCK)) {
            if (result == 0)
                result = rc;
        } else {
            markTransportForDeletion(tracker);
            result = rc;
        }
    }
    return result;
}

// ---- socket callbacks the depot does not use ----

void CIpcDepot::OnTransportInitiateComplete(long)
{
    // The depot only accepts connections; plain socket initiate, read and write completions are
    // not used and are only logged.
    LOG_FAILED("CIpcDepot::OnTransportInitiateComplete", IPCDEPOT_ERROR_NOT_IMPLEMENTED);
}

void CIpcDepot::OnSocketReadComplete(long, unsigned char*, unsigned, void*)
{
    LOG_FAILED("CIpcDepot::OnSocketReadComplete", IPCDEPOT_ERROR_NOT_IMPLEMENTED);
}

void CIpcDepot::OnSocketWriteComplete(long, unsigned char*, unsigned, void*)
{
    LOG_FAILED("CIpcDepot::OnSocketWriteComplete", IPCDEPOT_ERROR_NOT_IMPLEMENTED);
}
