// Accepting connect requests, ending them, the disconnect reason, the
// tunnel-initiation event, agent messages waiting for the thread, and the
// small lookups other operations share.
#include <strings.h>

#include <chrono>
#include <thread>

#include "AgentIfc.h"
#include "CAppLog.h"
#include "CCEvent.h"
#include "CIpcMessage.h"
#include "CNotifyAgentPreTunnelTlv.h"
#include "CertObj.h"
#include "ClientIfcBase.h"
#include "ConnectMgr.h"
#include "ProxyIfc.h"
#include "ReturnCodes.h"
#include "VPNState.h"

namespace {
// Pause given to the connect event loop when a message is queued before that loop has an event
// object; it is taken once per such message.
constexpr unsigned int kNoLoopYetSleepMs = 500;
}

// ---- Connect requests ----------------------------------------------------------------

bool ConnectMgr::canConnect()
{
    // A quick refusal without building anything; connectRequest repeats the flag check under
    // m_stateLock before it accepts an attempt.
    if (isConnectRequestActive()) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "Connection already in progress");
        return false;
    }
    // Only a fully disconnected agent state allows a new attempt; every other state is logged by
    // its text and refused.
    const STATE state = m_agentIfc.getCurrentState();
    if (state == STATE_DISCONNECTED)
        return true;
    const std::string text = m_agentIfc.getStateText();
    VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "Current state: %s. A new connection will not be initiated",
                  text.c_str());
    return false;
}

// Accepts at most one connect attempt at a time, then hands it to the connect event loop or starts
// it on the calling thread. A present groupListOnly marks a fresh attempt and resets the
// group-list tracking. An absent one means a repeat request within the same attempt, so the
// link-seen flag only accumulates: false then true stays true.
bool ConnectMgr::connectRequest(std::string host, bool useEventThread, bool notifyAgent,
                                std::optional<bool> groupListOnly)
{
    if (!canConnect())
        return false;
    // Recorded inside the lock and acted on after it, so the agent disconnect never runs while
    // m_stateLock is held.
    bool ikev2UnderWay = false;
    // The link state is sampled before locking for the same reason.
    const bool linkUp = m_agentIfc.isConnectedToAgent();
    {
        // Checked again and set under one hold of the lock: two racing
        // requests cannot both be accepted. The agent is not called under it.
        CManualLockGuard guard(m_stateLock);
        if (m_bConnectRequestActive) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "Connection already in progress");
            return false;
        }
        setConnectRequestActive(true);
        if (groupListOnly) {
            m_bGroupListOnly = *groupListOnly;
            m_groupListEnd = ClientIfcBase::GroupListEnd::None;
            m_bAgentLinkSeenDuringRequest = linkUp;
        } else {
            // The manager's own requests again for the same attempt.
            m_bAgentLinkSeenDuringRequest = m_bAgentLinkSeenDuringRequest || linkUp;
        }
        // If the previous type was 3, the agent is told to disconnect after unlocking. The type
        // then becomes 1 and the agent failure reason is cleared to 0, so an old failure cannot be
        // read as this attempt's.
        ikev2UnderWay = m_connectionType == 3;
        m_connectionType = 1;
        m_connectFailureReasonFromAgent = static_cast<CONNECT_FAILURE_REASON>(0);
        SetConnectHost(host);
    }
    if (ikev2UnderWay)
        m_agentIfc.disconnect();
    // The backup host list is built from the requested host on both paths, before either one
    // starts the connection.
    setBackupHostList(host);

    if (useEventThread) {
        // A refused entry (loop stopped or not running) clears the active flag.
        if (!activateConnectEvent(notifyAgent ? ConnectEventId::Connect : ConnectEventId::ConnectWithoutNotify)) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Failed to activate connect event");
            return false;
        }
        return true;
    }
    // Direct path: the API object is released first, then the connect runs on this thread; a
    // nonzero code is logged and reported as false.
    freePxdApi("Connection attempt started");
    const long rc = initiateConnect(host, notifyAgent);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "ConnectMgr::initiateConnect", rc);
        return false;
    }
    return true;
}

// Ends an attempt in one of two ways. With the event model, a Disconnected event is posted and
// cleanup is left to the loop; if posting fails, the cleanup flag is dropped at once. Otherwise
// cleanup runs inline in a fixed order: post-connect cleanup, SSO logout, cancelling user auth (a
// failure is only logged), then freeing the API object. Always returns 0.
long ConnectMgr::setConnectRequestComplete(bool usingEventModel)
{
    // The flags take the state lock themselves; it is not held across the
    // calls into the API object and the agent link.
    setConnectRequestCleanup(true);
    VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Connect request complete. Proceeding to cleanup.");
    if (usingEventModel) {
        if (!activateConnectEvent(ConnectEventId::Disconnected))
            setConnectRequestCleanup(false);
    } else {
        cleanAfterConnect();
        handleSsoLogout();
        const long rc = cancelUserAuth(false);
        if (rc != 0)
            VLM_LOG_RC(Logging::IMPORTANCE_WARNING, "ConnectMgr::cancelUserAuth", rc);
        freePxdApi("DISCONNECTED state received");
        setConnectRequestCleanup(false);
    }
    m_clientIfc.setStandaloneConnection(false);
    // Cleared last, so a new connectRequest cannot be accepted while the inline cleanup above is
    // still running.
    setConnectRequestActive(false);
    return 0;
}

// Builds a pre-tunnel notice of failure or cancellation, carrying the host and the active profile,
// and sends it to the agent. Any step's nonzero code stops the build and is returned, so the agent
// never receives a partly filled notice.
long ConnectMgr::notifyAgentConnectFailed(const std::string& host, bool cancelled)
{
    long rc = 0;
    // The constructor reports failure through rc rather than by throwing, so rc is checked before
    // the object is used.
    CNotifyAgentPreTunnelTlv notification(
        rc, cancelled ? IPC_MESSAGE_ID_NAPT_CONNECT_CANCELED : IPC_MESSAGE_ID_NAPT_CONNECT_FAILURE);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CNotifyAgentPreTunnelTlv", rc);
        return rc;
    }
    rc = notification.SetHostAddress(host);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CNotifyAgentPreTunnelTlv::SetHostAddress", rc);
        return rc;
    }
    rc = notification.SetProfileName(getActiveProfile());
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CNotifyAgentPreTunnelTlv::SetProfileName", rc);
        return rc;
    }
    rc = m_agentIfc.sendPreTunnelNotification(notification);
    if (rc != 0)
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "AgentIfc::sendPreTunnelNotification", rc);
    return rc;
}

// The reason is stored first, so it is set even if the agent disconnect fails. Only type 3 goes
// through the agent, and its failure becomes CONNECTMGR_ERROR_UNKNOWN. The type is still reset to
// 1 and the failure reason cleared either way.
long ConnectMgr::Disconnect(VPNDisconnectReason reason)
{
    setVpnDisconnectReason(reason);
    long rc = 0;
    if (m_connectionType == 3 && !m_agentIfc.disconnect())
        rc = CONNECTMGR_ERROR_UNKNOWN;
    m_connectionType = 1;
    SetConnectFailureReasonFromAgent(static_cast<CONNECT_FAILURE_REASON>(0));
    return rc;
}

void ConnectMgr::setVpnDisconnectReason(VPNDisconnectReason reason)
{
    std::lock_guard<std::mutex> guard(m_disconnectReasonMutex);
    m_vpnDisconnectReason = reason;
}

// Read-and-reset: returns the stored reason and sets it back to 0 under the same mutex. Each
// stored reason reaches one caller, and a second read returns 0 until setVpnDisconnectReason runs
// again.
VPNDisconnectReason ConnectMgr::getVpnDisconnectReason()
{
    std::lock_guard<std::mutex> guard(m_disconnectReasonMutex);
    const VPNDisconnectReason reason = m_vpnDisconnectReason;
    m_vpnDisconnectReason = static_cast<VPNDisconnectReason>(0);
    return reason;
}

// Replaces any existing event with a new one. The old event is deleted before the new one is
// created, so if creation fails the pointer stays null and activation becomes a no-op returning 0.
// Refuses once API events are shut down.
long ConnectMgr::createTunnelInitiationCompletionEvent()
{
    // Asked before taking the lock (the API object's lock comes first).
    const bool shutDown = m_clientIfc.isEventShutdown();
    CManualLockGuard guard(m_tunnelInitEventLock);
    if (shutDown) {
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "ConnectMgr::createTunnelInitiationCompletionEvent",
                       GLOBAL_ERROR_UNEXPECTED, "Unexpected: API events are shutdown.");
        return GLOBAL_ERROR_UNEXPECTED;
    }
    delete m_pTunnelInitiationCompletionEvent;
    m_pTunnelInitiationCompletionEvent = nullptr;
    long rc = 0;
    // On a nonzero rc the partly built event is deleted, not stored.
    CCEvent* event = new CCEvent(rc, 0, CCEvent::EVENT_HANDLE_READ, nullptr);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CCEvent::CCEvent", rc);
        delete event;
        return rc;
    }
    m_pTunnelInitiationCompletionEvent = event;
    return 0;
}

void ConnectMgr::deleteTunnelInitiationCompletionEvent()
{
    CManualLockGuard guard(m_tunnelInitEventLock);
    delete m_pTunnelInitiationCompletionEvent;
    m_pTunnelInitiationCompletionEvent = nullptr;
}

long ConnectMgr::activateTunnelInitiationCompletionEvent()
{
    CManualLockGuard guard(m_tunnelInitEventLock);
    // With no event present, activation succeeds silently and returns 0.
    if (m_pTunnelInitiationCompletionEvent == nullptr)
        return 0;
    const unsigned long rc = m_pTunnelInitiationCompletionEvent->SetEvent();
    if (rc != 0)
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CCEvent::SetEvent", rc);
    return static_cast<long>(rc);
}

void ConnectMgr::setProxyCredentials(const ProxyIfc& proxy)
{
    // Lock order here is m_stateLock before the shared record lock. The record is given a new heap
    // copy of proxy, and the caller's object is left as it is.
    CManualLockGuard guard(m_stateLock);
    CManualLockGuard recordGuard(ConnectIfcData::sm_ConnectIfcDataLock);
    m_connectIfcData.setProxy(new ProxyIfc(proxy));
}

ConnectIfc* ConnectMgr::getConnectIfc()
{
    // Created lazily once and then cached, so later calls return the same object whatever the
    // protocol type has become. On a constructor failure nothing is cached and nullptr is
    // returned, so the next call tries again.
    if (m_pConnectIfc != nullptr)
        return m_pConnectIfc;
    long rc = 0;
    ConnectIfc* exchange = new ConnectIfc(rc, m_connectIfcData.m_protocolType, this);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "ConnectIfc::ConnectIfc", rc);
        delete exchange;
        return nullptr;
    }
    m_pConnectIfc = exchange;
    return m_pConnectIfc;
}

void ConnectMgr::setEnrollClientCert(CertObj* cert)
{
    // Takes the certificate and frees it at once; nothing is stored.
    delete cert;
}

// ---- Agent messages waiting for the thread -------------------------------------------------

long ConnectMgr::SetInboundIpcMessage(CIpcMessage* message, bool usingEventModel)
{
    if (message == nullptr) {
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "ConnectMgr SetInboundIpcMessage", GLOBAL_ERROR_NULL_POINTER,
                       "pIpcMessage set to NULL");
        return GLOBAL_ERROR_NULL_POINTER;
    }
    // Without the event model, or for the two downloader-args IDs, the message is handled
    // synchronously on the caller's thread and its result returned. Otherwise a copy is queued and
    // the loop is woken.
    if (!usingEventModel || !shouldSendToThread(message)) {
        const long rc = processIpcMessage(message);
        if (rc != 0)
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "ConnectMgr::processIpcMessage", rc);
        return rc;
    }
    const long rc = addIpcMessage(message);
    if (rc != 0)
        return rc;
    bool loopRunning;
    {
        CManualLockGuard guard(m_stateLock);
        loopRunning = m_pConnectEvent != nullptr;
    }
    // When the loop has no event object yet, this waits kNoLoopYetSleepMs once before waking it;
    // the queued copy stays in the queue either way.
    if (!loopRunning)
        std::this_thread::sleep_for(std::chrono::milliseconds(kNoLoopYetSleepMs));
    // Returns 0 once the copy is queued, whatever activateConnectEvent reports.
    activateConnectEvent(ConnectEventId::IpcMessage);
    return 0;
}

bool ConnectMgr::shouldSendToThread(CIpcMessage* message)
{
    const IPC_MESSAGE_ID id = message->getMessageId();
    // Only these two IDs stay on the caller's thread. Every other ID is sent to the thread,
    // including ones processIpcMessage will reject.
    return id != IPC_MESSAGE_ID_REQUEST_DNLDR_ARGS && id != IPC_MESSAGE_ID_REQUEST_DNLDR_ARGS_MGMT;
}

long ConnectMgr::addIpcMessage(CIpcMessage* message)
{
    CManualLockGuard guard(m_stateLock);
    CIpcMessage* copy = nullptr;
    // A copy is queued, so the caller keeps its original. A success code with no copy is turned
    // into GLOBAL_ERROR_NULL_POINTER.
    const long rc = message->copyIpcMessage(copy);
    if (rc != 0 || copy == nullptr) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CIpcMessage::copyIpcMessage", rc);
        return rc != 0 ? rc : static_cast<long>(GLOBAL_ERROR_NULL_POINTER);
    }
    if (!m_inboundIpcMessages.empty())
        VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "adding IPC message to queue that already has %u element(s)",
                      static_cast<unsigned int>(m_inboundIpcMessages.size()));
    // Pushed at the back while getAndClearIpcMessage takes from the front, so messages are handled
    // in arrival order.
    m_inboundIpcMessages.push_back(copy);
    return 0;
}

bool ConnectMgr::isIpcMsgQueueEmpty()
{
    CManualLockGuard guard(m_stateLock);
    return m_inboundIpcMessages.empty();
}

// Pops one message per call. On an empty queue it leaves nullptr and still returns 0, so callers
// must test the pointer.
long ConnectMgr::getAndClearIpcMessage(CIpcMessage*& message)
{
    CManualLockGuard guard(m_stateLock);
    message = nullptr;
    if (!m_inboundIpcMessages.empty()) {
        message = m_inboundIpcMessages.front();
        m_inboundIpcMessages.pop_front();
    }
    return 0;
}

// Handles exactly one queued message; an empty queue is reported as GLOBAL_ERROR_NULL_POINTER with
// a warning. The copy is destroyed after processing whatever the result.
long ConnectMgr::processCachedIpcMessages()
{
    CIpcMessage* message = nullptr;
    getAndClearIpcMessage(message);
    if (message == nullptr) {
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_WARNING, "ConnectMgr processIpcMessages", GLOBAL_ERROR_NULL_POINTER,
                       "no messages to be processed");
        return GLOBAL_ERROR_NULL_POINTER;
    }
    const long rc = processIpcMessage(message);
    if (rc != 0)
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "ConnectMgr::processIpcMessage", rc);
    message->destroyIpcMessage();
    return rc;
}

long ConnectMgr::processIpcMessage(CIpcMessage* message)
{
    long rc = 0;
    const IPC_MESSAGE_ID id = message->getMessageId();
    // Dispatch is on raw ID numbers, and 25 and 38 share one handler. Any other ID returns
    // GLOBAL_ERROR_UNEXPECTED with only a warning-level log.
    switch (static_cast<uint32_t>(id)) {
    case 24:
        rc = processUserAuthenticationIpcMessage(message);
        break;
    case 25:
    case 38:
        rc = processDnldrArgsRequest(*message);
        break;
    case 28:
        rc = processRedirectIpcMessage(message);
        break;
    case 34:
        rc = processWarnCertExpiryIpcMessage(message);
        break;
    default:
        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "Unexpected IPC message ID '%u'", static_cast<unsigned int>(id));
        return GLOBAL_ERROR_UNEXPECTED;
    }
    if (rc != 0)
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "ConnectMgr::processIpcMessage", rc);
    return rc;
}

// ---- Shared lookups --------------------------------------------------------------------------

void ConnectMgr::cleanupSsoData()
{
    // Clears every SSO field used here: all four session ID forms, the URLs and the cookie names.
    // The hash algorithm goes back to HASH_ALG_NONE, so getHashAlgorithmString fails until an
    // algorithm is set again.
    ConnectIfcData& data = m_connectIfcData;
    data.clearSsoSessionId();
    data.clearSsoSessionIdBase64();
    data.clearSsoSessionIdHash();
    data.clearSsoSessionIdHashBase64();
    data.m_ssoLoginUrl.clear();
    data.m_ssoLogoutUrl.clear();
    data.m_ssoLoginFinalUrl.clear();
    data.m_ssoLogoutFinalUrl.clear();
    data.m_ssoTokenCookieName.clear();
    data.m_ssoErrorCookieName.clear();
    data.m_ssoBrowserMode.clear();
    data.m_hashAlgorithm = HASH_ALG_NONE;
}

// Matches case-insensitively against three element names; a name differing only in letter case
// from the SHA-384 element yields HASH_ALG_SHA384. Anything else sets HASH_ALG_NONE and returns
// CONNECTMGR_ERROR_UNEXPECTED, so the output is written on every path.
long ConnectMgr::getHashAlgorithmType(const std::string& elementName, eHashAlg& algorithm)
{
    if (strcasecmp(elementName.c_str(), HashAlgorithmSha256Element.c_str()) == 0) {
        algorithm = HASH_ALG_SHA256;
    } else if (strcasecmp(elementName.c_str(), HashAlgorithmSha384Element.c_str()) == 0) {
        algorithm = HASH_ALG_SHA384;
    } else if (strcasecmp(elementName.c_str(), HashAlgorithmSha512Element.c_str()) == 0) {
        algorithm = HASH_ALG_SHA512;
    } else {
        algorithm = HASH_ALG_NONE;
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unsupported algorithm type %s", elementName.c_str());
        return CONNECTMGR_ERROR_UNEXPECTED;
    }
    return 0;
}

long ConnectMgr::getHashAlgorithmString(std::string& name)
{
    // Reverse of getHashAlgorithmType for the stored algorithm. HASH_ALG_NONE, or any other value,
    // leaves name unchanged and returns CONNECTMGR_ERROR_UNEXPECTED.
    switch (m_connectIfcData.m_hashAlgorithm) {
    case HASH_ALG_SHA512:
        name = HashAlgorithmSha512Element;
        return 0;
    case HASH_ALG_SHA384:
        name = HashAlgorithmSha384Element;
        return 0;
    case HASH_ALG_SHA256:
        name = HashAlgorithmSha256Element;
        return 0;
    default:
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unsupported algorithm type %u",
                      static_cast<unsigned int>(m_connectIfcData.m_hashAlgorithm));
        return CONNECTMGR_ERROR_UNEXPECTED;
    }
}
