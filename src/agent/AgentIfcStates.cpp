// AgentIfc's tunnel states and what it reports to the client API: the
// conversion of the agent's states, the cached states and their texts, the
// forwarders to the client API, the notices and window hints, statistics and
// the disconnect command.
#include "AgentIfc.h"

#include "AgentIfcPrivate.h"
#include "ApiIpc.h"
#include "ClientIfcBase.h"
#include "IpcMessageId.h"
#include "MsgCatalog.h"
#include "MsgWithArg.h"
#include "OperatingMode.h"
#include "ProxyIfc.h"
#include "ReturnCodes.h"
#include "VPNStats.h"
#include "VerboseLog.h"

using namespace AgentIfcPrivate;

namespace {

// Verbose entries: agent state (component 10) and the API (component 13).
constexpr CUST_LOG_COMPONENT kStateComponent = 10;

// These six states count as a tunnel worth disconnecting. Every other state makes disconnect()
// succeed without sending anything.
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

}  // namespace

// ---------------------------------------------------------------- conversions

VPNState AgentIfc::convertToVPNState(STATE state)
{
    // Indexed by the numeric STATE value; for example, 2 gives RECONNECTING. Index 7 also maps to
    // DISCONNECTED, and any value from 8 up returns a value with all bits set.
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
    // Only a single-bit value up to 512 passes through. For example, 8 & 7 is 0, so 8 is kept; 12
    // & 11 is 8, so 12 becomes VPNSS_NORMAL. Zero and 1024 also become VPNSS_NORMAL.
    const bool singleBit = value != 0 && (value & (value - 1)) == 0;
    return (singleBit && value <= 512) ? static_cast<VPNSubState>(value) : VPNSS_NORMAL;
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
    // The previous substate is overwritten on every set, even when the new value equals the
    // current one.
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
    // The management tunnel's state is only cached here; setState never forwards it.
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
    // Read before the cache is updated, so the client API receives the state it held before this
    // change.
    const VPNState previous = m_clientIfc->getCurrentVPNState();
    setCurrentState(state);
    setCurrentSubState(subState);
    // Authenticating is cached but never forwarded to the application.
    if (state == STATE_AUTHENTICATING)
        return;
    VLM_LOG_VERBOSE_OF(kStateComponent, 1, "Forwarding Agent state '%s' to application",
                   getStateText(state, subState, getCurrentNetEnvState()).c_str());
    // Values below 7 are cast directly rather than through convertToVPNState; 7 and above become
    // the all-bits value.
    const VPNState publicState =
        static_cast<uint32_t>(state) < 7 ? static_cast<VPNState>(state) : static_cast<VPNState>(0xFFFFFFFFu);
    const VPNSubState publicSubState = convertToVPNSubState(subState);
    if (initial)
        m_clientIfc->initState(publicState, previous, publicSubState);
    else
        m_clientIfc->setState(publicState, previous, publicSubState, true, false);
    // Only the connected and disconnected states complete a pending tunnel initiation.
    if (state == STATE_DISCONNECTED || state == STATE_CONNECTED)
        m_clientIfc->activateConnectMgrTunnelInitiationCompletionEvent();
}

// Every state except disconnecting, disconnected and undefined counts as active, including
// authenticating and paused.
bool AgentIfc::isTunnelActive()
{
    const STATE state = getCurrentState();
    return state != STATE_DISCONNECTING && state != STATE_DISCONNECTED && state != STATE_UNDEFINED;
}

// Connected and reconnecting take their text from ClientIfcBase, using the converted substate and
// the network state. The other states use fixed keys. Either way, the text is then looked up in
// MsgCatalog and the translation is returned.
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
    // This forwarder and the ones below call m_clientIfc directly, with no lock and no null check.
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
    // The client's boolean is turned into 0 on success, or GLOBAL_ERROR_UNEXPECTED on failure.
    return m_clientIfc->handleIpcMessage(message) ? 0 : static_cast<long>(GLOBAL_ERROR_UNEXPECTED);
}

void AgentIfc::deliverStats(VPNStats& stats)
{
    bool deliver;
    {
        // The delivery flag is read under m_lock, and setStats is called after the lock is
        // released.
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
    // A new basic proxy object is built for each start and handed to the client API.
    ProxyIfc proxy(PROXY_TYPE_BASIC, false);
    m_clientIfc->startAHS(reason, proxy);
}

// ---------------------------------------------------------------- notices

void AgentIfc::sendNotice(std::string message, MessageType type, bool clearLast)
{
    m_clientIfc->notice(message, type, clearLast, false, false, false);
    const STATE state = getCurrentState();
    // GUI clients are asked to open the window while disconnecting, or once disconnected if no
    // connect request is active.
    if (m_isGuiClient && (state == STATE_DISCONNECTING ||
                          (state == STATE_DISCONNECTED && !m_clientIfc->isConnectRequestActive())))
        m_clientIfc->setWMHint(WMHint_Open, WMHintReason_Disconnect);
}

void AgentIfc::sendNotice(MsgWithArg& message, MessageType type, bool clearLast)
{
    m_clientIfc->notice(message, type, clearLast, false, false, false);
    const STATE state = getCurrentState();
    // Same window rule as the string overload; the two are meant to stay alike.
    if (m_isGuiClient && (state == STATE_DISCONNECTING ||
                          (state == STATE_DISCONNECTED && !m_clientIfc->isConnectRequestActive())))
        m_clientIfc->setWMHint(WMHint_Open, WMHintReason_Disconnect);
}

void AgentIfc::sendFailureNotice(const std::string& message, WMHintReason reason)
{
    LOG_INFO_TEXT("Sending failure notice '%s' to application", message.c_str());
    // Only a service-unavailable failure also marks the agent as disconnected. The disconnected
    // state is forwarded before the notice is shown.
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
    // Reacts only when the registered application is ms_GUI. A principal registration makes this
    // GUI quit; otherwise it opens.
    if (m_isGuiClient && appName == ms_GUI)
        m_clientIfc->setWMHint(principal ? WMHint_Quit : WMHint_Open, WMHintReason_OtherApplication);
}

bool AgentIfc::suppressTerminateErrorPopup(int userMessageType)
{
    // Only the value 7 suppresses the popup.
    const bool suppress = userMessageType == 7;
    LOG_INFO_TEXT("AgentIfc :: suppressTerminateErrorPopup[%i]. - [%s]", userMessageType, suppress ? "YES" : "NO");
    return suppress;
}

// ---------------------------------------------------------------- statistics and commands

VPNStats AgentIfc::getStats()
{
    // With no IPC object, default-constructed statistics are returned.
    return m_apiIpc != nullptr ? m_apiIpc->getStats() : VPNStats();
}

void AgentIfc::resetStats()
{
    const STATE state = getCurrentState();
    // Skipped in the same three inactive states that isTunnelActive uses, and when there is no IPC
    // object.
    if (state == STATE_DISCONNECTING || state == STATE_DISCONNECTED || state == STATE_UNDEFINED || !m_apiIpc)
        return;
    if (!m_apiIpc->sendCommand(IPC_MESSAGE_ID_CMD_RESETSTATS))
        LOG_ERROR_TEXT("Statistics reset request failed.");
}

void AgentIfc::exportStats(const std::string& path)
{
    // The outcome is only logged; the caller gets no result.
    if (m_apiIpc != nullptr && m_apiIpc->exportStats(path))
        LOG_INFO_TEXT("Export statistics request successful.");
    else
        LOG_ERROR_TEXT("Export statistics request failed.");
}

bool AgentIfc::disconnect()
{
    // An inactive tunnel counts as already disconnected. Otherwise the result is that of sending
    // the command, or false when there is no IPC object.
    if (!isActiveForDisconnect(getCurrentState()))
        return true;
    return m_apiIpc != nullptr && m_apiIpc->sendCommand(IPC_MESSAGE_ID_CMD_DISCONNECT);
}
