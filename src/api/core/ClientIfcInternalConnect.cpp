// The API core's connect requests, automatic connection on start, the
// default host, the automatic server selection runs and their results, and
// the active host.
#include "ClientIfcInternal.h"

#include <map>

#include "AgentIfc.h"
#include "ApiIpc.h"
#include "ApiThread.h"
#include "CAppLog.h"
#include "CHeadendSelection.h"
#include "CLoggingMessages.h"
#include "CScriptingMgr.h"
#include "CStringUtils.h"
#include "CUserNoticeData.h"
#include "ClientIfcBase.h"
#include "ClientIfcInternalPrivate.h"
#include "ConnectMgr.h"
#include "ConnectPromptInfo.h"
#include "EventMgr.h"
#include "HostProfile.h"
#include "LocalTQPolicyInfo.h"
#include "MsgWithArg.h"
#include "PreferenceBase.h"
#include "ProfileMgr.h"
#include "PromptEntry.h"
#include "ProxyIfc.h"
#include "ReturnCodes.h"
#include "UITranslator.h"
#include "URL.h"
#include "UserPreferences.h"

using namespace ClientIfcInternalPrivate;

namespace {

// Origin tags for the selection status prompt that displayAHSPrompt builds: the finished value
// marks the prompt shown once a run has delivered its result, and the running value marks the
// prompt shown while the search is under way.
constexpr uint32_t kPromptOriginAhsFinished = 1;
constexpr uint32_t kPromptOriginAhsRunning = 2;

// Turns the connect reason code into the phrase that ends the connection-requested log message in
// connectLocked. Callers pass reasons 0 to 3: autoConnectIfEnabled picks 0, 1 or 3, and the
// one-argument connect passes 2. Any other value is logged as unknown.
std::string reasonText(unsigned int reason)
{
    switch (reason) {
    case 0:
        return "by the VPN agent";
    case 1:
        return "because the auto connect on start preference is enabled";
    case 2:
        return "by the user";
    case 3:
        return "to establish a management VPN tunnel";
    default:
        return "for an unknown reason";
    }
}

}  // namespace

// ===========================================================================
// Connect requests
// ===========================================================================

bool ClientIfcInternal::connect(std::string host)
{
    // The one-argument overload counts as a user request. Reason 2 is logged as "by the user" and,
    // unlike reasons 0 and 1, sends no show-connecting hint to the UI.
    return connect(host, 2);
}

// Connect requests are serialised by a lock of their own: the data lock is
// also taken by answers given inside callbacks, that is under the queue's
// lock, so holding it while this posts would order the two both ways.
bool ClientIfcInternal::connect(std::string host, unsigned int reason)
{
    CManualLockGuard guard(m_connectLock);
    return connectLocked(std::move(host), reason);
}

// Takes the same path as a user connect, except that the connection manager is told to stop at the
// group list. getGroupListRequestEnd then reports where that request ended.
bool ClientIfcInternal::connectForGroupList(std::string host)
{
    CManualLockGuard guard(m_connectLock);
    return connectLocked(std::move(host), 2, true);
}

ClientIfcBase::GroupListEnd ClientIfcInternal::getGroupListRequestEnd()
{
    // Without a connection manager there is no request to ask about, so None is reported.
    return m_connectMgr != nullptr ? m_connectMgr->getGroupListRequestEnd() : ClientIfcBase::GroupListEnd::None;
}

// Runs the checks in a fixed order; each check either refuses the request or lets it through. The
// caller must hold m_connectLock. Returns true only when ConnectMgr::connectRequest accepted the
// request. Every other path returns false, most of them through reportDisconnected.
bool ClientIfcInternal::connectLocked(std::string host, unsigned int reason, bool groupListOnly)
{
    // A refusal reports Disconnected so that the application leaves its
    // connecting display. While the agent's tunnel is not down that report
    // would be false, and as the last state committed it would also swallow
    // the Disconnecting of the next disconnect: the state is left as it is.
    auto reportDisconnected = [this]() {
        // kCoreNoState is what getCurrentVPNState returns when the service is not ready. Like
        // DISCONNECTED, it is a state in which a Disconnected report cannot contradict a live
        // tunnel.
        const VPNState current = getCurrentVPNState();
        if (current == DISCONNECTED || current == kCoreNoState)
            setState(DISCONNECTED, current, VPNSS_NORMAL, false, false, false);
        return false;
    };

    // The last error and the error-suppressed mode are cleared before any check. A refusal below
    // therefore starts from a clean error state, and a suppression left by an earlier attempt does
    // not hide this attempt's notices.
    setLastVpnError(VPNErrorNone);
    const std::string why = reasonText(reason);
    unsetOperatingMode(OM_ERROR_SUPPRESSED);

    // Without these three objects nothing is reported, not even Disconnected, because the tunnel
    // state is read through them.
    if (m_agentIfc == nullptr || m_connectMgr == nullptr || m_eventMgr == nullptr)
        return false;
    // Read once, up front. It decides whether the "already in progress" notice is shown and,
    // further down, whether connection error popups are suppressed.
    const bool agentPending = m_agentIfc->isConnectRequestPending();

    if (host.empty()) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "Attempt to connect to empty host.");
        CUserNoticeData data("Please enter a secure gateway to connect to.", MsgType_EphemeralAlert, true, true,
                             false, false);
        notice(data);
        return reportDisconnected();
    }
    // Leading and trailing whitespace is stripped before the host is used for the profile lookups
    // and for the request itself.
    host = CStringUtils::removeLeadingAndTrailingWhitespaces(host);

    if (!m_eventMgr->isAttached()) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "Called when API service not ready.");
        return reportDisconnected();
    }

    ApiIpc* ipc = m_agentIfc->getApiIpc();
    // Connecting needs full capabilities, unless the agent connection is the management one, and
    // it needs a connected IPC link. notifyNoConnect chooses its text according to which of these
    // conditions failed.
    if ((!hasFullCapabilities() && !m_agentIfc->isMgmtAgentConnection()) || ipc == nullptr || !ipc->IsIpcConnected()) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Connect button - no connect");
        notifyNoConnect();
        return reportDisconnected();
    }

    // An active request is neither replaced nor reported as Disconnected. The active host is set
    // back to that request's host, so the application shows the connection that is actually in
    // progress. The notice is skipped when the agent itself has a connect pending.
    if (m_connectMgr->isConnectRequestActive()) {
        if (!agentPending) {
            CUserNoticeData data("Connect already in progress. Please wait.", MsgType_Error, false, false, false,
                                 false);
            notice(data);
        }
        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "Another connection request is active.");
        m_eventMgr->setActiveHost(m_connectMgr->getConnectHost());
        return false;
    }

    // Reasons 0 (agent) and 1 (auto connect on start) ask the UI to show its connecting view and
    // draw the user's attention. User and management requests (2 and 3) do not.
    if (reason == 0 || reason == 1) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Connection initiated by agent; sending SHOWCONNECTING hint to UI.");
        setWMHint(WMHint_ShowConnecting, WMHintReason_UserAttention);
    }

    if (!m_agentIfc->isConnectedToAgent()) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING,
                      "Connection attempt failed because the API is not connected to the VPN service.");
        CUserNoticeData data("VPN Service not available.", MsgType_Warn, false, false, false, false);
        notice(data);
        return reportDisconnected();
    }

    // Unlike the checks above, this refusal leaves the reported state alone and only returns
    // false.
    if (m_agentIfc->isAgentRequestPending()) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "Connect requested while agent is processing a connect request.");
        CUserNoticeData data("Agent is processing a connect request. Please wait.", MsgType_Info, false, false,
                             false, false);
        notice(data);
        return false;
    }

    // In automatic server selection the caller's host is replaced by the default host, which is
    // the first selected host once a run has produced one. When selection caching is restricted
    // and no connect is queued behind a run, startAHS is asked for a run with reason 0 and this
    // request ends as Disconnected. The queued connect is made later, from AHSSelectedHost.
    if (isOperatingMode(OM_AUTOMATIC_SERVER_SELECTION)) {
        if (IsAHSCachingRestricted() && !isAutoConnectPostAHS()) {
            startAHS(0, ProxyIfc(PROXY_TYPE_BASIC, false));
            return reportDisconnected();
        }
        host = getDefaultHostName();
    }

    // With Always On, only gateways found in the profile may be used. The host is first looked up
    // as a parsed URL. It is looked up instead as a bare host in a URL built by hand when it fails
    // to parse, or when it contains a slash and the parsed form is not in the profile. Example:
    // for "gw/sales", if the parsed form is not found, the whole string is tried as a literal
    // host.
    if (isOperatingMode(OM_ALWAYS_ON)) {
        ProfileMgr* profiles = getProfileMgr();
        URL literal;
        // clear() resets every field, so only the protocol and the host set next differ from the
        // defaults.
        literal.clear();
        literal.m_protocol = static_cast<URL::URL_PROTOCOL>(4);
        literal.m_host = host;
        URL parsed;
        const URL* chosen = &parsed;
        if (parsed.setURL(host) != 0) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Failed to parse URL '%s'.", host.c_str());
            chosen = &literal;
        } else if (host.find('/') != std::string::npos && (profiles == nullptr || !profiles->IsHostInProfile(parsed))) {
            chosen = &literal;
        }
        if (profiles == nullptr || !profiles->IsHostInProfile(*chosen)) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING,
                          "Always On enabled: SG '%s' not found in the profile, connection not allowed.",
                          host.c_str());
            CUserNoticeData data("Connections to this secure gateway are not permitted.", MsgType_Info, false, false,
                                 false, false);
            notice(data);
            return reportDisconnected();
        }
    }

    // While the agent's tunnel is not down the connection manager refuses the
    // request; it is refused before the host becomes the active one, so that
    // the tunnel is not announced as going to the refused host.
    const VPNState tunnel = getCurrentVPNState();
    if (tunnel != DISCONNECTED && tunnel != kCoreNoState && !m_connectMgr->canConnect())
        return reportDisconnected();

    {
        // Error popups are suppressed for connects started by the agent or by auto connect on
        // start. The flag is written under the data lock, and that lock is released again before
        // the request is posted.
        CManualLockGuard dataGuard(m_dataLock);
        m_suppressConnectionErrorPopups = agentPending || m_autoConnectInProgress;
    }

    // Without a profile manager the request is treated as SSL. With hostIsName false,
    // deliverActiveHost maps the host through the profile to its configured name before it becomes
    // the active host.
    ProfileMgr* profiles = m_preferenceMgr ? getProfileMgr() : nullptr;
    const ConnectProtocolType protocol = profiles != nullptr ? profiles->getProtocolType(host) : PROTOCOL_TYPE_SSL;
    deliverActiveHost(host, protocol, false);

    const char* protocolText = protocol == PROTOCOL_TYPE_SSL ? "SSL" : protocol == PROTOCOL_TYPE_IPSEC ? "IPsec"
                                                                                                      : "Unknown";
    CAppLog::LogMessage(MID_QVNAPI_I_CONNECTION_REQUESTED, protocolText, host.c_str(), why.c_str());

    // The final argument carries groupListOnly, so connectForGroupList requests differ from
    // ordinary ones only at this call.
    if (m_connectMgr->connectRequest(host, isUsingEventModel(), true, groupListOnly))
        return true;
    VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "ConnectMgr::connectRequest failed");
    return reportDisconnected();
}

// Returns true whenever nothing needed doing, and false only when the connect itself failed. A
// connect is forced, regardless of suppress and of the auto connect on start preference, when the
// agent has a connect pending, when the client is a management tunnel client, or when a connect is
// queued behind a server selection run.
bool ClientIfcInternal::autoConnectIfEnabled(bool suppress)
{
    if (m_agentIfc == nullptr)
        return true;
    if (m_agentIfc->isTerminateRequestPending())
        return true;
    const bool agentPending = m_agentIfc->isConnectRequestPending();
    // connectLocked reads m_autoConnectInProgress to suppress error popups. It is cleared here and
    // again after the connect, so it is true only while connect below is running.
    m_autoConnectInProgress = false;
    const bool management = isOperatingMode(OM_MGMT_TUNNEL_CLIENT);
    const bool forced = agentPending || management || isAutoConnectPostAHS();

    // Only the Disconnected state leads to a connect. Any other state, including kCoreNoState
    // while the service is not ready, is left alone and counts as success.
    if (getCurrentVPNState() != DISCONNECTED)
        return true;
    if (suppress && !forced)
        return true;
    if (!forced) {
        std::string value;
        if (!m_preferenceMgr)
            return true;
        // A preference that cannot be read does not stop the connect. Only a value that was read
        // and is not enabled stops it.
        if (readPreference(AutoConnectOnStart, value, true) && value != PreferenceBase::PreferenceEnabled) {
            m_autoConnectInProgress = false;
            return true;
        }
    }

    m_autoConnectInProgress = true;
    // Preferences for the default host are loaded before connecting. A load failure is only
    // logged, and the connect still goes ahead.
    const std::string host = getDefaultHostName();
    if (m_preferenceMgr) {
        const unsigned long rc = m_preferenceMgr->loadPreferencesForHost(host, getVpnTunnelScope());
        if (rc != 0)
            VLM_LOG_RC(Logging::IMPORTANCE_WARNING, "Preferencemgr::loadPreferencesForHost", rc);
    }
    // A pending agent connect takes precedence over the management mode. Example: a management
    // client with an agent connect pending passes reason 0, which is logged as "by the VPN agent".
    const unsigned int reason = agentPending ? 0 : (management ? 3 : 1);
    const bool ok = connect(host, reason);
    // The agent's pending flag is cleared whether or not connect succeeded, so that flag no longer
    // forces the next call.
    m_agentIfc->setConnectRequestPending(false);
    m_autoConnectInProgress = false;
    if (!ok) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Connection attempt failed.");
        return false;
    }
    return true;
}

// Tries, in order: the management tunnel host; in automatic selection, the first selected host if
// it is not empty; the user preference file's default host; and finally the first name from
// getHostNames. Returns empty when all of these fail.
std::string ClientIfcInternal::getDefaultHostName()
{
    if (isOperatingMode(OM_MGMT_TUNNEL_CLIENT))
        return getMgmtTunnelHostname();
    if (isOperatingMode(OM_AUTOMATIC_SERVER_SELECTION)) {
        CManualLockGuard guard(m_selectionLock);
        if (!m_ahsHostList.empty() && !m_ahsHostList.front().empty())
            return m_ahsHostList.front();
    }
    std::string host;
    if (m_preferenceMgr) {
        UserPreferences* file = nullptr;
        if (m_preferenceMgr->getParsedPreferenceFile(PreferenceScopeUser, file) == 0 && file != nullptr)
            host = file->getDefaultHostName();
    }
    if (host.empty()) {
        const std::list<std::string> names = getHostNames();
        if (!names.empty())
            host = names.front();
    }
    return host;
}

// Clears the stored default host, address and group when the default host matches none of the host
// names, compared case-insensitively. It is skipped for management tunnel clients, while a
// selection list exists, and when either the default host or the name list is empty, so an empty
// list never wipes the default.
void ClientIfcInternal::validateCurrentDefaultHost()
{
    if (isOperatingMode(OM_MGMT_TUNNEL_CLIENT))
        return;
    if (isOperatingMode(OM_AUTOMATIC_SERVER_SELECTION)) {
        CManualLockGuard guard(m_selectionLock);
        if (!m_ahsHostList.empty())
            return;
    }
    const std::string current = getDefaultHostName();
    if (current.empty())
        return;
    const std::list<std::string> names = getHostNames();
    if (names.empty())
        return;
    const std::string lowered = CStringUtils::toLower(current);
    for (const std::string& name : names)
        if (CStringUtils::toLower(name) == lowered)
            return;
    if (!m_preferenceMgr)
        return;
    UserPreferences* file = nullptr;
    if (m_preferenceMgr->getParsedPreferenceFile(PreferenceScopeUser, file) != 0 || file == nullptr)
        return;
    file->setDefaultHostName(std::string());
    file->setDefaultHostAddress(std::string());
    file->setDefaultGroup(std::string());
    file->storeAutomaticPreferences();
}

// The cases follow connectLocked's test. Either capabilities were not requested (this case does
// not apply to management clients), or they are not held while the IPC link is up, or the link
// itself is down. The logged text leaves out the advice given to the user.
void ClientIfcInternal::notifyNoConnect()
{
    const char* text;
    const char* logText;
    if (!m_fullCapabilitiesRequested && !isOperatingMode(OM_MGMT_TUNNEL_CLIENT)) {
        text = "Connect capability is unavailable. The function was not requested by this application. Contact your "
               "system administrator.";
        logText = "Connect capability is unavailable. The function was not requested by this application.";
    } else if (m_agentIfc != nullptr && m_agentIfc->getApiIpc() != nullptr &&
               m_agentIfc->getApiIpc()->IsIpcConnected()) {
        text = "Connect capability is unavailable. Another Quarn Velmora application acquired it. Terminating the "
               "other application and restarting this application may resolve this issue. Otherwise, contact your "
               "system administrator.";
        logText = "Connect capability is unavailable. Another Quarn Velmora application acquired it.";
    } else {
        text = "Connect capability is unavailable because the VPN service is unavailable.";
        logText = text;
    }
    CUserNoticeData data(text, MsgType_Error, false, false, false, false);
    notice(data);
    VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "%s", logText);
}

VPNState ClientIfcInternal::getCurrentVPNState()
{
    // kCoreNoState stands for "service not ready". reportDisconnected and the tunnel test in
    // connectLocked treat it like Disconnected, while autoConnectIfEnabled refuses to connect from
    // it.
    if (m_eventMgr != nullptr && !m_eventMgr->isShutdown() && m_agentIfc != nullptr)
        return AgentIfc::convertToVPNState(m_agentIfc->getCurrentState());
    VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "API service not ready");
    return kCoreNoState;
}

void ClientIfcInternal::resetQuarantinedReconnect()
{
    if (m_connectMgr != nullptr)
        m_connectMgr->SetQuarantinedReconnect(false);
}

// ===========================================================================
// Automatic server selection and the active host
// ===========================================================================

bool ClientIfcInternal::IsAHSCachingRestricted()
{
    // Caching counts as restricted when option 4 or option 5 of the policy's caching restriction
    // list is set. Indices past the end of the list count as unset. A missing preference manager
    // or an unreadable policy means unrestricted.
    if (!m_preferenceMgr)
        return false;
    LocalTQPolicyInfo policy;
    const unsigned long rc = m_preferenceMgr->getLocalPolicyInfo(policy);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "PreferenceMgr::getLocalPolicyInfo", rc);
        return false;
    }
    const std::vector<bool> options = policy.RestrictPrefCaching();
    auto has = [&options](size_t option) { return option < options.size() && options[option]; };
    return has(4) || has(5);
}

bool ClientIfcInternal::isAutoConnectPostAHS()
{
    // Read under m_selectionLock because AHSSelectedHost, which runs on the selection results
    // thread, writes it.
    CManualLockGuard guard(m_selectionLock);
    return m_connectPostAHS;
}

// Brings the operating mode in line with the EnableAutomaticServerSelection preference; a
// preference that cannot be read changes nothing. Enabling sets the mode, and starts a run only
// when the service is attached, the tunnel is Disconnected, and the network is accessible or
// behind an authenticating proxy.
void ClientIfcInternal::handleAHSPreferences(unsigned int reason)
{
    std::string value;
    if (!readPreference(EnableAutomaticServerSelection, value, true))
        return;
    if (value == PreferenceBase::PreferenceEnabled) {
        if (isOperatingMode(OM_AUTOMATIC_SERVER_SELECTION))
            return;
        VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "OGS is enabled");
        setOperatingMode(OM_AUTOMATIC_SERVER_SELECTION);
        const uint32_t environment = getCurrentNetEnvState();
        if (m_eventMgr != nullptr && m_eventMgr->isAttached() && getCurrentVPNState() == DISCONNECTED &&
            (isNetEnvAccessible(environment) || environment == NETENV_AUTHENTICATING_PROXY))
            startAHS(reason, ProxyIfc(PROXY_TYPE_BASIC, false));
    } else if (isOperatingMode(OM_AUTOMATIC_SERVER_SELECTION)) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "OGS is disabled");
        unsetOperatingMode(OM_AUTOMATIC_SERVER_SELECTION);
        // The mode is unset first, so getDefaultHostName no longer returns the selected host and
        // the configured default becomes active again. The selection list is dropped afterwards.
        deliverActiveHost(getDefaultHostName(), PROTOCOL_TYPE_UNKNOWN, false);
        CManualLockGuard guard(m_selectionLock);
        m_ahsHostList.clear();
    }
}

void ClientIfcInternal::InstallSelectionResultsReceiver()
{
    static std::once_flag installed;
    // The receiver is registered once per process. Around each AHSSelectedHost call it sets
    // t_onSelectionResultsThread and clears it again afterwards.
    std::call_once(installed, [] {
        CHeadendSelection::SetResultsReceiver([](ClientIfcBase* client, unsigned int reason,
                                                 const std::vector<std::string>& hosts, long result,
                                                 const std::string& realm) {
            if (client == nullptr)
                return;
            t_onSelectionResultsThread = true;
            client->AHSSelectedHost(reason, hosts, result, realm);
            t_onSelectionResultsThread = false;
        });
    });
}

// m_ahsState moves from idle to running here, under m_selectionLock. AHSSelectedHost later moves
// it to finished, or to idle after an authenticating proxy result. It goes back to idle here when
// the run cannot start. When the profiles list no gateways at all, automatic selection is switched
// off.
void ClientIfcInternal::startAHS(unsigned int reason, const ProxyIfc& proxy)
{
    if (m_eventMgr == nullptr || m_eventMgr->isShutdown()) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "OGS startAHS received when API service not ready.");
        return;
    }
    if (!isOperatingMode(OM_AUTOMATIC_SERVER_SELECTION))
        return;

    ProfileMgr* profiles = m_preferenceMgr ? getProfileMgr() : nullptr;
    if (profiles == nullptr || profiles->getHostProfileMap().empty()) {
        unsetOperatingMode(OM_AUTOMATIC_SERVER_SELECTION);
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR,
                      "There are no secure gateways configured in the profile(s). OGS will be disabled.");
        return;
    }

    std::string value;
    // If the AutoConnectOnStart preference cannot be read, no run starts.
    if (!readPreference(AutoConnectOnStart, value, true))
        return;
    const bool autoStart = value == PreferenceBase::PreferenceEnabled;
    const bool restricted = IsAHSCachingRestricted();
    if (reason == 4 && restricted && !autoStart)
        return;

    {
        // The decision and the reset under one hold: two starting threads
        // never both start a run.
        CManualLockGuard guard(m_selectionLock);
        bool run;
        // When finished, reasons 0 and 4, and reason 5 without restriction, reuse the previous
        // selection; other reasons run again. While a run is going, no new run starts. When idle,
        // every reason except restricted reason 5 runs. Example: reason 5 while finished and
        // restricted passes this switch, clears the list, and is then set back to idle below
        // without a run.
        switch (m_ahsState) {
        case kAhsFinished:
            if (reason == 0 || reason == 4 || (reason == 5 && !restricted)) {
                VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "OGS was already performed, previous selection will be used.");
                run = false;
            } else {
                run = true;
            }
            break;
        case kAhsRunning:
            run = false;
            break;
        case kAhsIdle:
            run = !(reason == 5 && restricted);
            break;
        default:
            run = true;
            break;
        }
        if (!run)
            return;
        m_ahsState = kAhsRunning;
        m_ahsHostList.clear();
    }

    // Under restriction, reasons 0 and 4 queue a connect for after the run, which AHSSelectedHost
    // carries out and then clears. Reason 5 ends here with the list cleared, nothing queued and
    // the state idle.
    if (restricted) {
        if (reason == 0 || reason == 4) {
            setAutoConnectPostAHS(true);
        } else if (reason == 5) {
            CManualLockGuard guard(m_selectionLock);
            m_connectPostAHS = false;
            m_ahsState = kAhsIdle;
            return;
        }
    }

    InstallSelectionResultsReceiver();
    long rc = 0;
    CHeadendSelection* selection = new CHeadendSelection(m_owner, getDefaultHostName(), reason, rc);
    // The constructor reports failure through rc. Setting the state back to idle keeps a later
    // start from seeing a run that never happened.
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CHeadendSelection", static_cast<unsigned long>(rc));
        unsetOperatingMode(OM_AUTOMATIC_SERVER_SELECTION);
        setAHSState(kAhsIdle);
        delete selection;
        return;
    }
    // The run is given a heap copy of proxy, not the caller's object.
    selection->SetProxy(new ProxyIfc(proxy));

    // A new run starts only after the previous one delivered its result, so
    // the previous thread is past its work: its object is let go (the thread
    // detached), never joined here, as this may run on that run's results
    // thread. The newest one is joined when the core goes.
    ApiThread* thread = new ApiThread(selection);
    ApiThread* previous;
    {
        CManualLockGuard guard(m_selectionLock);
        previous = m_ahsThread;
        m_ahsThread = thread;
    }
    delete previous;
    if (!thread->StartThread()) {
        // The run never started: it cannot delete itself.
        delete selection;
        unsetOperatingMode(OM_AUTOMATIC_SERVER_SELECTION);
        setAHSState(kAhsIdle);
        return;
    }

    // While the search runs, the placeholder text is shown as the active host, and the searching
    // prompt is displayed.
    deliverActiveHost("Automatic Selection", PROTOCOL_TYPE_UNKNOWN, false);
    displayAHSPrompt(false);
}

// Once the service is up, the event manager's active host is always set. The rest happens only
// while the agent's tunnel is active and the connection is not standalone: the host is recorded
// with the connection manager, stored as the new default when it changed, the state notice is
// posted, and preferences are reloaded. With hostIsName false, host is mapped through the profile
// first.
void ClientIfcInternal::deliverActiveHost(const std::string& host, ConnectProtocolType protocol, bool hostIsName)
{
    if (m_eventMgr == nullptr || m_eventMgr->isShutdown()) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "Received when API service not ready.");
        return;
    }
    const bool management = isOperatingMode(OM_MGMT_TUNNEL_CLIENT);
    // The stored default is read before anything changes, so the comparison below can detect a new
    // host. Management clients compare against the tunnel hostname instead.
    std::string defaultHost;
    if (management) {
        defaultHost = getMgmtTunnelHostname();
    } else if (m_preferenceMgr) {
        UserPreferences* file = nullptr;
        if (m_preferenceMgr->getParsedPreferenceFile(PreferenceScopeUser, file) == 0 && file != nullptr)
            defaultHost = file->getDefaultHostName();
    }

    std::string name = host;
    if (!hostIsName) {
        ProfileMgr* profiles = m_preferenceMgr ? getProfileMgr() : nullptr;
        if (profiles != nullptr)
            name = profiles->GetHostNameFromAddress(host, protocol);
    }
    m_eventMgr->setActiveHost(name);

    if (m_agentIfc == nullptr)
        return;
    if (!m_agentIfc->isConnectedToAgent())
        displayAgentAttachMessage();
    if (!m_agentIfc->isTunnelActive())
        return;
    if (m_connectMgr != nullptr)
        m_connectMgr->SetConnectHost(name);
    if (isStandaloneConnection())
        return;

    const bool mayConnect = hasFullCapabilities() || m_agentIfc->isMgmtAgentConnection();
    // The default host is set whenever it changed. It is written to the preference file only when
    // this application may connect.
    if (name != defaultHost) {
        setDefaultHost(name);
        if (mayConnect) {
            UserPreferences* file = getUserPreferences();
            if (file != nullptr)
                file->storeAutomaticPreferences();
        }
    }

    MsgWithArg message;
    // kCoreNoState is passed as the previous state, so a Disconnected tunnel never yields "VPN
    // session ended" from here.
    const MessageType type = getStateMessage(getCurrentVPNState(), kCoreNoState, VPNSS_NORMAL, getCurrentNetEnvState(),
                                             message);
    CUserNoticeData data(message, type, false, false, true, false);
    notice(data);

    if (m_preferenceMgr) {
        const unsigned long rc = m_preferenceMgr->loadPreferencesForHost(host, getVpnTunnelScope());
        if (rc != 0)
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "PreferenceMgr::loadPreferencesForHost", rc);
    }

    // With connect rights, scripting is told about the reload when IsInvokedBySBL holds.
    // refreshOperatingModeForCurrentNetStates then recomputes the modes that depend on the newly
    // loaded preferences.
    if (mayConnect) {
        CInstanceSmartPtr<CScriptingMgr> scripting(CScriptingMgr::acquireInstance());
        if (!scripting) {
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CInstanceSmartPtr<ispScriptingMgr>", SCRIPTINGMGR_ERROR_NO_INSTANCE);
        } else if (scripting->IsInvokedBySBL()) {
            scripting->PreferencesReloaded();
        }
        refreshOperatingModeForCurrentNetStates();
    }
}

ProfileMgr* ClientIfcInternal::getProfileMgr()
{
    // On any failure the user also gets a generic error notice. This includes a missing preference
    // manager, so each failing call adds one notice, and callers that test for null need not
    // report it again.
    ProfileMgr* profiles = nullptr;
    const unsigned long rc = m_preferenceMgr ? m_preferenceMgr->getProfileMgr(profiles) : PREFERENCEMGR_ERROR_NULL_POINTER;
    if (rc != 0 || profiles == nullptr) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "PreferenceMgr::getProfileMgr", rc);
        CUserNoticeData data("Unable to proceed. Unexpected error occurred.", MsgType_Error, false, false, false,
                             false);
        notice(data);
        return nullptr;
    }
    return profiles;
}

std::vector<std::string> ClientIfcInternal::getAHSHostList()
{
    CManualLockGuard guard(m_selectionLock);
    // Returns a copy taken under the lock, so the caller gets a snapshot that later runs cannot
    // change.
    return m_ahsHostList;
}

// Called from the receiver installed by InstallSelectionResultsReceiver. A result is ignored
// unless a run is in progress, so a late or repeated result is dropped. An authenticating proxy
// result raises the proxy credential prompts and returns the state to idle, so a later startAHS
// can run again.
void ClientIfcInternal::AHSSelectedHost(unsigned int trigger, const std::vector<std::string>& addresses, long result,
                                        const std::string& text)
{
    if (getAHSState() != kAhsRunning) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "Received when OGS is not running.");
        return;
    }
    if (static_cast<uint32_t>(result) == HEADENDSELECTION_ERROR_AUTH_PROXY_DETECTED) {
        ProxyIfc* proxy = new ProxyIfc(PROXY_TYPE_BASIC, false);
        proxy->m_realm = text;
        setProxyAuthPrompts(proxy, proxy->m_message);
        delete proxy;
        setAHSState(kAhsIdle);
        return;
    }

    ProfileMgr* profiles = m_preferenceMgr ? getProfileMgr() : nullptr;
    std::vector<std::string> names;
    // Empty addresses are skipped, and the rest are mapped to their profile names. They are
    // appended to the list, which startAHS cleared when the run began.
    for (const std::string& address : addresses)
        if (!address.empty())
            names.push_back(profiles != nullptr ? profiles->GetHostNameFromAddress(address, PROTOCOL_TYPE_UNKNOWN)
                                                : address);
    std::string first;
    {
        CManualLockGuard guard(m_selectionLock);
        m_ahsHostList.insert(m_ahsHostList.end(), names.begin(), names.end());
        if (!m_ahsHostList.empty())
            first = m_ahsHostList.front();
    }
    if (!first.empty())
        VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "OGS selected host '%s'", first.c_str());
    else
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "OGS SelectedHostCB, nothing selected");

    if (static_cast<uint32_t>(result) == HEADENDSELECTION_ERROR_ADDED_TO_CACHE) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "OGS saving cache to preferences.");
        if (m_agentIfc != nullptr)
            m_agentIfc->saveGlobalPreferences();
    }

    // The finished prompt also makes the first selected host the active host through
    // deliverActiveHost.
    displayAHSPrompt(true);

    // The state becomes finished only after this block. A startAHS reached from the connect
    // attempt therefore still sees a run in progress and starts no second run. For other triggers,
    // the agent receives the first host's address, or an empty string when nothing was selected.
    if (trigger == 0 || trigger == 4 || trigger == 5) {
        {
            CManualLockGuard guard(m_selectionLock);
            // Example: with a connect queued but an empty list, the flag drops to false, so
            // autoConnectIfEnabled connects only when the preference or another forcing condition
            // asks for it.
            m_connectPostAHS = m_connectPostAHS && !m_ahsHostList.empty();
        }
        if (!autoConnectIfEnabled(false))
            VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "OGS autoConnectIfEnabled() failed");
        setAutoConnectPostAHS(false);
    } else if (m_agentIfc != nullptr) {
        std::string address;
        if (!first.empty() && profiles != nullptr)
            address = profiles->getHostProfile(first)->getHostAddress();
        m_agentIfc->setHostSelection(address);
    }
    setAHSState(kAhsFinished);
}

void ClientIfcInternal::displayAHSPrompt(bool finished)
{
    // Both variants are status-message prompts carrying an AHSStatus header, and the origin tag
    // tells them apart. In the finished variant, a network type of 0 (trusted) selects the
    // trusted-network message.
    ConnectPromptInfo prompt((std::string()));
    if (finished) {
        CUserNoticeData data(localized("Automatically selected server: ") + getDefaultHostName(), MsgType_Info, false,
                             false, false, false);
        notice(data);
        prompt.setMessage(localized(getCurrentNetType() == 0 ? "On a trusted network." : "Ready to connect."));
        prompt.addPromptEntry(new PromptEntry("AHSStatus", std::string(), Prompt_Header, std::string(),
                                              std::map<std::string, std::string>()));
        prompt.setPromptOrigin(kPromptOriginAhsFinished);
        std::string host;
        {
            CManualLockGuard guard(m_selectionLock);
            if (!m_ahsHostList.empty())
                host = m_ahsHostList.front();
        }
        deliverActiveHost(host, PROTOCOL_TYPE_UNKNOWN, false);
    } else {
        prompt.setMessage(localized("Searching for optimal server. Please wait..."));
        prompt.addPromptEntry(new PromptEntry("AHSStatus", std::string(), Prompt_Header, std::string(),
                                              std::map<std::string, std::string>()));
        prompt.setPromptOrigin(kPromptOriginAhsRunning);
    }
    prompt.setSubmitButtonName(UITranslator::Translate(UITranslator::Connect));
    prompt.setConnectPromptType(ConnectPrompt_StatusMessage);
    setUserPrompt(prompt);
}

void ClientIfcInternal::setAHSState(unsigned int state)
{
    CManualLockGuard guard(m_selectionLock);
    m_ahsState = state;
}

unsigned int ClientIfcInternal::getAHSState()
{
    CManualLockGuard guard(m_selectionLock);
    return m_ahsState;
}

bool ClientIfcInternal::isAHSHasRun()
{
    // This is true once a run has delivered a result, whether or not that result selected any
    // host.
    return getAHSState() == kAhsFinished;
}

void ClientIfcInternal::setAutoConnectPostAHS(bool connect)
{
    CManualLockGuard guard(m_selectionLock);
    m_connectPostAHS = connect;
}
