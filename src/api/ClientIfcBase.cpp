#include "ClientIfcBase.h"

#include <cstdlib>

#include "CAppLog.h"

#include "MsgCatalog.h"
#include "MsgWithArg.h"

namespace {

std::string translate(const char* key)
{
    std::string text;
    MsgCatalog::getMessage(key, text);
    return text;
}

// The detail goes in as an argument, never as part of the format.
std::string translateWithDetail(const char* key, const std::string& detail)
{
    MsgWithArg message(key);
    message.addArgument(detail);
    std::string text;
    MsgCatalog::getMessage(message, text, true);
    return text;
}

}  // namespace

std::string ClientIfcBase::getStateText(VPNState state, VPNSubState subState, NETENV_STATE environment,
                                        const std::string& detail)
{
    switch (static_cast<uint32_t>(state)) {
    case CONNECTING:
        return translate("Connecting");
    case CONNECTED:
        if (!detail.empty()) {
            return subState == VPNSS_SESSION_EXPIRING
                       ? translateWithDetail("Connected (%s - session expiring soon)", detail)
                       : translateWithDetail("Connected (%s)", detail);
        }
        return translate(subState == VPNSS_SESSION_EXPIRING ? "Connected (session expiring soon)" : "Connected");
    case RECONNECTING:
        if (subState == VPNSS_MTU_ADJUSTMENT_PENDING)
            return translate("Reconnecting (optimizing connection)");
        if (subState != VPNSS_INDEFINITE_DELAY)
            return translate("Reconnecting");
        if (environment == 2)
            return translate("Reconnecting (waiting for a usable network interface)");
        if (environment == 1)
            return translate("Reconnecting (waiting for network connectivity)");
        return std::string();
    case DISCONNECTING:
        return translate("Disconnecting");
    case DISCONNECTED:
        switch (static_cast<uint32_t>(subState)) {
        case VPNSS_MT_DISABLED:
            return translate("Disconnected (disabled)");
        case VPNSS_MT_TRUSTED_NETWORK:
            return translate("Disconnected (trusted network)");
        case VPNSS_MT_USER_TUNNEL_ACTIVE:
            return translate("Disconnected (user tunnel active)");
        case VPNSS_MT_LAUNCH_FAILED:
            return translate("Disconnected (process launch failed)");
        case VPNSS_MT_CONNECT_FAILED:
            return translate("Disconnected (connect failed)");
        case VPNSS_MT_BAD_VPN_CONFIG:
            return translate("Disconnected (invalid VPN configuration)");
        case VPNSS_MT_SOFTWARE_UPDATE_PENDING:
            return translate("Disconnected (software update pending)");
        default:
            return translate("Disconnected");
        }
    case PAUSING:
        return translate("Pausing");
    case PAUSED:
        return translate("Paused");
    case 8:
        return translate("Single sign-on waiting");
    default:
        return translate("Unknown");
    }
}

std::string ClientIfcBase::getNetEnvText(NETENV_STATE environment, bool brief)
{
    switch (static_cast<uint32_t>(environment)) {
    case 1:
    case 2:
        return translate(brief ? "Unavailable" : "No Network Connectivity");
    case 4:
        return translate(brief ? "No DNS" : "Limited Access - DNS Failure");
    case 8:
        return translate(brief ? "Web Auth" : "Web Authentication Required");
    case 16:
        return translate(brief ? "Auth Proxy" : "Authenticating Proxy Detected");
    case 32:
    case 64:
        return translate(brief ? "Available" : "Network Accessible");
    default:
        return translate(brief ? "Unknown" : "Network Access: Unknown");
    }
}

std::string ClientIfcBase::getNetCtrlText(NETCTRL_STATE control)
{
    switch (static_cast<uint32_t>(control)) {
    case 0:
        return translate("Network Access: Restricted");
    case 1:
        return translate("Network Access: Blocked");
    case 2:
        return translate("Network Access: Available");
    default:
        return translate("Network Access: Unknown");
    }
}

std::string ClientIfcBase::getNetworkStatusSimpleText(NETENV_STATE environment, NETCTRL_STATE control)
{
    return static_cast<uint32_t>(control) == 2 ? getNetEnvText(environment, true) : getNetCtrlText(control);
}

std::string ClientIfcBase::getQuarantinedStatusText()
{
    return translate("Remediation Required");
}

ClientIfcBase::~ClientIfcBase() = default;

void ClientIfcBase::PreConnectReminderCB(const std::string&)
{
    VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "User did not implement PreConnectReminderCB.");
}

void ClientIfcBase::ExitNoticeCB(const std::string&, int code)
{
    VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Exiting application");
    std::exit(code);
}

void ClientIfcBase::WMHintCB(WMHint, WMHintReason)
{
    VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "User did not implement WMHintCB.");
}

void ClientIfcBase::deliverWebLaunchHostCB(const std::string&)
{
    VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "User did not implement deliverWebLaunchHostCB.");
}

void ClientIfcBase::EventAvailable() {}

bool ClientIfcBase::isConnectRequestActive()
{
    return false;
}
