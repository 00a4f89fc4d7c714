// The connection manager's object, thread, event queue, timers, request
// flags, hosts, groups and backup servers.
#include "ConnectMgr.h"

#include <cstring>
#include <thread>

#include "CAppLog.h"
#include "CCEvent.h"
#include "CExecutionContext.h"
#include "CIpcMessage.h"
#include "CNotifyAgentPreTunnelTlv.h"
#include "CPublicProxies.h"
#include "CTimer.h"
#include "CTimerList.h"
#include "CertObj.h"
#include "ClientIfcBase.h"
#include "HostInitSettings.h"
#include "HostProfile.h"
#include "MsgCatalog.h"
#include "MsgWithArg.h"
#include "OperatingMode.h"
#include "PreferenceMgr.h"
#include "ProfileMgr.h"
#include "PromptEntry.h"
#include "ReturnCodes.h"
#include "SDIMgr.h"
#include "UserAuthenticationTlv.h"
#include "UserPreferences.h"
#include "VPNState.h"
#include "CInstanceSmartPtr.h"

namespace {

constexpr CExecutionContext::INSTANCE_ID kConnectMgrContext = 2;
// Upper bound in ms that WaitForConnectThreadToStart waits for run() to signal the start event. If
// run() has not signalled within 8000 ms, the wait returns its error code and the start event is
// deleted anyway.
constexpr unsigned int kThreadStartWaitMs = 8000;
// Longest wait of one loop pass in ms. A nearer timer expiry shortens the wait so expired timers
// are still checked on time.
constexpr unsigned long kMaxEventWaitMs = 2000;
// Timer ids are handed to each CTimer as its id and matched again in OnTimerExpired, so the two
// values must stay distinct.
constexpr unsigned long kAuthPollTimerId = 0;
constexpr unsigned long kAuthIdleTimerId = 1;
// Cap on the AHS host list entries considered in setBackupHostList. Index 0 is skipped, so at most
// four backups come from that list.
constexpr size_t kMaxAhsBackupEntries = 5;

// Only the first failed wait and the first failed timer walk of the process
// are logged: the loop would otherwise repeat them every pass.
std::atomic<bool> g_waitFailureLogged(false);
std::atomic<bool> g_timerFailureLogged(false);

// True for the two ids that start a connect attempt. activateConnectEvent refuses only these once
// a stop is pending, and clears the request-active flag whenever it refuses one.
bool isConnectId(ConnectMgr::ConnectEventId id)
{
    return id == ConnectMgr::ConnectEventId::Connect || id == ConnectMgr::ConnectEventId::ConnectWithoutNotify;
}

}  // namespace

// Destruction goes through wipe, so dropped credentials are cleared the same way as an explicit
// wipe.
ConnectMgr::CredentialList::~CredentialList()
{
    wipe();
}

void ConnectMgr::CredentialList::wipe()
{
    // The values are wiping strings: clearing the list wipes them.
    clear();
}

// Resets the IKE data for the next attempt. The authData bytes are overwritten with zeros before
// the buffer is emptied, so emptying alone is not relied on to remove them.
void ConnectMgr::IKE_CONNECTION_INFO::clear()
{
    authToken.clear();
    authId.clear();
    profileUri.clear();
    profileHash.clear();
    if (!authData.empty())
        SecureZeroBytes(authData.data(), authData.size());
    authData.clear();
}

// Every pointer starts null and every flag at its idle value before the body builds the prompt
// labels, SDI manager, start event and both timers. Failures in the body are logged, never thrown,
// so the object always exists even with a null start event or timers that reported an error.
ConnectMgr::ConnectMgr(ClientIfcBase& client, AgentIfc& agent)
    : m_pAuthPollTimer(nullptr),
      m_clientIfc(client),
      m_agentIfc(agent),
      m_pConnectIfc(nullptr),
      m_pSDIMgr(nullptr),
      m_pPublicProxies(nullptr),
      m_bCertAuthFailedThisConnect(false),
      m_pLocalRequest(nullptr),
      m_connectPromptInfo(""),
      m_lastConnectType(ConnectPrompt_Credentials),
      m_bConnectRequestActive(false),
      m_bConnectRequestCleanup(false),
      m_bConnectRequestFailed(false),
      m_bAgentConnectIfcRequested(false),
      m_connectFailureKind(0),
      m_bNewConnection(true),
      m_bAuthCancelled(false),
      m_bQuarantinedReconnect(false),
      m_bGroupListOnly(false),
      m_groupListEnd(ClientIfcBase::GroupListEnd::None),
      m_bAgentLinkSeenDuringRequest(false),
      m_pConnectEvent(nullptr),
      m_pCancelWaitEvent(nullptr),
      m_pUserResponseEvent(nullptr),
      m_pTunnelInitiationCompletionEvent(nullptr),
      m_pThreadStartEvent(nullptr),
      m_lastConnectFailureTime(0),
      m_stateLock(500),
      m_lastConnectTypeLock(500),
      m_threadStartLock(500),
      m_pxdApiLock(500),
      m_tunnelInitEventLock(500),
      m_pUserAuthenticationTlv(nullptr),
      m_pCertSigningCert(nullptr),
      m_certSigningHashAlg(HASH_ALG_NONE),
      m_bUsePrimaryIPAddress(true),
      m_pAuthIdleTimer(nullptr),
      m_connectFailureReasonFromAgent(static_cast<CONNECT_FAILURE_REASON>(0)),
      m_connectionType(0),
      m_executionContext(nullptr),
      m_vpnDisconnectReason(static_cast<VPNDisconnectReason>(0)),
      m_bStopRequested(false),
      m_bAutomaticAnswerSent(false),
      m_pendingQuestion(UserQuestion::None),
      m_bPendingQuestionAnswered(false)
{
    // Maps a prompt entry name to the label shown for it. Some keys are PromptEntry constants,
    // others plain strings.
    m_promptLabels["answer"] = "Answer:";
    m_promptLabels[PromptEntry::GroupList] = "Group:";
    m_promptLabels[PromptEntry::Password] = "Password:";
    m_promptLabels["new_password"] = "New Password:";
    m_promptLabels["otp_password"] = "OTP Password:";
    m_promptLabels[PromptEntry::Pin] = "New PIN:";
    m_promptLabels[PromptEntry::Username] = "Username:";
    m_promptLabels["verify_password"] = "Verify Password:";
    m_promptLabels[PromptEntry::VerifyPin] = "Verify PIN:";
    m_promptLabels["whichpin"] = "PIN Option:";
    m_promptLabels[PromptEntry::SecondaryUsername] = "Second Username:";
    m_promptLabels[PromptEntry::SecondaryPassword] = "Second Password:";
    m_promptLabels["sso-token"] = "Single Sign-on Token:";

    // Owned here and deleted in the destructor.
    m_pSDIMgr = new SDIMgr(m_clientIfc);

    long rc = 0;
    // Event that run() signals once its loop is ready and that WaitForConnectThreadToStart waits
    // on. If creation fails it is deleted and left null: the wait then fails at once with
    // CONNECTMGR_ERROR_BAD_HANDLE, and run() ends without looping.
    m_pThreadStartEvent = new CCEvent(rc, 0, CCEvent::EVENT_HANDLE_READ, nullptr);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CCEvent::CCEvent", rc);
        delete m_pThreadStartEvent;
        m_pThreadStartEvent = nullptr;
    }

    // The context's timer list drives both timers and bounds the loop's wait; it is released last
    // in the destructor.
    m_executionContext = CExecutionContext::acquireInstance(kConnectMgrContext);
    CTimerList* timers = m_executionContext != nullptr ? &m_executionContext->getTimerList() : nullptr;
    // Without a context the timers are still created, but with a null list, and the loop skips its
    // timer checks.
    if (timers == nullptr)
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "CExecutionContext::acquireInstance", GLOBAL_ERROR_NULL_POINTER,
                       "No execution context %u; the timers run on no list", kConnectMgrContext);
    rc = 0;
    // Both timers call OnTimerExpired on this object with their own id. A creation error is only
    // logged; the timer object is kept.
    m_pAuthPollTimer = new CTimer(rc, timers, static_cast<ITimerCB*>(this), nullptr, kAuthPollTimerId);
    if (rc != 0)
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CTimer::CTimer", rc);
    rc = 0;
    m_pAuthIdleTimer = new CTimer(rc, timers, static_cast<ITimerCB*>(this), nullptr, kAuthIdleTimerId);
    if (rc != 0)
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CTimer::CTimer", rc);
}

// Owned objects are torn down here. The events, timers and IPC queue that the loop thread reads
// under a lock are deleted under that same lock.
ConnectMgr::~ConnectMgr()
{
    delete m_pConnectIfc;
    m_pConnectIfc = nullptr;
    delete m_pSDIMgr;
    m_pSDIMgr = nullptr;
    if (m_pPublicProxies != nullptr) {
        m_pPublicProxies->releaseInstance();
        m_pPublicProxies = nullptr;
    }
    delete m_pUserAuthenticationTlv;
    m_pUserAuthenticationTlv = nullptr;
    // The PXD module is freed only if it is loaded.
    if (sm_PXDMod != nullptr)
        freePxdApi("Deallocating");
    {
        CManualLockGuard guard(m_threadStartLock);
        delete m_pThreadStartEvent;
        m_pThreadStartEvent = nullptr;
    }
    {
        CManualLockGuard guard(m_stateLock);
        delete m_pAuthPollTimer;
        m_pAuthPollTimer = nullptr;
        delete m_pAuthIdleTimer;
        m_pAuthIdleTimer = nullptr;
        // Queued IPC messages not yet processed are destroyed through their own destroyIpcMessage.
        for (CIpcMessage* message : m_inboundIpcMessages)
            message->destroyIpcMessage();
        m_inboundIpcMessages.clear();
        delete m_pConnectEvent;
        m_pConnectEvent = nullptr;
        delete m_pUserResponseEvent;
        m_pUserResponseEvent = nullptr;
        delete m_pCancelWaitEvent;
        m_pCancelWaitEvent = nullptr;
    }
    {
        CManualLockGuard guard(m_tunnelInitEventLock);
        delete m_pTunnelInitiationCompletionEvent;
        m_pTunnelInitiationCompletionEvent = nullptr;
    }
    delete m_pLocalRequest;
    m_pLocalRequest = nullptr;
    // IKE secrets and the cert signing bytes are zeroed before their memory goes.
    m_ikeConnectionInfo.clear();
    if (!m_certSigningData.empty())
        SecureZeroBytes(m_certSigningData.data(), m_certSigningData.size());
    // The context is released after the timers on its list were deleted above.
    if (m_executionContext != nullptr) {
        m_executionContext->releaseInstance();
        m_executionContext = nullptr;
    }
}

// ---- Thread ------------------------------------------------------------------

void ConnectMgr::run()
{
    VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Connection manager thread %zu started.",
                  std::hash<std::thread::id>()(std::this_thread::get_id()));
    // The loop's event is created on this thread. On failure run() returns before signalling
    // start, so WaitForConnectThreadToStart only ends by its 8000 ms timeout.
    if (createConnectEvent() != 0)
        return;
    {
        CManualLockGuard guard(m_stateLock);
        if (m_pConnectEvent == nullptr) {
            VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "CCEvent::run", EVENT_ERROR_SET_FAILED, "CCEvent::run init failure");
            return;
        }
    }

    // This local flag ends the loop. It is set by a failed start signal or by a dequeued
    // StopEventLoop, never by m_bStopRequested directly.
    bool stopRequested = false;
    {
        CManualLockGuard guard(m_threadStartLock);
        if (m_pThreadStartEvent == nullptr) {
            // The API core gave up waiting (or never waited): end at once.
            VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Can't set thread start event");
            stopRequested = true;
        } else if (m_pThreadStartEvent->SetEvent() != 0) {
            stopRequested = true;
        }
    }

    // Each pass computes the wait, waits, drains the queue if the agent link is up (or ends a
    // lost-link request if not), and then runs expired timers. The loop also ends when the agent
    // IPC thread stops.
    while (!stopRequested && m_agentIfc.IsIpcThreadRunning()) {
        CCEvent* connectEvent = nullptr;
        unsigned long waitMs = kMaxEventWaitMs;
        {
            CManualLockGuard guard(m_stateLock);
            connectEvent = m_pConnectEvent;
            if (m_executionContext != nullptr) {
                // Example: a timer due in 300 ms makes waitMs 300, while one due in 5000 ms keeps
                // 2000. An error from TimeToExpired keeps 2000.
                unsigned long toExpiry = 0;
                if (m_executionContext->getTimerList().TimeToExpired(toExpiry) != 0) {
                    VLM_LOG_DEBUG(Logging::IMPORTANCE_TRACE, "Defaulting to %d ms event wait",
                                  static_cast<int>(kMaxEventWaitMs));
                } else if (toExpiry < waitMs) {
                    waitMs = toExpiry;
                }
            }
        }
        // Only run() deletes the event after the loop, so a null here means the loop never had
        // one.
        if (connectEvent == nullptr)
            break;

        // Only this thread deletes the connect event, so waiting on it
        // outside the lock is safe.
        const unsigned long waitRc = connectEvent->WaitEvent(static_cast<unsigned int>(waitMs));
        // A timeout is the normal end of an idle wait. Any other error is logged only while events
        // are pending, and only the first time in the process.
        if (waitRc != 0 && waitRc != EVENT_ERROR_WAIT_TIMEOUT && hasConnectEvent() &&
            !g_waitFailureLogged.exchange(true))
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CCEvent::WaitEvent", waitRc);

        // Remembered so the cleanup flag is reset only after this pass's timers have run.
        bool disconnectedHandled = false;
        // Events wait for the agent link; a stop queued at the front lets the
        // rest of the queue run in the same pass. A request whose link was
        // lost (reattaching failed) cannot reach a tunnel: it ends instead of
        // waiting for an agent that may never come back.
        if (m_agentIfc.isConnectedToAgent()) {
            {
                CManualLockGuard guard(m_stateLock);
                // Records that the link was up while a request was active.
                // agentLinkLostDuringRequest needs this so that a link that was never up is not
                // treated as lost.
                if (m_bConnectRequestActive)
                    m_bAgentLinkSeenDuringRequest = true;
            }
            // Drains the whole queue each pass. The agent state is read again per event, since an
            // earlier event in the same pass can change it.
            while (hasConnectEvent()) {
                const STATE agentState = m_agentIfc.getCurrentState();
                // NoEvent comes back if the list was emptied between the check and the pop.
                const ConnectEventId id = getNextConnectEventId();
                switch (id) {
                case ConnectEventId::Connect:
                    // A Connect runs only from DISCONNECTED and only if the request is still
                    // active. A cancel, or a refused connect, clears that flag between queueing
                    // and this point, and the stale event is then skipped.
                    if (agentState != STATE_DISCONNECTED) {
                        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "Connect event encountered in unexpected state: %d",
                                      static_cast<int>(agentState));
                    } else if (!isConnectRequestActive()) {
                        VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO,
                                      "\"Connect request active\" flag is no longer set, skip processing of pending "
                                      "connect request.");
                    } else {
                        // PXD state is released before every new attempt.
                        freePxdApi("Connection attempt started");
                        // The host is read at dequeue time, so a SetConnectHost after queueing
                        // takes effect. Connect passes true as initiateConnect's second argument;
                        // ConnectWithoutNotify passes false.
                        const long rc = initiateConnect(getConnectHost(), true);
                        if (rc != 0)
                            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "ConnectMgr::initiateConnect", rc);
                    }
                    break;
                case ConnectEventId::UserResponse:
                    // The prompt info is copied, the client's stored password data is reset, and
                    // the copy's password data is cleared after sending. Once this case ends,
                    // neither the client nor the copy still holds the password.
                    if (agentState == STATE_AUTHENTICATING || agentState == STATE_DISCONNECTED) {
                        ConnectPromptInfo answered = m_clientIfc.getConnectPromptInfo();
                        m_clientIfc.resetConnectPromptPasswordData();
                        sendResponse(answered, false);
                        answered.clearPasswordData();
                    } else {
                        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING,
                                      "User response event encountered in unexpected state: %d",
                                      static_cast<int>(agentState));
                    }
                    break;
                case ConnectEventId::Disconnected:
                    handleDisconnectedEvent();
                    disconnectedHandled = true;
                    break;
                case ConnectEventId::StopEventLoop:
                    // Only the local flag is set; the inner loop still empties the queue in this
                    // pass. Because the stop is queued at the front, events queued behind it still
                    // run first.
                    stopRequested = true;
                    break;
                case ConnectEventId::IpcMessage:
                    if (!isIpcMsgQueueEmpty()) {
                        const long rc = processCachedIpcMessages();
                        if (rc != 0)
                            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "ConnectMgr::processCachedIpcMessages", rc);
                    }
                    break;
                case ConnectEventId::CancelAuth:
                    handleCancelAuthEvent();
                    break;
                case ConnectEventId::NextIkev2BackupHost:
                    // A NextIkev2BackupHost can find the list already consumed, for example by a
                    // direct AttemptBackupServers call; it is then only logged.
                    if (hasBackupServers()) {
                        const long rc = connectToNextIkev2BackupHost();
                        if (rc != 0)
                            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "ConnectMgr::connectToNextIkev2BackupHost", rc);
                    } else {
                        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "Backup server event set with no backup servers");
                    }
                    break;
                case ConnectEventId::ConnectWithoutNotify:
                    // Unlike Connect, this is also accepted while AUTHENTICATING, and it does not
                    // check the request-active flag.
                    if (agentState == STATE_DISCONNECTED || agentState == STATE_AUTHENTICATING) {
                        freePxdApi("Tunnel group changed");
                        const long rc = initiateConnect(getConnectHost(), false);
                        if (rc != 0)
                            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "ConnectMgr::initiateConnect", rc);
                    } else {
                        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING,
                                      "Change tunnel group event encountered in unexpected state: %d",
                                      static_cast<int>(agentState));
                    }
                    break;
                case ConnectEventId::AuthPoll: {
                    // AuthPoll events come from the poll timer's expiry via OnTimerExpired.
                    const long rc = resendAuthPollRequest();
                    if (rc != 0)
                        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "ConnectMgr::resendAuthPollRequest", rc);
                    break;
                }
                default:
                    // Only ids above AuthPoll are logged as unknown; NoEvent and other in-range
                    // values fall through silently.
                    if (static_cast<uint32_t>(id) > static_cast<uint32_t>(ConnectEventId::AuthPoll))
                        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "Unknown event id.");
                    break;
                }
            }
        } else if (!stopRequested) {
            // With the link down, only a request that saw the link up is ended; otherwise the pass
            // just runs timers and waits again.
            endRequestForLostAgentLink();
        }

        {
            CManualLockGuard guard(m_stateLock);
            if (m_executionContext != nullptr) {
                // Expired timer callbacks run from here on this thread with m_stateLock held.
                // OnTimerExpired's activateConnectEvent takes that lock again.
                const unsigned long rc = m_executionContext->getTimerList().CheckExpired();
                if (rc != 0 && !g_timerFailureLogged.exchange(true))
                    VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CTimerList::CheckExpired", rc);
            }
        }
        // The cleanup flag is reset only after a Disconnected event was handled and that pass's
        // timers ran.
        if (disconnectedHandled)
            setConnectRequestCleanup(false);
    }

    // Once the event is gone, activateConnectEvent refuses every id until createConnectEvent runs
    // again.
    CManualLockGuard guard(m_stateLock);
    delete m_pConnectEvent;
    m_pConnectEvent = nullptr;
}

// Waits up to 8000 ms for run() to signal, then deletes the start event whatever the outcome. A
// run() that reaches its start signal afterwards finds null and ends at once. Returns the wait's
// code, 0 on success.
long ConnectMgr::WaitForConnectThreadToStart()
{
    CCEvent* startEvent = nullptr;
    {
        CManualLockGuard guard(m_threadStartLock);
        startEvent = m_pThreadStartEvent;
    }
    if (startEvent == nullptr) {
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "ConnectMgr::WaitForConnectThreadToStart",
                       CONNECTMGR_ERROR_BAD_HANDLE, "Unexpected NULL object");
        return CONNECTMGR_ERROR_BAD_HANDLE;
    }
    // Only this call deletes the start event, so it may be waited on unlocked.
    const unsigned long rc = startEvent->WaitEvent(kThreadStartWaitMs);
    if (rc != 0)
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CCEvent::WaitEvent", rc);
    CManualLockGuard guard(m_threadStartLock);
    delete m_pThreadStartEvent;
    m_pThreadStartEvent = nullptr;
    return static_cast<long>(rc);
}

// Wakes anything blocked on the cancel-wait, user-response or tunnel-initiation-completion events,
// then queues a stop at the front. m_bStopRequested makes activateConnectEvent refuse connect ids
// until createConnectEvent clears it.
void ConnectMgr::stopEventLoop()
{
    {
        CManualLockGuard guard(m_stateLock);
        m_bStopRequested = true;
        if (m_pCancelWaitEvent != nullptr)
            m_pCancelWaitEvent->SetEvent();
        if (m_pUserResponseEvent != nullptr)
            m_pUserResponseEvent->SetEvent();
    }
    activateTunnelInitiationCompletionEvent();
    activateConnectEvent(ConnectEventId::StopEventLoop);
}

// Replaces any earlier loop event; the queued ids are kept. On failure the member stays null, so
// every activateConnectEvent call is refused.
long ConnectMgr::createConnectEvent()
{
    CManualLockGuard guard(m_stateLock);
    delete m_pConnectEvent;
    m_pConnectEvent = nullptr;
    long rc = 0;
    CCEvent* event = new CCEvent(rc, 0, CCEvent::EVENT_HANDLE_READ, nullptr);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CCEvent::CCEvent", rc);
        delete event;
        return rc;
    }
    m_pConnectEvent = event;
    // A new loop starts: connects queued from now on are accepted again.
    m_bStopRequested = false;
    return 0;
}

// Queues an id and wakes the loop. Returns false, dropping the id, when no loop event exists, or
// when a stop is pending and the id is a connect id. Example: after stopEventLoop, a Connect
// returns false and clears m_bConnectRequestActive, while a Disconnected is still queued.
bool ConnectMgr::activateConnectEvent(ConnectEventId id)
{
    CManualLockGuard guard(m_stateLock);
    if (m_pConnectEvent == nullptr || (m_bStopRequested && isConnectId(id))) {
        // Refusals of Disconnected and StopEventLoop are expected during teardown and are not
        // logged.
        if (id != ConnectEventId::Disconnected && id != ConnectEventId::StopEventLoop)
            VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR,
                          "NULL object. Cannot establish a connection at this time. Event ID '%u'.",
                          static_cast<unsigned int>(id));
        // A refused connect leaves no request behind that would block the next.
        if (isConnectId(id))
            m_bConnectRequestActive = false;
        return false;
    }
    // A stop goes to the front so it is the next id dequeued; all other ids are handled first in,
    // first out.
    if (id == ConnectEventId::StopEventLoop)
        m_connectEventList.push_front(id);
    else
        m_connectEventList.push_back(id);
    m_pConnectEvent->SetEvent();
    return true;
}

// Pops the front id under the lock; NoEvent if the list is empty.
ConnectMgr::ConnectEventId ConnectMgr::getNextConnectEventId()
{
    CManualLockGuard guard(m_stateLock);
    if (m_connectEventList.empty()) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_TRACE, "Connect event list is empty.");
        return ConnectEventId::NoEvent;
    }
    const ConnectEventId id = m_connectEventList.front();
    m_connectEventList.pop_front();
    return id;
}

bool ConnectMgr::hasConnectEvent()
{
    CManualLockGuard guard(m_stateLock);
    return !m_connectEventList.empty();
}

// Called from CheckExpired on the loop thread. The poll timer only queues AuthPoll, so the poll
// request is sent from the event switch. The idle timer cancels authentication directly.
void ConnectMgr::OnTimerExpired(void*, unsigned long timerId)
{
    if (timerId == kAuthPollTimerId) {
        activateConnectEvent(ConnectEventId::AuthPoll);
    } else if (timerId == kAuthIdleTimerId) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "AuthIdleTimer fired");
        const long rc = cancelUserAuth(true);
        if (rc != 0)
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "ConnectMgr::cancelUserAuth", rc);
    } else {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "Unknown timer user context (%lu)", timerId);
    }
}

// Checks run in this order, so a process in both start-before-logon and GUI mode gets "vg". Any
// other mode gets "mc".
std::string ConnectMgr::getInvokedByCode()
{
    if (m_clientIfc.isOperatingMode(OM_START_BEFORE_LOGON))
        return "vg";
    if (m_clientIfc.isOperatingMode(OM_GUI_CLIENT))
        return "gc";
    if (m_clientIfc.isOperatingMode(OM_CLI_CLIENT))
        return "tc";
    return "mc";
}

// Cleanup order: connect data, SSO logout, auth cancel, an optional quarantined reconnect, then
// PXD release. The reconnect flag is cleared before connectRequest, so a second Disconnected does
// not reconnect again.
void ConnectMgr::handleDisconnectedEvent()
{
    cleanAfterConnect();
    handleSsoLogout();
    long rc = cancelUserAuth(false);
    if (rc != 0)
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "ConnectMgr::cancelUserAuth", rc);
    if (isQuarantinedReconnect()) {
        m_clientIfc.notice("Reconnecting...", MsgType_Info);
        SetQuarantinedReconnect(false);
        if (!connectRequest(getConnectHost(), m_clientIfc.isUsingEventModel(), false))
            VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "ConnectMgr::connectRequest() failed to reconnect");
    }
    freePxdApi("DISCONNECTED state received");
}

// The SSO poll expiry is read before the request flag is cleared, because it is consulted only
// while an SSO default-browser request is still active.
void ConnectMgr::handleCancelAuthEvent()
{
    bool pollTimeExpired = false;
    if (isLastConnectType(ConnectPrompt_SSODefaultBrowser) && isConnectRequestActive())
        pollTimeExpired = m_connectIfcData.isSsoAuthPollTimeExpired();
    {
        CManualLockGuard guard(m_stateLock);
        // Stopping the poll timer keeps it from queueing an AuthPoll after the cancel.
        if (m_pAuthPollTimer != nullptr)
            m_pAuthPollTimer->StopTimer();
    }
    setConnectRequestActive(false);
    // setConnectRequestActive(false) leaves the cancelled flag as it was.
    if (isAggAuthEnabled()) {
        m_connectIfcData.clearPXDData();
        const long rc = requestLogout("User canceled authentication.");
        if (rc != 0)
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "ConnectMgr::requestLogout", rc);
    }
    m_agentIfc.disconnect();
    const bool promptCancelled = m_clientIfc.getConnectPromptInfo().isCanceled();
    // Example: prompt not cancelled, auth cancelled, poll time expired gives false. Auth cancelled
    // with the poll not expired gives true, as does any cancelled prompt.
    const bool updateMessage = promptCancelled || (isAuthCancelled() && !pollTimeExpired);
    m_clientIfc.setState(DISCONNECTED, m_clientIfc.getCurrentVPNState(), static_cast<VPNSubState>(0), updateMessage,
                         false);
    // The next attempt starts from the primary address again.
    m_bUsePrimaryIPAddress = true;
    // On a successful send this also forgets the aggregate auth state and the cookie; on failure
    // both stay.
    sendCancelNotification();
}

// True only when a request is active, the link was seen up during it, the link is down now, and
// the client's event queue has not been shut down.
bool ConnectMgr::agentLinkLostDuringRequest()
{
    {
        CManualLockGuard guard(m_stateLock);
        if (!m_bConnectRequestActive || !m_bAgentLinkSeenDuringRequest)
            return false;
    }
    // Outside the state lock: the agent link and the API are not called
    // under it. A detach takes the link down too, after shutting the event
    // queue down: that is the application leaving, not the agent.
    return !m_agentIfc.isConnectedToAgent() && !m_clientIfc.isEventShutdown();
}

bool ConnectMgr::endRequestForLostAgentLink()
{
    if (!agentLinkLostDuringRequest())
        return false;
    VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING,
                  "The link to the agent was lost and reattaching failed: the connect attempt ends.");
    {
        CManualLockGuard guard(m_stateLock);
        // What the request still had queued (its start, an answer, a poll, a
        // cancel) would act on it after its end, once an agent is back.
        m_connectEventList.remove_if([](ConnectEventId id) {
            return id != ConnectEventId::Disconnected && id != ConnectEventId::StopEventLoop &&
                   id != ConnectEventId::IpcMessage;
        });
        // Set under the same lock as the purge. handleCancelAuthEvent then shows the cancel
        // message unless an SSO poll time had expired.
        m_bAuthCancelled = true;
    }
    // SSO data is cleaned only when no auth cookie is held.
    if (!m_connectIfcData.hasAuthCookie())
        cleanupSsoData();
    handleCancelAuthEvent();
    // The cancel notice cannot reach the agent; the session is logged out.
    forgetCancelledSession();
    return true;
}

// Shared end of both cancel paths: drops aggregate auth state and the auth cookie and stops the
// idle timer.
void ConnectMgr::forgetCancelledSession()
{
    m_aggAuth.Clear();
    m_connectIfcData.clearAuthCookie();
    cancelAuthIdleTimer();
}

long ConnectMgr::sendCancelNotification()
{
    // A failure reason of 1 from the agent sends the connect-failure notice; any other value sends
    // connect-canceled.
    const IPC_MESSAGE_ID id = static_cast<uint32_t>(m_connectFailureReasonFromAgent) == 1
                                  ? IPC_MESSAGE_ID_NAPT_CONNECT_FAILURE
                                  : IPC_MESSAGE_ID_NAPT_CONNECT_CANCELED;
    long rc = 0;
    CNotifyAgentPreTunnelTlv notification(rc, id);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CNotifyAgentPreTunnelTlv::CNotifyAgentPreTunnelTlv", rc);
        return rc;
    }
    VLM_LOG_DEBUG(Logging::IMPORTANCE_TRACE, "Sending pre-tunnel notification %u to the agent.",
                  static_cast<unsigned int>(id));
    rc = m_agentIfc.sendPreTunnelNotification(notification);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "AgentIfc::sendPreTunnelNotification", rc);
        return rc;
    }
    forgetCancelledSession();
    return 0;
}

// ---- Request flags --------------------------------------------------------------

bool ConnectMgr::isConnectRequestActive()
{
    CManualLockGuard guard(m_stateLock);
    return m_bConnectRequestActive;
}

// Activating resets the cancelled and automatic-answer flags for the new request; deactivating
// leaves both as they were. setAuthCancelled takes m_stateLock again while it is held.
void ConnectMgr::setConnectRequestActive(bool active)
{
    CManualLockGuard guard(m_stateLock);
    m_bConnectRequestActive = active;
    if (active) {
        setAuthCancelled(false);
        m_bAutomaticAnswerSent = false;
    }
}

bool ConnectMgr::isConnectRequestCleanup()
{
    CManualLockGuard guard(m_stateLock);
    return m_bConnectRequestCleanup;
}

void ConnectMgr::setConnectRequestCleanup(bool cleanup)
{
    CManualLockGuard guard(m_stateLock);
    m_bConnectRequestCleanup = cleanup;
}

bool ConnectMgr::isConnectRequestFailed()
{
    CManualLockGuard guard(m_stateLock);
    return m_bConnectRequestFailed;
}

void ConnectMgr::setConnectRequestFailed(bool failed)
{
    CManualLockGuard guard(m_stateLock);
    m_bConnectRequestFailed = failed;
}

bool ConnectMgr::isGroupListRequest()
{
    CManualLockGuard guard(m_stateLock);
    return m_bGroupListOnly;
}

ClientIfcBase::GroupListEnd ConnectMgr::getGroupListRequestEnd()
{
    CManualLockGuard guard(m_stateLock);
    return m_groupListEnd;
}

bool ConnectMgr::isQuarantinedReconnect()
{
    CManualLockGuard guard(m_stateLock);
    return m_bQuarantinedReconnect;
}

void ConnectMgr::SetQuarantinedReconnect(bool reconnect)
{
    CManualLockGuard guard(m_stateLock);
    m_bQuarantinedReconnect = reconnect;
}

bool ConnectMgr::isLastConnectType(ConnectPromptType type)
{
    // The last connect type has its own lock, separate from m_stateLock.
    CManualLockGuard guard(m_lastConnectTypeLock);
    return m_lastConnectType == type;
}

void ConnectMgr::setLastConnectType(ConnectPromptType type)
{
    CManualLockGuard guard(m_lastConnectTypeLock);
    m_lastConnectType = type;
}

bool ConnectMgr::isAggAuthEnabled() const
{
    // Aggregate auth counts as on whenever its flag string is non-empty; no lock is taken.
    return !m_aggAuth.m_aggAuthFlag.empty();
}

bool ConnectMgr::isAuthCancelled()
{
    CManualLockGuard guard(m_stateLock);
    return m_bAuthCancelled;
}

void ConnectMgr::setAuthCancelled(bool cancelled)
{
    CManualLockGuard guard(m_stateLock);
    m_bAuthCancelled = cancelled;
}

void ConnectMgr::SetConnectFailureReasonFromAgent(CONNECT_FAILURE_REASON reason)
{
    CManualLockGuard guard(m_stateLock);
    m_connectFailureReasonFromAgent = reason;
}

// ---- Hosts, groups and backup servers -------------------------------------------

std::string ConnectMgr::getConnectHost()
{
    CManualLockGuard guard(m_stateLock);
    return m_connectHost;
}

std::string ConnectMgr::GetConnectHostCurrent()
{
    CManualLockGuard guard(m_stateLock);
    return m_connectHostCurrent;
}

std::string ConnectMgr::getConnectHostFqdn()
{
    CManualLockGuard guard(m_stateLock);
    return m_connectHostFqdn;
}

std::string ConnectMgr::getConnectGroup()
{
    CManualLockGuard guard(m_stateLock);
    return m_connectGroup;
}

std::string ConnectMgr::getAggAuthCachedConnectGroup()
{
    CManualLockGuard guard(m_stateLock);
    return m_aggAuthCachedConnectGroup;
}

// Sets both the configured and the current host. setConnectHostCurrent changes only the current
// one, which getConnectHost does not return.
void ConnectMgr::SetConnectHost(const std::string& host)
{
    CManualLockGuard guard(m_stateLock);
    m_connectHost = host;
    m_connectHostCurrent = host;
}

void ConnectMgr::setConnectHostCurrent(const std::string& host)
{
    CManualLockGuard guard(m_stateLock);
    m_connectHostCurrent = host;
}

void ConnectMgr::SetConnectHostFqdn(const std::string& fqdn)
{
    CManualLockGuard guard(m_stateLock);
    m_connectHostFqdn = fqdn;
}

void ConnectMgr::setConnectGroup(const std::string& group)
{
    CManualLockGuard guard(m_stateLock);
    m_connectGroup = group;
}

void ConnectMgr::setAggAuthCachedConnectGroup(const std::string& group)
{
    CManualLockGuard guard(m_stateLock);
    m_aggAuthCachedConnectGroup = group;
}

// A host entry's backup list wins over the init settings' list. AHS hosts after the first are then
// appended, each replaced by its profile's host address when a profile names it.
void ConnectMgr::setBackupHostList(const std::string& host)
{
    std::list<std::string> backups;
    ProfileMgr* profiles = getProfileMgr();
    if (profiles != nullptr) {
        const HostProfile* entry = profiles->getHostProfile(host);
        const HostInitSettings* settings = profiles->getHostInitSettings(host, false);
        if (entry != nullptr && !entry->m_BackupServerList.empty())
            backups = entry->m_BackupServerList;
        else if (settings != nullptr && !settings->m_BackupServerList.empty())
            backups = settings->m_BackupServerList;
    }
    const std::vector<std::string> ahsHosts = m_clientIfc.getAHSHostList();
    if (ahsHosts.size() >= 2) {
        // Example: 7 AHS hosts give count 5, so indices 1 to 4 are appended. A single AHS host
        // adds none.
        const size_t count = std::min(ahsHosts.size(), kMaxAhsBackupEntries);
        for (size_t i = 1; i < count; ++i) {
            const HostProfile* entry = profiles != nullptr ? profiles->getHostProfile(ahsHosts[i]) : nullptr;
            backups.push_back(entry != nullptr ? entry->getHostAddress() : ahsHosts[i]);
        }
    }
    // Built without the lock, then swapped in under it, replacing whatever remained of the old
    // list.
    CManualLockGuard guard(m_stateLock);
    m_backupHostList.swap(backups);
}

// Consumes backups front to back; returns an empty string once none are left.
std::string ConnectMgr::getNextBackupServer()
{
    CManualLockGuard guard(m_stateLock);
    if (m_backupHostList.empty())
        return std::string();
    std::string next = m_backupHostList.front();
    m_backupHostList.pop_front();
    return next;
}

bool ConnectMgr::hasBackupServers()
{
    CManualLockGuard guard(m_stateLock);
    return !m_backupHostList.empty();
}

// Returns CONNECTMGR_ERROR_NO_BACKUP_HOSTS if the list is empty. In the event model it queues
// NextIkev2BackupHost and returns 0 without trying; otherwise it tries on the caller's thread and
// returns that result.
long ConnectMgr::AttemptBackupServers(bool usingEventModel)
{
    if (!hasBackupServers())
        return CONNECTMGR_ERROR_NO_BACKUP_HOSTS;
    if (usingEventModel) {
        activateConnectEvent(ConnectEventId::NextIkev2BackupHost);
        return 0;
    }
    const long rc = connectToNextIkev2BackupHost();
    if (rc != 0)
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "ConnectMgr::connectToNextIkev2BackupHost", rc);
    return rc;
}

void ConnectMgr::showBackupServerAttemptMsg(const std::string& failedHost, const std::string& backupHost)
{
    VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Failed to contact %s.  Attempting to contact %s", failedHost.c_str(),
                  backupHost.c_str());
    MsgWithArg message("Failed contacting %1$s.  Trying backup %2$s");
    message.addArgument(failedHost.c_str());
    message.addArgument(backupHost.c_str());
    m_clientIfc.notice(message, MsgType_Warn);
}

// The profile entry is looked up by the converted host. groupSelect comes from the cached group,
// or from the current group, which is then copied into the cache. A non-empty group returns with
// groupAccess left empty.
void ConnectMgr::getGroupInfo(std::string& groupSelect, std::string& groupAccess, bool useCached)
{
    std::string profileKey;
    getConvertedHost(profileKey);
    ProfileMgr* profiles = getProfileMgr();
    const HostProfile* entry = profiles != nullptr ? profiles->getHostProfile(profileKey) : nullptr;

    if (useCached) {
        groupSelect = getAggAuthCachedConnectGroup();
    } else {
        groupSelect = getConnectGroup();
        setAggAuthCachedConnectGroup(groupSelect);
    }
    groupAccess.clear();
    if (!groupSelect.empty())
        return;

    UserPreferences* preferences = getUserPreferences();
    // Without a group, the preference default fills groupSelect. SSL takes groupAccess from the
    // URL. Otherwise the profile's user group is used, falling back to the location's last path
    // segment: "x/y" gives "y", and a location without '/' leaves it empty.
    if (preferences != nullptr)
        groupSelect = preferences->getDefaultGroup();
    if (m_connectIfcData.m_protocolType == PROTOCOL_TYPE_SSL) {
        groupAccess = m_connectIfcData.getURL();
        return;
    }
    if (entry != nullptr)
        groupAccess = entry->getUserGroup();
    if (groupAccess.empty()) {
        const std::string location = m_connectIfcData.getLocation();
        const size_t slash = location.rfind('/');
        if (slash != std::string::npos)
            groupAccess = location.substr(slash + 1);
    }
}

// Works only with aggregate auth on, and stops the poll timer first. Connection type 3 resends an
// init XML naming the new group, type 2 restarts the connect request, and any other type fails
// with CONNECTMGR_ERROR_UNKNOWN.
long ConnectMgr::setNewTunnelGroup(const std::string& group)
{
    if (!isAggAuthEnabled()) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR,
                      "ConnectPromptInfo::setTunnelGroup called when aggregate authentication is disabled");
        return CONNECTMGR_ERROR_UNEXPECTED;
    }
    {
        CManualLockGuard guard(m_stateLock);
        if (m_pAuthPollTimer != nullptr)
            m_pAuthPollTimer->StopTimer();
    }
    m_clientIfc.setStandaloneConnection(true);

    // Pending preferences, SDI state and SSO data are cleared before the new group's init XML is
    // built from the cached aggregate auth version.
    if (m_connectionType == 3) {
        UserPreferences* preferences = getUserPreferences();
        if (preferences != nullptr)
            preferences->clearPendingPreferences();
        if (m_pSDIMgr != nullptr)
            m_pSDIMgr->reset(SDIMgr::RESET_ALL);
        cleanupSsoData();
        m_aggAuth.SetInitXMLParameters(group, "");
        const SecureString<std::string> init = m_aggAuth.CreateInitXMLusingCachedAggAuthVersion();
        const long rc = sendAggAuthResponseToAgent(init.c_str(), false, true, false);
        if (rc != 0)
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "ConnectMgr::sendAggAuthResponseToAgent", rc);
        return rc;
    }
    if (m_connectionType == 2) {
        m_bNewConnection = false;
        VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "New tunnel group requested: %s", group.c_str());
        // An active request is cleared, and logged, before the restart; a non-empty group replaces
        // the stored one.
        if (isConnectRequestActive()) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING,
                          "ConnectPromptInfo::setTunnelGroup called while connect request was active.");
            setConnectRequestActive(false);
        }
        if (!group.empty())
            setConnectGroup(group);
        return connectRequest(getConnectHost(), m_clientIfc.isUsingEventModel(), false) ? 0
                                                                                        : CONNECTMGR_ERROR_UNKNOWN;
    }
    VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Invalid Connection type (%d)", static_cast<int>(m_connectionType));
    m_bNewConnection = true;
    return CONNECTMGR_ERROR_UNKNOWN;
}

// Kind 1 marks the request failed and reports it as not cancelled. Every other kind reports it as
// cancelled. Kinds 1 and 2 are reset to 0, and other values are kept.
long ConnectMgr::HandleConnectFailures(const std::string& hostAddress)
{
    bool cancelled = true;
    if (m_connectFailureKind == 1) {
        setConnectRequestFailed(true);
        m_connectFailureKind = 0;
        cancelled = false;
    } else if (m_connectFailureKind == 2) {
        m_connectFailureKind = 0;
    }
    const long rc = notifyAgentConnectFailed(hostAddress, cancelled);
    if (rc != 0)
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "ConnectMgr::notifyAgentConnectFailed", rc);
    return rc;
}

// On an impaired network, a captive portal or missing connectivity overrides both the text and the
// type. Otherwise the critical flag picks the type.
void ConnectMgr::showConnectError(const std::string& text, bool critical)
{
    std::string shown = text;
    MessageType type = MsgType_Error;
    bool decided = false;
    if (m_clientIfc.isOperatingMode(OM_NETWORK_IMPAIRED)) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "Attempt to connect failed when Agent detected a network issue.");
        const NETENV_STATE environment = m_clientIfc.getCurrentNetEnvState();
        if (environment == NETENV_CAPTIVE_PORTAL) {
            shown = m_clientIfc.getCaptivePortalDetectedMsg();
            type = MsgType_Critical;
            decided = true;
        } else if (environment == NETENV_NO_CONNECTIVITY || environment == NETENV_NO_USABLE_INTERFACE) {
            shown = "Could not connect to server.  Please verify Internet connectivity and server address.";
            type = MsgType_Error;
            decided = true;
        }
    }
    if (!decided)
        type = critical ? MsgType_Critical : MsgType_Error;
    // Example: critical false with popups suppressed gives a warning plus OM_ERROR_SUPPRESSED.
    // Critical messages, including captive portal, are never downgraded.
    if (type != MsgType_Critical && m_clientIfc.suppressConnectionErrorPopups()) {
        type = MsgType_Warn;
        m_clientIfc.setOperatingMode(OM_ERROR_SUPPRESSED);
    }
    m_clientIfc.notice(shown, type);
}

// The optional information notice is sent first. Only warnings set OM_ERROR_SUPPRESSED under popup
// suppression; errors are left alone.
void ConnectMgr::errorNotice(const std::string& text, bool asWarning, const std::string& information)
{
    if (!information.empty())
        m_clientIfc.notice(information, MsgType_Info);
    MessageType type = MsgType_Error;
    if (asWarning) {
        type = MsgType_Warn;
        if (m_clientIfc.suppressConnectionErrorPopups())
            m_clientIfc.setOperatingMode(OM_ERROR_SUPPRESSED);
    }
    m_clientIfc.notice(text, type);
}

// Same rules as the string overload, for a message with arguments.
void ConnectMgr::errorNotice(MsgWithArg& message, bool asWarning, const std::string& information)
{
    if (!information.empty())
        m_clientIfc.notice(information, MsgType_Info);
    MessageType type = MsgType_Error;
    if (asWarning) {
        type = MsgType_Warn;
        if (m_clientIfc.suppressConnectionErrorPopups())
            m_clientIfc.setOperatingMode(OM_ERROR_SUPPRESSED);
    }
    m_clientIfc.notice(message, type);
}

void ConnectMgr::showPreConnectMessage() {}

// ---- Preferences -------------------------------------------------------------------

ProfileMgr* ConnectMgr::getProfileMgr()
{
    // The smart pointer releases the PreferenceMgr instance on return. Null comes back, after
    // logging, on any failure.
    CInstanceSmartPtr<PreferenceMgr> preferences(PreferenceMgr::acquireInstance());
    if (!preferences) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CInstanceSmartPtr<PreferenceMgr>", PREFERENCEMGR_ERROR_NO_INSTANCE);
        return nullptr;
    }
    ProfileMgr* profiles = nullptr;
    const unsigned long rc = preferences->getProfileMgr(profiles);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "PreferenceMgr::getProfileMgr", rc);
        return nullptr;
    }
    return profiles;
}

UserPreferences* ConnectMgr::getUserPreferences()
{
    CInstanceSmartPtr<PreferenceMgr> preferences(PreferenceMgr::acquireInstance());
    if (!preferences) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CInstanceSmartPtr<PreferenceMgr>", PREFERENCEMGR_ERROR_NO_INSTANCE);
        return nullptr;
    }
    UserPreferences* file = nullptr;
    // This differs from getGlobalPreferences only in the scope value passed: 0 here, 1 there.
    const unsigned long rc = preferences->getParsedPreferenceFile(static_cast<PreferenceScope>(0), file);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "PreferenceMgr::getParsedPreferenceFile", rc);
        return nullptr;
    }
    return file;
}

UserPreferences* ConnectMgr::getGlobalPreferences()
{
    CInstanceSmartPtr<PreferenceMgr> preferences(PreferenceMgr::acquireInstance());
    if (!preferences) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CInstanceSmartPtr<PreferenceMgr>", PREFERENCEMGR_ERROR_NO_INSTANCE);
        return nullptr;
    }
    UserPreferences* file = nullptr;
    const unsigned long rc = preferences->getParsedPreferenceFile(static_cast<PreferenceScope>(1), file);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "PreferenceMgr::getParsedPreferenceFile", rc);
        return nullptr;
    }
    return file;
}

// Returns an empty string, without logging, when no PreferenceMgr instance exists.
std::string ConnectMgr::getActiveProfile()
{
    CInstanceSmartPtr<PreferenceMgr> preferences(PreferenceMgr::acquireInstance());
    if (!preferences)
        return std::string();
    return preferences->getCurrentProfile();
}
