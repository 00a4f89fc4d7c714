// ApiIpc's dispatch of the agent's messages: acknowledgements, states,
// session information, user messages, proxy and local-LAN requests,
// termination and the tunnel notices.
#include "ApiIpc.h"

#include "AgentIfc.h"
#include "ApiIpcPrivate.h"
#include "CAcknowledge.h"
#include "CApiCommandTlv.h"
#include "CConnectFailureTlv.h"
#include "CConnectIfcDataTLV.h"
#include "CDataCrypt.h"
#include "CInstanceSmartPtr.h"
#include "CIpcMessage.h"
#include "CIpcResponseInfo.h"
#include "CLocalLAN.h"
#include "CNotifyAgentPreTunnelTlv.h"
#include "CProxyAuthentication.h"
#include "CScriptingMgr.h"
#include "CSessionInfoTlv.h"
#include "CStateTlv.h"
#include "CStatisticsTlv.h"
#include "CStringUtils.h"
#include "CTerminateTlv.h"
#include "CUserMessageTlv.h"
#include "ConnectIfcData.h"
#include "MsgCatalog.h"
#include "MsgWithArg.h"
#include "Preference.h"
#include "ProxyIfc.h"

using namespace ApiIpcPrivate;

namespace {

// Network access control values the channel tests.
constexpr uint32_t NETCTRL_RESTRICTED = 0;
// Only these two control values are compared, in processStateTlv's check that decides whether a
// network change refreshes the state.
constexpr uint32_t NETCTRL_AVAILABLE = 2;

// Stored by processTerminate for reason 7 and carried with the delayed exit.
constexpr int EXIT_CODE_BYPASS_SBL = 100001;
// Passed to exitNotice when the tunnel comes up during SBL without quarantine, from either
// processStateTlv or checkSBLAfterSessionInfo.
constexpr int EXIT_CODE_SBL_CONNECTED = 100002;
// Passed to exitNotice when the user disconnects during SBL.
constexpr int EXIT_CODE_SBL_DISCONNECTED = 100010;

}  // namespace

// ---------------------------------------------------------------- dispatch

void ApiIpc::OnIpcMessageReceived(long result, CIpcMessage* message, void* /*context*/)
{
    // Once terminating, every delivered message and every read error is dropped, so no re-attach
    // is scheduled during shutdown.
    if (isTerminating())
        return;
    if (result != 0) {
        LOG_FAILED("IPC Read Callback", result);
        // A read failure is only recorded as a deferred re-attach.
        // processDeferredIpcCallbackAction later starts the back-off timer, and that call also
        // stops the current connection.
        setDeferredIpcCallbackAction(DEFERRED_REATTACH);
        return;
    }
    // A null message with a success result is logged but does not schedule a re-attach.
    if (message == nullptr) {
        LOG_FAILED_MSG("ApiIpc::OnIpcMessageReceived", APIIPC_ERROR_NULL_POINTER, "NULL IPC message");
        return;
    }
    const IPC_MESSAGE_ID id = message->getMessageId();
    LOG_VERBOSE(2, "Received message ID '%s'", CStringUtils::IpcMessageIdToString(id, false).c_str());

    switch (id) {
    case IPC_MESSAGE_ID_ACK_AGENT_PRETUNNEL_RESULT:
    case IPC_MESSAGE_ID_ACK_AGENT_PREFUPDT_RESULT:
        processAcknowledge(message, id);
        break;
    case IPC_MESSAGE_ID_STATISTICS:
        processVpnStatus(message);
        break;
    case IPC_MESSAGE_ID_USER_MESSAGE:
        processUserMessage(message);
        break;
    case IPC_MESSAGE_ID_PROXYAUTH:
        processProxyAuth(message);
        break;
    case IPC_MESSAGE_ID_LOCALLAN:
        processLocalLan(message);
        break;
    case IPC_MESSAGE_ID_BAD_VPN_CONFIG:
        processTerminate(message);
        break;
    case IPC_MESSAGE_ID_ACK_DEPOT_INCAPABLE:
        LOG_WARNING_TEXT("Depot incapable of ACK.");
        // When the depot cannot acknowledge, the tunnel is shown as disconnected, and the call is
        // marked as not the first state (false).
        m_agentIfc->setState(STATE_DISCONNECTED, VPNCON_SUBSTATE_NORMAL, false);
        break;
    case IPC_MESSAGE_ID_STATE: {
        long rc = 0;
        // A state TLV that fails to parse is dropped, and the current state stays as it was.
        CStateTlv state(rc, *message);
        if (rc != 0) {
            LOG_FAILED("CStateTlv::CStateTlv", rc);
            break;
        }
        processStateTlv(state);
        break;
    }
    case IPC_MESSAGE_ID_SESSION_INFO:
        processSessionInfo(message);
        // The SBL exit check runs after every session-info message, including TND-scoped ones that
        // processSessionInfo returns from early.
        checkSBLAfterSessionInfo();
        break;
    case IPC_MESSAGE_ID_CONNECTIFCDATA:
        processAgentConnectIfcResponse(message);
        break;
    case IPC_MESSAGE_ID_API_CMD_INITIATE_CONNECT:
        processInitiateVpn(message);
        break;
    case IPC_MESSAGE_ID_API_CMD_HOST_SELECTION:
        processHostSelection(message);
        break;
    case IPC_MESSAGE_ID_NAPT_CONNECT_HOST:
        processNotifyConnectHost(message);
        break;
    case IPC_MESSAGE_ID_USER_AUTHENTICATION:
    case IPC_MESSAGE_ID_REQUEST_DNLDR_ARGS:
    case IPC_MESSAGE_ID_SCEP:
    case IPC_MESSAGE_ID_REDIRECT:
    case IPC_MESSAGE_ID_API_CMD_WARN_CERT_EXPIRY:
    case IPC_MESSAGE_ID_REQUEST_DNLDR_ARGS_MGMT: {
        // These requests go to forwardIPCMessage unchanged, and a failure there is only logged.
        const long rc = forwardIPCMessage(message);
        if (rc != 0)
            LOG_FAILED("ApiIpc::forwardIPCMessage", rc);
        break;
    }
    case IPC_MESSAGE_ID_KEY_EXCHANGE:
        processKeyExchange(message);
        break;
    case IPC_MESSAGE_ID_CONNECT_FAILURE:
        processConnectFailure(message);
        break;
    case IPC_MESSAGE_ID_NAPT_EXTERNAL_SSO_TOKEN:
        processDecodeSSOTokenResponse(message);
        break;
    case IPC_MESSAGE_ID_EVENT_NOTIFICATION: {
        const long rc = forwardIPCMessage(message);
        if (rc != 0)
            LOG_FAILED_MSG("ApiIpc::forwardIPCMessage", rc, "Unable to process event notification IPC message");
        break;
    }
    default:
        // Unknown IDs are logged and dropped without ending the connection.
        LOG_WARNING_TEXT("Received unrecognized message ID '%s'",
                         CStringUtils::IpcMessageIdToString(id, false).c_str());
        break;
    }
}

void ApiIpc::processAcknowledge(CIpcMessage* message, IPC_MESSAGE_ID id)
{
    long rc = 0;
    int value = 0;
    // rc ends up holding the first failure, whether of parsing or of reading the value, so the
    // branches below treat both alike.
    CAcknowledge ack(rc, *message, id);
    if (rc != 0)
        LOG_FAILED("CAcknowledge::CAcknowledge", rc);
    else if ((rc = ack.getAckValue(value)) != 0)
        LOG_FAILED("CAcknowledge::getAckValue", rc);

    // For the pre-tunnel ack, only rc 0 with value 0 is success. A parse failure sets the state to
    // disconnected without a notice; a nonzero value posts an error notice first and then sets
    // disconnected.
    if (id == IPC_MESSAGE_ID_ACK_AGENT_PRETUNNEL_RESULT) {
        if (rc == 0 && value == 0)
            return;
        if (rc == 0) {
            m_agentIfc->sendNotice("Error initiating VPN session.", static_cast<MessageType>(0));
            LOG_ERROR_TEXT("Error initiating VPN session: received failed ACK value '%d'", value);
        }
        m_agentIfc->setState(STATE_DISCONNECTED, VPNCON_SUBSTATE_NORMAL, false);
        return;
    }
    // For the preference-update ack, a nonzero value posts a notice. A parse failure is only
    // logged and changes nothing.
    if (rc == 0 && value != 0) {
        LOG_FAILED("Agent Preference Update", static_cast<unsigned int>(value));
        m_agentIfc->sendNotice("Failed to update preferences.", static_cast<MessageType>(0));
    }
}

void ApiIpc::processVpnStatus(CIpcMessage* message)
{
    long rc = 0;
    CStatisticsTlv statistics(rc, *message);
    if (rc != 0) {
        LOG_FAILED("CStatisticsTlv::CStatisticsTlv", rc);
        return;
    }
    // Statistics are always stored, but this path delivers them to AgentIfc only once session info
    // is present.
    m_stats.setConnectionStatistics(&statistics);
    if (m_stats.hasSessionInfo())
        m_agentIfc->deliverStats(m_stats);
}

void ApiIpc::processUserMessage(CIpcMessage* message)
{
    long rc = 0;
    CUserMessageTlv tlv(rc, *message);
    if (rc != 0) {
        LOG_FAILED("CUserMessageTlv::CUserMessageTlv", rc);
        return;
    }
    // 3 is the fallback type, kept when the type attribute is missing or unreadable.
    USER_MESSAGE_TYPE userType = static_cast<USER_MESSAGE_TYPE>(3);
    rc = tlv.getMessageType(userType);
    // TLV_ERROR_NO_MORE_DATA counts as success and keeps whatever getMessageType set.
    // TLV_ERROR_NO_ATTRIBUTE falls back silently, and any other error is logged and falls back
    // too.
    if (rc != 0 && rc != static_cast<long>(TLV_ERROR_NO_MORE_DATA)) {
        if (rc != static_cast<long>(TLV_ERROR_NO_ATTRIBUTE))
            LOG_FAILED("CUserMessageTlv::getMessageType", rc);
        userType = static_cast<USER_MESSAGE_TYPE>(3);
    }

    MessageType type = static_cast<MessageType>(3);
    bool clearLast = false;
    // Maps the agent's user-message type to a notice type. Type 1 also asks sendNotice to clear
    // the last message, and type 6 is dropped without any notice.
    switch (static_cast<uint32_t>(userType)) {
    case 1:
        type = static_cast<MessageType>(0);
        clearLast = true;
        break;
    case 2:
        type = static_cast<MessageType>(2);
        break;
    case 4:
        type = static_cast<MessageType>(4);
        break;
    case 5:
    case 7: {
        const bool alwaysOn = m_agentIfc->isOperatingMode(om(OMB_ALWAYS_ON));
        const bool suppress = m_agentIfc->suppressConnectionErrorPopups();
        // In always-on mode, suppression needs three things: the last connect must be the default
        // kind, suppression must be enabled, and the network environment must not be a captive
        // portal. Otherwise the suppression setting alone decides. Example: always-on, default
        // connect, suppression on, but captive portal gives not suppressed, so the flag is cleared
        // and the error is shown.
        const bool suppressed =
            (alwaysOn && m_agentIfc->isLastConnectType(ConnectPrompt_Default) && suppress &&
             m_agentIfc->getCurrentNetEnvState() != NETENV_CAPTIVE_PORTAL) ||
            (!alwaysOn && suppress);
        if (suppressed) {
            // If AgentIfc accepts suppression for this type, the notice is dropped entirely.
            // Otherwise the suppressed-error mode is set and the notice still goes out as type 0.
            if (m_agentIfc->suppressTerminateErrorPopup(static_cast<int>(userType)))
                return;
            m_agentIfc->setOperatingMode(om(OMB_SUPPRESSED_CONNECT_ERROR));
        } else {
            m_agentIfc->unsetOperatingMode(om(OMB_SUPPRESSED_CONNECT_ERROR));
        }
        type = static_cast<MessageType>(0);
        break;
    }
    case 6:
        return;
    case 8:
        type = static_cast<MessageType>(1);
        break;
    case 9:
        type = static_cast<MessageType>(7);
        break;
    case 10:
        type = static_cast<MessageType>(8);
        break;
    default:
        type = static_cast<MessageType>(3);
        break;
    }

    unsigned short count = 0;
    // With a message list, the parts are joined without separators, each translated through the
    // catalog when its flag asks. An unreadable part becomes "(missing value)" instead of losing
    // the whole notice, and the argument path below is skipped.
    if (tlv.GetMessageCount(count) == 0 && count != 0) {
        std::string combined;
        for (unsigned int index = 0; index < count; ++index) {
            std::string text;
            bool translate = true;
            rc = tlv.GetMessage(index, text, translate);
            if (rc != 0) {
                LOG_FAILED("CUserMessageTlv::GetMessage", rc);
                text = "(missing value)";
            } else if (translate) {
                std::string translated;
                MsgCatalog::getMessage(text.c_str(), translated);
                text = translated;
            }
            combined += text;
        }
        m_agentIfc->sendNotice(combined, type, clearLast);
        return;
    }

    unsigned short argumentCount = 0;
    // A failed count read is treated as no arguments, so the text is sent unchanged.
    if (tlv.getArgumentCount(argumentCount) != 0)
        argumentCount = 0;
    std::string text;
    // Without message text, nothing is sent.
    if ((rc = tlv.getMessageText(text)) != 0) {
        LOG_FAILED("CUserMessageTlv::getMessageText", rc);
        return;
    }
    if (argumentCount == 0) {
        m_agentIfc->sendNotice(text, type, clearLast);
        return;
    }
    // The agent's text is a message with positional arguments that our own
    // substitution fills; it is never used as a format string.
    MsgWithArg withArguments(text.c_str());
    // Arguments are added in index order. An unreadable one becomes "(missing value)" so later
    // arguments keep their positions.
    for (unsigned int index = 0; index < argumentCount; ++index) {
        std::string argument;
        rc = tlv.getMessageArg(index, argument);
        if (rc != 0) {
            LOG_FAILED("CUserMessageTlv::getMessageArg", rc);
            argument = "(missing value)";
        }
        withArguments.addArgument(argument);
    }
    m_agentIfc->sendNotice(withArguments, type, clearLast);
}

void ApiIpc::processProxyAuth(CIpcMessage* message)
{
    if (message == nullptr) {
        LOG_FAILED_MSG("ApiIpc::processProxyAuth", APIIPC_ERROR_NULL_POINTER, "NULL IPC Message");
        return;
    }
    {
        // Any earlier pending request is discarded before the new one is parsed, so at most one
        // stays pending. The lock guards the member for the other threads that use it.
        CManualLockGuard guard(m_lock);
        delete m_pendingProxyAuth;
        m_pendingProxyAuth = nullptr;
    }
    long rc = 0;
    CProxyAuthentication* request = new CProxyAuthentication(rc, *message);
    if (rc != 0) {
        LOG_FAILED("CProxyAuthentication::CProxyAuthentication", rc);
        delete request;
        return;
    }
    // When AgentIfc already holds proxy settings, the request is answered at once and not kept,
    // and no prompt is shown.
    ProxyIfc* held = m_agentIfc->getProxy();
    if (held != nullptr) {
        sendProxyData(held, request);
        delete request;
        return;
    }
    {
        CManualLockGuard guard(m_lock);
        // From here ApiIpc owns the request; the next proxy request or the destructor deletes it.
        m_pendingProxyAuth = request;
    }

    std::string domain;
    // The active host is updated only when the request names a domain that differs from the one
    // last stored.
    if (request->GetSGDomainName(domain) == 0 && domain != m_sessionHostName) {
        m_sessionHostName = domain;
        m_agentIfc->setActiveHost(domain, PROTOCOL_TYPE_UNKNOWN, false);
    }
    // scheme starts as "Basic", so a request without a scheme attribute is treated as basic. A
    // missing attribute is not logged for any of these four reads.
    std::string server, realm, scheme = "Basic", error;
    if ((rc = request->GetServerName(server)) != 0 && rc != static_cast<long>(TLV_ERROR_NO_ATTRIBUTE))
        LOG_FAILED("CProxyAuthentication::GetServerName", rc);
    if ((rc = request->GetRealm(realm)) != 0 && rc != static_cast<long>(TLV_ERROR_NO_ATTRIBUTE))
        LOG_FAILED("CProxyAuthentication::GetRealm", rc);
    if ((rc = request->GetScheme(scheme)) != 0 && rc != static_cast<long>(TLV_ERROR_NO_ATTRIBUTE))
        LOG_FAILED("CProxyAuthentication::GetScheme", rc);
    if ((rc = request->GetErrorMessage(error)) != 0 && rc != static_cast<long>(TLV_ERROR_NO_ATTRIBUTE))
        LOG_FAILED("CProxyAuthentication::GetErrorMessage", rc);
    const std::string description =
        "web-launch proxy request:\n\ttype: " + scheme + "\n\tserver: " + server + "\n\trealm: " + realm;
    LOG_INFO_TEXT("%s", description.c_str());

    // Only the exact scheme "NTLM" selects NTLM; any other value, such as "Negotiate", gives
    // basic.
    ProxyIfc proxy(scheme == "NTLM" ? PROXY_TYPE_NTLM : PROXY_TYPE_BASIC, true);
    proxy.m_host = server;
    proxy.m_port.clear();
    proxy.m_realm = realm;
    if (!error.empty())
        proxy.m_message = error;
    std::string title;
    MsgCatalog::getMessage("Connect", title);
    ConnectPromptInfo prompt(title);
    proxy.setConnectPromptInfo(prompt);
    m_agentIfc->setProxy(&proxy);
    // When sendProxyPrompts returns false, the prompt is kept in m_proxyPromptInfo.
    if (!m_agentIfc->sendProxyPrompts(prompt))
        m_proxyPromptInfo = prompt;
}

void ApiIpc::processLocalLan(CIpcMessage* message)
{
    long rc = 0;
    CLocalLAN request(rc, *message);
    if (rc != 0) {
        LOG_FAILED("CLocalLAN::CLocalLAN", rc);
        return;
    }
    // The answer takes its response information from the request. The local-LAN flag is then
    // always set to true, so every such request is granted.
    CLocalLAN answer(rc, static_cast<CIpcResponseInfo&>(request));
    if (rc != 0) {
        LOG_FAILED("CLocalLAN::CLocalLAN", rc);
        return;
    }
    if ((rc = answer.SetLocalLANFlag(true)) != 0) {
        LOG_FAILED("CLocalLAN::SetLocalLANFlag", rc);
        return;
    }
    // queueTlv receives the label used for logging and the notice used when the send fails.
    queueTlv(*this, answer, "CLocalLAN::getIpcMessage",
             "ApiIpc::sendIpcMessage failed, Unable to set LocalLan preference");
}

void ApiIpc::processTerminate(CIpcMessage* message)
{
    // DELAYED_EXIT stores the notice for later. FAILURE_REATTACH reports a failure and schedules a
    // re-attach. EXIT_NOW exits at once with code 0.
    enum Action { DELAYED_EXIT, FAILURE_REATTACH, EXIT_NOW };
    long rc = 0;
    CTerminateTlv tlv(rc, *message);
    uint32_t reason = 0;
    std::string text;
    Action action = FAILURE_REATTACH;
    // Starts from the stored exit code, so any reason other than 7 keeps whatever an earlier
    // terminate set.
    int exitCode = m_terminationExitCode;
    // A terminate message that fails to parse exits at once, and the logged reason stays 0.
    if (rc != 0) {
        LOG_FAILED("CTerminateTlv::CTerminateTlv", rc);
        text = "Exiting. Messaging problems during VPN service shutdown.";
        action = EXIT_NOW;
    } else {
        CTerminateTlv::REASON_CODE code = CTerminateTlv::UNKNOWN;
        // An unreadable reason code is treated as unknown, which falls to the default text and a
        // re-attach.
        if ((rc = tlv.GetReasonCode(code)) != 0) {
            LOG_WARNING("CTerminateTlv::GetReasonCode", rc);
            code = CTerminateTlv::UNKNOWN;
        }
        // The delay is seeded with the stored value, and m_terminationDelay changes only when the
        // TLV supplies one, so a missing limit keeps the previous delay.
        unsigned long delay = static_cast<unsigned long>(m_terminationDelay);
        if ((rc = tlv.GetDelayLimit(delay)) != 0)
            LOG_WARNING("CTerminateTlv::GetDelayLimit", rc);
        else
            m_terminationDelay = delay;
        reason = static_cast<uint32_t>(code);
        switch (reason) {
        case 1:
            text = "Exiting.  System shutting down.";
            action = DELAYED_EXIT;
            break;
        case 2:
            text = "The VPN service has failed. Contact your help desk.";
            break;
        case 3:
            text = "The VPN service was stopped";
            // The service stop is recorded in m_serviceStopped, and it still goes through the
            // failure notice and re-attach below.
            m_serviceStopped = true;
            break;
        case 4:
            text = "Exiting.  User logging off.";
            action = DELAYED_EXIT;
            break;
        case 5:
            text = "Exiting.  Upgrade in progress.";
            action = DELAYED_EXIT;
            break;
        case 6:
            text = "Exiting.  Uninstall in progress.";
            action = DELAYED_EXIT;
            break;
        case 7:
            text = "Exiting. Bypassing start before logon.";
            action = DELAYED_EXIT;
            exitCode = EXIT_CODE_BYPASS_SBL;
            break;
        case 8:
            text = "Exiting. User tunnel started.";
            action = EXIT_NOW;
            break;
        default:
            text = "The VPN service shutdown for unspecified reason.";
            break;
        }
    }
    LOG_INFO_TEXT("Processing Agent terminate reason '%d' as '%s'", static_cast<int>(reason), text.c_str());
    switch (action) {
    // The delayed exit is only recorded: the text, type 3 and exit code are stored and both
    // pending flags are set. The notice itself is sent later.
    case DELAYED_EXIT:
        m_terminationMessage = text;
        m_terminationMessageType = static_cast<MessageType>(3);
        m_terminationExitCode = exitCode;
        m_agentIfc->setTerminateRequestPending(true);
        m_terminationNoticePending = true;
        break;
    case EXIT_NOW:
        m_agentIfc->exitNotice(text, 0);
        break;
    case FAILURE_REATTACH:
        m_agentIfc->sendFailureNotice(text, WMHintReason_ServiceUnavailable);
        setDeferredIpcCallbackAction(DEFERRED_REATTACH);
        break;
    }
}

bool ApiIpc::isValidStateTransition(STATE oldState, STATE newState, VPNCON_SUBSTATE oldSubState,
                                    VPNCON_SUBSTATE newSubState, NETENV_STATE netEnv)
{
    // For the same state, a repeat with the same substate is rejected as a duplicate. A substate
    // change is accepted only for connected or reconnecting, so connecting/normal to connecting
    // with another substate returns false.
    if (oldState == newState) {
        if (oldSubState == newSubState)
            return false;
        return newState == STATE_CONNECTED || newState == STATE_RECONNECTING;
    }
    // Only these jumps between different states are rejected: connected back to connecting or
    // authenticating, and disconnected to disconnecting. Every other change passes.
    if ((oldState == STATE_CONNECTED && (newState == STATE_CONNECTING || newState == STATE_AUTHENTICATING)) ||
        (oldState == STATE_DISCONNECTED && newState == STATE_DISCONNECTING)) {
        LOG_WARNING_TEXT("Bad state transition detected. Current state: '%s', New state: '%s'",
                         m_agentIfc->getStateText().c_str(),
                         m_agentIfc->getStateText(newState, newSubState, netEnv).c_str());
        return false;
    }
    return true;
}

void ApiIpc::processStateTlv(CStateTlv& state)
{
    STATE newState = STATE_UNDEFINED;
    VPNCON_SUBSTATE newSubState = VPNCON_SUBSTATE_NORMAL;
    STATE newMgmtState = STATE_UNDEFINED;
    VPNCON_SUBSTATE newMgmtSubState = VPNCON_SUBSTATE_NORMAL;
    NETENV_STATE netEnv = static_cast<NETENV_STATE>(0);
    NETCTRL_STATE netCtrl = static_cast<NETCTRL_STATE>(0);
    NETWORK_TYPE netType = static_cast<NETWORK_TYPE>(0);
    // setStateInfo stores the TLV in m_stats and fills the new tunnel, management-tunnel and
    // network values. On failure nothing else changes, and m_initialStateReceived stays unset.
    if (!m_stats.setStateInfo(&state, newState, newSubState, newMgmtState, newMgmtSubState, netEnv, netCtrl,
                              netType)) {
        LOG_FAILED("VPNStats::setStateInfo", APIIPC_ERROR_UNEXPECTED);
        return;
    }
    bool captivePortalBrowser = false;
    long rc = state.getTQBrowserForCPRemediation(captivePortalBrowser);
    if (rc != 0) {
        LOG_FAILED("CStateTlv::getTQBrowserForCPRemediation", rc);
        return;
    }

    // The first state after attaching skips the transition check and counts as a network change,
    // so AgentIfc gets the network values even when they equal what it already holds.
    const bool first = !m_initialStateReceived;
    m_initialStateReceived = true;
    const STATE oldState = m_agentIfc->getCurrentState();
    const VPNCON_SUBSTATE oldSubState = m_agentIfc->getCurrentSubState();
    const bool mgmtChanged = newMgmtState != m_agentIfc->getCurrentMgmtTunState() ||
                             newMgmtSubState != m_agentIfc->getCurrentMgmtTunSubState();
    const NETENV_STATE oldEnv = m_agentIfc->getCurrentNetEnvState();
    const NETCTRL_STATE oldCtrl = m_agentIfc->getCurrentNetCtrlState();
    const NETWORK_TYPE oldType = m_agentIfc->getCurrentNetType();
    bool networkChanged = netEnv != oldEnv || netCtrl != oldCtrl || netType != oldType ||
                          captivePortalBrowser != m_agentIfc->isTQBrowserForCPRemediation();

    bool valid = true;
    bool refresh = false;
    if (first) {
        networkChanged = true;
    } else {
        valid = isValidStateTransition(oldState, newState, oldSubState, newSubState, netEnv);
        refresh = true;
        // Refresh is turned off in one case: on a non-management connection, network control goes
        // from available to restricted with environment and type unchanged, while the management
        // tunnel has just become connected.
        if (!m_agentIfc->isMgmtAgentConnection() && networkChanged && netEnv == oldEnv && netType == oldType &&
            static_cast<uint32_t>(oldCtrl) == NETCTRL_AVAILABLE &&
            static_cast<uint32_t>(netCtrl) == NETCTRL_RESTRICTED && mgmtChanged && newMgmtState == STATE_CONNECTED)
            refresh = false;
        // An invalid transition with no management or network change is dropped entirely. With
        // such a change, those parts are still applied, though the tunnel state is not.
        if (!valid && !mgmtChanged && !networkChanged)
            return;
    }

    if (networkChanged) {
        const bool couldRemediate = m_agentIfc->CanRemediateCaptivePortal();
        // The last argument is true only for a later state that failed the transition check and
        // kept refresh on.
        m_agentIfc->setNetworkStates(netEnv, netCtrl, netType, captivePortalBrowser, refresh && !valid);
        const bool canRemediate = m_agentIfc->CanRemediateCaptivePortal();
        // Scripting hears of the network only when the environment changes or captive-portal
        // remediation becomes possible or impossible, not for a change of control or type alone.
        if (netEnv != oldEnv || canRemediate != couldRemediate) {
            CInstanceSmartPtr<CScriptingMgr> scripting(CScriptingMgr::acquireInstance());
            if (scripting.get() == nullptr)
                LOG_FAILED("CScriptingMgr::acquireInstance", SCRIPTINGMGR_ERROR_NO_INSTANCE);
            else
                scripting->NetworkStateChange(netEnv, canRemediate);
        }
    }

    // A valid state is applied unless it repeats MTU adjustment pending. The per-state work below
    // runs only when the main state itself changed.
    if (valid && !(oldSubState == VPNCON_SUBSTATE_MTU_ADJUSTMENT_PENDING &&
                   newSubState == VPNCON_SUBSTATE_MTU_ADJUSTMENT_PENDING)) {
        LOG_VERBOSE(1, "Setting state '%s' from agent", m_agentIfc->getStateText(newState, newSubState, netEnv).c_str());
        m_agentIfc->setState(newState, newSubState, first);
        if (newState != oldState) {
            {
                CInstanceSmartPtr<CScriptingMgr> scripting(CScriptingMgr::acquireInstance());
                if (scripting.get() == nullptr)
                    LOG_FAILED("CScriptingMgr::acquireInstance", SCRIPTINGMGR_ERROR_NO_INSTANCE);
                else
                    scripting->TunnelStateChange(oldState, newState);
            }
            switch (newState) {
            case STATE_CONNECTED:
            case STATE_RECONNECTING:
            case STATE_PAUSING:
            case STATE_PAUSED:
                // In a connected-like state without session info, session info is requested
                // instead of delivering statistics.
                if (!m_stats.hasSessionInfo()) {
                    if (!requestSessionInfo())
                        LOG_FAILED_MSG("ApiIpc::requestSessionInfo", APIIPC_ERROR_UNEXPECTED,
                                       "ApiIpc::requestSessionInfo failed");
                } else if (newState == STATE_CONNECTED) {
                    // Connected during SBL with session info and without quarantine ends the
                    // process with the SBL-connected exit code.
                    if (m_agentIfc->isOperatingMode(om(OMB_SBL)) && !m_agentIfc->isOperatingMode(om(OMB_QUARANTINED))) {
                        LOG_INFO_TEXT("Connected during SBL and session info doesn't have quarantine, exiting.");
                        m_agentIfc->exitNotice("VPN established.  Continuing with login.", EXIT_CODE_SBL_CONNECTED);
                    }
                } else {
                    m_agentIfc->deliverStats(m_stats);
                }
                break;
            case STATE_CONNECTING:
            case STATE_DISCONNECTING:
            case STATE_AUTHENTICATING:
                m_agentIfc->deliverStats(m_stats);
                break;
            case STATE_DISCONNECTED:
                // During SBL, only a disconnect that follows disconnecting exits. Any other
                // disconnect resets the session: the host name, statistics and quarantine mode are
                // cleared.
                if (m_agentIfc->isOperatingMode(om(OMB_SBL)) && oldState == STATE_DISCONNECTING) {
                    LOG_INFO_TEXT("User disconnected during SBL, exiting.");
                    m_agentIfc->exitNotice("VPN disconnected.  Continuing with login.", EXIT_CODE_SBL_DISCONNECTED);
                } else {
                    m_sessionHostName.clear();
                    m_stats.setDisconnected();
                    m_agentIfc->unsetOperatingMode(om(OMB_QUARANTINED));
                    // Statistics are delivered once before export and clearing, so clients see the
                    // final session values, and once again after, so they see the cleared ones.
                    m_agentIfc->deliverStats(m_stats);
                    if (!exportStats(""))
                        LOG_FAILED_MSG("ApiIpc::exportStats", APIIPC_ERROR_UNEXPECTED, "ApiIpc::ExportStats Failed");
                    if (!m_stats.ClearVPNSessionStats())
                        LOG_FAILED_MSG("VPNStats::ClearVPNSessionStats", APIIPC_ERROR_UNEXPECTED,
                                       "Failed to clear VPN session statistics");
                    m_agentIfc->deliverStats(m_stats);
                    m_agentIfc->signalDisconnectedToEventNtfctnThread();
                }
                break;
            case STATE_SSOPOLLING:
                break;
            default:
                LOG_WARNING_TEXT("Unknown VPN connection state.");
                break;
            }
        }
    }

    // The management tunnel state is taken from here only when this connection is not the
    // management agent connection.
    if (mgmtChanged && !m_agentIfc->isMgmtAgentConnection()) {
        m_agentIfc->setMgmtTunState(newMgmtState, newMgmtSubState);
        m_agentIfc->deliverStats(m_stats);
    }

    const uint32_t env = static_cast<uint32_t>(netEnv);
    // After a disconnect in one of these three environments, AHS is started with 5.
    if (newState == STATE_DISCONNECTED &&
        (env == NETENV_AUTHENTICATING_PROXY || env == NETENV_NETWORK_ACCESSIBLE || env == NETENV_NETWORK_ACCESSIBLE_2))
        m_agentIfc->startAHS(5);
}

void ApiIpc::processSessionInfo(CIpcMessage* message)
{
    long rc = 0;
    CSessionInfoTlv info(rc, *message);
    if (rc != 0) {
        LOG_FAILED("CSessionInfoTlv::CSessionInfoTlv", rc);
        return;
    }
    unsigned int clientMode = 0;
    // The FIPS and TND bits are only ever set here, never cleared. Always-on and quarantine below
    // are set or cleared on each message that reaches them.
    if (info.GetClientOperatingMode(clientMode) == 0) {
        if (clientMode & OMB_FIPS)
            m_agentIfc->setOperatingMode(om(OMB_FIPS));
        if (clientMode & OMB_TND)
            m_agentIfc->setOperatingMode(om(OMB_TND));
    }
    ALWAYS_ON_VPN alwaysOn = static_cast<ALWAYS_ON_VPN>(0);
    if (info.GetAlwaysOnVPN(alwaysOn) == 0 && static_cast<uint32_t>(alwaysOn) == 1)
        m_agentIfc->setOperatingMode(om(OMB_ALWAYS_ON));
    else
        m_agentIfc->unsetOperatingMode(om(OMB_ALWAYS_ON));

    std::string logoutUrl;
    rc = info.GetExternalSSOLogoutUrl(logoutUrl);
    if (rc == 0) {
        LOG_VERBOSE(1, "GetExternalSSOLogoutUrl url=%s isFullAgent=%i", logoutUrl.c_str(),
                    static_cast<int>(m_agentIfc->isFullAgentConnection()));
        // The logout URL is stored only for a GUI on a full agent connection. A missing URL is
        // normal and is noted only at verbose level.
        if (m_agentIfc->isOperatingMode(om(OMB_GUI)) && m_agentIfc->isFullAgentConnection())
            m_agentIfc->setExternalSSOLogoutUrl(logoutUrl);
    } else if (rc == static_cast<long>(TLV_ERROR_NO_ATTRIBUTE)) {
        LOG_VERBOSE(1, "no external sso logout url received from sessionInfo");
    } else {
        LOG_WARNING("CSessionInfoTlv::GetExternalSSOLogoutUrl", rc);
    }

    CSessionInfoTlv::SESSION_INFO_SCOPE scope = static_cast<CSessionInfoTlv::SESSION_INFO_SCOPE>(0);
    // Scope 1 carries TND information only: it is stored and delivered, then the function returns
    // before quarantine, scripting, host and request handling, so m_sessionInfoRequested stays
    // set.
    if (info.GetSessionInfoScope(scope) == 0 && static_cast<uint32_t>(scope) == 1) {
        m_stats.setTNDInfo(info);
        m_agentIfc->deliverStats(m_stats);
        return;
    }
    m_stats.setSessionInfo(&info);
    QUARANTINE_STATE quarantine = static_cast<QUARANTINE_STATE>(0);
    if (info.GetQuarantineState(quarantine) == 0 && static_cast<uint32_t>(quarantine) == 1)
        m_agentIfc->setOperatingMode(om(OMB_QUARANTINED));
    else
        m_agentIfc->unsetOperatingMode(om(OMB_QUARANTINED));

    // invokedBy starts as "xx", so it cannot match "vg" by default. When the read fails,
    // SetInvokedBySBL is not called at all.
    std::string invokedBy = "xx";
    const long invokedRc = info.GetInvokedByCode(invokedBy);
    if (invokedRc != 0)
        LOG_WARNING("CSessionInfoTlv::GetInvokedByCode", invokedRc);
    {
        CInstanceSmartPtr<CScriptingMgr> scripting(CScriptingMgr::acquireInstance());
        if (scripting.get() == nullptr) {
            LOG_FAILED("CScriptingMgr::acquireInstance", SCRIPTINGMGR_ERROR_NO_INSTANCE);
        } else {
            if (invokedRc == 0)
                scripting->SetInvokedBySBL(invokedBy == "vg");
            // name is reused for both script names; each setter runs only when its own read
            // succeeds.
            std::string name;
            if (info.GetOnConnectScriptName(name) == 0)
                scripting->SetOnConnectScriptName(name);
            if (info.GetOnDisconnectScriptName(name) == 0)
                scripting->SetOnDisconnectScriptName(name);
        }
    }

    bool hostChanged = false;
    const std::string serverHost = m_stats.getStatValue(VPNStats::ServerHostName);
    // The active host changes when none is stored yet or the server host differs, but never for a
    // standalone connection.
    if (m_sessionHostName.empty() || m_sessionHostName != serverHost) {
        if (!m_agentIfc->isStandaloneConnection()) {
            m_sessionHostName = serverHost;
            ConnectProtocolType protocol = PROTOCOL_TYPE_UNKNOWN;
            if ((rc = info.GetVpnProtocol(protocol)) != 0) {
                LOG_WARNING("CSessionInfoTlv::GetVpnProtocol", rc);
                protocol = PROTOCOL_TYPE_UNKNOWN;
            }
            std::string friendly;
            const bool friendlyRead = (rc = info.GetSGFriendlyHostName(friendly)) == 0;
            // Without a friendly name, the server host is shown, and the third argument tells
            // AgentIfc the name was not read from the agent.
            if (!friendlyRead) {
                LOG_WARNING("CSessionInfoTlv::GetSGFriendlyHostName", rc);
                friendly = m_sessionHostName;
            }
            m_agentIfc->setActiveHost(friendly, protocol, friendlyRead);
            hostChanged = true;
        }
    }

    // When session info was requested, the statistics are delivered and the flag is cleared. If
    // the host did not change, the current state and substate are applied again through setState.
    if (m_sessionInfoRequested) {
        m_sessionInfoRequested = false;
        m_agentIfc->deliverStats(m_stats);
        if (!hostChanged) {
            LOG_VERBOSE(1, "Setting state '%s' from requested session info", m_agentIfc->getStateText().c_str());
            m_agentIfc->setState(m_agentIfc->getCurrentState(), m_agentIfc->getCurrentSubState(), false);
        }
    }
}

void ApiIpc::checkSBLAfterSessionInfo()
{
    // Exits only when all three hold: SBL mode, connected, and not quarantined.
    if (m_agentIfc->isOperatingMode(om(OMB_SBL)) && m_agentIfc->getCurrentState() == STATE_CONNECTED &&
        !m_agentIfc->isOperatingMode(om(OMB_QUARANTINED))) {
        LOG_INFO_TEXT("Connected during SBL and session info received without quarantine, exiting.");
        m_agentIfc->exitNotice("VPN established.  Continuing with login.", EXIT_CODE_SBL_CONNECTED);
    }
}

void ApiIpc::processAgentConnectIfcResponse(CIpcMessage* message)
{
    long rc = 0;
    CConnectIfcDataTLV tlv(rc, *message, &CDataCrypt::CreateDataCrypt);
    if (rc != 0) {
        LOG_FAILED("CConnectIfcDataTLV::CConnectIfcDataTLV", rc);
        return;
    }
    ConnectIfcData* data = m_agentIfc->getConnectIfcData();
    if (data == nullptr) {
        LOG_FAILED("AgentIfc::getConnectIfcData", APIIPC_ERROR_NULL_POINTER);
        return;
    }
    // The response flag and event are set even when populating fails, so whoever waits on the
    // event is woken either way.
    if ((rc = data->populateDataFromTlv(tlv)) != 0)
        LOG_FAILED("ConnectIfcData::populateDataFromTlv", rc);
    data->setAgentResponseReceived(true);
    m_agentIfc->activateAgentConnectResponseEvent();
}

void ApiIpc::processInitiateVpn(CIpcMessage* message)
{
    long rc = 0;
    CApiCommandTlv command(rc, *message, IPC_MESSAGE_ID_API_CMD_INITIATE_CONNECT);
    if (rc != 0) {
        LOG_FAILED("CApiCommandTlv::CApiCommandTlv", rc);
        return;
    }
    // The command's content is not read; a command that parses is enough to request a connect.
    m_agentIfc->requestConnect();
}

void ApiIpc::processHostSelection(CIpcMessage* message)
{
    long rc = 0;
    CApiCommandTlv* command = new CApiCommandTlv(rc, *message, IPC_MESSAGE_ID_API_CMD_HOST_SELECTION);
    if (rc != 0) {
        LOG_FAILED("CApiCommandTlv::CApiCommandTlv", rc);
        delete command;
        return;
    }
    {
        // The parsed command replaces any pending one under the lock and is owned by ApiIpc from
        // here, so the destructor deletes whatever is left.
        CManualLockGuard guard(m_lock);
        delete m_pendingHostSelection;
        m_pendingHostSelection = command;
    }
    m_agentIfc->startAHS(1);
}

void ApiIpc::processNotifyConnectHost(CIpcMessage* message)
{
    long rc = 0;
    CNotifyAgentPreTunnelTlv tlv(rc, *message, IPC_MESSAGE_ID_NAPT_CONNECT_HOST);
    if (rc != 0) {
        LOG_FAILED("CNotifyAgentPreTunnelTlv::CNotifyAgentPreTunnelTlv", rc);
        return;
    }
    m_agentIfc->activateAgentConnectNotifyResponseEvent(tlv);
}

void ApiIpc::processDecodeSSOTokenResponse(CIpcMessage* message)
{
    long rc = 0;
    CNotifyAgentPreTunnelTlv tlv(rc, *message, IPC_MESSAGE_ID_NAPT_EXTERNAL_SSO_TOKEN);
    if (rc != 0) {
        LOG_FAILED("CNotifyAgentPreTunnelTlv::CNotifyAgentPreTunnelTlv", rc);
        return;
    }
    std::string token;
    if ((rc = tlv.GetDecodedSSOToken(token)) != 0) {
        LOG_FAILED("CNotifyAgentPreTunnelTlv::GetDecodedSSOToken", rc);
        return;
    }
    // The token goes to AgentIfc with the message's request id, and the local copy is wiped with
    // SecureString::Reset afterwards.
    m_agentIfc->onSSOTokenDecoded(token, message->getRequestId());
    SecureString<std::string>::Reset(token);
}

void ApiIpc::processConnectFailure(CIpcMessage* message)
{
    if (message == nullptr) {
        LOG_FAILED_MSG("ApiIpc::processConnectFailure", APIIPC_ERROR_BAD_PARAMETER, "Bad Parameter");
        return;
    }
    long rc = 0;
    CConnectFailureTlv tlv(rc, *message);
    if (rc != 0) {
        LOG_FAILED("CConnectFailureTlv::CConnectFailureTlv", rc);
        return;
    }
    CONNECT_FAILURE_REASON reason = static_cast<CONNECT_FAILURE_REASON>(0);
    // Without a readable reason, the failure is only logged and AgentIfc is not told.
    if ((rc = tlv.GetFailureReason(reason)) != 0) {
        LOG_FAILED("CConnectFailureTlv::GetFailureReason", rc);
        return;
    }
    m_agentIfc->SetConnectionFailure(reason);
}
