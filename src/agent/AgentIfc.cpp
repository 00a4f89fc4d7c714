// AgentIfc, the client API's view of the agent service: its constants, the
// object's construction and destruction, attach and detach with the IPC
// thread, and the link's flags.
#include "AgentIfc.h"

#include "AgentIfcPrivate.h"
#include "ApiIpc.h"
#include "ApiThread.h"
#include "CCEvent.h"
#include "ClientIfcBase.h"
#include "ConnectIfcData.h"
#include "OperatingMode.h"
#include "ProxyIfc.h"
#include "ReturnCodes.h"
#include "VerboseLog.h"

using namespace AgentIfcPrivate;

// The application name sent at attach comes from these three constants. AgentAttach picks the GUI
// name when that mode is set, else the CLI name when that mode is set, else the management name.
const std::string AgentIfc::ms_GUI = "gui";
const std::string AgentIfc::ms_CLI = "cli";
const std::string AgentIfc::ms_MGMT = "mgmt";
// Static, so a single lock is shared by every AgentIfc object; the header relies on it for one
// connection-data request at a time across all instances.
CManualLock AgentIfc::sm_SendAgentConnectLock(500);

// ---------------------------------------------------------------- object

AgentIfc::AgentIfc(ClientIfcBase* clientIfc)
    : m_clientIfc(clientIfc),
      m_connectedToAgent(false),
      m_fullAgentConnection(false),
      m_mgmtAgentConnection(false),
      m_isGuiClient(false),
      m_agentRequestPending(false),
      m_statsDelivery(true),
      m_connectRequestPending(false),
      m_terminateRequestPending(false),
      m_apiIpc(nullptr),
      m_ipcThread(nullptr),
      m_connectIfcData(nullptr),
      m_agentConnectResponseEvent(nullptr),
      m_agentConnectResponsePending(false),
      m_agentConnectLinkLost(false),
      m_connectNotifyRequest(nullptr),
      m_connectNotifyResponseEvent(nullptr),
      m_connectNotifyResponsePending(false),
      m_connectNotifyLinkLost(false),
      m_attachEvent(nullptr),
      m_ssoTokenEvent(nullptr),
      m_ssoTokenRequestMessage(nullptr),
      m_ssoTokenRequestId(0),
      m_ipcThreadStarted(false),
      m_proxy(nullptr),
      m_stateLock(500),
      m_lock(500),
      m_currentState(STATE_UNDEFINED),
      m_currentSubState(VPNCON_SUBSTATE_NORMAL),
      m_previousSubState(VPNCON_SUBSTATE_NORMAL),
      m_mgmtTunState(STATE_UNDEFINED),
      m_mgmtTunSubState(VPNCON_SUBSTATE_NORMAL),
      m_connectionFailure(static_cast<CONNECT_FAILURE_REASON>(0))
{
    // rc receives the constructors' results; each result is checked right after its constructor,
    // so a channel failure and a token-event failure are logged and handled apart.
    long rc = 0;
    // A null client API counts as non-FIPS here; isApiReady later refuses the attach in that case
    // anyway.
    const bool fips = m_clientIfc != nullptr && m_clientIfc->isOperatingMode(OM_FIPS_MODE);
    m_apiIpc = new ApiIpc(rc, this, fips);
    if (rc != 0) {
        // A channel without its timers and events cannot run: no attach.
        LOG_FAILED("ApiIpc::ApiIpc", rc);
        delete m_apiIpc;
        m_apiIpc = nullptr;
    } else {
        // The thread object is built only over a working channel, so a null m_ipcThread means
        // AgentAttach fails with GLOBAL_ERROR_NULL_POINTER.
        m_ipcThread = new ApiThread(m_apiIpc);
    }
    // The token event does not depend on the channel; when it cannot be built it stays null.
    m_ssoTokenEvent = new CCEvent(rc, 0, CCEvent::EVENT_HANDLE_READ, "SSO token event");
    if (rc != 0) {
        LOG_FAILED("CCEvent::CCEvent", rc);
        delete m_ssoTokenEvent;
        m_ssoTokenEvent = nullptr;
    }
}

AgentIfc::~AgentIfc()
{
    // Detaching first ends any pending connect-host or connection-data wait and joins the IPC
    // thread, so no callback on that thread can reach the members deleted below.
    AgentDetach();
    delete m_proxy;
    m_proxy = nullptr;
    delete m_connectIfcData;
    m_connectIfcData = nullptr;
    delete m_agentConnectResponseEvent;
    m_agentConnectResponseEvent = nullptr;
    delete m_connectNotifyResponseEvent;
    m_connectNotifyResponseEvent = nullptr;
    delete m_ipcThread;
    m_ipcThread = nullptr;
    deleteAttachEvent();
    // The channel goes only after the thread object that was built over it.
    delete m_apiIpc;
    m_apiIpc = nullptr;
    delete m_ssoTokenEvent;
    m_ssoTokenEvent = nullptr;
    wipeAgentText(m_decodedSSOToken);
    delete m_connectNotifyRequest;
    m_connectNotifyRequest = nullptr;
}

bool AgentIfc::isApiReady() const
{
    // Both the client API and the channel are needed; a failed channel construction leaves
    // m_apiIpc null.
    return m_clientIfc != nullptr && m_apiIpc != nullptr;
}

// ---------------------------------------------------------------- attach

bool AgentIfc::AgentAttach(bool full, bool management)
{
    // A second attach while the thread runs starts nothing and only reports the current link.
    if (IsIpcThreadRunning()) {
        LOG_WARNING_TEXT("The IPC thread is already running.");
        return isConnectedToAgent();
    }
    // Cleared before any early return, so a failed attach reads as not connected.
    setConnectedToAgent(false);
    if (!isApiReady() || m_ipcThread == nullptr) {
        LOG_FAILED("AgentIfc::AgentAttach", GLOBAL_ERROR_NULL_POINTER);
        return false;
    }
    // A thread that ended by itself (a management client that could not
    // attach) is joined before the channel is used again.
    bool started;
    {
        CManualLockGuard guard(m_lock);
        // The flag is read under m_lock, but the join runs without it, because the IPC thread
        // takes m_lock in setConnectedToAgent and activateAttachEvent and could not end while it
        // was held.
        started = m_ipcThreadStarted;
    }
    if (started) {
        // The thread is started but not running (its channel is terminating), so it ended or is
        // ending by itself; joining it here keeps two runs from overlapping on the channel.
        m_ipcThread->JoinThread();
        CManualLockGuard guard(m_lock);
        m_ipcThreadStarted = false;
    }
    m_isGuiClient = m_clientIfc->isOperatingMode(OM_GUI_CLIENT);
    const bool sbl = m_clientIfc->isOperatingMode(OM_START_BEFORE_LOGON);
    const std::string& name =
        m_isGuiClient ? ms_GUI : (m_clientIfc->isOperatingMode(OM_CLI_CLIENT) ? ms_CLI : ms_MGMT);
    LOG_INFO_TEXT("Performing attach to VPN Agent IPC with app name '%s', requesting '%s' capabilities and "
                  "operating modes '%s'",
                  name.c_str(), full ? "full" : (management ? "management" : "diminished"), sbl ? "SBL" : "none");
    m_apiIpc->initialize(name, full, management, sbl ? 1 : 0);
    // The API object's modes are not readable yet while it builds this object.
    m_apiIpc->setApiFipsMode(m_clientIfc->isOperatingMode(OM_FIPS_MODE));
    // Clears the terminating mark that a previous AgentDetach left; without this,
    // IsIpcThreadRunning and isLinkDownLocked would still read the new link as ending.
    m_apiIpc->setTerminating(false);

    // The event exists before the thread starts, so the thread's first activateAttachEvent finds
    // it; with a null event that call does nothing.
    long rc = createAttachEvent();
    if (rc != 0) {
        LOG_FAILED("AgentIfc::createAttachEvent", rc);
        return false;
    }
    // A thread that does not start is a failed attach.
    if (!m_ipcThread->StartThread()) {
        LOG_FAILED("ApiThread::StartThread", GLOBAL_ERROR_UNEXPECTED);
        deleteAttachEvent();
        return false;
    }
    {
        CManualLockGuard guard(m_lock);
        m_ipcThreadStarted = true;
    }
    CCEvent* attachEvent;
    {
        CManualLockGuard guard(m_lock);
        // The pointer is copied under m_lock and waited on without it, so the IPC thread can take
        // the lock to signal it.
        attachEvent = m_attachEvent;
    }
    // Bounded by ATTACH_WAIT_MS (150 000 ms). A timeout is only logged: the result is the
    // connected flag that the IPC thread set.
    rc = static_cast<long>(attachEvent->WaitEvent(ATTACH_WAIT_MS));
    if (rc != 0)
        LOG_FAILED("CCEvent::WaitEvent", rc);
    // After this, a late activateAttachEvent finds null and does nothing.
    deleteAttachEvent();
    return isConnectedToAgent();
}

void AgentIfc::AgentDetach()
{
    setConnectedToAgent(false);
    // From here on IsIpcThreadRunning is false and isLinkDownLocked is true, so a connect-host or
    // connection-data wait that starts now fails at once.
    if (m_apiIpc != nullptr)
        m_apiIpc->setTerminating(true);
    // A connection-manager thread waiting for a connect-host or
    // connection-data answer is joined after this: its wait ends now, not at
    // its bound.
    onAgentLinkDown();
    bool started;
    {
        CManualLockGuard guard(m_lock);
        started = m_ipcThreadStarted;
    }
    if (started && m_ipcThread != nullptr) {
        // Joined without m_lock for the same reason as in AgentAttach; the flag is cleared
        // afterwards, so a second detach does not join again.
        m_ipcThread->JoinThread();
        CManualLockGuard guard(m_lock);
        m_ipcThreadStarted = false;
    }
}

long AgentIfc::createAttachEvent()
{
    CManualLockGuard guard(m_lock);
    // Any earlier event is replaced, not reused.
    delete m_attachEvent;
    long rc = 0;
    m_attachEvent = new CCEvent(rc, 0, CCEvent::EVENT_HANDLE_READ, "Attach event");
    if (rc != 0) {
        delete m_attachEvent;
        m_attachEvent = nullptr;
    }
    return rc;
}

void AgentIfc::activateAttachEvent()
{
    CManualLockGuard guard(m_lock);
    if (m_attachEvent != nullptr && m_attachEvent->SetEvent(false) != 0)
        LOG_FAILED("CCEvent::SetEvent", EVENT_ERROR_SET_FAILED);
}

void AgentIfc::deleteAttachEvent()
{
    CManualLockGuard guard(m_lock);
    delete m_attachEvent;
    m_attachEvent = nullptr;
}

bool AgentIfc::IsIpcThreadRunning()
{
    CManualLockGuard guard(m_lock);
    // A thread whose channel is terminating is ending (or has ended).
    return m_ipcThread != nullptr && m_ipcThreadStarted && m_apiIpc != nullptr && !m_apiIpc->isTerminating();
}

// ---------------------------------------------------------------- flags

void AgentIfc::setConnectedToAgent(bool connected)
{
    CManualLockGuard guard(m_lock);
    m_connectedToAgent = connected;
}

bool AgentIfc::isConnectedToAgent()
{
    CManualLockGuard guard(m_lock);
    return m_connectedToAgent;
}

void AgentIfc::setFullAgentConnection(bool full)
{
    CManualLockGuard guard(m_lock);
    m_fullAgentConnection = full;
}

bool AgentIfc::isFullAgentConnection()
{
    CManualLockGuard guard(m_lock);
    return m_fullAgentConnection;
}

void AgentIfc::setMgmtAgentConnection(bool management)
{
    CManualLockGuard guard(m_lock);
    m_mgmtAgentConnection = management;
}

bool AgentIfc::isMgmtAgentConnection()
{
    CManualLockGuard guard(m_lock);
    return m_mgmtAgentConnection;
}

void AgentIfc::setConnectRequestPending(bool pending)
{
    CManualLockGuard guard(m_lock);
    m_connectRequestPending = pending;
}

bool AgentIfc::isConnectRequestPending()
{
    CManualLockGuard guard(m_lock);
    return m_connectRequestPending;
}

void AgentIfc::setTerminateRequestPending(bool pending)
{
    CManualLockGuard guard(m_lock);
    m_terminateRequestPending = pending;
}

bool AgentIfc::isTerminateRequestPending()
{
    CManualLockGuard guard(m_lock);
    return m_terminateRequestPending;
}

bool AgentIfc::isAgentRequestPending()
{
    return m_agentRequestPending;
}

void AgentIfc::SetConnectionFailure(CONNECT_FAILURE_REASON reason)
{
    VLM_LOG_VERBOSE_OF(kVpnApiComponent, 1, "failure reason '%d'", static_cast<int>(reason));
    CManualLockGuard guard(m_lock);
    m_connectionFailure = reason;
}

CONNECT_FAILURE_REASON AgentIfc::GetConnectionFailure(bool clear)
{
    CManualLockGuard guard(m_lock);
    // The read and the reset share one lock, so a reason the IPC thread sets between them is not
    // lost. For example, a stored reason of 5 with clear true returns 5, and the next call returns
    // 0.
    const CONNECT_FAILURE_REASON reason = m_connectionFailure;
    if (clear)
        m_connectionFailure = static_cast<CONNECT_FAILURE_REASON>(0);
    return reason;
}
