// The API core's network states and the status texts built from them and
// from the tunnel state.
#include "ClientIfcInternal.h"

#include <map>

#include "AgentIfc.h"
#include "CAppLog.h"
#include "ClientIfcInternalPrivate.h"
#include "ConnectMgr.h"
#include "ConnectPromptInfo.h"
#include "EventMgr.h"
#include "MsgCatalog.h"
#include "MsgWithArg.h"
#include "PreferenceBase.h"
#include "PromptEntry.h"
#include "UITranslator.h"
#include "VPNStats.h"

using namespace ClientIfcInternalPrivate;

namespace {

// The detail goes in as an argument, never as part of the format.
std::string translateWithDetail(const char* key, const std::string& detail)
{
    // The catalog formats the message and fills in the argument. A detail that contains % signs is
    // therefore never read as a format directive.
    MsgWithArg message(key);
    message.addArgument(detail);
    std::string text;
    MsgCatalog::getMessage(message, text, true);
    return text;
}

bool isNetEnvImpaired(uint32_t environment)
{
    // These four environments set OM_NETWORK_IMPAIRED in setNetworkStates. An authenticating proxy
    // or an accessible network clears it, and any other value leaves the mode as it was.
    return environment == NETENV_NO_CONNECTIVITY || environment == NETENV_NO_USABLE_INTERFACE ||
           environment == NETENV_DNS_FAILURE || environment == NETENV_CAPTIVE_PORTAL;
}

}  // namespace

// ===========================================================================
// Network states and status texts
// ===========================================================================

void ClientIfcInternal::setNetworkStates(NETENV_STATE environment, NETCTRL_STATE control, NETWORK_TYPE type,
                                         bool browserForRemediation, bool bUpdateState)
{
    {
        // The previous environment is captured under the same lock as the new one, so
        // getPreviousNetEnvState always returns the value from before the latest call.
        CManualLockGuard guard(m_netStateLock);
        m_previousNetEnvState = m_currentNetEnvState;
        m_currentNetEnvState = environment;
        m_netCtrlState = control;
        m_networkType = type;
        m_browserForCPRemediation = browserForRemediation;
    }

    const uint32_t env = static_cast<uint32_t>(environment);
    if (isNetEnvImpaired(env))
        setOperatingMode(OM_NETWORK_IMPAIRED);
    else if (env == NETENV_AUTHENTICATING_PROXY || isNetEnvAccessible(env))
        unsetOperatingMode(OM_NETWORK_IMPAIRED);
    else
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unknown Network Environment state: %d", static_cast<int>(env));

    // Type 0 is the trusted network. Outside Always On, disconnecting is always allowed. Under
    // Always On it is allowed on a trusted network whose policy is not Connect, or when
    // AllowVPNDisconnect is enabled. A preference that cannot be read stays empty, so with Always
    // On on a trusted network and no policy set, disconnecting is allowed.
    const bool trusted = static_cast<uint32_t>(type) == 0;
    if (!isOperatingMode(OM_ALWAYS_ON)) {
        setOperatingMode(OM_DISCONNECT_ALLOWED);
    } else {
        std::string trustedPolicy;
        std::string allowDisconnect;
        readPreference(TrustedNetworkPolicy, trustedPolicy, false);
        readPreference(AllowVPNDisconnect, allowDisconnect, false);
        if ((trusted && trustedPolicy != PreferenceBase::Connect) || allowDisconnect == PreferenceBase::PreferenceEnabled)
            setOperatingMode(OM_DISCONNECT_ALLOWED);
        else
            unsetOperatingMode(OM_DISCONNECT_ALLOWED);
    }

    if (trusted)
        setOperatingMode(OM_TRUSTED_NETWORK);
    else
        unsetOperatingMode(OM_TRUSTED_NETWORK);

    const STATE agentState = m_agentIfc != nullptr ? m_agentIfc->getCurrentState() : static_cast<STATE>(9);
    // Only with bUpdateState, and never for management tunnel clients, is the current state
    // applied again. This lets the application receive texts built from the new network states. A
    // DNS failure while the agent is in state 7 is not applied again.
    if (!bUpdateState || isOperatingMode(OM_MGMT_TUNNEL_CLIENT))
        return;
    if (isOperatingMode(OM_NETWORK_IMPAIRED) && env == NETENV_DNS_FAILURE && static_cast<uint32_t>(agentState) == 7)
        return;
    const VPNState current = getCurrentVPNState();
    setState(current, current, getCurrentVPNSubState(), true, true, false);
}

void ClientIfcInternal::refreshOperatingModeForCurrentNetStates()
{
    setNetworkStates(getCurrentNetEnvState(), getCurrentNetCtrlState(), getCurrentNetType(),
                     isTQBrowserForCPRemediation(), true);
}

NETENV_STATE ClientIfcInternal::getCurrentNetEnvState()
{
    // All network state getters read under m_netStateLock, so each one sees the fields of a single
    // setNetworkStates call.
    CManualLockGuard guard(m_netStateLock);
    return m_currentNetEnvState;
}

NETENV_STATE ClientIfcInternal::getPreviousNetEnvState()
{
    CManualLockGuard guard(m_netStateLock);
    return m_previousNetEnvState;
}

NETCTRL_STATE ClientIfcInternal::getCurrentNetCtrlState()
{
    CManualLockGuard guard(m_netStateLock);
    return m_netCtrlState;
}

NETWORK_TYPE ClientIfcInternal::getCurrentNetType()
{
    CManualLockGuard guard(m_netStateLock);
    return m_networkType;
}

bool ClientIfcInternal::isTQBrowserForCPRemediation()
{
    CManualLockGuard guard(m_netStateLock);
    return m_browserForCPRemediation;
}

std::string ClientIfcInternal::getStateText(VPNState state, VPNSubState subState, NETENV_STATE environment,
                                            const std::string& detail)
{
    // Gives the short state label. With an indefinite reconnect delay, only a missing interface or
    // missing connectivity has a label; any other environment yields an empty string. A non-empty
    // detail is inserted into the Connected label.
    switch (static_cast<uint32_t>(state)) {
    case CONNECTING:
        return localized("Connecting");
    case CONNECTED:
        if (!detail.empty()) {
            return subState == VPNSS_SESSION_EXPIRING
                       ? translateWithDetail("Connected (%s - session expiring soon)", detail)
                       : translateWithDetail("Connected (%s)", detail);
        }
        return localized(subState == VPNSS_SESSION_EXPIRING ? "Connected (session expiring soon)" : "Connected");
    case RECONNECTING:
        if (subState == VPNSS_MTU_ADJUSTMENT_PENDING)
            return localized("Reconnecting (optimizing connection)");
        if (subState != VPNSS_INDEFINITE_DELAY)
            return localized("Reconnecting");
        if (environment == NETENV_NO_USABLE_INTERFACE)
            return localized("Reconnecting (waiting for a usable network interface)");
        if (environment == NETENV_NO_CONNECTIVITY)
            return localized("Reconnecting (waiting for network connectivity)");
        return std::string();
    case DISCONNECTING:
        return localized("Disconnecting");
    case DISCONNECTED:
        switch (static_cast<uint32_t>(subState)) {
        case VPNSS_MT_DISABLED:
            return localized("Disconnected (disabled)");
        case VPNSS_MT_TRUSTED_NETWORK:
            return localized("Disconnected (trusted network)");
        case VPNSS_MT_USER_TUNNEL_ACTIVE:
            return localized("Disconnected (user tunnel active)");
        case VPNSS_MT_LAUNCH_FAILED:
            return localized("Disconnected (process launch failed)");
        case VPNSS_MT_CONNECT_FAILED:
            return localized("Disconnected (connect failed)");
        case VPNSS_MT_BAD_VPN_CONFIG:
            return localized("Disconnected (invalid VPN configuration)");
        case VPNSS_MT_SOFTWARE_UPDATE_PENDING:
            return localized("Disconnected (software update pending)");
        default:
            return localized("Disconnected");
        }
    case PAUSING:
        return localized("Pausing");
    case PAUSED:
        return localized("Paused");
    case 8:
        return localized("Single sign-on waiting");
    default:
        return localized(kUnknown);
    }
}

std::string ClientIfcInternal::getNetEnvText(NETENV_STATE environment, bool brief)
{
    // brief selects the short form used by getNetworkStatusSimpleText; otherwise the full status
    // line is returned. Both accessible values read the same.
    switch (static_cast<uint32_t>(environment)) {
    case NETENV_NO_CONNECTIVITY:
    case NETENV_NO_USABLE_INTERFACE:
        return localized(brief ? "Unavailable" : "No Network Connectivity");
    case NETENV_DNS_FAILURE:
        return localized(brief ? "No DNS" : "Limited Access - DNS Failure");
    case NETENV_CAPTIVE_PORTAL:
        return localized(brief ? "Web Auth" : "Web Authentication Required");
    case NETENV_AUTHENTICATING_PROXY:
        return localized(brief ? "Auth Proxy" : "Authenticating Proxy Detected");
    case NETENV_NETWORK_ACCESSIBLE:
    case NETENV_NETWORK_ACCESSIBLE_2:
        return localized(brief ? "Available" : "Network Accessible");
    default:
        return localized(brief ? "Unknown" : "Network Access: Unknown");
    }
}

std::string ClientIfcInternal::getNetCtrlText(NETCTRL_STATE control)
{
    switch (static_cast<uint32_t>(control)) {
    case 0:
        return localized("Network Access: Restricted");
    case 1:
        return localized("Network Access: Blocked");
    case 2:
        return localized("Network Access: Available");
    default:
        return localized("Network Access: Unknown");
    }
}

std::string ClientIfcInternal::getNetTypeText(NETWORK_TYPE type)
{
    switch (static_cast<uint32_t>(type)) {
    case 0:
        return localized("Trusted");
    case 1:
        return localized("Untrusted");
    case 2:
        return localized("Undefined");
    default:
        return localized(kUnknown);
    }
}

std::string ClientIfcInternal::getNetworkStatusSimpleText(NETENV_STATE environment, NETCTRL_STATE control)
{
    // Control state 2 (available) shows the brief environment text; otherwise the control text is
    // shown. Example: control state 0 gives "Network Access: Restricted".
    return static_cast<uint32_t>(control) == 2 ? getNetEnvText(environment, true) : getNetCtrlText(control);
}

std::string ClientIfcInternal::getQuarantinedStatusText()
{
    return localized("Remediation Required");
}

std::string ClientIfcInternal::getStateText()
{
    // When the service is down, the label is built for kCoreNoState with an accessible network,
    // without reading agent or network state.
    if (m_eventMgr == nullptr || m_eventMgr->isShutdown()) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "Called when API service not ready");
        return getStateText(kCoreNoState, VPNSS_NORMAL, NETENV_NETWORK_ACCESSIBLE, std::string());
    }
    return getStateText(getCurrentVPNState(), getCurrentVPNSubState(), getCurrentNetEnvState(), std::string());
}

MessageType ClientIfcInternal::getStateMessage(VPNState state, VPNState previousState, VPNSubState subState,
                                               NETENV_STATE environment, MsgWithArg& message)
{
    const uint32_t env = static_cast<uint32_t>(environment);
    // The connection manager's current host names the gateway. When it is empty, the Connected
    // message falls back to the server host name in the agent's statistics, and a value equal to
    // the translated not-available text counts as empty.
    const std::string gateway = m_connectMgr != nullptr ? m_connectMgr->GetConnectHostCurrent() : std::string();
    switch (static_cast<uint32_t>(state)) {
    case CONNECTING:
        message.setMessage("Establishing VPN session...");
        return MsgType_Info;
    case CONNECTED: {
        std::string name = gateway;
        if (name.empty()) {
            if (!isAgentConnected())
                displayAgentAttachMessage();
            if (m_agentIfc != nullptr) {
                VPNStats stats = m_agentIfc->getStats();
                if (stats.hasSessionInfo()) {
                    name = stats.getStatValue(VPNStats::ServerHostName);
                    if (name == UITranslator::Translate(UITranslator::NotAvailable))
                        name.clear();
                }
            }
        }
        if (!name.empty()) {
            message.setMessage("Connected to %1$s.");
            message.addArgument(name);
        } else {
            message.setMessage("Connected to secure gateway.");
        }
        return MsgType_Info;
    }
    case RECONNECTING:
        if (subState == VPNSS_MTU_ADJUSTMENT_PENDING) {
            message.setMessage("Optimizing connection...");
        } else if (subState != VPNSS_INDEFINITE_DELAY) {
            // Except with an indefinite delay, the gateway is always given as the argument, even
            // when it is empty. With an indefinite delay and any other environment, the message is
            // left as the caller passed it.
            message.setMessage("Reconnecting to %1$s...");
            message.addArgument(gateway);
        } else if (env == NETENV_NO_USABLE_INTERFACE) {
            message.setMessage("Reconnecting, waiting for a usable network interface...");
        } else if (env == NETENV_NO_CONNECTIVITY) {
            message.setMessage("Reconnecting, waiting for network connectivity...");
        }
        return MsgType_Info;
    case DISCONNECTING:
        VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Disconnect in progress.");
        message.setMessage("Disconnect in progress, please wait...");
        return MsgType_Info;
    case DISCONNECTED:
        // Disconnected messages are chosen in priority order: no network, DNS failure, captive
        // portal, suppressed errors, a session that just ended, and finally ready or trusted.
        if (env == NETENV_NO_CONNECTIVITY || env == NETENV_NO_USABLE_INTERFACE) {
            message.setMessage("Verify your network connection.");
            return MsgType_Info;
        }
        if (env == NETENV_DNS_FAILURE) {
            message.setMessage("Network error. Unable to lookup host names.");
            return MsgType_Info;
        }
        if (env == NETENV_CAPTIVE_PORTAL) {
            if (!policyAllowsCaptivePortalRemediation()) {
                message.setMessage("Access restricted by Tivarel protection settings.");
                return MsgType_Info;
            }
            const uint32_t control = getCurrentNetCtrlState();
            if ((control == 0 || control == 1) && isTQBrowserForCPRemediation())
                message.setMessage("Use the Quarn Velmora - Web Browser to gain access.");
            else
                message.setMessage("Use a browser to gain access.");
            return MsgType_Warn;
        }
        // While errors are suppressed and m_previousMsgStateMsg is false, the message is not
        // touched at all.
        if (isOperatingMode(OM_ERROR_SUPPRESSED) && !m_previousMsgStateMsg)
            return MsgType_Info;
        // "VPN session ended" appears only when the previous state was a live one, not none,
        // Disconnecting or Disconnected.
        if (m_eventMgr != nullptr && m_eventMgr->isAttached() && previousState != kCoreNoState &&
            previousState != DISCONNECTING && previousState != DISCONNECTED) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "VPN session ended.");
            message.setMessage("VPN session ended.");
            return MsgType_Info;
        }
        message.setMessage(getCurrentNetType() == 0 ? "On a trusted network." : "Ready to connect.");
        return MsgType_Info;
    case PAUSING:
        message.setMessage("Pausing VPN session...");
        return MsgType_Info;
    case PAUSED:
        message.setMessage(getCurrentNetType() == 0 ? "On a trusted network - VPN session paused."
                                                    : "VPN session paused.");
        return MsgType_Info;
    default:
        message.setMessage("");
        return MsgType_Info;
    }
}

std::string ClientIfcInternal::getNetworkStatusText(VPNState state, VPNSubState subState, NETENV_STATE environment,
                                                    NETCTRL_STATE control)
{
    const uint32_t env = static_cast<uint32_t>(environment);
    const std::string separator = localized(" - ");
    if (state == CONNECTED && isOperatingMode(OM_QUARANTINED))
        return localized("Quarantined") + separator + getQuarantinedStatusText();

    // This branch is taken only for Disconnected under the combined impaired and Always On mask;
    // every other case uses the short state label.
    if (state == DISCONNECTED && isOperatingMode(OM_NETWORK_IMPAIRED | OM_ALWAYS_ON)) {
        const std::string controlText = getNetCtrlText(control);
        if (isNetEnvAccessible(env) && isOperatingMode(OM_ALWAYS_ON)) {
            // This text appears after a failed connect that the user may not simply leave.
            // Example: with a Closed connect failure policy and ApplyLastVPNLocalResourceRules
            // enabled, the text is "Limited Local Access"; with any other policy it is "Trying to
            // Reach VPN Server".
            if (!isOperatingMode(OM_DISCONNECT_ALLOWED) && m_connectMgr != nullptr &&
                m_connectMgr->isConnectRequestFailed()) {
                std::string policy;
                readPreference(ConnectFailurePolicy, policy, false);
                if (policy == PreferenceBase::Closed) {
                    std::string localRules;
                    readPreference(ApplyLastVPNLocalResourceRules, localRules, false);
                    return localized(localRules == PreferenceBase::PreferenceEnabled ? "Limited Local Access"
                                                                                     : "Network Access: Denied");
                }
                return localized("Trying to Reach VPN Server");
            }
            // A restricted control state (0) reads as "VPN Connection Required"; any other state
            // uses the control text.
            if (static_cast<uint32_t>(getCurrentNetCtrlState()) == 0)
                return localized("VPN Connection Required");
            return controlText;
        }
        // A captive portal on a trusted network reads as blocked; otherwise the full environment
        // text is used.
        if (env == NETENV_CAPTIVE_PORTAL && static_cast<uint32_t>(getCurrentNetType()) == 0)
            return localized("Network Access: Blocked");
        return getNetEnvText(environment, false);
    }
    return getStateText(state, subState, environment, std::string());
}

std::string ClientIfcInternal::getCaptivePortalDetectedMsg()
{
    // The network states are read first: their lock comes before the data lock.
    const bool trusted = static_cast<uint32_t>(getCurrentNetType()) == 0;
    const uint32_t control = getCurrentNetCtrlState();
    const bool browser = isTQBrowserForCPRemediation();
    const bool allowed = policyAllowsCaptivePortalRemediation();
    // The remedy sentence follows the same choices as the captive portal branch of
    // getStateMessage: forbidden by policy, the dedicated browser when control is restricted or
    // blocked and that browser is configured, or else any browser.
    std::string text = localized(trusted ? "The service provider in your current location is restricting access "
                                           "to the secure gateway. "
                                         : "The service provider in your current location is restricting access "
                                           "to the Internet. ");
    if (!allowed)
        text += localized("The Quarn Velmora protection settings must be lowered for you to log on with the service "
                          "provider. Your current enterprise security policy does not allow this.");
    else if ((control == 0 || control == 1) && browser)
        text += localized("You need to log on with the service provider before you can establish a VPN session, "
                          "using the Quarn Velmora - Web Browser.");
    else
        text += localized("You need to log on with the service provider before you can establish a VPN session. You "
                          "can try this by visiting any website with your browser.");
    return text;
}

bool ClientIfcInternal::policyAllowsCaptivePortalRemediation()
{
    // Only Always On with a Closed connect failure policy can forbid remediation, and even then it
    // is forbidden only when AllowCaptivePortalRemediation was read and is not enabled. Any
    // preference that cannot be read allows it.
    if (!isOperatingMode(OM_ALWAYS_ON))
        return true;
    std::string policy;
    if (!readPreference(ConnectFailurePolicy, policy, false) ||
        policy != PreferenceBase::Closed)
        return true;
    std::string allow;
    if (!readPreference(AllowCaptivePortalRemediation, allow, true))
        return true;
    return allow == PreferenceBase::PreferenceEnabled;
}

bool ClientIfcInternal::CanRemediateCaptivePortal()
{
    // False only under Always On when the control state is 0 (restricted).
    return !(isOperatingMode(OM_ALWAYS_ON) && static_cast<uint32_t>(getCurrentNetCtrlState()) == 0);
}

void ClientIfcInternal::insertStateToConnectPrompt(ConnectPromptInfo& prompt)
{
    // The header entry is built from the same status text as the application's network status
    // line.
    const std::string label = getNetworkStatusText(getCurrentVPNState(), getCurrentVPNSubState(),
                                                   getCurrentNetEnvState(), getCurrentNetCtrlState());
    prompt.insertPromptEntry(new PromptEntry(PromptEntry::NetAccess, label, Prompt_Header, std::string(),
                                             std::map<std::string, std::string>()));
}
