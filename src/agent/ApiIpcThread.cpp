// ApiIpc's IPC thread: its loop, the attach to the agent and its retries,
// the service check, and the link's teardown and termination notice.
#include "ApiIpc.h"

#include <unistd.h>

#include <chrono>

#include "AgentIfc.h"
#include "ApiIpcPrivate.h"
#include "CIpcTransport.h"
#include "CProcessApi.h"
#include "CSingletonObfuscationMgr.h"
#include "CStoragePath.h"
#include "CTimer.h"

using namespace ApiIpcPrivate;

namespace {

// Uses the steady clock, so outage durations are not affected by changes to the wall clock.
uint64_t monotonicSeconds()
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

}  // namespace

// ---------------------------------------------------------------- thread

void ApiIpc::run()
{
    LOG_VERBOSE(1, "ApiIpc thread ID '%d'", static_cast<int>(gettid()));
    // The state stays undefined until the agent reports the real one after attaching.
    m_agentIfc->setState(STATE_UNDEFINED, VPNCON_SUBSTATE_NORMAL, true);

    // A TIMER_INITIATED result means a retry is already scheduled, so only other failures are
    // logged. Deferred actions are still processed so that work recorded during the failed attempt
    // is not left waiting until the first event.
    long rc = initiateAgentConnection(true);
    if (rc != 0) {
        if (rc != static_cast<long>(APIIPC_ERROR_INIT_IPC_TIMER_INITIATED))
            LOG_FAILED("ApiIpc::initiateAgentConnection", rc);
        processDeferredIpcCallbackAction();
    }
    // The attach event is activated after the first attempt whatever its outcome; later reattaches
    // happen from the retry timer inside the loop.
    m_agentIfc->activateAttachEvent();

    while (!isTerminating()) {
        rc = static_cast<long>(m_executionContext->WaitOnTimersAndEvents(0xFFFFFFFFul, false));
        if (rc != 0 && rc != static_cast<long>(EVENT_ERROR_WAIT_TIMEOUT)) {
            LOG_FAILED("CEventList::WaitOnEvents", rc);
            setTerminating(true);
            break;
        }
        // The termination notice is sent from this thread, so its timer and state change only
        // here.
        if (m_terminationNoticePending) {
            m_terminationNoticePending = false;
            sendTerminationNotice(m_terminationDelay, m_terminationMessage, m_terminationMessageType,
                                  m_terminationExitCode);
        }
        if (m_agentIfc->isAgentRequestPending())
            m_agentIfc->sendProxyPrompts(m_proxyPromptInfo);
        rc = processDeferredIpcCallbackAction();
        if (rc != 0)
            LOG_FAILED("ApiIpc::processDeferredIpcCallbackAction", rc);
    }
    terminateIpc();
}

long ApiIpc::nestedEventWaitAndTimerCheck()
{
    // Used by the attach waits in initIpc and connectToAgent. One bounded turn lets timers and
    // incoming messages run, and those are what set the flags the waits poll; a timeout is a
    // normal end of a turn.
    long rc = static_cast<long>(m_executionContext->WaitOnTimersAndEvents(NESTED_TURN_MS, true));
    if (rc != 0 && rc != static_cast<long>(EVENT_ERROR_WAIT_TIMEOUT)) {
        LOG_FAILED("CExecutionContext::WaitOnTimersAndEvents", rc);
        return rc;
    }
    rc = processDeferredIpcCallbackAction();
    if (rc != 0)
        LOG_FAILED("ApiIpc::processDeferredIpcCallbackAction", rc);
    return rc;
}

long ApiIpc::initiateAgentConnection(bool firstAttempt)
{
    // A failed service check is tolerated: the attach is still tried, because the agent may
    // already be listening.
    long rc = checkService(firstAttempt);
    if (rc == static_cast<long>(APIIPC_ERROR_INIT_IPC_TIMER_INITIATED)) {
        m_agentIfc->sendNotice("VPN service needs user approval.", static_cast<MessageType>(2));
        return rc;
    }
    if (rc != 0 && rc != static_cast<long>(APIIPC_ERROR_CHECK_SERVICE_FAILED))
        return rc;

    // The first attempt announces nothing. A retry after a stopped service also stays silent;
    // otherwise the wording depends on whether this session has ever attached.
    if (!firstAttempt && !m_serviceStopped) {
        m_agentIfc->sendNotice(m_attachedOnce ? "Lost connection to VPN service. Reattaching..."
                                              : "No connection to VPN service. Reattaching...",
                               static_cast<MessageType>(2));
    }

    rc = connectToAgent();
    if (rc == 0)
        return 0;
    if (rc == static_cast<long>(APIIPC_ERROR_INIT_IPC_TIMER_INITIATED)) {
        if (!m_serviceStopped) {
            m_agentIfc->sendNotice(m_attachedOnce ? "Lost connection to VPN service. Reattach failed."
                                                  : "No connection to VPN service. Reattach failed.",
                                   static_cast<MessageType>(2));
        }
        // No link until a later attempt attaches. Cleared after the notice:
        // an application that sees the link gone has the notice queued.
        m_agentIfc->setConnectedToAgent(false);
        return rc;
    }
    // Any other failure is final: the thread stops and the application is told that the service
    // cannot be reached.
    setTerminating(true);
    m_agentIfc->sendFailureNotice("Unable to contact the VPN service.", WMHintReason_ServiceUnavailable);
    return rc;
}

long ApiIpc::checkService(bool firstAttempt)
{
    // The check is skipped in management mode and when running as root.
    if (m_agentIfc->isOperatingMode(om(OMB_MGMT)) || processUid() == 0)
        return 0;

    std::string folder;
    {
        CStoragePath* storage = nullptr;
        const unsigned long rc = CStoragePath::CreateSingletonInstance(storage);
        if (rc != 0 || storage == nullptr) {
            LOG_FAILED("CStoragePath::CreateSingletonInstance", rc);
            return APIIPC_ERROR_CHECK_SERVICE_FAILED;
        }
        folder = storage->GetMainPath() + SERVICE_APP_DIR;
        storage->releaseInstance();
    }

    CProcessApi process;
    CProcessApi::ProcessAttributes attributes;
    attributes.executableDir = folder.c_str();
    std::vector<const char*> args = {SERVICE_APP_NAME, "status"};
    // Runs the service program with the status argument and treats its exit code as the service
    // status.
    unsigned long rc = process.Launch(attributes, args);
    if (rc != 0) {
        LOG_FAILED_MSG("CProcessApi::Launch", rc, "Failed to launch the VPN app for status check.");
        return APIIPC_ERROR_CHECK_SERVICE_FAILED;
    }
    unsigned int status = 6;
    // The status run is bounded: a program that does not answer is ended.
    rc = process.WaitForProcess(attributes.processId, status, nullptr, false, g_serviceCheckWaitMs);
    if (rc != 0) {
        LOG_FAILED_MSG("CProcessApi::WaitForProcess", rc, "Failure in waiting for the VPN app, pid '%d'",
                       attributes.processId);
        // On a timeout, a status program that is still running is ended so it does not outlive the
        // check.
        if (rc == PROCESS_API_ERROR_WAIT_TIMEOUT && process.IsRunning(attributes.processId) == 0)
            process.Terminate(attributes.processId);
        return APIIPC_ERROR_CHECK_SERVICE_FAILED;
    }
    LOG_INFO_TEXT("Service status '%u'", status);

    // Only the first attempt launches the service; retries just check it again, so a failing
    // service is not started over and over.
    if (firstAttempt && status != 0) {
        CProcessApi::ProcessAttributes launch;
        launch.executableDir = folder.c_str();
        launch.detach = true;
        std::vector<const char*> programOnly = {SERVICE_APP_NAME};
        rc = process.Launch(launch, programOnly);
        if (rc != 0) {
            LOG_FAILED_MSG("CProcessApi::Launch", rc, "Failed to launch the VPN app.");
            return APIIPC_ERROR_CHECK_SERVICE_FAILED;
        }
    }
    // Status 4 schedules a retry without backoff and returns TIMER_INITIATED, which
    // initiateAgentConnection turns into the user approval notice.
    if (status == 4) {
        const long timerRc = startInitIpcTimer(true);
        if (timerRc != 0) {
            LOG_FAILED("ApiIpc::startInitIpcTimer", timerRc);
            return timerRc;
        }
        LOG_VERBOSE(1, "Service status is NOTICE, start the timer without backoff.");
        return APIIPC_ERROR_INIT_IPC_TIMER_INITIATED;
    }
    return 0;
}

// Tears down any link and then arms the retry timer; terminateIpc stops this timer, so that order
// cannot be reversed.
long ApiIpc::startInitIpcTimer(bool noBackoff)
{
    terminateIpc();
    if (m_outageStartTime == 0)
        m_outageStartTime = monotonicSeconds() + 1;  // never 0 while an outage runs
    // The delay is derived from the attempt count and is in milliseconds; the logs divide it by
    // 1000, so 4000 is logged as '4' seconds.
    const unsigned long delay = GetBackoffDelay(m_attachAttempts, noBackoff);
    const long rc = static_cast<long>(m_initIpcTimer->StartTimer(delay));
    if (rc != 0)
        LOG_FAILED_MSG("CTimer::StartTimer", rc, "InitIpcTimer for '%d' seconds", static_cast<int>(delay / 1000));
    else
        LOG_INFO_TEXT("Re-attaching to Agent IPC in '%d' seconds", static_cast<int>(delay / 1000));
    return rc;
}

long ApiIpc::connectToAgent()
{
    // Counts this attempt before it runs; the count drives the backoff and is reset to 1 after a
    // successful attach.
    ++m_attachAttempts;
    long rc = initIpc();
    if (rc != 0) {
        LOG_FAILED("ApiIpc::initIpc", rc);
        terminateIpc();
        unsigned int requested;
        {
            CManualLockGuard guard(m_lock);
            requested = m_requestedMessageTypes;
        }
        // An application that asked only for management message types gets no retry timer; the
        // failure is returned as final.
        if (requested == MGMT_BITMAP)
            return rc;
        const long timerRc = startInitIpcTimer(false);
        if (timerRc == 0)
            return APIIPC_ERROR_INIT_IPC_TIMER_INITIATED;
        LOG_FAILED("ApiIpc::startInitIpcTimer", timerRc);
        return rc;
    }

    m_attachedOnce = true;
    // The link is reported up before the first state arrives, so messages handled during the wait
    // below see it connected.
    m_agentIfc->setConnectedToAgent(true);

    CTimer waitTimer(rc, &m_executionContext->getTimerList(), CTimer::EmptyOnTimerExpired, nullptr, 0);
    if (rc != 0) {
        LOG_FAILED("Wait for VPN state timer", rc);
        return rc;
    }
    rc = static_cast<long>(waitTimer.StartTimer(g_firstStateWaitMs));
    if (rc != 0) {
        LOG_FAILED("Wait for VPN state timer", rc);
        return rc;
    }
    if (!requestCurrentState()) {
        LOG_FAILED_MSG("ApiIpc::requestCurrentState", APIIPC_ERROR_STATE_REQUEST_FAILED,
                       "Failed to request initial VPN state from Agent");
        return APIIPC_ERROR_STATE_REQUEST_FAILED;
    }
    // Waits for the first state for at most g_firstStateWaitMs, running the event loop so that the
    // answer can be processed.
    while (!isTerminating() && !m_initialStateReceived && m_ipcConnected && waitTimer.IsRunning()) {
        rc = nestedEventWaitAndTimerCheck();
        if (rc != 0) {
            LOG_FAILED_MSG("ApiIpc::nestedEventWaitAndTimerCheck", rc, "Waiting for initial VPN state");
            return rc;
        }
    }
    if (!m_ipcConnected && !isTerminating()) {
        // The link broke while the state was awaited: a failed attempt.
        m_agentIfc->setConnectedToAgent(false);
        LOG_WARNING_TEXT("Lost the Agent IPC connection while waiting for the initial VPN state.");
        if (m_initIpcTimer->IsRunning())
            return APIIPC_ERROR_INIT_IPC_TIMER_INITIATED;
        return APIIPC_ERROR_UNEXPECTED;
    }
    // Only logged: an attach that did not receive its first state within the wait is still a
    // success.
    if (!m_initialStateReceived)
        LOG_WARNING_TEXT("Initial VPN state not received from Agent as expected.");

    if (m_outageStartTime != 0) {
        LOG_INFO_TEXT("Re-attached to Agent IPC in '%d' attempt(s), Total IPC outage was '%d' seconds",
                      static_cast<int>(m_attachAttempts),
                      static_cast<int>(monotonicSeconds() + 1 - m_outageStartTime));
    } else {
        LOG_INFO_TEXT("Attached to Agent IPC");
    }
    m_attachAttempts = 1;
    m_outageStartTime = 0;
    return 0;
}

long ApiIpc::initIpc()
{
    // The flags are cleared first, so a wait below never sees state left over from an earlier
    // link.
    m_ipcConnected = false;
    m_messageTypesNegotiated = false;
    m_keysExchanged = false;

    if (m_obfuscationMgr.get() == nullptr) {
        LOG_VERBOSE(1, "Initializing the obfuscation manager");
        CSingletonObfuscationMgr* manager = nullptr;
        const unsigned long rc = CSingletonObfuscationMgr::createSingletonInstance(manager, nullptr, 0, false);
        if (rc == OBFUSCATIONMGR_ERROR_ALREADY_INITIALIZED) {
            manager = CSingletonObfuscationMgr::acquireInstance();
        } else if (rc != 0) {
            LOG_FAILED("CSingletonObfuscationMgr::createSingletonInstance", rc);
            CSingletonObfuscationMgr::releaseInstance(manager);
            return static_cast<long>(rc);
        }
        if (manager == nullptr) {
            LOG_FAILED("CSingletonObfuscationMgr::acquireInstance", OBFUSCATIONMGR_ERROR_NOT_INITIALIZED);
            return OBFUSCATIONMGR_ERROR_NOT_INITIALIZED;
        }
        m_obfuscationMgr.reset(manager);
    }

    m_initialStateReceived = false;
    // Removes any previous transport before a new one is created, so m_ipcTransport is only ever
    // replaced after a detach.
    terminateIpc();
    LOG_INFO_TEXT("Attaching to Agent IPC");

    long rc = 0;
    m_ipcTransport = new CIpcTransport(rc, this, nullptr);
    if (rc != 0) {
        LOG_FAILED("CIpcTransport::CIpcTransport", rc);
        delete m_ipcTransport;
        m_ipcTransport = nullptr;
        return rc;
    }
    rc = m_ipcTransport->connectIpc(0, IPCDEPOT_ID_AGENT, g_agentPortForTest);
    if (rc != 0) {
        LOG_FAILED("CIpcTransport::connectIpc", rc);
        // On a failed connect the transport is left in place; connectToAgent calls terminateIpc
        // after any initIpc failure, and that deletes it.
        return rc;
    }
    // The session key goes only to a listener of this user or of root.
    if (!isListenerTrusted(agentPort()))
        return APIIPC_ERROR_UNEXPECTED;

    m_ipcConnected = true;
    m_serviceStopped = false;

    unsigned int requested;
    std::string appName;
    unsigned int mode;
    {
        CManualLockGuard guard(m_lock);
        requested = m_requestedMessageTypes;
        appName = m_appName;
        mode = m_appOperatingMode;
    }
    rc = m_ipcTransport->negotiateMessageTypes(requested, appName, mode);
    if (rc != 0) {
        LOG_FAILED("CIpcTransport::negotiateMessageTypes", rc);
        return rc;
    }

    CTimer waitTimer(rc, &m_executionContext->getTimerList(), CTimer::EmptyOnTimerExpired, nullptr, 0);
    if (rc != 0) {
        LOG_FAILED("Wait for IPC negotiation timer", rc);
        return rc;
    }
    rc = static_cast<long>(waitTimer.StartTimer(g_negotiationWaitMs));
    if (rc != 0) {
        LOG_FAILED("Wait for IPC negotiation timer", rc);
        return rc;
    }
    bool keyed = false;
    for (;;) {
        rc = nestedEventWaitAndTimerCheck();
        if (rc != 0) {
            LOG_FAILED_MSG("ApiIpc::nestedEventWaitAndTimerCheck", rc, "Waiting for IPC negotation");
            return rc;
        }
        // A key exchange is awaited only for full or management agent connections; other
        // connections end the wait once message types are negotiated.
        keyed = m_agentIfc->isFullAgentConnection() || m_agentIfc->isMgmtAgentConnection();
        if (m_messageTypesNegotiated && (m_keysExchanged || !keyed))
            break;
        // The loop also ends when the link drops, the negotiation timer runs out or the thread is
        // terminating; the checks below decide which outcome that was.
        if (!m_ipcConnected || !waitTimer.IsRunning() || isTerminating())
            break;
    }

    if (!m_ipcConnected || !m_messageTypesNegotiated) {
        LOG_FAILED_MSG("ApiIpc::initIpc", APIIPC_ERROR_UNEXPECTED, "Failed to attach to Agent IPC");
        return APIIPC_ERROR_UNEXPECTED;
    }
    if (!m_keysExchanged && keyed) {
        LOG_FAILED_MSG("ApiIpc::initIpc", APIIPC_ERROR_UNEXPECTED, "Failed to exchange keys for obfuscating IPC");
        return APIIPC_ERROR_UNEXPECTED;
    }
    return 0;
}

// Also called on a link that was never set up; each step checks for null, so calling it more than
// once is harmless.
void ApiIpc::terminateIpc()
{
    m_ipcConnected = false;
    // After the flag: a connect-host notification or connection-data
    // request that looks at the link after this sees it down, one already
    // waiting is ended here.
    if (m_agentIfc != nullptr)
        m_agentIfc->onAgentLinkDown();
    // The host name belongs to the session on this link and is dropped with it.
    m_sessionHostName.clear();
    if (m_ipcTransport != nullptr) {
        LOG_INFO_TEXT("Detaching from Agent IPC");
        // Closing waits up to CLOSING_WAIT_MS for the transport before the transport object is
        // deleted.
        const long rc = m_ipcTransport->terminateIpcConnection(true, CLOSING_WAIT_MS);
        if (rc != 0)
            LOG_FAILED("CIpcTransport::terminateIpcConnection", rc);
        delete m_ipcTransport;
        m_ipcTransport = nullptr;
    }
    if (m_initIpcTimer != nullptr) {
        const unsigned long rc = m_initIpcTimer->StopTimer();
        if (rc != 0)
            LOG_FAILED("InitIpc Timer", rc);
    }
}

// With a zero delay the exit notice goes out at once; otherwise the notice is shown now and the
// exit is raised when the terminate timer fires.
long ApiIpc::sendTerminationNotice(unsigned long delay, const std::string& message, MessageType type, int exitCode)
{
    if (delay == 0) {
        setTerminating(true);
        m_agentIfc->exitNotice(message, exitCode);
        return 0;
    }
    m_agentIfc->sendNotice(message, type);
    // The first message and exit code are kept, so a later notice does not replace what the
    // terminate timer reports.
    if (m_terminationMessage.empty()) {
        m_terminationMessage = message;
        m_terminationExitCode = exitCode;
    }
    const long rc = static_cast<long>(m_terminateTimer->StartTimer(delay));
    if (rc != 0) {
        LOG_FAILED("Terminate Timer", rc);
        // If the timer cannot start, the exit notice is sent now, so the exit is not lost.
        m_agentIfc->exitNotice(message, exitCode);
    }
    return rc;
}

void ApiIpc::OnTimerExpired(void* /*context*/, unsigned long timerId)
{
    if (timerId == kInitIpcTimerId) {
        // A retry that fires during shutdown, or while a terminate request is pending, does not
        // reattach.
        if (isTerminating() || m_agentIfc->isTerminateRequestPending())
            return;
        LOG_INFO_TEXT("Init IPC Timer expired. Initiating Agent IPC connection.");
        const long rc = initiateAgentConnection(false);
        if (rc != 0 && rc != static_cast<long>(APIIPC_ERROR_INIT_IPC_TIMER_INITIATED))
            LOG_FAILED("ApiIpc::initiateAgentConnection", rc);
    } else if (timerId == kTerminateTimerId) {
        setTerminating(true);
        m_agentIfc->exitNotice(m_terminationMessage, m_terminationExitCode);
    }
}
