// The API core's tunnel state pipeline: the agent's states to the
// application's, with their prompts and error notices, and the state queries.
#include "ClientIfcInternal.h"

#include <map>

#include "AgentIfc.h"
#include "CAppLog.h"
#include "CLoggingMessages.h"
#include "CUserNoticeData.h"
#include "ClientIfcInternalPrivate.h"
#include "ConnectMgr.h"
#include "ConnectPromptInfo.h"
#include "EventMgr.h"
#include "MsgCatalog.h"
#include "MsgWithArg.h"
#include "PreferenceBase.h"
#include "ProfileMgr.h"
#include "PromptEntry.h"
#include "ProxyIfc.h"
#include "ReturnCodes.h"
#include "UITranslator.h"
#include "VPNStats.h"

using namespace ClientIfcInternalPrivate;

namespace {

// "Unable to proceed.\nCannot contact the VPN service." is posted once per process.
std::atomic<bool> g_agentAttachMessageShown{false};

}  // namespace

// ===========================================================================
// Tunnel state pipeline
// ===========================================================================

void ClientIfcInternal::setState(VPNState state, VPNState previousState, VPNSubState subState, bool bUpdateStateMsg,
                                 bool bOnlyUpdateUI, bool bProcessingInitialState)
{
    // Read once so that the log line and the Disconnected checks below see the same value; step 8
    // calls isConnectRequestActive() again instead of using this copy, after step 7 may have
    // completed the request.
    const bool connectRequestActive = isConnectRequestActive();
    VLM_LOG_VERBOSE(kVpnStateComponent, 1,
                    "setState state=%i previousState=%i subState=%i bUpdateStateMsg=%i bOnlyUpdateUI=%i "
                    "bProcessingInitialState=%i quarantineMode=%i connectRequestActive=%i currentNES=%i "
                    "usingEventModel=%i",
                    static_cast<int>(state), static_cast<int>(previousState), static_cast<int>(subState),
                    bUpdateStateMsg, bOnlyUpdateUI, bProcessingInitialState, isOperatingMode(OM_QUARANTINED),
                    connectRequestActive, static_cast<int>(getCurrentNetEnvState()), isUsingEventModel() ? 1 : 0);

    // A Connected state under quarantine uses the quarantine status text instead of the normal
    // state text. This same string is logged and then passed to the event manager if the state is
    // queued.
    const std::string stateText = (state == CONNECTED && isOperatingMode(OM_QUARANTINED))
                                      ? getQuarantinedStatusText()
                                      : getStateText(state, subState, getCurrentNetEnvState(), std::string());
    CAppLog::LogMessage(MID_QVNAPI_I_STATE, stateText.c_str(), getNetEnvText(getCurrentNetEnvState(), false).c_str(),
                        getNetCtrlText(getCurrentNetCtrlState()).c_str(),
                        getNetTypeText(getCurrentNetType()).c_str());

    // The state is logged even when the service is not ready. Everything after this needs the
    // event manager, agent interface and connect manager, so a missing one, or a shut-down event
    // manager, drops the update.
    if (m_eventMgr == nullptr || m_eventMgr->isShutdown() || m_agentIfc == nullptr || m_connectMgr == nullptr) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "Received when API service not ready.");
        return;
    }

    // Only a Disconnected update that is not UI-only reads the agent's failure reason. Every other
    // path leaves it at 0, which setCurrentStateErrorMessage compares against 1.
    CONNECT_FAILURE_REASON failureReason = static_cast<CONNECT_FAILURE_REASON>(0);
    // Set in step 7 or by a failed queue. When true, it blocks queueing in step 8 and skips the
    // prompts and error message further down.
    bool suppressPrompts = false;
    // The steps: 6 decides for the user-interface-only refresh, 7 keeps the
    // Disconnected bookkeeping, 8 decides whether to queue, 9 queues.
    enum Step { Step6, Step7, Step8, Step9 } next;

    // Each case either picks the next step or returns. Returning here means nothing is queued,
    // prompted or hinted.
    switch (static_cast<uint32_t>(state)) {
    case DISCONNECTED:
        // While a manual PKCS12 import request is active, a Disconnected report is dropped
        // entirely.
        if (connectRequestActive && m_connectMgr->m_pLocalRequest != nullptr &&
            m_connectMgr->m_pLocalRequest->m_requestType == LocalRequest::MANUAL_PKCS12_IMPORT) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING,
                          "Supressing disconnected state since we have a connect request active!");
            return;
        }
        if (bOnlyUpdateUI) {
            next = Step6;
            break;
        }
        failureReason = m_agentIfc->GetConnectionFailure(true);
        VLM_LOG_VERBOSE(kVpnApiComponent, 2, "cfr=%i", static_cast<int>(failureReason));
        // Backup servers are tried only when some exist, the reason code is 1, and the network is
        // not impaired or the environment is a DNS failure. In that case the Disconnected state is
        // never queued, so the UI keeps its current state while the backup attempt runs.
        if ((!isOperatingMode(OM_NETWORK_IMPAIRED) || getCurrentNetEnvState() == NETENV_DNS_FAILURE) &&
            m_connectMgr->hasBackupServers() && failureReason == 1) {
            const long rc = m_connectMgr->AttemptBackupServers(isUsingEventModel());
            if (rc != 0)
                VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "ConnectMgr::AttemptBackupServers", rc);
            return;
        }
        next = Step7;
        break;
    case DISCONNECTING:
        // A Disconnecting report that arrives after the event manager already holds Disconnected
        // is dropped, so the published state does not step backwards.
        if (m_eventMgr->getState() == DISCONNECTED)
            return;
        next = bOnlyUpdateUI ? Step6 : Step9;
        break;
    default:
        next = bOnlyUpdateUI ? Step6 : Step9;
        break;
    }

    // Step 6 examples: a UI-only Disconnected while network-impaired still runs step 7, with
    // failureReason left at 0. A UI-only Disconnected otherwise goes to step 8. Any other UI-only
    // state goes to step 9 and is always queued.
    if (next == Step6) {
        if (state == DISCONNECTED && isOperatingMode(OM_NETWORK_IMPAIRED)) {
            next = Step7;
        } else {
            suppressPrompts = false;
            next = state == DISCONNECTED ? Step8 : Step9;
        }
    }
    if (next == Step7) {
        // A Disconnected following Disconnected with no active request counts as a repeat and
        // skips the failure-reason and request-completion bookkeeping.
        if (previousState == DISCONNECTED && !connectRequestActive) {
            suppressPrompts = false;
        } else {
            // The disconnect time only moves while it is nonzero. Connecting sets it to 1, so a
            // later disconnect stamps the current time. A zero written through
            // resetLastDisconnectTime stays zero.
            if (m_lastDisconnectTime != 0)
                m_lastDisconnectTime = static_cast<long>(time(nullptr));
            m_connectMgr->SetConnectFailureReasonFromAgent(failureReason);
            m_connectMgr->setConnectRequestComplete(isUsingEventModel());
            // Prompts are suppressed after an SSO connect attempt that was not cancelled, unless
            // there was no prior state.
            suppressPrompts = previousState != kCoreNoState && m_connectMgr->isLastConnectType(ConnectPrompt_SSO) &&
                              !m_connectMgr->isAuthCancelled();
            unsetOperatingMode(OM_SCEP_ENROLLMENT);
        }
        next = Step8;
    }
    bool queue = true;
    if (next == Step8) {
        // Example: if the event manager already shows Disconnected and a connect request is
        // active, the state is not re-queued. If it shows another state, only suppressPrompts
        // decides.
        if (m_eventMgr->getState() == DISCONNECTED)
            queue = !(isConnectRequestActive() || suppressPrompts);
        else
            queue = !suppressPrompts;
    }
    if (queue) {
        // kCoreNoState is published to listeners as Disconnected.
        const VPNState queued = state == kCoreNoState ? DISCONNECTED : state;
        const unsigned long rc = m_eventMgr->setState(queued, subState, stateText, true);
        if (rc != 0)
            VLM_LOG_RC(rc == EVENTMGR_ERROR_SSO_LOGOUT_PENDING ? Logging::IMPORTANCE_INFO : Logging::IMPORTANCE_ERROR,
                       "EventMgr::setState", rc);
        // Any failed queue also suppresses the prompts and error message below. This includes a
        // pending SSO logout, which is logged only at info level.
        suppressPrompts = rc != 0;
    }

    // The Disconnected window hint is sent only when coming from Disconnecting or from no state.
    // The legacy-enrollment flag is cleared under the enrollment lock.
    if (state == DISCONNECTED) {
        if (previousState == DISCONNECTING || previousState == kCoreNoState)
            setWMHint(WMHint_Disconnected, WMHintReason_Disconnect);
        CManualLockGuard guard(m_enrollmentLock);
        m_legacyEnrollmentAnnounced = false;
    } else if (state == CONNECTED && previousState != CONNECTED) {
        m_lastDisconnectTime = 1;
        RefreshPreferences();
        processMinimize();
        setLastVpnError(VPNErrorNone);
        // A nonzero enrollment result ends the update before the prompts, the management-tunnel
        // exit and the idle-timer cancel.
        if (!bOnlyUpdateUI && informAgentLegacyEnrollment() != 0)
            return;
    }

    if (!suppressPrompts) {
        setCurrentStatePrompts(state, previousState, subState, bUpdateStateMsg, bProcessingInitialState);
        setCurrentStateErrorMessage(state, failureReason);
    }

    // A management-tunnel client posts an exit notice and stops here once the tunnel is
    // established, or once it drops after an earlier state.
    if (isOperatingMode(OM_MGMT_TUNNEL_CLIENT) && !bOnlyUpdateUI) {
        if (state == DISCONNECTED && previousState != kCoreNoState) {
            ExitNotice("The management tunnel has been terminated, exiting.", 100007);
            return;
        }
        if (state == CONNECTED) {
            ExitNotice("The management tunnel has been established, exiting.", 100006);
            return;
        }
    }

    // The auth idle timer is cancelled on both end states, Disconnected and Connected.
    if (state == DISCONNECTED || state == CONNECTED) {
        const long rc = m_connectMgr->cancelAuthIdleTimer();
        if (rc != 0)
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "ConnectMgr::cancelAuthIdleTimer", rc);
    }

    // Automatic server selection is restarted only after a Disconnected update that is not
    // UI-only.
    if (!bOnlyUpdateUI && state == DISCONNECTED && isOperatingMode(OM_AUTOMATIC_SERVER_SELECTION))
        startAHS(5, ProxyIfc(PROXY_TYPE_BASIC, false));
}

void ClientIfcInternal::setCurrentStatePrompts(VPNState state, VPNState previousState, VPNSubState subState,
                                               bool bUpdateStateMsg, bool bProcessingInitialState)
{
    const NETENV_STATE environment = getCurrentNetEnvState();
    const bool authCancelled = m_connectMgr != nullptr && m_connectMgr->isAuthCancelled();
    bool noticeWorthy;
    // Example: Reconnecting to Reconnecting in the same network environment, not initial and not
    // cancelled, is notice-worthy only if the sub-state changed.
    if (bProcessingInitialState || state != previousState || authCancelled)
        noticeWorthy = true;
    else if (environment != getPreviousNetEnvState())
        noticeWorthy = true;
    else if (previousState == RECONNECTING)
        noticeWorthy = getPreviousVPNSubState() != subState;
    else
        noticeWorthy = false;
    VLM_LOG_VERBOSE(kVpnStateComponent, 3,
                    "VPNstate new[%d] previous[%d] netEnvState new[%d] previous[%d] notice worthy '%s'",
                    static_cast<int>(state), static_cast<int>(previousState), static_cast<int>(environment),
                    static_cast<int>(getPreviousNetEnvState()), noticeWorthy ? "YES" : "NO");

    MsgWithArg stateMessage;
    std::string submitText = localized("Connect");
    ConnectPromptInfo prompt(submitText);
    const std::string notAvailable = UITranslator::Translate(UITranslator::NotAvailable);
    bool showStatusPrompt = false;
    bool sendPolicyNotice = false;
    std::string policyNotice;

    if (state == DISCONNECTED) {
        showStatusPrompt = isOperatingMode(OM_NETWORK_IMPAIRED) ||
                           (isOperatingMode(OM_ALWAYS_ON) && !isConnectRequestActive());
        if (isOperatingMode(OM_ALWAYS_ON) && isOperatingMode(OM_AUTOMATIC_SERVER_SELECTION))
            deliverActiveHost("Automatic Selection", PROTOCOL_TYPE_UNKNOWN, false);
    } else if (state == CONNECTED) {
        // If the agent is not connected, the attach-failure message is posted, at most once per
        // process.
        if (!isAgentConnected())
            displayAgentAttachMessage();
        VPNStats stats;
        if (m_agentIfc != nullptr)
            stats = m_agentIfc->getStats();
        // For Connected, the decision above is replaced by whether the agent's stats carry session
        // information.
        noticeWorthy = stats.hasSessionInfo();
        const std::string policyMessage = stats.getStatValue(VPNStats::DAPMessage);
        // A policy message counts as present only when its text differs from the translated
        // not-available string.
        const bool hasPolicyMessage = policyMessage != notAvailable;
        m_quarantineMsgPending = false;
        showStatusPrompt = isOperatingMode(OM_QUARANTINED);
        if (showStatusPrompt) {
            // The pending flag is cleared on every Connected and set again only for a Connecting
            // to Connected change that has a policy message. processMinimize reads it.
            m_quarantineMsgPending = previousState == CONNECTING && hasPolicyMessage;
            if (hasPolicyMessage)
                prompt.addPromptEntry(new PromptEntry(PromptEntry::Banner,
                                                      localized("Quarantine Remediation Messages"), Prompt_Banner,
                                                      policyMessage, std::map<std::string, std::string>()));
            // Under always-on, the submit button becomes Reconnect and the connect manager is told
            // about the quarantined reconnect. Otherwise the button offers Disconnect.
            if (isOperatingMode(OM_ALWAYS_ON)) {
                submitText = localized("Reconnect");
                stateMessage.setMessage("To attempt a normal connection, select Reconnect.");
                if (m_connectMgr != nullptr)
                    m_connectMgr->SetQuarantinedReconnect(true);
            } else {
                submitText = localized("Disconnect");
                stateMessage.setMessage("To attempt a normal connection please reconnect.");
            }
            prompt.setSubmitButtonName(submitText);
        } else {
            policyNotice = localized("Security policies were applied to your session, access to some resources may "
                                     "be blocked. Your system administrator provided the following information to "
                                     "help you understand and remedy the security conditions:") +
                           "\n\n" + policyMessage;
            sendPolicyNotice = previousState == CONNECTING && hasPolicyMessage;
        }
        // A Connected state clears any stored connect prompt, under the prompt lock.
        CManualLockGuard guard(m_promptLock);
        if (m_connectPromptInfo != nullptr)
            m_connectPromptInfo->reset();
    }

    // A state message is generated only when nothing set one above, the caller asked for a message
    // update, and the change is notice-worthy. The quarantine paths pre-set the message, so it is
    // never generated there.
    const bool generated = stateMessage.isMessageEmpty() && bUpdateStateMsg && noticeWorthy;
    MessageType type = MsgType_Info;
    if (generated)
        type = getStateMessage(state, previousState, subState, environment, stateMessage);

    // In the status-prompt path, a network-status header entry is added to the prompt and the
    // catalog text becomes its message. m_previousMsgStateMsg records whether that message was
    // generated.
    if (showStatusPrompt) {
        prompt.insertPromptEntry(new PromptEntry(PromptEntry::NetAccess,
                                                 getNetworkStatusText(state, subState, environment,
                                                                      getCurrentNetCtrlState()),
                                                 Prompt_Header, std::string(), std::map<std::string, std::string>()));
        std::string text;
        MsgCatalog::getMessage(stateMessage, text, true);
        prompt.setMessage(text);
        prompt.setConnectPromptType(ConnectPrompt_StatusMessage);
        setUserPrompt(prompt);
        if (!stateMessage.isMessageEmpty())
            m_previousMsgStateMsg = generated;
    } else if (noticeWorthy && bUpdateStateMsg && !(state == DISCONNECTED && isConnectRequestActive())) {
        CUserNoticeData data(stateMessage, type, false, false, generated, false);
        notice(data);
    }

    // OM_ERROR_SUPPRESSED is cleared around this alert so the policy notice is posted even while
    // errors are suppressed. The mode is restored afterwards only if it was set before.
    if (sendPolicyNotice) {
        const bool suppressed = isOperatingMode(OM_ERROR_SUPPRESSED);
        unsetOperatingMode(OM_ERROR_SUPPRESSED);
        CUserNoticeData data(policyNotice, MsgType_Alert, false, false, false, false);
        notice(data);
        if (suppressed)
            setOperatingMode(OM_ERROR_SUPPRESSED);
    }
}

void ClientIfcInternal::setCurrentStateErrorMessage(VPNState state, CONNECT_FAILURE_REASON reason)
{
    std::string message;
    MessageType type = MsgType_Error;
    // Example: Disconnected with reason 1 outside a captive portal posts the could-not-connect
    // error. Reconnecting outside a portal leaves the message empty, so only the shown flag
    // resets.
    if (state == RECONNECTING || (state == DISCONNECTED && reason == 1)) {
        if (state == DISCONNECTED)
            message = "Could not connect to server.  Please verify Internet connectivity and server address.";
        if (getCurrentNetEnvState() != NETENV_CAPTIVE_PORTAL) {
            m_captivePortalMsgShown = false;
            type = MsgType_Error;
        } else if (!(m_captivePortalMsgShown && !suppressConnectionErrorPopups())) {
            m_captivePortalMsgShown = true;
            setWMHint(WMHint_Open, WMHintReason_UserAttention);
            message = getCaptivePortalDetectedMsg();
            type = MsgType_Critical;
        }
    } else {
        m_captivePortalMsgShown = false;
    }

    if (message.empty())
        return;
    // Error suppression is turned on just for this notice when popups should be suppressed and it
    // was not already on. It is undone afterwards, so a mode that was already set is left as it
    // was.
    const bool setSuppressed = !isOperatingMode(OM_ERROR_SUPPRESSED) && suppressConnectionErrorPopups();
    if (setSuppressed)
        setOperatingMode(OM_ERROR_SUPPRESSED);
    CUserNoticeData data(message, type, false, false, true, false);
    notice(data);
    if (setSuppressed)
        unsetOperatingMode(OM_ERROR_SUPPRESSED);
}

void ClientIfcInternal::processMinimize()
{
    std::string value;
    // A missing preference means no minimize.
    if (!readPreference(MinimizeOnConnect, value, false))
        return;
    // The window is minimized only when the preference is enabled and no quarantine message is
    // waiting to be read.
    if (value == PreferenceBase::PreferenceEnabled && !m_quarantineMsgPending)
        setWMHint(WMHint_Minimize, WMHintReason_UserAttention);
}

void ClientIfcInternal::RefreshPreferences()
{
    if (!m_preferenceMgr)
        return;
    // The current profile is reloaded for the current tunnel scope. A failure is only logged, and
    // the previously loaded preferences stay in use.
    const unsigned long rc = m_preferenceMgr->loadPreferences(std::string(), m_preferenceMgr->getCurrentProfile(),
                                                              false, getVpnTunnelScope(),
                                                              ProfileMgr::PROFILE_MONITOR_ACTION_NONE);
    if (rc != 0)
        VLM_LOG_RC(Logging::IMPORTANCE_WARNING, "PreferenceMgr::loadPreferences", rc);
}

void ClientIfcInternal::displayAgentAttachMessage()
{
    // exchange() makes sure concurrent callers post this message at most once per process.
    if (g_agentAttachMessageShown.exchange(true))
        return;
    CUserNoticeData data("Unable to proceed.\nCannot contact the VPN service.", MsgType_Error, true, false, false,
                         false);
    notice(data);
}

AgentIfc* ClientIfcInternal::getAgentIfc(bool quiet)
{
    // The message is posted only for a non-quiet call that has an agent interface which is not
    // attached. The pointer is returned either way, and it may be null.
    if (!quiet && m_agentIfc != nullptr && !m_agentIfc->isConnectedToAgent())
        displayAgentAttachMessage();
    return m_agentIfc;
}

void ClientIfcInternal::getState()
{
    if (m_eventMgr == nullptr || !m_eventMgr->isAttached()) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "API service not ready.");
        return;
    }
    // Nothing is returned here. The event manager re-sends the current state to listeners.
    m_eventMgr->notifyState();
}

STATE ClientIfcInternal::getCurrentState()
{
    if (m_eventMgr == nullptr || m_eventMgr->isShutdown() || m_agentIfc == nullptr) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "API service not ready");
        // Returns the fixed value 9 when the service is not ready, in place of the agent's state.
        return static_cast<STATE>(9);
    }
    return m_agentIfc->getCurrentState();
}

VPNSubState ClientIfcInternal::getCurrentVPNSubState()
{
    if (m_eventMgr == nullptr || m_eventMgr->isShutdown() || m_agentIfc == nullptr) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "API service not ready");
        // Falls back to VPNSS_NORMAL when the service is not ready.
        return VPNSS_NORMAL;
    }
    return AgentIfc::convertToVPNSubState(m_agentIfc->getCurrentSubState());
}

VPNSubState ClientIfcInternal::getPreviousVPNSubState()
{
    if (m_eventMgr == nullptr || m_eventMgr->isShutdown() || m_agentIfc == nullptr) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "API service not ready");
        return VPNSS_NORMAL;
    }
    // Converts the agent's previous sub-state the same way as getCurrentVPNSubState.
    // setCurrentStatePrompts compares against this value for Reconnecting.
    return AgentIfc::convertToVPNSubState(m_agentIfc->getPreviousSubState());
}

bool ClientIfcInternal::isConnected(bool quiet)
{
    if (m_eventMgr == nullptr || !m_eventMgr->isAttached()) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "Called when API service not ready.");
        return false;
    }
    // A non-quiet call may post the attach-failure message through getAgentIfc.
    AgentIfc* agent = getAgentIfc(quiet);
    return agent != nullptr && agent->isTunnelActive();
}

std::string ClientIfcInternal::getConnectHost()
{
    // Returns an empty host when there is no connect manager.
    return m_connectMgr != nullptr ? m_connectMgr->GetConnectHostCurrent() : std::string();
}

bool ClientIfcInternal::isConnectRequestActive()
{
    // False without a connect manager. setState checks this before deciding whether to queue a
    // Disconnected state.
    return m_connectMgr != nullptr && m_connectMgr->isConnectRequestActive();
}

bool ClientIfcInternal::isConnectRequestCleanup()
{
    return m_connectMgr != nullptr && m_connectMgr->isConnectRequestCleanup();
}

void ClientIfcInternal::setLastVpnError(VPNError error)
{
    // m_dataLock guards both the last error and the popup-suppression flag.
    CManualLockGuard guard(m_dataLock);
    m_lastVpnError = error;
}

VPNError ClientIfcInternal::getLastVpnError()
{
    CManualLockGuard guard(m_dataLock);
    return m_lastVpnError;
}

void ClientIfcInternal::setLastDisconnectTime(long when)
{
    // Zero works as a latch: this setter changes nothing until resetLastDisconnectTime or a
    // Connected state writes a nonzero value.
    if (m_lastDisconnectTime != 0)
        m_lastDisconnectTime = when;
}

void ClientIfcInternal::resetLastDisconnectTime(long when)
{
    // Unlike setLastDisconnectTime, this writes unconditionally, including zero.
    m_lastDisconnectTime = when;
}

long ClientIfcInternal::getLastDisconnectTime()
{
    return m_lastDisconnectTime;
}

bool ClientIfcInternal::suppressConnectionErrorPopups()
{
    // Read under m_dataLock because the error path reads this flag twice while deciding whether to
    // toggle suppression.
    CManualLockGuard guard(m_dataLock);
    return m_suppressConnectionErrorPopups;
}
