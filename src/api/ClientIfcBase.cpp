/*
 * Implements the client API base by sending nearly every public operation through one private
 * template, forward. Forward takes the "Internal Access" lock shared without waiting, checks that
 * a core exists, and then calls the core operation of matching name. The constructor builds the
 * lock before the core. The destructor and ClientIfcTransmigration take the same lock exclusively
 * to delete or rebuild the core, so forwarding calls that arrive meanwhile are refused and return
 * their fixed refusal values. The static text helpers bypass both the lock and the object, and a
 * few callbacks have logging or forwarding defaults.
 */
#include "ClientIfcBase.h"

#include "CAppLog.h"
#include "CAutoReleaseSharedAccessLock.h"
#include "CLoggingMessages.h"
#include "CSharedAccessLock.h"
#include "CThread.h"
#include "CUserNoticeData.h"
#include "ClientIfcInternal.h"
#include "ConnectPromptInfo.h"
#include "EventMgr.h"
#include "HostEntry.h"
#include "PreferenceInfo.h"
#include "PreferenceMgr.h"
#include "ReleaseVersion.h"

namespace {

// Source name given to every log call in this file, so refusals from all operations are filed
// under this one component.
constexpr const char* kSourceFile = "vpn/Api/ClientIfcBase";

// The set getPreferences hands out when it cannot ask the core.
PreferenceInfo& emptyPreferences()
{
    static PreferenceInfo empty;
    return empty;
}

// Logs a lock refusal together with the lock's nonzero return code, cast to unsigned for the
// logger.
void logRefusal(const char* operation, long code)
{
    // __LINE__ expands here, so every refusal reports this helper's line; only the operation
    // argument tells which call was refused.
    CAppLog::LogReturnCode(operation, kSourceFile, __LINE__, Logging::IMPORTANCE_ERROR,
                           "CAutoReleaseSharedAccessLock::Lock", static_cast<unsigned int>(code), nullptr, nullptr);
}

}  // namespace

// The guard releases the lock when it leaves scope, so the shared hold lasts for the whole core
// call. Although forward is const, *m_core yields a non-const reference because unique_ptr does
// not propagate constness; this lets const operations such as IsPxdTokenVerified reach non-const
// core members.
template <class Result, class Call>
Result ClientIfcBase::forward(const char* operation, Result refusal, Call call) const
{
    CAutoReleaseSharedAccessLock guard(m_internalAccessLock);
    // Nonzero while another thread holds or awaits the lock exclusively, that is, while the core
    // is being deleted or rebuilt. The call returns at once and never reaches the core.
    const long rc = guard.Lock(CSharedAccessLock::SHARED_FAIL_IF_EXCLUSIVE);
    if (rc != 0) {
        logRefusal(operation, rc);
        return refusal;
    }
    // m_core is null while a ClientIfcInternal constructor runs, because reset stores the pointer
    // only after the new expression completes. It is also null after a failed rebuild or once the
    // destructor has reset it. Each case is logged as a warning and refused.
    if (!m_core) {
        CAppLog::LogDebugMessage(operation, kSourceFile, __LINE__, Logging::IMPORTANCE_WARNING,
                                 "The ClientIfcInternal instance has been deleted");
        return refusal;
    }
    // The core's value converts to Result, which was deduced from the refusal argument, so each
    // caller's refusal literal must already have the operation's return type.
    return call(*m_core);
}

template <class Call>
void ClientIfcBase::forward(const char* operation, Call call) const
{
    // Adapts void calls to the value form: refusal 0 makes Result int, the lambda returns 0 after
    // the call, and the caller discards the int. A refused void operation therefore just logs and
    // returns.
    forward(operation, 0, [&](ClientIfcInternal& core) {
        call(core);
        return 0;
    });
}

ClientIfcBase::ClientIfcBase()
{
    // Logs the start of the API together with the release version before anything else is built.
    CAppLog::LogMessage(MID_QVNAPI_I_STARTING_API, "zevoze", VLM_RELEASE_VERSION, "release");
    // The wait/notify object goes to the lock's constructor, and the lock identifies threads
    // through CThread::GetCurrentThreadID.
    std::unique_ptr<CSharedAccessLock::CWaitNotify> waitNotify(new CSharedAccessLock::CWaitNotify());
    // The lock exists before the core, so forwarding calls made while the core is being built find
    // a valid lock. During the ClientIfcInternal constructor they are refused by the null-core
    // check.
    m_internalAccessLock =
        std::make_shared<CSharedAccessLock>("Internal Access", &CThread::GetCurrentThreadID, waitNotify);
    m_core.reset(new ClientIfcInternal(this));
    // Init runs only after the pointer is stored, so during Init forwarding operations already
    // reach this core.
    m_core->Init();
}

ClientIfcBase::~ClientIfcBase()
{
    {
        CAutoReleaseSharedAccessLock guard(m_internalAccessLock);
        // EXCLUSIVE waits for the shared holders to leave, unlike the fail-at-once modes used
        // elsewhere. A failure is only logged: the core is still deleted below without the lock.
        const long rc = guard.Lock(CSharedAccessLock::EXCLUSIVE);
        if (rc != 0)
            logRefusal("~ClientIfcBase", rc);
        // Any forwarding call that gets the lock after this point sees a null core and is refused.
        m_core.reset();
    }
    // Read after the core is deleted and the guard has released the lock. A nonzero count is only
    // logged as a leak; nothing else is done about it.
    const uint32_t count = PreferenceMgr::GetAcquisitionCount();
    if (count != 0)
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "PreferenceMgr instance leak, acquisition count is %d",
                      static_cast<int>(count));
    // The lock is dropped last. Because it is a shared_ptr, the lock object outlives this instance
    // if a copy returned by getInternalAccessLock is still held.
    m_internalAccessLock.reset();
}

// Replaces the core with a freshly built and initialised one, then pushes the new core's current
// state into its event manager.
void ClientIfcBase::ClientIfcTransmigration()
{
    // Waits for the threads inside an operation to leave; refused at once
    // while another thread holds or awaits the lock exclusively.
    CAutoReleaseSharedAccessLock guard(m_internalAccessLock);
    const long rc = guard.Lock(CSharedAccessLock::EXCLUSIVE_FAIL_IF_EXCLUSIVE);
    // A second rebuild, or one racing the destructor, lands here: it logs that no attempt was made
    // and leaves the existing core untouched.
    if (rc != 0) {
        CAppLog::LogReturnCode("ClientIfcTransmigration", kSourceFile, __LINE__, Logging::IMPORTANCE_ERROR,
                               "CAutoReleaseSharedAccessLock::Lock", static_cast<unsigned int>(rc), nullptr,
                               "Transmigration could not even be attempted due to lock failure");
        return;
    }
    // The verbose message is written only when this call returns a non-empty component name for
    // the listed components at level 3.
    const std::string component = CAppLog::IsLogAggVerboseMessage({12, 16}, 3);  // tq_local_policy, tq_profiles
    if (!component.empty()) {
        CAppLog::LogVerboseMessage(__FUNCTION__, __FILE__, __LINE__, Logging::IMPORTANCE_INFO, component, 3,
                                   "Recreating and reinitializing VPN API internals");
    }

    // The old core detaches, stops its threads and releases its singletons
    // before the new one acquires them afresh.
    m_core.reset();
    // Construction and Init are both inside the try, so a throw from either leaves m_core null
    // rather than holding a half-initialised core.
    try {
        m_core.reset(new ClientIfcInternal(this));
        m_core->Init();
    } catch (...) {
        // Without a core every operation is refused from now on.
        m_core.reset();
        // The exception reaches the caller, and the guard releases the exclusive lock during
        // unwinding. From then on every forwarding operation is refused by the null-core check
        // until another rebuild succeeds.
        throw;
    }

    // These calls go straight to m_core rather than through forward and its shared lock, because
    // this thread holds the lock exclusively here.
    EventMgr* eventMgr = m_core->getEventMgr();
    // Without an event manager the new core stays in place; only the state notification is
    // skipped.
    if (eventMgr == nullptr) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "No Event Manager, cannot notify application of state and stats resets");
        return;
    }
    const VPNState state = m_core->getCurrentVPNState();
    const VPNSubState subState = m_core->getCurrentVPNSubState();
    const NETENV_STATE environment = m_core->getCurrentNetEnvState();
    // The state text is built with an empty detail, so no host is substituted into the connected
    // texts.
    eventMgr->setState(state, subState, getStateText(state, subState, environment, ""), true);
}

// ---- Callbacks with a default --------------------------------------------

void ClientIfcBase::PreConnectReminderCB(const std::string&)
{
    // The reminder text is ignored; only the missing override is logged.
    VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "User did not implement PreConnectReminderCB.");
}

void ClientIfcBase::ExitNoticeCB(const std::string& notice, int code)
{
    // This default passes through forward like any operation. During a rebuild, or after a failed
    // one, it is refused and the core's ExitNoticeCB never runs.
    forward("ExitNoticeCB", [&](ClientIfcInternal& core) { core.ExitNoticeCB(notice, code); });
}

void ClientIfcBase::WMHintCB(WMHint, WMHintReason)
{
    // The hint and reason are dropped after logging.
    VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "User did not implement WMHintCB.");
}

void ClientIfcBase::deliverWebLaunchHostCB(const std::string&)
{
    // The host is dropped after logging.
    VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "User did not implement deliverWebLaunchHostCB.");
}

void ClientIfcBase::EventAvailable()
{
    // This default is refused like any forwarding operation, in which case the core is not told
    // that an event arrived.
    forward("EventAvailable", [&](ClientIfcInternal& core) { core.EventAvailable(); });
}

// ---- Static texts ------------------------------------------------------------

std::string ClientIfcBase::getNoticeTypeText(MessageType type)
{
    // Each static text helper calls a static core function with no instance and no lock, so it
    // works even while the core is absent or being rebuilt.
    return ClientIfcInternal::getNoticeTypeText(type);
}

std::string ClientIfcBase::getStateText(VPNState state, VPNSubState subState, NETENV_STATE environment,
                                        const std::string& detail)
{
    // detail is passed through unchanged; an empty string means nothing is substituted.
    return ClientIfcInternal::getStateText(state, subState, environment, detail);
}

std::string ClientIfcBase::getNetCtrlText(NETCTRL_STATE control)
{
    return ClientIfcInternal::getNetCtrlText(control);
}

std::string ClientIfcBase::getNetTypeText(NETWORK_TYPE type)
{
    return ClientIfcInternal::getNetTypeText(type);
}

std::string ClientIfcBase::getNetEnvText(NETENV_STATE environment, bool brief)
{
    return ClientIfcInternal::getNetEnvText(environment, brief);
}

std::string ClientIfcBase::getQuarantinedStatusText()
{
    return ClientIfcInternal::getQuarantinedStatusText();
}

std::string ClientIfcBase::getNetworkStatusSimpleText(NETENV_STATE environment, NETCTRL_STATE control)
{
    return ClientIfcInternal::getNetworkStatusSimpleText(environment, control);
}

// ---- Forwarding operations with their own shape ----------------------------

void ClientIfcBase::notice(const std::string& text, MessageType type, bool clearLast, bool force, bool stateMsg,
                           bool sensitive)
{
    forward("notice", [&](ClientIfcInternal& core) {
        // The notice data is built inside the lambda, so a refused notice never builds it. It
        // lives on this frame only for the duration of the core's notice call.
        CUserNoticeData data(text, type, clearLast, force, stateMsg, sensitive);
        core.notice(data);
    });
}

void ClientIfcBase::notice(MsgWithArg& message, MessageType type, bool clearLast, bool force, bool stateMsg,
                           bool sensitive)
{
    forward("notice", [&](ClientIfcInternal& core) {
        // The message is passed by reference into the notice data, so the caller's object must
        // stay valid for the duration of the call.
        CUserNoticeData data(message, type, clearLast, force, stateMsg, sensitive);
        core.notice(data);
    });
}

ConnectPromptInfo ClientIfcBase::getConnectPromptInfo()
{
    // The refusal is an empty prompt built from an empty string. The returned prompt is a value,
    // so the caller owns its copy either way.
    return forward("getConnectPromptInfo", ConnectPromptInfo(std::string()),
                   [&](ClientIfcInternal& core) { return core.getConnectPromptInfo(); });
}

PreferenceInfo& ClientIfcBase::getPreferences()
{
    // Result is deduced as PreferenceInfo* from the refusal pointer, and the lambda returns the
    // address of the core's set. Every refused caller gets the same static empty set, so a change
    // one of them makes to it is seen by all later refused calls.
    PreferenceInfo* preferences = forward("getPreferences", &emptyPreferences(),
                                          [&](ClientIfcInternal& core) { return &core.getPreferences(); });
    // The set is owned by the core, so deleting or rebuilding the core also invalidates a
    // reference handed out earlier.
    return *preferences;
}

// ---- Plain forwarding operations ------------------------------------------------

void ClientIfcBase::detach()
{
    // A refused detach leaves the core attached, with nothing but the log to show it.
    forward("detach", [&](ClientIfcInternal& core) { core.detach(); });
}

void ClientIfcBase::setBanner(const std::string& text)
{
    forward("setBanner", [&](ClientIfcInternal& core) { core.setBanner(text); });
}

void ClientIfcBase::setBannerResponse(bool accept)
{
    forward("setBannerResponse", [&](ClientIfcInternal& core) { core.setBannerResponse(accept); });
}

void ClientIfcBase::setPreConnectReminder(const std::string& text)
{
    forward("setPreConnectReminder", [&](ClientIfcInternal& core) { core.setPreConnectReminder(text); });
}

void ClientIfcBase::setPreConnectReminderResponse()
{
    forward("setPreConnectReminderResponse", [&](ClientIfcInternal& core) { core.setPreConnectReminderResponse(); });
}

void ClientIfcBase::sendSSoLogoutPrompt(ConnectPromptInfo& prompt)
{
    forward("sendSSoLogoutPrompt", [&](ClientIfcInternal& core) { core.sendSSoLogoutPrompt(prompt); });
}

void ClientIfcBase::setCertBlocked(const std::string& host)
{
    forward("setCertBlocked", [&](ClientIfcInternal& core) { core.setCertBlocked(host); });
}

void ClientIfcBase::setCertWarning(const std::string& host, const std::list<std::string>& reasons, bool importAllowed)
{
    forward("setCertWarning", [&](ClientIfcInternal& core) { core.setCertWarning(host, reasons, importAllowed); });
}

void ClientIfcBase::setCertBlockedResponse(bool accept)
{
    forward("setCertBlockedResponse", [&](ClientIfcInternal& core) { core.setCertBlockedResponse(accept); });
}

void ClientIfcBase::setCertWarningResponse(bool accept, bool import)
{
    forward("setCertWarningResponse", [&](ClientIfcInternal& core) { core.setCertWarningResponse(accept, import); });
}

void ClientIfcBase::ExitNotice(const std::string& text, int code)
{
    forward("ExitNotice", [&](ClientIfcInternal& core) { core.ExitNotice(text, code); });
}

void ClientIfcBase::ResetQuarantinedReconnect()
{
    // The core's member has the same name with a lower-case first letter.
    forward("ResetQuarantinedReconnect", [&](ClientIfcInternal& core) { core.resetQuarantinedReconnect(); });
}

void ClientIfcBase::setUserPrompt(ConnectPromptInfo& prompt)
{
    forward("setUserPrompt", [&](ClientIfcInternal& core) { core.setUserPrompt(prompt); });
}

void ClientIfcBase::setWMHint(WMHint hint, WMHintReason reason)
{
    forward("setWMHint", [&](ClientIfcInternal& core) { core.setWMHint(hint, reason); });
}

void ClientIfcBase::UserSubmit()
{
    forward("UserSubmit", [&](ClientIfcInternal& core) { core.UserSubmit(); });
}

void ClientIfcBase::disconnect()
{
    // The plain overload supplies VPN_DISCONNECT_REASON_NONE, so both overloads reach the same
    // core call.
    forward("disconnect", [&](ClientIfcInternal& core) { core.disconnect(VPN_DISCONNECT_REASON_NONE); });
}

void ClientIfcBase::disconnect(VPNDisconnectReason reason)
{
    forward("disconnect", [&](ClientIfcInternal& core) { core.disconnect(reason); });
}

void ClientIfcBase::cancel()
{
    forward("cancel", [&](ClientIfcInternal& core) { core.cancel(); });
}

void ClientIfcBase::startStats()
{
    forward("startStats", [&](ClientIfcInternal& core) { core.startStats(); });
}

void ClientIfcBase::stopStats()
{
    forward("stopStats", [&](ClientIfcInternal& core) { core.stopStats(); });
}

void ClientIfcBase::resetStats()
{
    forward("resetStats", [&](ClientIfcInternal& core) { core.resetStats(); });
}

void ClientIfcBase::getStats()
{
    forward("getStats", [&](ClientIfcInternal& core) { core.getStats(); });
}

void ClientIfcBase::setStats(VPNStats& stats)
{
    forward("setStats", [&](ClientIfcInternal& core) { core.setStats(stats); });
}

void ClientIfcBase::exportStats(const std::string& path)
{
    forward("exportStats", [&](ClientIfcInternal& core) { core.exportStats(path); });
}

void ClientIfcBase::initState(VPNState state, VPNState previous, VPNSubState subState)
{
    // initState fixes the flags: bUpdateStateMsg is true, bOnlyUpdateUI is false, and the last
    // argument is true. setState passes false in that last position.
    forward("initState", [&](ClientIfcInternal& core) { core.setState(state, previous, subState, true, false, true); });
}

void ClientIfcBase::setState(VPNState state, VPNState previous, VPNSubState subState, bool bUpdateStateMsg, bool bOnlyUpdateUI)
{
    // This is the only path besides initState to the core's setState, and it always passes false
    // as the last argument.
    forward("setState", [&](ClientIfcInternal& core) { core.setState(state, previous, subState, bUpdateStateMsg, bOnlyUpdateUI, false); });
}

void ClientIfcBase::getState()
{
    forward("getState", [&](ClientIfcInternal& core) { core.getState(); });
}

void ClientIfcBase::setNetworkStates(NETENV_STATE environment, NETCTRL_STATE control, NETWORK_TYPE type, bool browserForRemediation, bool bUpdateState)
{
    forward("setNetworkStates", [&](ClientIfcInternal& core) { core.setNetworkStates(environment, control, type, browserForRemediation, bUpdateState); });
}

void ClientIfcBase::refreshOperatingModeForCurrentNetStates()
{
    forward("refreshOperatingModeForCurrentNetStates", [&](ClientIfcInternal& core) { core.refreshOperatingModeForCurrentNetStates(); });
}

void ClientIfcBase::deliverActiveHost(const std::string& host, ConnectProtocolType protocol, bool hostIsName)
{
    forward("deliverActiveHost", [&](ClientIfcInternal& core) { core.deliverActiveHost(host, protocol, hostIsName); });
}

void ClientIfcBase::resetConnectPromptPasswordData()
{
    forward("resetConnectPromptPasswordData", [&](ClientIfcInternal& core) { core.resetConnectPromptPasswordData(); });
}

void ClientIfcBase::startAHS(unsigned int reason, const ProxyIfc& proxy)
{
    forward("startAHS", [&](ClientIfcInternal& core) { core.startAHS(reason, proxy); });
}

void ClientIfcBase::AHSSelectedHost(unsigned int trigger, const std::vector<std::string>& addresses, long result, const std::string& text)
{
    forward("AHSSelectedHost", [&](ClientIfcInternal& core) { core.AHSSelectedHost(trigger, addresses, result, text); });
}

void ClientIfcBase::setProxyAuthPrompts(ProxyIfc* proxy, const std::string& text)
{
    forward("setProxyAuthPrompts", [&](ClientIfcInternal& core) { core.setProxyAuthPrompts(proxy, text); });
}

void ClientIfcBase::resetLastDisconnectTime(long when)
{
    forward("resetLastDisconnectTime", [&](ClientIfcInternal& core) { core.resetLastDisconnectTime(when); });
}

void ClientIfcBase::ProcessEvents()
{
    // Draining happens under the shared lock, so callbacks run while a destructor or rebuild
    // waits; a callback may call further operations because the lock is re-entrant.
    forward("ProcessEvents", [&](ClientIfcInternal& core) { core.ProcessEvents(); });
}

void ClientIfcBase::processMinimize()
{
    forward("processMinimize", [&](ClientIfcInternal& core) { core.processMinimize(); });
}

void ClientIfcBase::setEnrollClientCert(CertObj* cert)
{
    forward("setEnrollClientCert", [&](ClientIfcInternal& core) { core.setEnrollClientCert(cert); });
}

void ClientIfcBase::setStandaloneConnection(bool standalone)
{
    forward("setStandaloneConnection", [&](ClientIfcInternal& core) { core.setStandaloneConnection(standalone); });
}

void ClientIfcBase::setDefaultHost(std::string& host)
{
    forward("setDefaultHost", [&](ClientIfcInternal& core) { core.setDefaultHost(host); });
}

void ClientIfcBase::setOperatingMode(OperatingMode bits)
{
    // setOperatingMode and unsetOperatingMode take the same OperatingMode argument and differ only
    // in the core call they make.
    forward("setOperatingMode", [&](ClientIfcInternal& core) { core.setOperatingMode(bits); });
}

void ClientIfcBase::unsetOperatingMode(OperatingMode bits)
{
    forward("unsetOperatingMode", [&](ClientIfcInternal& core) { core.unsetOperatingMode(bits); });
}

void ClientIfcBase::setLastVpnError(VPNError error)
{
    forward("setLastVpnError", [&](ClientIfcInternal& core) { core.setLastVpnError(error); });
}

void ClientIfcBase::insertStateToConnectPrompt(ConnectPromptInfo& prompt)
{
    forward("insertStateToConnectPrompt", [&](ClientIfcInternal& core) { core.insertStateToConnectPrompt(prompt); });
}

void ClientIfcBase::signalDisconnectedToEventNtfctnThread()
{
    forward("signalDisconnectedToEventNtfctnThread", [&](ClientIfcInternal& core) { core.signalDisconnectedToEventNtfctnThread(); });
}

void ClientIfcBase::linuxCertImportWarnUser()
{
    forward("linuxCertImportWarnUser", [&](ClientIfcInternal& core) { core.linuxCertImportWarnUser(); });
}

void ClientIfcBase::linuxCertImportWarnUserResponse(bool accept)
{
    forward("linuxCertImportWarnUserResponse", [&](ClientIfcInternal& core) { core.linuxCertImportWarnUserResponse(accept); });
}

void ClientIfcBase::activateConnectMgrTunnelInitiationCompletionEvent()
{
    forward("activateConnectMgrTunnelInitiationCompletionEvent", [&](ClientIfcInternal& core) { core.activateConnectMgrTunnelInitiationCompletionEvent(); });
}

void ClientIfcBase::setExternalSSOLogoutUrlFromAgent(const std::string& url)
{
    forward("setExternalSSOLogoutUrlFromAgent", [&](ClientIfcInternal& core) { core.setExternalSSOLogoutUrlFromAgent(url); });
}

bool ClientIfcBase::attach(ClientType clientType, bool requestFullCapabilities, bool suppressAutoConnect, bool skipProbe)
{
    // A refusal and a failed attach both return false, so the caller cannot tell them apart.
    return forward("attach", false, [&](ClientIfcInternal& core) { return core.attach(clientType, requestFullCapabilities, suppressAutoConnect, skipProbe); });
}

bool ClientIfcBase::hasFullCapabilities()
{
    return forward("hasFullCapabilities", false, [&](ClientIfcInternal& core) { return core.hasFullCapabilities(); });
}

bool ClientIfcBase::isAgentConnected()
{
    return forward("isAgentConnected", false, [&](ClientIfcInternal& core) { return core.isAgentConnected(); });
}

bool ClientIfcBase::getUserResponse()
{
    return forward("getUserResponse", false, [&](ClientIfcInternal& core) { return core.getUserResponse(); });
}

bool ClientIfcBase::isUserResponseSet()
{
    return forward("isUserResponseSet", false, [&](ClientIfcInternal& core) { return core.isUserResponseSet(); });
}

bool ClientIfcBase::getCertImportResponse()
{
    return forward("getCertImportResponse", false, [&](ClientIfcInternal& core) { return core.getCertImportResponse(); });
}

bool ClientIfcBase::connect(std::string host)
{
    // host is a by-value copy owned by this frame, and the lambda captures it by reference, so the
    // copy lives until the core call returns.
    return forward("connect", false, [&](ClientIfcInternal& core) { return core.connect(host); });
}

bool ClientIfcBase::connect(std::string host, unsigned int reason)
{
    return forward("connect", false, [&](ClientIfcInternal& core) { return core.connect(host, reason); });
}

bool ClientIfcBase::connectForGroupList(std::string host)
{
    return forward("connectForGroupList", false,
                   [&](ClientIfcInternal& core) { return core.connectForGroupList(host); });
}

ClientIfcBase::GroupListEnd ClientIfcBase::getGroupListRequestEnd()
{
    // A refusal returns None, the same value as "no group-list request yet".
    return forward("getGroupListRequestEnd", GroupListEnd::None,
                   [&](ClientIfcInternal& core) { return core.getGroupListRequestEnd(); });
}

bool ClientIfcBase::isTQBrowserForCPRemediation()
{
    return forward("isTQBrowserForCPRemediation", false, [&](ClientIfcInternal& core) { return core.isTQBrowserForCPRemediation(); });
}

bool ClientIfcBase::isConnected(bool quiet)
{
    return forward("isConnected", false, [&](ClientIfcInternal& core) { return core.isConnected(quiet); });
}

bool ClientIfcBase::isConnectRequestActive()
{
    return forward("isConnectRequestActive", false, [&](ClientIfcInternal& core) { return core.isConnectRequestActive(); });
}

bool ClientIfcBase::isConnectRequestCleanup()
{
    return forward("isConnectRequestCleanup", false, [&](ClientIfcInternal& core) { return core.isConnectRequestCleanup(); });
}

bool ClientIfcBase::IsAHSCachingRestricted()
{
    return forward("IsAHSCachingRestricted", false, [&](ClientIfcInternal& core) { return core.IsAHSCachingRestricted(); });
}

bool ClientIfcBase::isAHSHasRun()
{
    return forward("isAHSHasRun", false, [&](ClientIfcInternal& core) { return core.isAHSHasRun(); });
}

bool ClientIfcBase::savePreferences()
{
    return forward("savePreferences", false, [&](ClientIfcInternal& core) { return core.savePreferences(); });
}

bool ClientIfcBase::isEventShutdown()
{
    return forward("isEventShutdown", false, [&](ClientIfcInternal& core) { return core.isEventShutdown(); });
}

bool ClientIfcBase::isUsingEventModel()
{
    return forward("isUsingEventModel", false, [&](ClientIfcInternal& core) { return core.isUsingEventModel(); });
}

bool ClientIfcBase::isStandaloneConnection()
{
    return forward("isStandaloneConnection", false, [&](ClientIfcInternal& core) { return core.isStandaloneConnection(); });
}

bool ClientIfcBase::isVPNServiceReady()
{
    return forward("isVPNServiceReady", false, [&](ClientIfcInternal& core) { return core.isVPNServiceReady(); });
}

bool ClientIfcBase::suppressConnectionErrorPopups()
{
    return forward("suppressConnectionErrorPopups", false, [&](ClientIfcInternal& core) { return core.suppressConnectionErrorPopups(); });
}

bool ClientIfcBase::isLastConnectType(ConnectPromptType type)
{
    return forward("isLastConnectType", false, [&](ClientIfcInternal& core) { return core.isLastConnectType(type); });
}

bool ClientIfcBase::isOperatingMode(OperatingMode bits)
{
    return forward("isOperatingMode", false, [&](ClientIfcInternal& core) { return core.isOperatingMode(bits); });
}

bool ClientIfcBase::CanRemediateCaptivePortal()
{
    return forward("CanRemediateCaptivePortal", false, [&](ClientIfcInternal& core) { return core.CanRemediateCaptivePortal(); });
}

bool ClientIfcBase::policyAllowsCaptivePortalRemediation()
{
    return forward("policyAllowsCaptivePortalRemediation", false, [&](ClientIfcInternal& core) { return core.policyAllowsCaptivePortalRemediation(); });
}

bool ClientIfcBase::requestImportLocalization(std::string locale, const std::vector<unsigned char>& data)
{
    return forward("requestImportLocalization", false, [&](ClientIfcInternal& core) { return core.requestImportLocalization(locale, data); });
}

bool ClientIfcBase::handleIpcMessage(CIpcMessage* message)
{
    return forward("handleIpcMessage", false, [&](ClientIfcInternal& core) { return core.handleIpcMessage(message); });
}

bool ClientIfcBase::isAvailable()
{
    return forward("isAvailable", false, [&](ClientIfcInternal& core) { return core.isAvailable(); });
}

bool ClientIfcBase::setNewTunnelGroup(const std::string& group)
{
    return forward("setNewTunnelGroup", false, [&](ClientIfcInternal& core) { return core.setNewTunnelGroup(group); });
}

bool ClientIfcBase::IsPxdTokenVerified() const
{
    // Works from a const object only because forward is itself const.
    return forward("IsPxdTokenVerified", false, [&](ClientIfcInternal& core) { return core.IsPxdTokenVerified(); });
}

bool ClientIfcBase::syncProfileChange(const std::string& profile)
{
    return forward("syncProfileChange", false, [&](ClientIfcInternal& core) { return core.syncProfileChange(profile); });
}

std::string ClientIfcBase::getDefaultHostName()
{
    // An empty string means either a refusal or a genuinely empty host name.
    return forward("getDefaultHostName", std::string(), [&](ClientIfcInternal& core) { return core.getDefaultHostName(); });
}

std::string ClientIfcBase::getMgmtTunnelHostname()
{
    return forward("getMgmtTunnelHostname", std::string(), [&](ClientIfcInternal& core) { return core.getMgmtTunnelHostname(); });
}

std::string ClientIfcBase::getCaptivePortalDetectedMsg()
{
    return forward("getCaptivePortalDetectedMsg", std::string(), [&](ClientIfcInternal& core) { return core.getCaptivePortalDetectedMsg(); });
}

std::string ClientIfcBase::getStateText()
{
    return forward("getStateText", std::string(), [&](ClientIfcInternal& core) { return core.getStateText(); });
}

std::string ClientIfcBase::getNetworkStatusText(VPNState state, VPNSubState subState, NETENV_STATE environment, NETCTRL_STATE control)
{
    return forward("getNetworkStatusText", std::string(), [&](ClientIfcInternal& core) { return core.getNetworkStatusText(state, subState, environment, control); });
}

std::string ClientIfcBase::getConnectHost()
{
    return forward("getConnectHost", std::string(), [&](ClientIfcInternal& core) { return core.getConnectHost(); });
}

std::list<std::string> ClientIfcBase::getHostNames()
{
    return forward("getHostNames", std::list<std::string>(), [&](ClientIfcInternal& core) { return core.getHostNames(); });
}

std::list<HostEntry> ClientIfcBase::getHostEntries()
{
    return forward("getHostEntries", std::list<HostEntry>(), [&](ClientIfcInternal& core) { return core.getHostEntries(); });
}

std::vector<std::string> ClientIfcBase::getAHSHostList()
{
    return forward("getAHSHostList", std::vector<std::string>(), [&](ClientIfcInternal& core) { return core.getAHSHostList(); });
}

VPN_TUNNEL_SCOPE ClientIfcBase::getVpnTunnelScope()
{
    // Each refusal literal is cast to the enum so that Result is deduced as the enum type rather
    // than int.
    return forward("getVpnTunnelScope", static_cast<VPN_TUNNEL_SCOPE>(2), [&](ClientIfcInternal& core) { return core.getVpnTunnelScope(); });
}

VPNState ClientIfcBase::getCurrentVPNState()
{
    // The cast makes Result VPNState, so a refusal comes back as that out-of-range pattern rather
    // than as a listed state.
    return forward("getCurrentVPNState", static_cast<VPNState>(0xFFFFFFFFu), [&](ClientIfcInternal& core) { return core.getCurrentVPNState(); });
}

VPNSubState ClientIfcBase::getCurrentVPNSubState()
{
    // The current and previous sub-state queries both refuse with the same VPNSS_MT_DISABLED
    // value.
    return forward("getCurrentVPNSubState", VPNSS_MT_DISABLED, [&](ClientIfcInternal& core) { return core.getCurrentVPNSubState(); });
}

VPNSubState ClientIfcBase::getPreviousVPNSubState()
{
    return forward("getPreviousVPNSubState", VPNSS_MT_DISABLED, [&](ClientIfcInternal& core) { return core.getPreviousVPNSubState(); });
}

STATE ClientIfcBase::getCurrentState()
{
    return forward("getCurrentState", static_cast<STATE>(9), [&](ClientIfcInternal& core) { return core.getCurrentState(); });
}

NETENV_STATE ClientIfcBase::getCurrentNetEnvState()
{
    // A refused query reads exactly like a network with no connectivity, and so does the
    // previous-state query below.
    return forward("getCurrentNetEnvState", NETENV_NO_CONNECTIVITY, [&](ClientIfcInternal& core) { return core.getCurrentNetEnvState(); });
}

NETENV_STATE ClientIfcBase::getPreviousNetEnvState()
{
    return forward("getPreviousNetEnvState", NETENV_NO_CONNECTIVITY, [&](ClientIfcInternal& core) { return core.getPreviousNetEnvState(); });
}

NETCTRL_STATE ClientIfcBase::getCurrentNetCtrlState()
{
    return forward("getCurrentNetCtrlState", static_cast<NETCTRL_STATE>(2), [&](ClientIfcInternal& core) { return core.getCurrentNetCtrlState(); });
}

NETWORK_TYPE ClientIfcBase::getCurrentNetType()
{
    return forward("getCurrentNetType", static_cast<NETWORK_TYPE>(2), [&](ClientIfcInternal& core) { return core.getCurrentNetType(); });
}

VPNError ClientIfcBase::getLastVpnError()
{
    // The refusal is 1, not 0, matching the refusal value documented for the facade.
    return forward("getLastVpnError", static_cast<VPNError>(1), [&](ClientIfcInternal& core) { return core.getLastVpnError(); });
}

unsigned int ClientIfcBase::getAHSState()
{
    // The 0u suffix makes Result unsigned int, matching the declared return type.
    return forward("getAHSState", 0u, [&](ClientIfcInternal& core) { return core.getAHSState(); });
}

long ClientIfcBase::getLastDisconnectTime()
{
    // 0L makes Result long. A plain 0 would deduce int, and the core's long would be narrowed to
    // int inside forward before widening back.
    return forward("getLastDisconnectTime", 0L, [&](ClientIfcInternal& core) { return core.getLastDisconnectTime(); });
}
