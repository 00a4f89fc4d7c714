#include "AgentIfc.h"

#include "ApiIpc.h"
#include "ApiThread.h"
#include "CAppLog.h"
#include "VerboseLog.h"
#include "CCEvent.h"
#include "CIPCTLV.h"
#include "CIpcMessage.h"
#include "CIpcResponseInfo.h"
#include "CProcessApi.h"
#include "CStartParameters.h"
#include "ClientIfcBase.h"
#include "ConnectIfcData.h"
#include "ConnectPromptInfo.h"
#include "MsgCatalog.h"
#include "MsgWithArg.h"
#include "OperatingMode.h"
#include "ProxyIfc.h"
#include "ReturnCodes.h"
#include "UITranslator.h"
#include "VPNStats.h"

#include <unistd.h>

namespace {

#define LOG_FAILED(callee, code) VLM_LOG_RC(Logging::IMPORTANCE_ERROR, (callee), static_cast<unsigned int>(code))
#define LOG_FAILED_MSG(callee, code, ...) \
    VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, (callee), static_cast<unsigned int>(code), __VA_ARGS__)
#define LOG_INFO_TEXT(...) VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, __VA_ARGS__)
#define LOG_WARNING_TEXT(...) VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, __VA_ARGS__)
#define LOG_ERROR_TEXT(...) VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, __VA_ARGS__)

// Verbose entries: agent state (component 10) and the API (component 13).
constexpr CUST_LOG_COMPONENT kStateComponent = 10;

IIpcResponseCB* const kAgentMainCallback = reinterpret_cast<IIpcResponseCB*>(
    static_cast<uintptr_t>(CIpcResponseInfo::RESPONSE_HANDLE_MAIN_CALLBACK));

bool isActiveForDisconnect(STATE state)
{
    switch (state) {
    case STATE_CONNECTING:
    case STATE_CONNECTED:
    case STATE_RECONNECTING:
    case STATE_PAUSING:
    case STATE_PAUSED:
    case STATE_AUTHENTICATING:
        return true;
    default:
        return false;
    }
}

void wipeAgentText(std::string& text)
{
    SecureString<std::string>::Reset(text);
}

}  // namespace

const std::string AgentIfc::ms_GUI = "gui";
const std::string AgentIfc::ms_CLI = "cli";
const std::string AgentIfc::ms_MGMT = "mgmt";
CManualLock AgentIfc::sm_SendAgentConnectLock(500);

void AgentIfc::AGENT_NOTIFY_CONNECT_RESPONSE::Reset()
{
    profileHostAddress.clear();
    responseValid = false;
    connectContinue = false;
    connectStopReason = CNotifyAgentPreTunnelTlv::CONNECT_STOP_REASON_INVALID;
    primaryHostIPAddress.clear();
    secondaryHostIPAddress.clear();
    proxyString.clear();
    hostRequiresProxyWithAlwaysOn = false;
    hostMightRequireProxyWithAlwaysOn = false;
    platformVersion.clear();
    deviceType.clear();
    deviceUniqueID.clear();
    deviceGlobalUniqueID.clear();
    deviceName.clear();
    macAddresses.clear();
    strapPublicKey.clear();
    strapDHPublicKey.clear();
}

// ---------------------------------------------------------------- conversions

VPNState AgentIfc::convertToVPNState(STATE state)
{
    static const VPNState table[] = {CONNECTING, CONNECTED, RECONNECTING, DISCONNECTING,
                                     DISCONNECTED, PAUSING, PAUSED, DISCONNECTED};
    const uint32_t index = static_cast<uint32_t>(state);
    if (index >= sizeof(table) / sizeof(table[0]))
        return static_cast<VPNState>(0xFFFFFFFFu);
    return table[index];
}

VPNSubState AgentIfc::convertToVPNSubState(VPNCON_SUBSTATE subState)
{
    const uint32_t value = static_cast<uint32_t>(subState);
    const bool singleBit = value != 0 && (value & (value - 1)) == 0;
    return (singleBit && value <= 512) ? static_cast<VPNSubState>(value) : VPNSS_NORMAL;
}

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
    long rc = 0;
    const bool fips = m_clientIfc != nullptr && m_clientIfc->isOperatingMode(OM_FIPS_MODE);
    m_apiIpc = new ApiIpc(rc, this, fips);
    if (rc != 0) {
        // A channel without its timers and events cannot run: no attach.
        LOG_FAILED("ApiIpc::ApiIpc", rc);
        delete m_apiIpc;
        m_apiIpc = nullptr;
    } else {
        m_ipcThread = new ApiThread(m_apiIpc);
    }
    m_ssoTokenEvent = new CCEvent(rc, 0, CCEvent::EVENT_HANDLE_READ, "SSO token event");
    if (rc != 0) {
        LOG_FAILED("CCEvent::CCEvent", rc);
        delete m_ssoTokenEvent;
        m_ssoTokenEvent = nullptr;
    }
}

AgentIfc::~AgentIfc()
{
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
    return m_clientIfc != nullptr && m_apiIpc != nullptr;
}

// ---------------------------------------------------------------- attach

bool AgentIfc::AgentAttach(bool full, bool management)
{
    if (IsIpcThreadRunning()) {
        LOG_WARNING_TEXT("The IPC thread is already running.");
        return isConnectedToAgent();
    }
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
        started = m_ipcThreadStarted;
    }
    if (started) {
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
    m_apiIpc->setTerminating(false);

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
        attachEvent = m_attachEvent;
    }
    rc = static_cast<long>(attachEvent->WaitEvent(ATTACH_WAIT_MS));
    if (rc != 0)
        LOG_FAILED("CCEvent::WaitEvent", rc);
    deleteAttachEvent();
    return isConnectedToAgent();
}

void AgentIfc::AgentDetach()
{
    setConnectedToAgent(false);
    if (m_apiIpc != nullptr)
        m_apiIpc->setTerminating(true);
    // A connection-manager thread waiting for a connect-host answer is
    // joined after this: its wait ends now, not at its bound.
    onAgentLinkDown();
    bool started;
    {
        CManualLockGuard guard(m_lock);
        started = m_ipcThreadStarted;
    }
    if (started && m_ipcThread != nullptr) {
        m_ipcThread->JoinThread();
        CManualLockGuard guard(m_lock);
        m_ipcThreadStarted = false;
    }
}

long AgentIfc::createAttachEvent()
{
    CManualLockGuard guard(m_lock);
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
    const CONNECT_FAILURE_REASON reason = m_connectionFailure;
    if (clear)
        m_connectionFailure = static_cast<CONNECT_FAILURE_REASON>(0);
    return reason;
}

// ---------------------------------------------------------------- states

void AgentIfc::setCurrentState(STATE state)
{
    CManualLockGuard guard(m_stateLock);
    m_currentState = state;
}

void AgentIfc::setCurrentSubState(VPNCON_SUBSTATE subState)
{
    CManualLockGuard guard(m_stateLock);
    m_previousSubState = m_currentSubState;
    m_currentSubState = subState;
}

STATE AgentIfc::getCurrentState()
{
    CManualLockGuard guard(m_stateLock);
    return m_currentState;
}

VPNCON_SUBSTATE AgentIfc::getCurrentSubState()
{
    CManualLockGuard guard(m_stateLock);
    return m_currentSubState;
}

VPNCON_SUBSTATE AgentIfc::getPreviousSubState()
{
    CManualLockGuard guard(m_stateLock);
    return m_previousSubState;
}

void AgentIfc::setMgmtTunState(STATE state, VPNCON_SUBSTATE subState)
{
    CManualLockGuard guard(m_stateLock);
    m_mgmtTunState = state;
    m_mgmtTunSubState = subState;
}

STATE AgentIfc::getCurrentMgmtTunState()
{
    CManualLockGuard guard(m_stateLock);
    return m_mgmtTunState;
}

VPNCON_SUBSTATE AgentIfc::getCurrentMgmtTunSubState()
{
    CManualLockGuard guard(m_stateLock);
    return m_mgmtTunSubState;
}

void AgentIfc::setState(STATE state, VPNCON_SUBSTATE subState, bool initial)
{
    const VPNState previous = m_clientIfc->getCurrentVPNState();
    setCurrentState(state);
    setCurrentSubState(subState);
    if (state == STATE_AUTHENTICATING)
        return;
    VLM_LOG_VERBOSE_OF(kStateComponent, 1, "Forwarding Agent state '%s' to application",
                   getStateText(state, subState, getCurrentNetEnvState()).c_str());
    const VPNState publicState =
        static_cast<uint32_t>(state) < 7 ? static_cast<VPNState>(state) : static_cast<VPNState>(0xFFFFFFFFu);
    const VPNSubState publicSubState = convertToVPNSubState(subState);
    if (initial)
        m_clientIfc->initState(publicState, previous, publicSubState);
    else
        m_clientIfc->setState(publicState, previous, publicSubState, true, false);
    if (state == STATE_DISCONNECTED || state == STATE_CONNECTED)
        m_clientIfc->activateConnectMgrTunnelInitiationCompletionEvent();
}

bool AgentIfc::isTunnelActive()
{
    const STATE state = getCurrentState();
    return state != STATE_DISCONNECTING && state != STATE_DISCONNECTED && state != STATE_UNDEFINED;
}

std::string AgentIfc::getStateText(STATE state, VPNCON_SUBSTATE subState, NETENV_STATE netEnv)
{
    std::string text;
    switch (state) {
    case STATE_CONNECTING:
        text = "Connecting";
        break;
    case STATE_CONNECTED:
        text = ClientIfcBase::getStateText(CONNECTED, convertToVPNSubState(subState), netEnv, "");
        break;
    case STATE_RECONNECTING:
        text = ClientIfcBase::getStateText(RECONNECTING, convertToVPNSubState(subState), netEnv, "");
        break;
    case STATE_DISCONNECTING:
        text = "Disconnecting";
        break;
    case STATE_DISCONNECTED:
        text = "Disconnected";
        break;
    case STATE_PAUSING:
        text = "Pausing";
        break;
    case STATE_PAUSED:
        text = "Paused";
        break;
    case STATE_AUTHENTICATING:
        text = "Authenticating";
        break;
    default:
        text = "Unknown";
        break;
    }
    std::string translated;
    MsgCatalog::getMessage(text.c_str(), translated);
    return translated;
}

std::string AgentIfc::getStateText()
{
    return getStateText(getCurrentState(), getCurrentSubState(), getCurrentNetEnvState());
}

// ---------------------------------------------------------------- forwarders

NETENV_STATE AgentIfc::getCurrentNetEnvState()
{
    return m_clientIfc->getCurrentNetEnvState();
}

NETCTRL_STATE AgentIfc::getCurrentNetCtrlState()
{
    return m_clientIfc->getCurrentNetCtrlState();
}

NETWORK_TYPE AgentIfc::getCurrentNetType()
{
    return m_clientIfc->getCurrentNetType();
}

bool AgentIfc::isTQBrowserForCPRemediation()
{
    return m_clientIfc->isTQBrowserForCPRemediation();
}

void AgentIfc::setNetworkStates(NETENV_STATE netEnv, NETCTRL_STATE netCtrl, NETWORK_TYPE netType,
                                bool captivePortalBrowser, bool refresh)
{
    m_clientIfc->setNetworkStates(netEnv, netCtrl, netType, captivePortalBrowser, refresh);
}

bool AgentIfc::CanRemediateCaptivePortal()
{
    return m_clientIfc->CanRemediateCaptivePortal();
}

bool AgentIfc::isOperatingMode(OperatingMode mode)
{
    return m_clientIfc->isOperatingMode(mode);
}

void AgentIfc::setOperatingMode(OperatingMode mode)
{
    m_clientIfc->setOperatingMode(mode);
}

void AgentIfc::unsetOperatingMode(OperatingMode mode)
{
    m_clientIfc->unsetOperatingMode(mode);
}

bool AgentIfc::isLastConnectType(ConnectPromptType type)
{
    return m_clientIfc->isLastConnectType(type);
}

bool AgentIfc::isStandaloneConnection()
{
    return m_clientIfc->isStandaloneConnection();
}

bool AgentIfc::suppressConnectionErrorPopups()
{
    return m_clientIfc->suppressConnectionErrorPopups();
}

void AgentIfc::setActiveHost(const std::string& host, ConnectProtocolType protocol, bool friendlyName)
{
    m_clientIfc->deliverActiveHost(host, protocol, friendlyName);
}

void AgentIfc::exitNotice(std::string message, int exitCode)
{
    m_clientIfc->ExitNotice(message, exitCode);
}

void AgentIfc::signalDisconnectedToEventNtfctnThread()
{
    m_clientIfc->signalDisconnectedToEventNtfctnThread();
}

long AgentIfc::forwardIPCMessage(CIpcMessage* message)
{
    return m_clientIfc->handleIpcMessage(message) ? 0 : static_cast<long>(GLOBAL_ERROR_UNEXPECTED);
}

void AgentIfc::deliverStats(VPNStats& stats)
{
    bool deliver;
    {
        CManualLockGuard guard(m_lock);
        deliver = m_statsDelivery;
    }
    if (deliver)
        m_clientIfc->setStats(stats);
}

void AgentIfc::setExternalSSOLogoutUrl(const std::string& url)
{
    VLM_LOG_VERBOSE_OF(kVpnApiComponent, 1, "setExternalSSOLogoutUrl '%s'", url.c_str());
    m_clientIfc->setExternalSSOLogoutUrlFromAgent(url);
}

void AgentIfc::startAHS(unsigned int reason)
{
    ProxyIfc proxy(PROXY_TYPE_BASIC, false);
    m_clientIfc->startAHS(reason, proxy);
}

// ---------------------------------------------------------------- notices

void AgentIfc::sendNotice(std::string message, MessageType type, bool clearLast)
{
    m_clientIfc->notice(message, type, clearLast, false, false, false);
    const STATE state = getCurrentState();
    if (m_isGuiClient && (state == STATE_DISCONNECTING ||
                          (state == STATE_DISCONNECTED && !m_clientIfc->isConnectRequestActive())))
        m_clientIfc->setWMHint(WMHint_Open, WMHintReason_Disconnect);
}

void AgentIfc::sendNotice(MsgWithArg& message, MessageType type, bool clearLast)
{
    m_clientIfc->notice(message, type, clearLast, false, false, false);
    const STATE state = getCurrentState();
    if (m_isGuiClient && (state == STATE_DISCONNECTING ||
                          (state == STATE_DISCONNECTED && !m_clientIfc->isConnectRequestActive())))
        m_clientIfc->setWMHint(WMHint_Open, WMHintReason_Disconnect);
}

void AgentIfc::sendFailureNotice(const std::string& message, WMHintReason reason)
{
    LOG_INFO_TEXT("Sending failure notice '%s' to application", message.c_str());
    if (reason == WMHintReason_ServiceUnavailable)
        setConnectedToAgent(false);
    setState(STATE_DISCONNECTED, VPNCON_SUBSTATE_NORMAL, false);
    m_clientIfc->notice(message, static_cast<MessageType>(3), false, false, false, false);
    if (m_isGuiClient)
        m_clientIfc->setWMHint(WMHint_Open, reason);
}

void AgentIfc::sendDuplicateNotice()
{
    if (m_isGuiClient)
        m_clientIfc->setWMHint(WMHint_Quit, WMHintReason_OtherApplication);
}

void AgentIfc::sendOtherAppRegNotice(const std::string& appName, bool principal)
{
    if (m_isGuiClient && appName == ms_GUI)
        m_clientIfc->setWMHint(principal ? WMHint_Quit : WMHint_Open, WMHintReason_OtherApplication);
}

bool AgentIfc::suppressTerminateErrorPopup(int userMessageType)
{
    const bool suppress = userMessageType == 7;
    LOG_INFO_TEXT("AgentIfc :: suppressTerminateErrorPopup[%i]. - [%s]", userMessageType, suppress ? "YES" : "NO");
    return suppress;
}

// ---------------------------------------------------------------- statistics and commands

VPNStats AgentIfc::getStats()
{
    return m_apiIpc != nullptr ? m_apiIpc->getStats() : VPNStats();
}

void AgentIfc::resetStats()
{
    const STATE state = getCurrentState();
    if (state == STATE_DISCONNECTING || state == STATE_DISCONNECTED || state == STATE_UNDEFINED || !m_apiIpc)
        return;
    if (!m_apiIpc->sendCommand(IPC_MESSAGE_ID_CMD_RESETSTATS))
        LOG_ERROR_TEXT("Statistics reset request failed.");
}

void AgentIfc::exportStats(const std::string& path)
{
    if (m_apiIpc != nullptr && m_apiIpc->exportStats(path))
        LOG_INFO_TEXT("Export statistics request successful.");
    else
        LOG_ERROR_TEXT("Export statistics request failed.");
}

bool AgentIfc::disconnect()
{
    if (!isActiveForDisconnect(getCurrentState()))
        return true;
    return m_apiIpc != nullptr && m_apiIpc->sendCommand(IPC_MESSAGE_ID_CMD_DISCONNECT);
}

// ---------------------------------------------------------------- start parameters

long AgentIfc::SendStartParams(const START_PARAMS& params)
{
    if (m_apiIpc == nullptr) {
        LOG_FAILED("AgentIfc::SendStartParams", GLOBAL_ERROR_NULL_POINTER);
        return GLOBAL_ERROR_NULL_POINTER;
    }
    long rc = 0;
    CStartParameters message(rc, kAgentMainCallback);
    if (rc != 0) {
        LOG_FAILED("CStartParameters::CStartParameters", rc);
        return rc;
    }
    // Only the setter's name is logged: the values include the session
    // cookie and the proxy credentials.
#define SET_OR_RETURN(call, name)                     \
    do {                                              \
        const uint32_t setRc_ = (call);               \
        if (setRc_ != 0) {                            \
            LOG_FAILED(name, setRc_);                 \
            return static_cast<long>(setRc_);         \
        }                                             \
    } while (0)

    SET_OR_RETURN(message.SetProfileName(params.profileName), "CStartParameters::SetProfileName");
    SET_OR_RETURN(message.SetVpnType(params.vpnType), "CStartParameters::SetVpnType");
    if (!params.cfgModules.empty())
        SET_OR_RETURN(message.SetCfgModules(params.cfgModules.c_str()), "CStartParameters::SetCfgModules");
    if (!params.cfgServerCertThumbprint.empty())
        SET_OR_RETURN(message.SetCfgServerCertTp(params.cfgServerCertThumbprint.c_str()),
                      "CStartParameters::SetCfgServerCertTp");
    if (!params.proxyString.empty())
        SET_OR_RETURN(message.SetProxyString(params.proxyString), "CStartParameters::SetProxyString");
    if (!params.proxyHost.empty())
        SET_OR_RETURN(message.SetProxyHost(params.proxyHost), "CStartParameters::SetProxyHost");
    if (!params.proxyPort.empty())
        SET_OR_RETURN(message.SetProxyPort(params.proxyPort), "CStartParameters::SetProxyPort");
    if (!params.proxyRealm.empty())
        SET_OR_RETURN(message.SetProxyRealm(params.proxyRealm), "CStartParameters::SetProxyRealm");
    SET_OR_RETURN(message.SetProxyType(params.proxyType), "CStartParameters::SetProxyType");
    if (!params.proxyMessage.empty())
        SET_OR_RETURN(message.SetProxyMessage(params.proxyMessage), "CStartParameters::SetProxyMessage");
    if (params.encryptedProxyUser.length != 0)
        SET_OR_RETURN(message.SetProxyEnUser(params.encryptedProxyUser.length, params.encryptedProxyUser.data),
                      "CStartParameters::SetProxyEnUser");
    else if (!params.proxyUser.empty())
        SET_OR_RETURN(message.SetProxyUser(params.proxyUser), "CStartParameters::SetProxyUser");
    if (params.encryptedProxyPassword.length != 0)
        SET_OR_RETURN(
            message.SetProxyEnPswd(params.encryptedProxyPassword.length, params.encryptedProxyPassword.data),
            "CStartParameters::SetProxyEnPswd");
    else if (!params.proxyPassword.empty())
        SET_OR_RETURN(message.SetProxyPswd(params.proxyPassword), "CStartParameters::SetProxyPswd");
    if (params.encryptedProxyAuthority.length != 0)
        SET_OR_RETURN(
            message.SetProxyEnAuthority(params.encryptedProxyAuthority.length, params.encryptedProxyAuthority.data),
            "CStartParameters::SetProxyEnAuthority");
    else if (!params.proxyAuthority.empty())
        SET_OR_RETURN(message.SetProxyAuthority(params.proxyAuthority), "CStartParameters::SetProxyAuthority");
    if (params.vpnType == PROTOCOL_TYPE_IPSEC) {
        if (!params.ikeIdentity.empty())
            SET_OR_RETURN(message.SetIkeIdentity(params.ikeIdentity), "CStartParameters::SetIkeIdentity");
        SET_OR_RETURN(message.SetAuthMethod(params.authMethod), "CStartParameters::SetAuthMethod");
    }
    SET_OR_RETURN(message.SetSGURL(params.sgUrl.c_str()), "CStartParameters::SetSGURL");
    SET_OR_RETURN(message.SetPrimarySGIPAddr(params.primarySGAddr.c_str()), "CStartParameters::SetPrimarySGIPAddr");
    SET_OR_RETURN(message.SetSecondarySGIPAddr(params.secondarySGAddr.c_str()),
                  "CStartParameters::SetSecondarySGIPAddr");
    SET_OR_RETURN(message.SetSGCookie(params.sgCookie.c_str()), "CStartParameters::SetSGCookie");
    SET_OR_RETURN(message.SetInvokedByCode(params.invokedByCode), "CStartParameters::SetInvokedByCode");
    SET_OR_RETURN(message.SetInitiatorPID(getpid()), "CStartParameters::SetInitiatorPID");
    SET_OR_RETURN(message.SetGUIDesktop("DISPLAY"), "CStartParameters::SetGUIDesktop");
    uint32_t certRc = message.SetCertificateInfo(params.certificateInfo);
    if (certRc != 0 && certRc != CERTIFICATEINFO_ERROR_NO_DATA) {
        LOG_FAILED("CStartParameters::SetCertificateInfo", certRc);
        return static_cast<long>(certRc);
    }
    certRc = message.SetAggAuthCertificateInfo(params.aggAuthCertificateInfo);
    if (certRc != 0 && certRc != CERTIFICATEINFO_ERROR_NO_DATA) {
        LOG_FAILED("CStartParameters::SetAggAuthCertificateInfo", certRc);
        return static_cast<long>(certRc);
    }
    SET_OR_RETURN(message.SetSGFriendlyHostName(params.sgFriendlyHostName),
                  "CStartParameters::SetSGFriendlyHostName");
#undef SET_OR_RETURN

    CManualLockGuard guard(sm_SendAgentConnectLock);
    if (!m_apiIpc->sendStartParams(message)) {
        LOG_FAILED_MSG("ApiIpc::sendStartParams", GLOBAL_ERROR_UNEXPECTED, "Failed to send start parameters.");
        return GLOBAL_ERROR_UNEXPECTED;
    }
    return 0;
}

void AgentIfc::ClearStartParams(START_PARAMS& params)
{
    params.profileName.clear();
    params.vpnType = PROTOCOL_TYPE_UNKNOWN;
    params.sgUrl.clear();
    params.primarySGAddr.clear();
    params.secondarySGAddr.clear();
    params.invokedByCode.clear();
    params.ikeIdentity.clear();
    params.authMethod = static_cast<USER_AUTH_METHOD>(0);
    SecureString<std::string>::Reset(params.sgCookie);
    params.cfgModules.clear();
    params.cfgServerCertThumbprint.clear();
    params.proxyString.clear();
    params.proxyHost.clear();
    params.proxyPort.clear();
    params.proxyRealm.clear();
    params.proxyMessage.clear();
    wipeAgentText(params.proxyUser);
    wipeAgentText(params.proxyPassword);
    wipeAgentText(params.proxyAuthority);
    params.proxyType = 0;
    params.encryptedProxyUser = START_PARAMS::EncryptedBytes();
    params.encryptedProxyPassword = START_PARAMS::EncryptedBytes();
    params.encryptedProxyAuthority = START_PARAMS::EncryptedBytes();
    params.certificateInfo.Clear();
    params.aggAuthCertificateInfo.Clear();
}

// ---------------------------------------------------------------- connect-host notification

long AgentIfc::buildAgentConnectNotifyRequestTLV(const std::string& host, const std::string& profileName,
                                                 const std::string& hostProtocol, bool determineProxy,
                                                 CNotifyAgentPreTunnelTlv*& out)
{
    out = nullptr;
    long rc = 0;
    CNotifyAgentPreTunnelTlv* request =
        new CNotifyAgentPreTunnelTlv(rc, IPC_MESSAGE_ID_NAPT_CONNECT_HOST, kAgentMainCallback);
    const char* failed = nullptr;
    if (rc != 0)
        failed = "CNotifyAgentPreTunnelTlv::CNotifyAgentPreTunnelTlv";
    else if ((rc = request->SetHostAddress(host)) != 0)
        failed = "CNotifyAgentPreTunnelTlv::SetHostAddress";
    else if ((rc = request->SetProfileName(profileName)) != 0)
        failed = "CNotifyAgentPreTunnelTlv::SetProfileName";
    else if ((rc = request->SetHostProtocol(hostProtocol)) != 0)
        failed = "CNotifyAgentPreTunnelTlv::SetHostProtocol";
    else if ((rc = request->SetUIProcessPID(CProcessApi::GetCurrentProcessId())) != 0)
        failed = "CNotifyAgentPreTunnelTlv::SetUIProcessPID";
    else if ((rc = request->SetDetermineProxy(determineProxy)) != 0)
        failed = "CNotifyAgentPreTunnelTlv::SetDetermineProxy";
    if (failed != nullptr) {
        LOG_FAILED(failed, rc);
        delete request;
        return rc;
    }
    out = request;
    return 0;
}

long AgentIfc::notifyAgentOfConnectHost(const std::string& host, const std::string& profileName,
                                        const std::string& hostProtocol, bool determineProxy)
{
    long rc = 0;
    CCEvent* event;
    {
        CManualLockGuard guard(m_lock);
        if (m_connectNotifyResponseEvent == nullptr) {
            m_connectNotifyResponseEvent = new CCEvent(rc, 0, CCEvent::EVENT_HANDLE_READ, "Connect notify event");
            if (rc != 0) {
                LOG_FAILED("CCEvent", rc);
                delete m_connectNotifyResponseEvent;
                m_connectNotifyResponseEvent = nullptr;
                return rc;
            }
        }
        event = m_connectNotifyResponseEvent;
    }
    if ((rc = static_cast<long>(event->ResetEvent())) != 0) {
        LOG_FAILED("CCEvent::ResetEvent", rc);
        return rc;
    }
    CNotifyAgentPreTunnelTlv* request = nullptr;
    if ((rc = buildAgentConnectNotifyRequestTLV(host, profileName, hostProtocol, determineProxy, request)) != 0) {
        LOG_FAILED("AgentIfc::buildAgentConnectNotifyRequestTLV", rc);
        return rc;
    }
    {
        CManualLockGuard guard(m_lock);
        delete m_connectNotifyRequest;
        m_connectNotifyRequest = request;
    }
    // Pending before the link is looked at, under the lock that
    // onAgentLinkDown takes after the channel marks the link down: a link
    // that goes from here on ends the wait, one already down is seen now.
    bool linkDown;
    {
        CManualLockGuard guard(m_lock);
        m_connectNotifyResponsePending = true;
        m_connectNotifyLinkLost = false;
        linkDown = m_apiIpc == nullptr || !m_apiIpc->IsIpcConnected() || m_apiIpc->isTerminating();
    }
    if (linkDown) {
        setAgentConnectNotifyResponsePending(false);
        LOG_FAILED_MSG("AgentIfc::notifyAgentOfConnectHost", APIIPC_ERROR_IPC_TERMINATED,
                       "No link to the agent for the connect-host notification.");
        return APIIPC_ERROR_IPC_TERMINATED;
    }
    VLM_LOG_VERBOSE_OF(kVpnApiComponent, 2, "CNotifyAgentPreTunnelTlv request message ID '%s'", "NAPT_CONNECT_HOST");

    if ((rc = sendPreTunnelNotification(*request)) != 0) {
        setAgentConnectNotifyResponsePending(false);
        LOG_FAILED("AgentIfc::sendPreTunnelNotification", rc);
        return rc;
    }
    rc = static_cast<long>(event->WaitEvent(CONNECT_NOTIFY_WAIT_MS));
    bool linkLost;
    {
        CManualLockGuard guard(m_lock);
        m_connectNotifyResponsePending = false;
        linkLost = m_connectNotifyLinkLost;
        m_connectNotifyLinkLost = false;
    }
    if (rc != 0) {
        LOG_FAILED("CCEvent::WaitEvent", rc);
        return rc;
    }
    if (linkLost) {
        LOG_FAILED_MSG("AgentIfc::notifyAgentOfConnectHost", APIIPC_ERROR_IPC_TERMINATED,
                       "The link to the agent went while waiting for the connect-host answer.");
        return APIIPC_ERROR_IPC_TERMINATED;
    }
    return 0;
}

void AgentIfc::onAgentLinkDown()
{
    CCEvent* toSignal = nullptr;
    {
        CManualLockGuard guard(m_lock);
        if (m_connectNotifyResponsePending && m_connectNotifyResponseEvent != nullptr) {
            m_connectNotifyLinkLost = true;
            toSignal = m_connectNotifyResponseEvent;
        }
    }
    if (toSignal != nullptr && toSignal->SetEvent(false) != 0)
        LOG_FAILED("CCEvent::SetEvent", EVENT_ERROR_SET_FAILED);
}

AgentIfc::AGENT_NOTIFY_CONNECT_RESPONSE AgentIfc::getConnectNotifyResponse()
{
    CManualLockGuard guard(m_lock);
    return m_connectNotifyResponse;
}

void AgentIfc::setAgentConnectNotifyResponsePending(bool pending)
{
    CManualLockGuard guard(m_lock);
    m_connectNotifyResponsePending = pending;
}

long AgentIfc::isNotifyAgentResponseMatchingRequest(const std::string& host, bool& match)
{
    match = false;
    CManualLockGuard guard(m_lock);
    if (m_connectNotifyRequest == nullptr) {
        LOG_FAILED("AgentIfc::isNotifyAgentResponseMatchingRequest", GLOBAL_ERROR_NULL_POINTER);
        return GLOBAL_ERROR_NULL_POINTER;
    }
    std::string requested;
    const long rc = m_connectNotifyRequest->GetHostAddress(requested);
    if (rc != 0) {
        LOG_FAILED("CNotifyAgentPreTunnelTlv::GetHostAddress", rc);
        return rc;
    }
    match = requested == host;
    return 0;
}

long AgentIfc::processAgentConnectNotifyResponseTLV(const CNotifyAgentPreTunnelTlv& tlv,
                                                    AGENT_NOTIFY_CONNECT_RESPONSE& response)
{
    response.Reset();
    long rc;
    if ((rc = tlv.GetHostAddress(response.profileHostAddress)) != 0) {
        LOG_FAILED("CNotifyAgentPreTunnelTlv::GetProfileHostAddress", rc);
        return rc;
    }
    if ((rc = tlv.GetProxyString(response.proxyString)) != 0) {
        LOG_FAILED("CNotifyAgentPreTunnelTlv::GetProxyString", rc);
        return rc;
    }
    if ((rc = tlv.GetHostRequiresProxyWithAlwaysOn(response.hostRequiresProxyWithAlwaysOn)) != 0) {
        LOG_FAILED("CNotifyAgentPreTunnelTlv::GetHostRequiresProxyWithAlwaysOn", rc);
        return rc;
    }
    if ((rc = tlv.GetHostMightRequireProxyWithAlwaysOn(response.hostMightRequireProxyWithAlwaysOn)) != 0) {
        LOG_FAILED("CNotifyAgentPreTunnelTlv::GetHostMightRequireProxyWithAlwaysOn", rc);
        return rc;
    }
    if ((rc = tlv.GetConnectContinue(response.connectContinue)) != 0) {
        LOG_FAILED("CNotifyAgentPreTunnelTlv::GetConnectContinue", rc);
        return rc;
    }
    const long absent = static_cast<long>(TLV_ERROR_NO_ATTRIBUTE);
    struct Optional {
        long rc;
        const char* name;
        bool warning;
    };
    const Optional optional[] = {
        {tlv.GetPlatformVersion(response.platformVersion), "CNotifyAgentPreTunnelTlv::GetPlatformVersion", false},
        {tlv.GetDeviceType(response.deviceType), "CNotifyAgentPreTunnelTlv::GetDeviceType", false},
        {tlv.GetDeviceUniqueID(response.deviceUniqueID), "CNotifyAgentPreTunnelTlv::GetDeviceUniqueID", false},
        {tlv.GetDeviceGlobalUniqueID(response.deviceGlobalUniqueID),
         "CNotifyAgentPreTunnelTlv::GetDeviceGlobalUniqueID", false},
        {tlv.GetDeviceName(response.deviceName), "CNotifyAgentPreTunnelTlv::GetDeviceName", true},
        {tlv.GetMacAddresses(response.macAddresses), "CNotifyAgentPreTunnelTlv::GetMacAddresses", false},
    };
    for (const Optional& item : optional) {
        if (item.rc == absent) {
            VLM_LOG_RC(item.warning ? Logging::IMPORTANCE_WARNING : Logging::IMPORTANCE_INFO, item.name,
                       static_cast<unsigned int>(item.rc));
        } else if (item.rc != 0) {
            LOG_FAILED(item.name, item.rc);
            return item.rc;
        }
    }
    if ((rc = tlv.GetStrapPublicKey(response.strapPublicKey)) != 0 && rc != absent) {
        LOG_FAILED("CNotifyAgentPreTunnelTlv::GetStrapPublicKey", rc);
        return rc;
    }
    if ((rc = tlv.GetStrapDHPublicKey(response.strapDHPublicKey)) != 0 && rc != absent) {
        LOG_FAILED("CNotifyAgentPreTunnelTlv::GetStrapDHPublicKey", rc);
        return rc;
    }
    VLM_LOG_VERBOSE_OF(kVpnApiComponent, 2, "Got new public key '%s' from VPN Agent", response.strapPublicKey.c_str());
    if (response.connectContinue) {
        if ((rc = tlv.GetPrimaryHostIPAddress(response.primaryHostIPAddress)) != 0) {
            LOG_FAILED_MSG("CNotifyAgentPreTunnelTlv::GetPrimaryHostIPAddress", rc, "primary address not available");
            return rc;
        }
        if ((rc = tlv.GetSecondaryHostIPAddress(response.secondaryHostIPAddress)) != 0 && rc != absent) {
            LOG_FAILED("CNotifyAgentPreTunnelTlv::GetSecondaryHostIPAddress", rc);
            return rc;
        }
    } else if ((rc = tlv.GetConnectStopReason(response.connectStopReason)) != 0) {
        LOG_FAILED("CNotifyAgentPreTunnelTlv::GetConnectStopReason", rc);
        return rc;
    }
    response.responseValid = true;
    return 0;
}

void AgentIfc::activateAgentConnectNotifyResponseEvent(CNotifyAgentPreTunnelTlv& tlv)
{
    AGENT_NOTIFY_CONNECT_RESPONSE response;
    long rc = processAgentConnectNotifyResponseTLV(tlv, response);
    if (rc != 0) {
        LOG_FAILED("AgentIfc::processAgentConnectNotifyResponseTLV", rc);
        return;
    }
    CCEvent* toSignal = nullptr;
    {
        CManualLockGuard guard(m_lock);
        if (!m_connectNotifyResponsePending) {
            LOG_WARNING_TEXT("Received a connect response from agent when the api is not actively waiting for a "
                             "response.");
            return;
        }
        bool match = false;
        rc = isNotifyAgentResponseMatchingRequest(response.profileHostAddress, match);
        if (rc != 0) {
            m_connectNotifyResponse.Reset();
            toSignal = m_connectNotifyResponseEvent;
        } else if (match) {
            m_connectNotifyResponse = std::move(response);
            toSignal = m_connectNotifyResponseEvent;
        } else {
            LOG_WARNING_TEXT("Ignoring connect activation as response from agent do not match the latest request.");
        }
    }
    if (toSignal != nullptr && toSignal->SetEvent(false) != 0)
        LOG_FAILED("CCEvent::SetEvent", EVENT_ERROR_SET_FAILED);
}

// ---------------------------------------------------------------- connection data

void AgentIfc::setConnectIfcData(ConnectIfcData& data)
{
    ConnectIfcData* copy = new ConnectIfcData(data);
    CManualLockGuard guard(m_lock);
    delete m_connectIfcData;
    m_connectIfcData = copy;
}

ConnectIfcData* AgentIfc::getConnectIfcData()
{
    CManualLockGuard guard(m_lock);
    return m_connectIfcData;
}

long AgentIfc::sendAgentConnectIfcRequest(AgentConnectRequestType type)
{
    {
        CManualLockGuard guard(m_lock);
        if (m_agentConnectResponsePending) {
            LOG_FAILED_MSG("AgentIfc::sendAgentConnectIfcRequest", GLOBAL_ERROR_UNEXPECTED,
                           "A connection data request is already waiting for the agent.");
            return GLOBAL_ERROR_UNEXPECTED;
        }
    }
    CManualLockGuard exchange(sm_SendAgentConnectLock);
    CCEvent* event;
    {
        CManualLockGuard guard(m_lock);
        if (m_agentConnectResponsePending) {
            LOG_FAILED_MSG("AgentIfc::sendAgentConnectIfcRequest", GLOBAL_ERROR_UNEXPECTED,
                           "A connection data request is already waiting for the agent.");
            return GLOBAL_ERROR_UNEXPECTED;
        }
        if (m_connectIfcData == nullptr || m_apiIpc == nullptr) {
            LOG_FAILED("AgentIfc::sendAgentConnectIfcRequest", GLOBAL_ERROR_NULL_POINTER);
            return GLOBAL_ERROR_NULL_POINTER;
        }
        if (m_agentConnectResponseEvent == nullptr) {
            long rc = 0;
            m_agentConnectResponseEvent = new CCEvent(rc, 0, CCEvent::EVENT_HANDLE_READ, "Connect data event");
            if (rc != 0) {
                LOG_FAILED("CCEvent", rc);
                delete m_agentConnectResponseEvent;
                m_agentConnectResponseEvent = nullptr;
                return rc;
            }
        }
        event = m_agentConnectResponseEvent;
        event->ResetEvent();
        m_agentConnectResponsePending = true;
    }
    m_apiIpc->processAgentConnectIfcRequest(type);
    const long rc = static_cast<long>(event->WaitEvent(CONNECT_DATA_WAIT_MS));
    if (rc != 0)
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_WARNING, "CCEvent::WaitEvent", static_cast<unsigned int>(rc),
                       "Waiting for Agent timed out!");
    CManualLockGuard guard(m_lock);
    m_agentConnectResponsePending = false;
    return rc;
}

void AgentIfc::activateAgentConnectResponseEvent()
{
    CCEvent* event = nullptr;
    {
        CManualLockGuard guard(m_lock);
        if (m_agentConnectResponsePending)
            event = m_agentConnectResponseEvent;
    }
    if (event == nullptr) {
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_WARNING, "AgentIfc::activateAgentConnectResponseEvent",
                       GLOBAL_ERROR_UNEXPECTED, "Unexpected IPC from Agent");
        return;
    }
    if (event->SetEvent(false) != 0)
        LOG_FAILED("CCEvent::SetEvent", EVENT_ERROR_SET_FAILED);
}

// ---------------------------------------------------------------- single sign-on token

long AgentIfc::decodeSSOToken(const std::string& encoded, std::string& decoded)
{
    decoded.clear();
    if (m_apiIpc == nullptr) {
        LOG_FAILED("AgentIfc::decodeSSOToken", GLOBAL_ERROR_NULL_POINTER);
        return GLOBAL_ERROR_NULL_POINTER;
    }
    long rc = 0;
    CNotifyAgentPreTunnelTlv request(rc, IPC_MESSAGE_ID_NAPT_EXTERNAL_SSO_TOKEN, kAgentMainCallback);
    if (rc != 0) {
        LOG_FAILED("CNotifyAgentPreTunnelTlv::CNotifyAgentPreTunnelTlv", rc);
        return rc;
    }
    if ((rc = request.SetEncodedSSOToken(encoded)) != 0) {
        LOG_FAILED("CNotifyAgentPreTunnelTlv::SetEncodedSSOToken", rc);
        return rc;
    }
    if ((rc = request.SetVpnTunnelScope(m_clientIfc->getVpnTunnelScope())) != 0) {
        LOG_FAILED("CNotifyAgentPreTunnelTlv::SetVpnTunnelScope", rc);
        return rc;
    }
    CIpcMessage* message = nullptr;
    if ((rc = request.getIpcMessage(message)) != 0) {
        LOG_FAILED("CNotifyAgentPreTunnelTlv::getIpcMessage", rc);
        return rc;
    }
    CCEvent* event;
    {
        CManualLockGuard guard(m_stateLock);
        if (m_ssoTokenEvent == nullptr) {
            LOG_FAILED_MSG("AgentIfc::decodeSSOToken", GLOBAL_ERROR_NULL_POINTER, "Unexpected null decode event");
            message->destroyIpcMessage();
            return GLOBAL_ERROR_NULL_POINTER;
        }
        event = m_ssoTokenEvent;
        // Only the answer to this request, recognised by the request id it
        // is written under, releases the wait below.
        event->ResetEvent();
        wipeAgentText(m_decodedSSOToken);
        m_ssoTokenRequestMessage = message;
        m_ssoTokenRequestId = 0;
    }
    VLM_LOG_VERBOSE_OF(kVpnApiComponent, 2, "CNotifyAgentPreTunnelTlv request message ID '%s'", "NAPT_EXTERNAL_SSO_TOKEN");
    bool owned = false;
    if (!m_apiIpc->sendIpcMessage(message, &owned) && !owned) {
        LOG_FAILED_MSG("ApiIpc::sendIpcMessage", GLOBAL_ERROR_UNEXPECTED,
                       "ApiIpc::sendIpcMessage failed, unable to send pretunnel notification");
        {
            CManualLockGuard guard(m_stateLock);
            m_ssoTokenRequestMessage = nullptr;
        }
        message->destroyIpcMessage();
        return GLOBAL_ERROR_UNEXPECTED;
    }
    rc = static_cast<long>(event->WaitEvent(SSO_TOKEN_WAIT_MS));
    {
        CManualLockGuard guard(m_stateLock);
        m_ssoTokenRequestMessage = nullptr;
        m_ssoTokenRequestId = 0;
        if (rc == 0)
            decoded = m_decodedSSOToken;
        wipeAgentText(m_decodedSSOToken);
    }
    if (rc != 0) {
        LOG_FAILED("CCEvent::WaitEvent", rc);
        return rc;
    }
    if (decoded.empty()) {
        LOG_FAILED_MSG("AgentIfc::decodeSSOToken", GLOBAL_ERROR_UNEXPECTED, "Unexpected empty token");
        return GLOBAL_ERROR_UNEXPECTED;
    }
    VLM_LOG_VERBOSE_OF(kVpnApiComponent, 2, "token decoded");
    return 0;
}

void AgentIfc::onSSOTokenRequestWritten(const CIpcMessage* message, unsigned int requestId)
{
    CManualLockGuard guard(m_stateLock);
    if (message != nullptr && message == m_ssoTokenRequestMessage)
        m_ssoTokenRequestId = requestId;
}

void AgentIfc::onSSOTokenDecoded(std::string token, unsigned int requestId)
{
    VLM_LOG_VERBOSE_OF(kVpnApiComponent, 2, "onSSOTokenDecoded entry");
    CManualLockGuard guard(m_stateLock);
    if (m_ssoTokenEvent == nullptr) {
        LOG_FAILED_MSG("AgentIfc::onSSOTokenDecoded", GLOBAL_ERROR_NULL_POINTER, "Unexpected null decode event");
        wipeAgentText(token);
        return;
    }
    if (m_ssoTokenRequestMessage == nullptr || m_ssoTokenRequestId == 0 || requestId != m_ssoTokenRequestId) {
        LOG_WARNING_TEXT("Ignoring a decoded token that does not answer the token request now awaited.");
        wipeAgentText(token);
        return;
    }
    m_decodedSSOToken = token;
    wipeAgentText(token);
    if (m_ssoTokenEvent->SetEvent(false) != 0)
        LOG_FAILED("CCEvent::SetEvent", EVENT_ERROR_SET_FAILED);
}

// ---------------------------------------------------------------- other requests

long AgentIfc::sendPreTunnelNotification(CNotifyAgentPreTunnelTlv& tlv)
{
    if (m_apiIpc == nullptr) {
        LOG_FAILED("AgentIfc::sendPreTunnelNotification", GLOBAL_ERROR_NULL_POINTER);
        return GLOBAL_ERROR_NULL_POINTER;
    }
    const VPN_TUNNEL_SCOPE scope = m_clientIfc->getVpnTunnelScope();
    long rc = tlv.SetVpnTunnelScope(scope);
    if (rc != 0) {
        LOG_FAILED("CNotifyAgentPreTunnelTlv::SetVpnTunnelScope", rc);
        return rc;
    }
    rc = m_apiIpc->sendPreTunnelNotification(tlv);
    if (rc != 0)
        LOG_FAILED("ApiIpc::sendPreTunnelNotification", rc);
    return rc;
}

long AgentIfc::SendIpcMessageToAgent(CIpcMessage& message)
{
    if (m_apiIpc == nullptr)
        return GLOBAL_ERROR_NULL_POINTER;
    return m_apiIpc->SendIpcMessageToAgent(message);
}

void AgentIfc::setProxy(ProxyIfc* proxy)
{
    ProxyIfc* copy = proxy != nullptr ? new ProxyIfc(*proxy) : nullptr;
    CManualLockGuard guard(m_lock);
    delete m_proxy;
    m_proxy = copy;
}

ProxyIfc* AgentIfc::getProxy()
{
    CManualLockGuard guard(m_lock);
    return m_proxy;
}

bool AgentIfc::sendProxyPrompts(ConnectPromptInfo& prompt)
{
    if (m_clientIfc->isVPNServiceReady()) {
        m_agentRequestPending = false;
        m_clientIfc->setUserPrompt(prompt);
        return true;
    }
    m_agentRequestPending = true;
    return false;
}

void AgentIfc::sendResponse(ConnectPromptInfo& prompt)
{
    if (prompt.getConnectPromptType() != ConnectPrompt_Proxy)
        return;
    {
        CManualLockGuard guard(m_lock);
        if (m_proxy != nullptr)
            m_proxy->transferFromConnectPromptInfo(prompt);
    }
    if (m_apiIpc != nullptr)
        m_apiIpc->processProxyAuth();
    setProxy(nullptr);
}

bool AgentIfc::saveGlobalPreferences()
{
    const bool sent = m_apiIpc != nullptr && m_apiIpc->requestPreferenceUpdate();
    if (!sent) {
        LOG_ERROR_TEXT("Error requesting the agent to update global preferences.");
        m_clientIfc->notice(UITranslator::Translate(UITranslator::ErrorSavingPreferences), static_cast<MessageType>(0),
                            false, false, false, false);
    }
    return sent;
}

void AgentIfc::requestConnect()
{
    setConnectRequestPending(true);
    if (!m_clientIfc->isVPNServiceReady()) {
        LOG_INFO_TEXT("The agent requested a connection but service isn't ready.");
        return;
    }
    if (m_clientIfc->isOperatingMode(OM_AUTOMATIC_SERVER_SELECTION) && !m_clientIfc->isAHSHasRun() &&
        !m_clientIfc->IsAHSCachingRestricted()) {
        LOG_INFO_TEXT("The agent requested a connection but OGS is running.");
        return;
    }
    if (getCurrentState() == STATE_DISCONNECTED) {
        const std::string host = m_clientIfc->getDefaultHostName();
        const bool connected = m_clientIfc->connect(host);
        setConnectRequestPending(false);
        if (!connected)
            LOG_FAILED("ClientIfc::connect", GLOBAL_ERROR_UNEXPECTED);
    }
}

void AgentIfc::setHostSelection(const std::string& host)
{
    if (m_apiIpc != nullptr)
        m_apiIpc->setHostSelection(host);
}
