#include "ClientIfcInternal.h"

#include <curl/curl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include "AgentIfc.h"
#include "ApiIpc.h"
#include "ApiThread.h"
#include "ApiUtil.h"
#include "CAppLog.h"
#include "CEventNotificationTlv.h"
#include "CExecutionContext.h"
#include "CFipsVerifier.h"
#include "CHeadendSelection.h"
#include "CIpcMessage.h"
#include "CMgmtTunnelUtil.h"
#include "CLoggingMessages.h"
#include "COpensslUtility.h"
#include "CScriptingMgr.h"
#include "CStoragePath.h"
#include "CStringUtils.h"
#include "CUserNoticeData.h"
#include "CertObj.h"
#include "CertificateEnrollment.h"
#include "ClientIfcBase.h"
#include "ConnectMgr.h"
#include "ConnectPromptInfo.h"
#include "EventMgr.h"
#include "HostEntry.h"
#include "HostInitSettings.h"
#include "HostProfile.h"
#include "IpcMessageId.h"
#include "LocalTQPolicyInfo.h"
#include "MsgCatalog.h"
#include "MsgWithArg.h"
#include "Preference.h"
#include "PreferenceBase.h"
#include "PreferenceInfo.h"
#include "ProfileMgr.h"
#include "PromptEntry.h"
#include "ProxyIfc.h"
#include "ReleaseVersion.h"
#include "ReturnCodes.h"
#include "SCEPIfc.h"
#include "SecureString.h"
#include "SysUtils.h"
#include "UITranslator.h"
#include "URL.h"
#include "UserPreferences.h"
#include "VPNStats.h"
#include "XmlLocalTQPolMgr.h"

namespace {

constexpr const char* kComponentName = "zevoze";
constexpr const char* kBuildType = "release";
constexpr const char* kLoggerCategory = "vlm_zevoze";
constexpr const char* kMgmtProfileName = "VpnMgmtTunProfile.xml";
constexpr const char* kUntrustedServersMarker = "AllowUntrustedServers";
constexpr const char* kUnknown = "Unknown";

constexpr CExecutionContext::INSTANCE_ID kApiContext = 0;
constexpr CExecutionContext::INSTANCE_ID kCoreConnectMgrContext = 2;


constexpr VPNState kCoreNoState = static_cast<VPNState>(0xFFFFFFFFu);
constexpr uint32_t kAhsIdle = 0;
constexpr uint32_t kAhsRunning = 1;
constexpr uint32_t kAhsFinished = 2;
constexpr uint32_t kPromptOriginAhsFinished = 1;
constexpr uint32_t kPromptOriginAhsRunning = 2;
constexpr uint32_t kCorePromptOriginConnectRequest = 2;

// Set on a selection run's results thread while it hands the result over.
thread_local bool t_onSelectionResultsThread = false;

// "Unable to proceed.\nCannot contact the VPN service." is posted once per process.
std::atomic<bool> g_agentAttachMessageShown{false};

const char* boolText(bool value)
{
    return value ? "TRUE" : "FALSE";
}

std::string localized(const char* key)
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

bool isNetEnvImpaired(uint32_t environment)
{
    return environment == 1 || environment == 2 || environment == 4 || environment == 8;
}

bool isNetEnvAccessible(uint32_t environment)
{
    return environment == 32 || environment == 64;
}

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

#define VLM_LOG_VERBOSE(component, level, ...)                                                              \
    do {                                                                                                    \
        const std::string component_ = CAppLog::IsLogVerboseMessage((component), (level));                  \
        if (!component_.empty())                                                                            \
            CAppLog::LogVerboseMessage(__FUNCTION__, __FILE__, __LINE__, Logging::IMPORTANCE_INFO, component_, \
                                       (level), __VA_ARGS__);                                               \
    } while (0)

// ===========================================================================
// Construction, initialisation, destruction
// ===========================================================================

ClientIfcInternal::ClientIfcInternal(ClientIfcBase* owner)
    : m_owner(owner),
      m_apiContext(nullptr),
      m_connectMgrContext(nullptr),
      m_agentIfc(nullptr),
      m_connectMgr(nullptr),
      m_connectMgrThread(nullptr),
      m_eventMgr(nullptr),
      m_localPolicyMgr(nullptr),
      m_preferenceMgr(PreferenceMgr::acquireInstance()),
      m_connectPromptInfo(nullptr),
      m_appPreferences(nullptr),
      m_scriptingMgr(nullptr),
      m_scepIfc(nullptr),
      m_legacyEnrollmentAnnounced(false),
      m_storagePath(nullptr),
      m_standaloneConnection(false),
      m_usingEventModel(true),
      m_userResponse(false),
      m_userResponseSet(false),
      m_captivePortalMsgShown(false),
      m_quarantineMsgPending(false),
      m_suppressConnectionErrorPopups(false),
      m_autoConnectInProgress(false),
      m_certImportResponse(false),
      m_pendingQuestion(QUESTION_NONE),
      m_previousMsgStateMsg(false),
      m_fullCapabilitiesRequested(false),
      m_operatingMode(0),
      m_currentNetEnvState(static_cast<NETENV_STATE>(32)),
      m_previousNetEnvState(static_cast<NETENV_STATE>(1)),
      m_netCtrlState(static_cast<NETCTRL_STATE>(2)),
      m_networkType(static_cast<NETWORK_TYPE>(2)),
      m_browserForCPRemediation(true),
      m_exitNoticeText(kUnknown),
      m_lastDisconnectTime(0),
      m_ahsThread(nullptr),
      m_ahsState(kAhsIdle),
      m_connectPostAHS(false),
      m_loggerResult(0),
      m_logger(new CAppLog(m_loggerResult, kLoggerCategory)),
      m_lastVpnError(VPNErrorNone)
{
}

void ClientIfcInternal::Init()
{
    CAppLog::LogMessage(MID_QVNAPI_I_INITIALIZING_API_INTERNALS, kComponentName, VLM_RELEASE_VERSION, kBuildType);

    const CURLcode curlResult = curl_global_init_mem(CURL_GLOBAL_ALL, malloc, free_callback, realloc, strdup, calloc);
    if (curlResult != CURLE_OK)
        CAppLog::LogReturnCode(__FUNCTION__, __FILE__, __LINE__, Logging::IMPORTANCE_ERROR, "::curl_global_init_mem",
                               curlResult, curl_easy_strerror(curlResult), nullptr);

    COpensslUtility::InitOpenSSL(true);

    unsigned long rc = CExecutionContext::CreateMultitonInstance(m_connectMgrContext, kCoreConnectMgrContext);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CExecutionContext::createMultitonInstance", rc);
        m_connectMgrContext = nullptr;
    }
    rc = CExecutionContext::CreateMultitonInstance(m_apiContext, kApiContext);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CExecutionContext::createMultitonInstance", rc);
        m_apiContext = nullptr;
    }

    rc = CStoragePath::CreateSingletonInstance(m_storagePath);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CStoragePath::CreateSingletonInstance", rc);
        m_storagePath = nullptr;
    }

    m_localPolicyMgr = XmlLocalTQPolMgr::acquireInstance();
    if (m_localPolicyMgr == nullptr) {
        rc = XmlLocalTQPolMgr::createSingletonInstance(m_localPolicyMgr);
        if (rc != 0) {
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "XmlLocalTQPolMgr::createSingletonInstance", rc);
            m_localPolicyMgr = nullptr;
        }
    }
    if (m_localPolicyMgr != nullptr) {
        VLM_LOG_VERBOSE(kLocalPolicyComponent, 3, "Loading local policy settings");
        rc = m_localPolicyMgr->LoadLocalTivarelPolicy();
        if (rc != 0)
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "XmlLocalTQPolMgr::LoadLocalTivarelPolicy", rc);
    }

    m_connectPromptInfo = new ConnectPromptInfo(UITranslator::Translate(UITranslator::Connect));
    m_eventMgr = new EventMgr(m_owner);

    if (m_preferenceMgr) {
        rc = m_preferenceMgr->AddPreferenceUpdateCB(this);
        if (rc != 0) {
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "PreferenceMgr::AddPreferenceUpdateCB", rc);
            m_preferenceMgr.reset();
        } else {
            rc = m_preferenceMgr->reloadLocalPolicy();
            if (rc != 0) {
                VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "PreferenceMgr::reloadLocalPolicy", rc);
                m_preferenceMgr->RemovePreferenceUpdateCB(this);
                m_preferenceMgr.reset();
            }
        }
    } else {
        PreferenceMgr* created = nullptr;
        rc = PreferenceMgr::createSingletonInstance(created, false, this, VPN_TUNNEL_SCOPE_USER, true,
                                                    std::weak_ptr<IProfilesCB>());
        if (rc != 0 || created == nullptr) {
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "PreferenceMgr::createSingletonInstance", rc);
        } else {
            m_preferenceMgr.reset(created);
            rc = m_preferenceMgr->loadPreferences(std::string(), std::string(), false, VPN_TUNNEL_SCOPE_USER,
                                                  ProfileMgr::PROFILE_MONITOR_ACTION_NONE);
            if (rc != 0) {
                VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "PreferenceMgr::loadPreferences", rc);
                // The store was created with this object as its update callback.
                m_preferenceMgr->RemovePreferenceUpdateCB(this);
                m_preferenceMgr.reset();
            }
        }
    }

    if (m_preferenceMgr) {
        LocalTQPolicyInfo policy;
        rc = m_preferenceMgr->getLocalPolicyInfo(policy);
        if (rc != 0) {
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "PreferenceMgr::getLocalPolicyInfo", rc);
            policy = LocalTQPolicyInfo();
        }
        if (policy.UseFIPSMode())
            setOperatingMode(OM_FIPS_MODE);
        if (policy.StrictCertTrustMode())
            setOperatingMode(OM_STRICT_CERT_TRUST);
    }

    m_agentIfc = new AgentIfc(m_owner);
    m_connectMgr = new ConnectMgr(*m_owner, *m_agentIfc);
    m_scepIfc = new SCEPIfc(*m_owner, *m_agentIfc);

    // Without storage paths there is no user folder to look in.
    if (m_preferenceMgr && m_storagePath != nullptr) {
        const std::string folder = m_storagePath->GetPreferencePath(true, PREFERENCE_SUBPATH_VPN, std::string(), false);
        if (!folder.empty()) {
            const std::string marker = folder + kUntrustedServersMarker;
            if (access(marker.c_str(), F_OK) == 0) {
                if (!m_preferenceMgr->IsPrefStoredControllablePref(BlockUntrustedServers)) {
                    rc = m_preferenceMgr->updatePreference(BlockUntrustedServers, PreferenceBase::PreferenceDisabled,
                                                           false);
                    if (rc != 0) {
                        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "PreferenceMgr::updatePreference", rc);
                    } else {
                        rc = m_preferenceMgr->savePreferences(PreferenceScopeUser);
                        if (rc != 0)
                            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "PreferenceMgr::savePreferences", rc);
                    }
                }
                rc = unlink_file(marker.c_str());
                if (rc != 0)
                    VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "unlink_file", rc);
            }
        }
    }

    validateCurrentDefaultHost();
}

ClientIfcInternal::~ClientIfcInternal()
{
    detach();
    // A selection run still measuring ends before what it reports to goes
    // (its result is refused by the owner while the core is being deleted).
    if (m_ahsThread != nullptr) {
        m_ahsThread->JoinThread();
        delete m_ahsThread;
        m_ahsThread = nullptr;
    }

    // Before the agent link it sends through: its prompt watchdog may still run.
    delete m_scepIfc;
    m_scepIfc = nullptr;

    delete m_agentIfc;
    m_agentIfc = nullptr;

    if (m_scriptingMgr != nullptr) {
        CScriptingMgr::releaseInstance(m_scriptingMgr);
        m_scriptingMgr = nullptr;
    }

    delete m_connectMgr;
    m_connectMgr = nullptr;
    delete m_eventMgr;
    m_eventMgr = nullptr;
    delete m_connectPromptInfo;
    m_connectPromptInfo = nullptr;
    delete m_appPreferences;
    m_appPreferences = nullptr;
    m_ahsHostList.clear();

    if (m_apiContext != nullptr) {
        m_apiContext->releaseInstance();
        m_apiContext = nullptr;
        const uint32_t count = CExecutionContext::GetAcquisitionCount(kApiContext);
        if (count != 0)
            CAppLog::LogMessage(MID_QVNAPI_E_EXECUTION_CONTEXT_LEAK, "API", static_cast<int>(count));
    }
    if (m_connectMgrContext != nullptr) {
        m_connectMgrContext->releaseInstance();
        m_connectMgrContext = nullptr;
        const uint32_t count = CExecutionContext::GetAcquisitionCount(kCoreConnectMgrContext);
        if (count != 0)
            CAppLog::LogMessage(MID_QVNAPI_E_EXECUTION_CONTEXT_LEAK, "Connection Manager", static_cast<int>(count));
    }

    if (m_storagePath != nullptr) {
        m_storagePath->releaseInstance();
        m_storagePath = nullptr;
    }

    curl_global_cleanup();

    if (m_preferenceMgr) {
        const unsigned long rc = m_preferenceMgr->RemovePreferenceUpdateCB(this);
        if (rc != 0)
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "PreferenceMgr::RemovePreferenceUpdateCB", rc);
    }

    if (m_localPolicyMgr != nullptr) {
        m_localPolicyMgr->releaseInstance();
        m_localPolicyMgr = nullptr;
    }

    CAppLog::LogMessage(MID_QVNAPI_I_DISMANTLED_API_INTERNALS, kComponentName, VLM_RELEASE_VERSION, kBuildType);

    delete m_logger;
    m_logger = nullptr;
    // The preference-store holder gives its acquisition back last.
}

void ClientIfcInternal::setOperatingMode(OperatingMode bits)
{
    CManualLockGuard guard(m_operatingModeLock);
    m_operatingMode |= bits;
}

void ClientIfcInternal::unsetOperatingMode(OperatingMode bits)
{
    CManualLockGuard guard(m_operatingModeLock);
    m_operatingMode &= ~static_cast<uint32_t>(bits);
}

bool ClientIfcInternal::isOperatingMode(OperatingMode bits)
{
    CManualLockGuard guard(m_operatingModeLock);
    return (m_operatingMode & bits) != 0;
}

VPN_TUNNEL_SCOPE ClientIfcInternal::getVpnTunnelScope()
{
    return isOperatingMode(OM_MGMT_TUNNEL_CLIENT) ? VPN_TUNNEL_SCOPE_MANAGEMENT : VPN_TUNNEL_SCOPE_USER;
}

ConnectMgr* ClientIfcInternal::getConnectMgr()
{
    return m_connectMgr;
}

bool ClientIfcInternal::readPreference(PreferenceId id, std::string& value, bool asError)
{
    if (!m_preferenceMgr)
        return false;
    const unsigned long rc = m_preferenceMgr->getPreferenceValue(id, value);
    if (rc != 0) {
        VLM_LOG_RC_MSG(asError ? Logging::IMPORTANCE_ERROR : Logging::IMPORTANCE_WARNING,
                       "PreferenceMgr::getPreferenceValue", rc, "%s",
                       PreferenceBase::getPreferenceNameFromId(id).c_str());
        return false;
    }
    return true;
}

bool ClientIfcInternal::isAgentConnected()
{
    return m_agentIfc != nullptr && m_agentIfc->isConnectedToAgent();
}

// ===========================================================================
// Attach and detach
// ===========================================================================

bool ClientIfcInternal::attach(ClientType clientType, bool requestFullCapabilities, bool suppressAutoConnect,
                               bool skipProbe)
{
    m_fullCapabilitiesRequested = requestFullCapabilities;

    if (m_apiContext == nullptr) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "API does not have an execution context instance");
        return false;
    }
    if (m_storagePath == nullptr) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "API could not create a StoragePath instance");
        return false;
    }
    if (static_cast<uint32_t>(clientType) > ClientType_MGMT) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unsupported client type - %u", static_cast<unsigned>(clientType));
        return false;
    }
    const bool management = clientType == ClientType_MGMT;
    if (management && requestFullCapabilities) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Full capabilities not allowed for mananagement tunnel client");
        return false;
    }
    switch (clientType) {
    case ClientType_GUI:
        setOperatingMode(OM_GUI_CLIENT);
        break;
    case ClientType_GUI_SBL:
        setOperatingMode(OM_GUI_CLIENT | OM_START_BEFORE_LOGON);
        break;
    case ClientType_CLI:
        setOperatingMode(OM_CLI_CLIENT);
        break;
    default:
        setOperatingMode(OM_MGMT_TUNNEL_CLIENT);
        break;
    }

    if (m_eventMgr == nullptr || m_agentIfc == nullptr || m_connectMgr == nullptr) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "API internals were not initialized.");
        return false;
    }
    if (m_eventMgr->isShutdown()) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Improper use of API. Attach may not be called after detach.");
        return false;
    }
    {
        std::lock_guard<std::mutex> guard(m_exitNoticeLock);
        if (!m_exitNoticeText.empty()) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR,
                          "Improper use of API. ClientIfc is the intended interface to the API.");
            return false;
        }
    }

    // The IPC thread of an earlier attach keeps (re-)attaching by itself:
    // never start a second one.
    const bool linkStarted = m_agentIfc->isConnectedToAgent() || m_agentIfc->IsIpcThreadRunning();
    if (linkStarted) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "Programming error: Attach already called.");
    } else if (!skipProbe) {
        m_owner->EventAvailable();
    }

    if (!m_preferenceMgr) {
        CUserNoticeData data("Failed to load preferences.", MsgType_Error, false, false, false, false);
        notice(data);
        return false;
    }

    if (management) {
        const unsigned long rc = m_preferenceMgr->loadPreferences(std::string(), kMgmtProfileName, false,
                                                                  VPN_TUNNEL_SCOPE_MANAGEMENT,
                                                                  ProfileMgr::PROFILE_MONITOR_ACTION_NONE);
        if (rc != 0) {
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "PreferenceMgr::loadPreferences", rc);
            return false;
        }
    }

    if (m_scriptingMgr == nullptr) {
        const unsigned long rc =
            CScriptingMgr::createSingletonInstance(m_scriptingMgr, isOperatingMode(OM_START_BEFORE_LOGON));
        if (rc != 0) {
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CScriptingMgr::createSingletonInstance", rc);
            m_scriptingMgr = nullptr;
        }
    }

    unsetOperatingMode(OM_VPN_SERVICE_DISABLED);
    if (PreferenceBase::isValidPreference(ServiceDisable)) {
        std::string value;
        readPreference(ServiceDisable, value, true);
        if (value == PreferenceBase::PreferenceEnabled) {
            setOperatingMode(OM_VPN_SERVICE_DISABLED);
            VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "VPN has been set to disabled");
            return false;
        }
    }

    {
        std::string value;
        unsetOperatingMode(OM_MANUAL_HOST_INPUT);
        readPreference(AllowManualHostInput, value, true);
        if (value == PreferenceBase::PreferenceEnabled)
            setOperatingMode(OM_MANUAL_HOST_INPUT);
    }

    // AgentAttach's wait for the first try is bounded (AgentIfc::ATTACH_WAIT_MS).
    const bool ok = linkStarted ? m_agentIfc->isConnectedToAgent()
                                : m_agentIfc->AgentAttach(requestFullCapabilities, management);
    const std::string typeText = ApiUtil::getClientTypeStr(clientType);
    VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "'%s' IPC attachment to Agent '%s'.", typeText.c_str(),
                  ok ? "succeeded" : "failed");
    if (!ok && management) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "The VPN service is not responding or is not available.");
        return false;
    }

    if (isUsingEventModel()) {
        if (m_connectMgrThread == nullptr) {
            m_connectMgrThread = new ApiThread(m_connectMgr);
            long rc = CONNECTMGR_ERROR_BAD_HANDLE;
            if (m_connectMgrThread->StartThread())
                rc = m_connectMgr->WaitForConnectThreadToStart();
            if (rc != 0) {
                VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "ConnectMgr::WaitForConnectThreadToStart", rc);
                return false;
            }
        }
    }

    if (isOperatingMode(OM_FIPS_MODE)) {
        CFipsVerifier verifier;
        const unsigned long rc = verifier.EnableFips();
        if (rc != 0) {
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CFipsVerifier::EnableFips", rc);
            std::string text;
            MsgCatalog::getMessage(CFipsVerifier::MapStatusToString(rc).c_str(), text);
            m_owner->NoticeCB(text, MsgType_Error, false);
            m_owner->ExitNoticeCB(text, 0);
            return false;
        }
    }
    CFipsVerifier::SetStrict(isOperatingMode(OM_STRICT_CERT_TRUST));

    m_eventMgr->setServiceReady();
    m_eventMgr->setAttached();

    handleAHSPreferences(4);
    if (isOperatingMode(OM_AUTOMATIC_SERVER_SELECTION))
        return true;

    if (!autoConnectIfEnabled(suppressAutoConnect)) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "autoConnectIfEnabled() failed");
        return !management;
    }
    return true;
}

void ClientIfcInternal::detach()
{
    VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Performing detach from Agent IPC");
    if (m_eventMgr != nullptr)
        m_eventMgr->setShutdown();
    if (m_agentIfc != nullptr)
        m_agentIfc->AgentDetach();
    if (m_connectMgr != nullptr)
        m_connectMgr->stopEventLoop();
    if (m_connectMgrThread != nullptr) {
        m_connectMgrThread->JoinThread();
        delete m_connectMgrThread;
        m_connectMgrThread = nullptr;
    }
}

bool ClientIfcInternal::hasFullCapabilities()
{
    if (isStandaloneConnection()) {
        std::lock_guard<std::mutex> guard(m_exitNoticeLock);
        if (m_exitNoticeText == kUnknown) {
            m_exitNoticeText.clear();
            return false;
        }
    }
    return m_agentIfc != nullptr && m_agentIfc->isFullAgentConnection();
}

bool ClientIfcInternal::hasMgmtCapabilities()
{
    return m_agentIfc != nullptr && m_agentIfc->isMgmtAgentConnection();
}

bool ClientIfcInternal::hasConnectCapabilities()
{
    return hasFullCapabilities() || hasMgmtCapabilities();
}

bool ClientIfcInternal::isStandaloneConnection()
{
    CManualLockGuard guard(m_standaloneLock);
    return m_standaloneConnection;
}

void ClientIfcInternal::setStandaloneConnection(bool standalone)
{
    CManualLockGuard guard(m_standaloneLock);
    m_standaloneConnection = standalone;
}

// ===========================================================================
// Connect requests
// ===========================================================================

bool ClientIfcInternal::connect(std::string host)
{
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

bool ClientIfcInternal::connectLocked(std::string host, unsigned int reason)
{
    // A refusal reports Disconnected so that the application leaves its
    // connecting display. While the agent's tunnel is not down that report
    // would be false, and as the last state committed it would also swallow
    // the Disconnecting of the next disconnect: the state is left as it is.
    auto reportDisconnected = [this]() {
        const VPNState current = getCurrentVPNState();
        if (current == DISCONNECTED || current == kCoreNoState)
            setState(DISCONNECTED, current, VPNSS_NORMAL, false, false, false);
        return false;
    };

    setLastVpnError(VPNErrorNone);
    const std::string why = reasonText(reason);
    unsetOperatingMode(OM_ERROR_SUPPRESSED);

    if (m_agentIfc == nullptr || m_connectMgr == nullptr || m_eventMgr == nullptr)
        return false;
    const bool agentPending = m_agentIfc->isConnectRequestPending();

    if (host.empty()) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "Attempt to connect to empty host.");
        CUserNoticeData data("Please enter a secure gateway to connect to.", MsgType_EphemeralAlert, true, true,
                             false, false);
        notice(data);
        return reportDisconnected();
    }
    host = CStringUtils::removeLeadingAndTrailingWhitespaces(host);

    if (!m_eventMgr->isAttached()) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "Called when API service not ready.");
        return reportDisconnected();
    }

    ApiIpc* ipc = m_agentIfc->getApiIpc();
    if ((!hasFullCapabilities() && !m_agentIfc->isMgmtAgentConnection()) || ipc == nullptr || !ipc->IsIpcConnected()) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Connect button - no connect");
        notifyNoConnect();
        return reportDisconnected();
    }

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

    if (m_agentIfc->isAgentRequestPending()) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "Connect requested while agent is processing a connect request.");
        CUserNoticeData data("Agent is processing a connect request. Please wait.", MsgType_Info, false, false,
                             false, false);
        notice(data);
        return false;
    }

    if (isOperatingMode(OM_AUTOMATIC_SERVER_SELECTION)) {
        if (IsAHSCachingRestricted() && !isAutoConnectPostAHS()) {
            startAHS(0, ProxyIfc(PROXY_TYPE_BASIC, false));
            return reportDisconnected();
        }
        host = getDefaultHostName();
    }

    if (isOperatingMode(OM_ALWAYS_ON)) {
        ProfileMgr* profiles = getProfileMgr();
        URL literal;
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
        CManualLockGuard dataGuard(m_dataLock);
        m_suppressConnectionErrorPopups = agentPending || m_autoConnectInProgress;
    }

    ProfileMgr* profiles = m_preferenceMgr ? getProfileMgr() : nullptr;
    const ConnectProtocolType protocol = profiles != nullptr ? profiles->getProtocolType(host) : PROTOCOL_TYPE_SSL;
    deliverActiveHost(host, protocol, false);

    const char* protocolText = protocol == PROTOCOL_TYPE_SSL ? "SSL" : protocol == PROTOCOL_TYPE_IPSEC ? "IPsec"
                                                                                                      : "Unknown";
    CAppLog::LogMessage(MID_QVNAPI_I_CONNECTION_REQUESTED, protocolText, host.c_str(), why.c_str());

    if (m_connectMgr->connectRequest(host, isUsingEventModel(), true))
        return true;
    VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "ConnectMgr::connectRequest failed");
    return reportDisconnected();
}

bool ClientIfcInternal::autoConnectIfEnabled(bool suppress)
{
    if (m_agentIfc == nullptr)
        return true;
    if (m_agentIfc->isTerminateRequestPending())
        return true;
    const bool agentPending = m_agentIfc->isConnectRequestPending();
    m_autoConnectInProgress = false;
    const bool management = isOperatingMode(OM_MGMT_TUNNEL_CLIENT);
    const bool forced = agentPending || management || isAutoConnectPostAHS();

    if (getCurrentVPNState() != DISCONNECTED)
        return true;
    if (suppress && !forced)
        return true;
    if (!forced) {
        std::string value;
        if (!m_preferenceMgr)
            return true;
        const unsigned long rc = m_preferenceMgr->getPreferenceValue(AutoConnectOnStart, value);
        if (rc != 0) {
            VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "PreferenceMgr::getPreferenceValue", rc, "%s",
                           "AutoConnectOnStart");
        } else if (value != PreferenceBase::PreferenceEnabled) {
            m_autoConnectInProgress = false;
            return true;
        }
    }

    m_autoConnectInProgress = true;
    const std::string host = getDefaultHostName();
    if (m_preferenceMgr) {
        const unsigned long rc = m_preferenceMgr->loadPreferencesForHost(host, getVpnTunnelScope());
        if (rc != 0)
            VLM_LOG_RC(Logging::IMPORTANCE_WARNING, "Preferencemgr::loadPreferencesForHost", rc);
    }
    const unsigned int reason = agentPending ? 0 : (management ? 3 : 1);
    const bool ok = connect(host, reason);
    m_agentIfc->setConnectRequestPending(false);
    m_autoConnectInProgress = false;
    if (!ok) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Connection attempt failed.");
        return false;
    }
    return true;
}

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
// Notices and exit notices
// ===========================================================================

std::string ClientIfcInternal::getNoticeTypeText(MessageType type)
{
    static const char* const texts[] = {"error",        "alert",           "warning",
                                        "information",  "status",          "url_error",
                                        "announcement", "ephemeral_alert", "critical"};
    const uint32_t index = static_cast<uint32_t>(type);
    return index < sizeof(texts) / sizeof(texts[0]) ? texts[index] : "unknown";
}

void ClientIfcInternal::notice(CUserNoticeData& data)
{
    bool empty;
    std::string logText;
    if (data.getMsgWithArg() != nullptr) {
        empty = data.getMsgWithArg()->isMessageEmpty();
        MsgCatalog::getMessage(*data.getMsgWithArg(), logText, true);
    } else {
        empty = data.getMessage().empty();
        logText = data.getMessage();
    }
    if (data.isSensitive())
        logText = "****";

    if (m_eventMgr == nullptr || m_eventMgr->isShutdown()) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING,
                      "Notice received while API service not ready, message '%s', type '%s', Clear last msg '%s', "
                      "Force '%s', State msg '%s', Sensitive msg '%s'",
                      logText.c_str(), getNoticeTypeText(data.getType()).c_str(), boolText(data.isClearLast()),
                      boolText(data.isForce()), boolText(data.isStateMsg()), boolText(data.isSensitive()));
        return;
    }

    CAppLog::LogMessage(MID_QVNAPI_I_NOTICE, getNoticeTypeText(data.getType()).c_str(), logText.c_str());

    const bool suppressedMode = isOperatingMode(OM_ERROR_SUPPRESSED);
    const bool previousStateMsg = m_previousMsgStateMsg;
    bool deliver = true;
    if (suppressedMode) {
        const MessageType type = data.getType();
        if (type == MsgType_Error)
            data.setType(MsgType_Warn);
        else if ((type == MsgType_Alert || type == MsgType_EphemeralAlert) && !data.isSensitive())
            data.setType(MsgType_Warn);
        const MessageType demoted = data.getType();
        deliver = data.isForce() || demoted == MsgType_Warn || demoted == MsgType_Critical ||
                  (previousStateMsg && data.isStateMsg());
    }

    VLM_LOG_VERBOSE(kVpnApiComponent, 3,
                    "Notice: message '%s', type '%s', Clear last msg '%s', Force '%s', State msg '%s', Sensitive msg "
                    "'%s', Error suppressed mode '%s', Previous msg a state msg '%s', Permit display of msg '%s'",
                    logText.c_str(), getNoticeTypeText(data.getType()).c_str(), boolText(data.isClearLast()),
                    boolText(data.isForce()), boolText(data.isStateMsg()), boolText(data.isSensitive()),
                    boolText(suppressedMode), boolText(previousStateMsg), boolText(deliver));

    if (!deliver)
        return;
    if (data.isClearLast())
        m_eventMgr->clearMessage();
    m_eventMgr->addMessage(data);
    if (!empty)
        m_previousMsgStateMsg = data.isStateMsg();
}

void ClientIfcInternal::ExitNotice(const std::string& text, int code)
{
    std::string translated;
    MsgCatalog::getMessage(text.c_str(), translated);
    {
        std::lock_guard<std::mutex> guard(m_exitNoticeLock);
        m_exitNoticeText = translated;
    }
    VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "%s", translated.c_str());
    if (m_eventMgr == nullptr || m_eventMgr->isShutdown()) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "Exit notice received when API service not ready.\n%s",
                      translated.c_str());
        return;
    }
    m_eventMgr->setExitNotice(translated, code);
}

void ClientIfcInternal::ExitNoticeCB(const std::string&, int code)
{
    VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Exiting application");
    if (ApiThread::IsApiThread()) {
        // exit() here would run the process's destructors on a worker thread
        // while the application thread still uses them: end the process
        // without them, once the standard streams are flushed.
        std::fflush(nullptr);
        _exit(code);
    }
    std::exit(code);
}

// ===========================================================================
// Automatic server selection and the active host
// ===========================================================================

bool ClientIfcInternal::IsAHSCachingRestricted()
{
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
    CManualLockGuard guard(m_selectionLock);
    return m_connectPostAHS;
}

void ClientIfcInternal::handleAHSPreferences(unsigned int reason)
{
    std::string value;
    if (!m_preferenceMgr)
        return;
    const unsigned long rc = m_preferenceMgr->getPreferenceValue(EnableAutomaticServerSelection, value);
    if (rc != 0) {
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "PreferenceMgr::getPreferenceValue", rc, "%s",
                       "EnableAutomaticServerSelection");
        return;
    }
    if (value == PreferenceBase::PreferenceEnabled) {
        if (isOperatingMode(OM_AUTOMATIC_SERVER_SELECTION))
            return;
        VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "OGS is enabled");
        setOperatingMode(OM_AUTOMATIC_SERVER_SELECTION);
        const uint32_t environment = getCurrentNetEnvState();
        if (m_eventMgr != nullptr && m_eventMgr->isAttached() && getCurrentVPNState() == DISCONNECTED &&
            (isNetEnvAccessible(environment) || environment == 16))
            startAHS(reason, ProxyIfc(PROXY_TYPE_BASIC, false));
    } else if (isOperatingMode(OM_AUTOMATIC_SERVER_SELECTION)) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "OGS is disabled");
        unsetOperatingMode(OM_AUTOMATIC_SERVER_SELECTION);
        deliverActiveHost(getDefaultHostName(), PROTOCOL_TYPE_UNKNOWN, false);
        CManualLockGuard guard(m_selectionLock);
        m_ahsHostList.clear();
    }
}

void ClientIfcInternal::InstallSelectionResultsReceiver()
{
    static std::once_flag installed;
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
    const unsigned long prefRc = m_preferenceMgr->getPreferenceValue(AutoConnectOnStart, value);
    if (prefRc != 0) {
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "PreferenceMgr::getPreferenceValue", prefRc, "%s",
                       "AutoConnectOnStart");
        return;
    }
    const bool autoStart = value == PreferenceBase::PreferenceEnabled;
    const bool restricted = IsAHSCachingRestricted();
    if (reason == 4 && restricted && !autoStart)
        return;

    {
        // The decision and the reset under one hold: two starting threads
        // never both start a run.
        CManualLockGuard guard(m_selectionLock);
        bool run;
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
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CHeadendSelection", static_cast<unsigned long>(rc));
        unsetOperatingMode(OM_AUTOMATIC_SERVER_SELECTION);
        setAHSState(kAhsIdle);
        delete selection;
        return;
    }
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

    deliverActiveHost("Automatic Selection", PROTOCOL_TYPE_UNKNOWN, false);
    displayAHSPrompt(false);
}

void ClientIfcInternal::deliverActiveHost(const std::string& host, ConnectProtocolType protocol, bool hostIsName)
{
    if (m_eventMgr == nullptr || m_eventMgr->isShutdown()) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "Received when API service not ready.");
        return;
    }
    const bool management = isOperatingMode(OM_MGMT_TUNNEL_CLIENT);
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
    if (name != defaultHost) {
        setDefaultHost(name);
        if (mayConnect) {
            UserPreferences* file = getUserPreferences();
            if (file != nullptr)
                file->storeAutomaticPreferences();
        }
    }

    MsgWithArg message;
    const MessageType type = getStateMessage(getCurrentVPNState(), kCoreNoState, VPNSS_NORMAL, getCurrentNetEnvState(),
                                             message);
    CUserNoticeData data(message, type, false, false, true, false);
    notice(data);

    if (m_preferenceMgr) {
        const unsigned long rc = m_preferenceMgr->loadPreferencesForHost(host, getVpnTunnelScope());
        if (rc != 0)
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "PreferenceMgr::loadPreferencesForHost", rc);
    }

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

// ===========================================================================
// Preference-update callbacks
// ===========================================================================

void ClientIfcInternal::OnLoadPreferencesComplete()
{
    if (isOperatingMode(OM_MGMT_TUNNEL_CLIENT))
        return;
    setWMHint(WMHint_PreferencesLoaded, WMHintReason_None);
    if (m_connectMgr != nullptr && getCurrentVPNState() == CONNECTED)
        informAgentLegacyEnrollment();
}

// Runs under the preference store's callback lock; only the management
// tunnel's preferences are overridden.
bool ClientIfcInternal::IsPreferenceOverridable(PreferenceId id)
{
    if (!m_preferenceMgr || m_preferenceMgr->getTunnelScope() != VPN_TUNNEL_SCOPE_MANAGEMENT)
        return false;
    return CMgmtTunnelUtil::IsPreferenceOverridable(id);
}

void ClientIfcInternal::OverridePreferenceValue(PreferenceId id, std::string& value, bool& overridden)
{
    overridden = false;
    if (m_preferenceMgr && m_preferenceMgr->getTunnelScope() == VPN_TUNNEL_SCOPE_MANAGEMENT)
        CMgmtTunnelUtil::OverridePreferenceValue(id, value, overridden);
}

// Under the enrolment lock: tells the agent once per tunnel to run the
// legacy automatic certificate enrolment when the connection needs it.
void ClientIfcInternal::informAgentLegacyEnrollment()
{
    CManualLockGuard guard(m_enrollmentLock);
    if (m_legacyEnrollmentAnnounced || m_connectMgr == nullptr || m_scepIfc == nullptr ||
        !m_connectMgr->ShouldAutoSCEPEnroll(true))
        return;
    VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Informing Agent legacy auto SCEP should be performed");
    std::string host = m_connectMgr->getConnectHost();
    const long rc = m_scepIfc->InformAgentLegacyRequest(host);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "SCEPIfc::InformAgentLegacyRequest", rc);
        return;
    }
    m_legacyEnrollmentAnnounced = true;
}

// ===========================================================================
// User questions, prompt delivery and window hints
// ===========================================================================

void ClientIfcInternal::clearUserSetResponseFlag()
{
    CManualLockGuard guard(m_dataLock);
    m_userResponseSet = false;
    m_pendingQuestion = QUESTION_NONE;
}

static_assert(static_cast<uint32_t>(ConnectMgr::UserQuestion::Banner) == 1 &&
                  static_cast<uint32_t>(ConnectMgr::UserQuestion::PreConnectReminder) == 2 &&
                  static_cast<uint32_t>(ConnectMgr::UserQuestion::CertBlocked) == 3 &&
                  static_cast<uint32_t>(ConnectMgr::UserQuestion::CertWarning) == 4 &&
                  static_cast<uint32_t>(ConnectMgr::UserQuestion::SsoLogout) == 5,
              "the core's questions are the connection manager's");

// The connection manager is told which question its next wait is for
// before the question is posted. No lock of the core is held meanwhile:
// the manager asks isUserResponseSet (the data lock) under its own lock.
void ClientIfcInternal::askQuestion(UserQuestion question)
{
    {
        CManualLockGuard guard(m_dataLock);
        m_userResponseSet = false;
        m_pendingQuestion = question;
    }
    if (m_connectMgr != nullptr)
        m_connectMgr->setPendingUserQuestion(static_cast<ConnectMgr::UserQuestion>(question));
}

// Wakes a connection manager waiting for the answer to question; called
// after the answer is stored and the data lock released.
void ClientIfcInternal::wakeForAnswer(UserQuestion question, bool always)
{
    if (m_connectMgr != nullptr && (always || isUsingEventModel()))
        m_connectMgr->activateUserResponseEvent(static_cast<ConnectMgr::UserQuestion>(question));
}

// An answer counts only for the question it was given to: a late answer to
// an earlier question (or a second answer) never answers the current one.
bool ClientIfcInternal::takeAnswer(UserQuestion question, const char* operation)
{
    if (m_pendingQuestion != question) {
        CAppLog::LogDebugMessage(operation, __FILE__, __LINE__, Logging::IMPORTANCE_WARNING,
                                 "Answer ignored: no such question is waiting for an answer.");
        return false;
    }
    m_pendingQuestion = QUESTION_NONE;
    return true;
}

void ClientIfcInternal::setBanner(const std::string& text)
{
    askQuestion(QUESTION_BANNER);
    if (m_eventMgr == nullptr || m_eventMgr->isShutdown()) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "Notice received when API service not ready");
        return;
    }
    m_eventMgr->setBanner(text);
}

void ClientIfcInternal::setPreConnectReminder(const std::string& text)
{
    askQuestion(QUESTION_PRECONNECT_REMINDER);
    if (m_eventMgr == nullptr || m_eventMgr->isShutdown()) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "Notice received when API service not ready");
        return;
    }
    m_eventMgr->setPreConnectReminder(text);
}

void ClientIfcInternal::setCertBlocked(const std::string& host)
{
    askQuestion(QUESTION_CERT_BLOCKED);
    if (m_eventMgr == nullptr || m_eventMgr->isShutdown()) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "Cert blocked error received when API service not ready");
        return;
    }
    m_eventMgr->setCertBlocked(host);
}

void ClientIfcInternal::setCertWarning(const std::string& host, const std::list<std::string>& reasons,
                                       bool importAllowed)
{
    askQuestion(QUESTION_CERT_WARNING);
    if (m_eventMgr == nullptr || m_eventMgr->isShutdown()) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "Cert warning received when API service not ready");
        return;
    }
    m_eventMgr->setCertWarning(host, reasons, importAllowed);
}

void ClientIfcInternal::setBannerResponse(bool accept)
{
    {
        CManualLockGuard guard(m_dataLock);
        if (!takeAnswer(QUESTION_BANNER, "setBannerResponse"))
            return;
        m_userResponseSet = true;
        m_userResponse = accept;
    }
    wakeForAnswer(QUESTION_BANNER, false);
}

void ClientIfcInternal::setCertBlockedResponse(bool accept)
{
    {
        CManualLockGuard guard(m_dataLock);
        if (!takeAnswer(QUESTION_CERT_BLOCKED, "setCertBlockedResponse"))
            return;
        m_userResponseSet = true;
        m_userResponse = accept;
    }
    wakeForAnswer(QUESTION_CERT_BLOCKED, false);
}

void ClientIfcInternal::setCertWarningResponse(bool accept, bool import)
{
    {
        CManualLockGuard guard(m_dataLock);
        if (!takeAnswer(QUESTION_CERT_WARNING, "setCertWarningResponse"))
            return;
        m_userResponseSet = true;
        m_userResponse = accept;
        m_certImportResponse = import;
    }
    wakeForAnswer(QUESTION_CERT_WARNING, false);
}

// The answer carries no value, but is marked as given, so that a wait that
// starts after it returns at once instead of waiting for a wake already spent.
void ClientIfcInternal::setPreConnectReminderResponse()
{
    {
        CManualLockGuard guard(m_dataLock);
        if (!takeAnswer(QUESTION_PRECONNECT_REMINDER, "setPreConnectReminderResponse"))
            return;
        m_userResponseSet = true;
    }
    wakeForAnswer(QUESTION_PRECONNECT_REMINDER, false);
}

bool ClientIfcInternal::getUserResponse()
{
    CManualLockGuard guard(m_dataLock);
    return m_userResponse;
}

bool ClientIfcInternal::isUserResponseSet()
{
    CManualLockGuard guard(m_dataLock);
    return m_userResponseSet;
}

bool ClientIfcInternal::getCertImportResponse()
{
    CManualLockGuard guard(m_dataLock);
    return m_certImportResponse;
}

void ClientIfcInternal::setUserPrompt(ConnectPromptInfo& prompt)
{
    if (m_eventMgr == nullptr || m_eventMgr->isShutdown()) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "Received when API service not ready");
        return;
    }
    // Posted without a lock of the core: answers given inside UserPromptCB
    // come back here (and to the prompt and data locks) under the queue's
    // lock, so holding one of ours while waiting for the queue would let a
    // worker and the application thread wait for each other.
    const bool requestActive = m_connectMgr != nullptr && m_connectMgr->isConnectRequestActive();
    if (requestActive)
        prompt.setPromptOrigin(kCorePromptOriginConnectRequest);
    const unsigned long rc = m_eventMgr->setConnectPromptInfo(prompt);
    if (rc != 0) {
        VLM_LOG_RC(rc == EVENTMGR_ERROR_SSO_LOGOUT_PENDING ? Logging::IMPORTANCE_INFO : Logging::IMPORTANCE_ERROR,
                   "EventMgr::setConnectPromptInfo", rc);
        return;
    }
    if (prompt.getConnectPromptType() != ConnectPrompt_StatusMessage)
        setWMHint(WMHint_Open, WMHintReason_UserAttention);
    if (!prompt.getMessage().empty())
        CAppLog::LogMessage(MID_QVNAPI_I_NOTICE, "prompt", prompt.getMessage().c_str());
    // The authentication idle timer belongs to a connect request and lives on
    // the connection manager's thread; prompts shown outside a request have
    // no authentication to time out, and a selection run's results thread
    // never reaches into that thread's timers.
    if (requestActive && !t_onSelectionResultsThread)
        m_connectMgr->onUserPromptRequested(prompt);
}

void ClientIfcInternal::sendSSoLogoutPrompt(ConnectPromptInfo& prompt)
{
    askQuestion(QUESTION_SSO_LOGOUT);
    setUserPrompt(prompt);
}

void ClientIfcInternal::setWMHint(WMHint hint, WMHintReason reason)
{
    if (m_eventMgr == nullptr || m_eventMgr->isShutdown()) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "Received when API service not ready.");
        return;
    }
    m_eventMgr->setWMHint(hint, reason);
}

// ===========================================================================
// Callback queue
// ===========================================================================

// Runs on a posting thread with the queue's lock held: takes no lock of the
// core, so that it never orders one against the queue's.
void ClientIfcInternal::EventAvailable()
{
    if (m_eventMgr == nullptr || m_eventMgr->isShutdown())
        return;
    if (m_usingEventModel.exchange(false))
        VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "The API is operating in non event model mode.");
    ProcessEvents();
}

void ClientIfcInternal::ProcessEvents()
{
    if (m_eventMgr == nullptr || m_eventMgr->isShutdown()) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "Called when API service not ready.");
        return;
    }
    m_eventMgr->ProcessEvents();
}

bool ClientIfcInternal::isUsingEventModel()
{
    return m_usingEventModel;
}

bool ClientIfcInternal::isEventShutdown()
{
    return m_eventMgr == nullptr || m_eventMgr->isShutdown();
}

bool ClientIfcInternal::isVPNServiceReady()
{
    return m_eventMgr != nullptr && m_eventMgr->isAttached();
}

// ===========================================================================
// Tunnel state pipeline
// ===========================================================================

void ClientIfcInternal::setState(VPNState state, VPNState previousState, VPNSubState subState, bool bUpdateStateMsg,
                                 bool bOnlyUpdateUI, bool bProcessingInitialState)
{
    const bool connectRequestActive = isConnectRequestActive();
    VLM_LOG_VERBOSE(kVpnStateComponent, 1,
                    "setState state=%i previousState=%i subState=%i bUpdateStateMsg=%i bOnlyUpdateUI=%i "
                    "bProcessingInitialState=%i quarantineMode=%i connectRequestActive=%i currentNES=%i "
                    "usingEventModel=%i",
                    static_cast<int>(state), static_cast<int>(previousState), static_cast<int>(subState),
                    bUpdateStateMsg, bOnlyUpdateUI, bProcessingInitialState, isOperatingMode(OM_QUARANTINED),
                    connectRequestActive, static_cast<int>(getCurrentNetEnvState()), isUsingEventModel() ? 1 : 0);

    const std::string stateText = (state == CONNECTED && isOperatingMode(OM_QUARANTINED))
                                      ? getQuarantinedStatusText()
                                      : getStateText(state, subState, getCurrentNetEnvState(), std::string());
    CAppLog::LogMessage(MID_QVNAPI_I_STATE, stateText.c_str(), getNetEnvText(getCurrentNetEnvState(), false).c_str(),
                        getNetCtrlText(getCurrentNetCtrlState()).c_str(),
                        getNetTypeText(getCurrentNetType()).c_str());

    if (m_eventMgr == nullptr || m_eventMgr->isShutdown() || m_agentIfc == nullptr || m_connectMgr == nullptr) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "Received when API service not ready.");
        return;
    }

    CONNECT_FAILURE_REASON failureReason = static_cast<CONNECT_FAILURE_REASON>(0);
    bool suppressPrompts = false;
    // The steps: 6 decides for the user-interface-only refresh, 7 keeps the
    // Disconnected bookkeeping, 8 decides whether to queue, 9 queues.
    enum Step { Step6, Step7, Step8, Step9 } next;

    switch (static_cast<uint32_t>(state)) {
    case DISCONNECTED:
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
        if ((!isOperatingMode(OM_NETWORK_IMPAIRED) || getCurrentNetEnvState() == 4) &&
            m_connectMgr->hasBackupServers() && failureReason == 1) {
            const long rc = m_connectMgr->AttemptBackupServers(isUsingEventModel());
            if (rc != 0)
                VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "ConnectMgr::AttemptBackupServers", rc);
            return;
        }
        next = Step7;
        break;
    case DISCONNECTING:
        if (m_eventMgr->getState() == DISCONNECTED)
            return;
        next = bOnlyUpdateUI ? Step6 : Step9;
        break;
    default:
        next = bOnlyUpdateUI ? Step6 : Step9;
        break;
    }

    if (next == Step6) {
        if (state == DISCONNECTED && isOperatingMode(OM_NETWORK_IMPAIRED)) {
            next = Step7;
        } else {
            suppressPrompts = false;
            next = state == DISCONNECTED ? Step8 : Step9;
        }
    }
    if (next == Step7) {
        if (previousState == DISCONNECTED && !connectRequestActive) {
            suppressPrompts = false;
        } else {
            if (m_lastDisconnectTime != 0)
                m_lastDisconnectTime = static_cast<long>(time(nullptr));
            m_connectMgr->SetConnectFailureReasonFromAgent(failureReason);
            m_connectMgr->setConnectRequestComplete(isUsingEventModel());
            suppressPrompts = previousState != kCoreNoState && m_connectMgr->isLastConnectType(ConnectPrompt_SSO) &&
                              !m_connectMgr->isAuthCancelled();
            unsetOperatingMode(OM_SCEP_ENROLLMENT);
        }
        next = Step8;
    }
    bool queue = true;
    if (next == Step8) {
        if (m_eventMgr->getState() == DISCONNECTED)
            queue = !(isConnectRequestActive() || suppressPrompts);
        else
            queue = !suppressPrompts;
    }
    if (queue) {
        const VPNState queued = state == kCoreNoState ? DISCONNECTED : state;
        const unsigned long rc = m_eventMgr->setState(queued, subState, stateText, true);
        if (rc != 0)
            VLM_LOG_RC(rc == EVENTMGR_ERROR_SSO_LOGOUT_PENDING ? Logging::IMPORTANCE_INFO : Logging::IMPORTANCE_ERROR,
                       "EventMgr::setState", rc);
        suppressPrompts = rc != 0;
    }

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
        CManualLockGuard guard(m_enrollmentLock);
        if (!m_legacyEnrollmentAnnounced && !bOnlyUpdateUI && m_scepIfc != nullptr &&
            m_connectMgr->ShouldAutoSCEPEnroll(true)) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Informing Agent legacy auto SCEP should be performed");
            std::string host = m_connectMgr->getConnectHost();
            const long rc = m_scepIfc->InformAgentLegacyRequest(host);
            if (rc != 0) {
                VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "SCEPIfc::InformAgentLegacyRequest", rc);
                return;
            }
            m_legacyEnrollmentAnnounced = true;
        }
    }

    if (!suppressPrompts) {
        setCurrentStatePrompts(state, previousState, subState, bUpdateStateMsg, bProcessingInitialState);
        setCurrentStateErrorMessage(state, failureReason);
    }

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

    if (state == DISCONNECTED || state == CONNECTED) {
        const long rc = m_connectMgr->cancelAuthIdleTimer();
        if (rc != 0)
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "ConnectMgr::cancelAuthIdleTimer", rc);
    }

    if (!bOnlyUpdateUI && state == DISCONNECTED && isOperatingMode(OM_AUTOMATIC_SERVER_SELECTION))
        startAHS(5, ProxyIfc(PROXY_TYPE_BASIC, false));
}

void ClientIfcInternal::setCurrentStatePrompts(VPNState state, VPNState previousState, VPNSubState subState,
                                               bool bUpdateStateMsg, bool bProcessingInitialState)
{
    const NETENV_STATE environment = getCurrentNetEnvState();
    const bool authCancelled = m_connectMgr != nullptr && m_connectMgr->isAuthCancelled();
    bool noticeWorthy;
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
        if (!isAgentConnected())
            displayAgentAttachMessage();
        VPNStats stats;
        if (m_agentIfc != nullptr)
            stats = m_agentIfc->getStats();
        noticeWorthy = stats.hasSessionInfo();
        const std::string policyMessage = stats.getStatValue(VPNStats::DAPMessage);
        const bool hasPolicyMessage = policyMessage != notAvailable;
        m_quarantineMsgPending = false;
        showStatusPrompt = isOperatingMode(OM_QUARANTINED);
        if (showStatusPrompt) {
            m_quarantineMsgPending = previousState == CONNECTING && hasPolicyMessage;
            if (hasPolicyMessage)
                prompt.addPromptEntry(new PromptEntry(PromptEntry::Banner,
                                                      localized("Quarantine Remediation Messages"), Prompt_Banner,
                                                      policyMessage, std::map<std::string, std::string>()));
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
        CManualLockGuard guard(m_promptLock);
        if (m_connectPromptInfo != nullptr)
            m_connectPromptInfo->reset();
    }

    const bool generated = stateMessage.isMessageEmpty() && bUpdateStateMsg && noticeWorthy;
    MessageType type = MsgType_Info;
    if (generated)
        type = getStateMessage(state, previousState, subState, environment, stateMessage);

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
    if (state == RECONNECTING || (state == DISCONNECTED && reason == 1)) {
        if (state == DISCONNECTED)
            message = "Could not connect to server.  Please verify Internet connectivity and server address.";
        if (getCurrentNetEnvState() != 8) {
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
    if (!m_preferenceMgr)
        return;
    const unsigned long rc = m_preferenceMgr->getPreferenceValue(MinimizeOnConnect, value);
    if (rc != 0) {
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_WARNING, "PreferenceMgr::getPreferenceValue", rc, "%s",
                       "MinimizeOnConnect");
        return;
    }
    if (value == PreferenceBase::PreferenceEnabled && !m_quarantineMsgPending)
        setWMHint(WMHint_Minimize, WMHintReason_UserAttention);
}

void ClientIfcInternal::RefreshPreferences()
{
    if (!m_preferenceMgr)
        return;
    const unsigned long rc = m_preferenceMgr->loadPreferences(std::string(), m_preferenceMgr->getCurrentProfile(),
                                                              false, getVpnTunnelScope(),
                                                              ProfileMgr::PROFILE_MONITOR_ACTION_NONE);
    if (rc != 0)
        VLM_LOG_RC(Logging::IMPORTANCE_WARNING, "PreferenceMgr::loadPreferences", rc);
}

void ClientIfcInternal::displayAgentAttachMessage()
{
    if (g_agentAttachMessageShown.exchange(true))
        return;
    CUserNoticeData data("Unable to proceed.\nCannot contact the VPN service.", MsgType_Error, true, false, false,
                         false);
    notice(data);
}

AgentIfc* ClientIfcInternal::getAgentIfc(bool quiet)
{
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
    m_eventMgr->notifyState();
}

STATE ClientIfcInternal::getCurrentState()
{
    if (m_eventMgr == nullptr || m_eventMgr->isShutdown() || m_agentIfc == nullptr) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "API service not ready");
        return static_cast<STATE>(9);
    }
    return m_agentIfc->getCurrentState();
}

VPNSubState ClientIfcInternal::getCurrentVPNSubState()
{
    if (m_eventMgr == nullptr || m_eventMgr->isShutdown() || m_agentIfc == nullptr) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "API service not ready");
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
    return AgentIfc::convertToVPNSubState(m_agentIfc->getPreviousSubState());
}

bool ClientIfcInternal::isConnected(bool quiet)
{
    if (m_eventMgr == nullptr || !m_eventMgr->isAttached()) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "Called when API service not ready.");
        return false;
    }
    AgentIfc* agent = getAgentIfc(quiet);
    return agent != nullptr && agent->isTunnelActive();
}

std::string ClientIfcInternal::getConnectHost()
{
    return m_connectMgr != nullptr ? m_connectMgr->GetConnectHostCurrent() : std::string();
}

bool ClientIfcInternal::isConnectRequestActive()
{
    return m_connectMgr != nullptr && m_connectMgr->isConnectRequestActive();
}

bool ClientIfcInternal::isConnectRequestCleanup()
{
    return m_connectMgr != nullptr && m_connectMgr->isConnectRequestCleanup();
}

void ClientIfcInternal::setLastVpnError(VPNError error)
{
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
    if (m_lastDisconnectTime != 0)
        m_lastDisconnectTime = when;
}

void ClientIfcInternal::resetLastDisconnectTime(long when)
{
    m_lastDisconnectTime = when;
}

long ClientIfcInternal::getLastDisconnectTime()
{
    return m_lastDisconnectTime;
}

bool ClientIfcInternal::suppressConnectionErrorPopups()
{
    CManualLockGuard guard(m_dataLock);
    return m_suppressConnectionErrorPopups;
}

// ===========================================================================
// User prompts and answers
// ===========================================================================

// The answers are copied into the stored prompt under the data lock; the
// routing runs without it, because answers are usually given inside
// UserPromptCB (under the queue's lock) and the routing posts and connects.
// Clear copies of the answers are wiped when they go.
void ClientIfcInternal::UserSubmit()
{
    if (m_eventMgr == nullptr || !m_eventMgr->isAttached()) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "Called when API service not ready.");
        return;
    }
    ConnectPromptInfo* delivered = m_eventMgr->getPendingConnectPromptInfo();
    if (delivered == nullptr) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "UserSubmit failed: NULL ConnectPromptInfo");
        return;
    }
    ConnectPromptInfo submitted(*delivered);
    const ConnectPromptType type = submitted.getConnectPromptType();
    if (!(submitted.isAutoSubmit() && type == ConnectPrompt_SSODefaultBrowser))
        m_eventMgr->clearPendingConnectPromptInfo();

    if (m_connectMgr != nullptr)
        m_connectMgr->cancelAuthIdleTimer();

    if (type == ConnectPrompt_SSOLogout) {
        storeSubmittedPrompt(submitted);
        {
            CManualLockGuard guard(m_dataLock);
            if (!takeAnswer(QUESTION_SSO_LOGOUT, "UserSubmit"))
                return;
            m_userResponseSet = true;
        }
        wakeForAnswer(QUESTION_SSO_LOGOUT, true);
        return;
    }

    if (type == ConnectPrompt_SSO && !submitted.isCanceled()) {
        if (!decodeSSOToken(submitted))
            CAppLog::LogReturnCode("UserSubmit", __FILE__, __LINE__, Logging::IMPORTANCE_ERROR, "decodeSSOToken", 0,
                                   nullptr, nullptr);
    }
    storeSubmittedPrompt(submitted);

    if (submitted.isCanceled() && type != ConnectPrompt_CertificateImport) {
        const long rc = m_connectMgr != nullptr ? m_connectMgr->cancelUserAuth(isUsingEventModel()) : 0;
        if (rc != 0)
            VLM_LOG_RC(Logging::IMPORTANCE_WARNING, "ConnectMgr::cancelUserAuth", static_cast<unsigned long>(rc));
        return;
    }

    if (type == ConnectPrompt_Proxy && isOperatingMode(OM_AUTOMATIC_SERVER_SELECTION) && getAHSHostList().empty()) {
        ProxyIfc proxy(PROXY_TYPE_BASIC, false);
        proxy.transferFromConnectPromptInfo(submitted);
        startAHS(3, proxy);
        if (m_connectMgr != nullptr)
            m_connectMgr->setProxyCredentials(proxy);
        return;
    }

    if (type == ConnectPrompt_StatusMessage) {
        if (!isOperatingMode(OM_GUI_CLIENT))
            return;
        if (isOperatingMode(OM_QUARANTINED)) {
            disconnect(VPN_DISCONNECT_REASON_NONE);
            return;
        }
        std::string host = m_connectMgr != nullptr ? m_connectMgr->getConnectHost() : std::string();
        if (host.empty())
            host = getDefaultHostName();
        if (host.empty()) {
            submitted.setMessage("Please enter a secure gateway to connect to.");
            {
                CManualLockGuard guard(m_dataLock);
                if (m_connectPromptInfo != nullptr)
                    m_connectPromptInfo->setMessage(submitted.getMessage());
            }
            setUserPrompt(submitted);
            return;
        }
        // Inside UserPromptCB the queue's lock is held; waiting here for a
        // connect that posts would wait for this very thread. A connect
        // already running makes this one a repeat, refused as such.
        bool ok;
        if (m_connectLock.TryLock()) {
            ok = connectLocked(host, 2);
            m_connectLock.Unlock();
        } else {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "Another connection request is active.");
            CUserNoticeData data("Connect already in progress. Please wait.", MsgType_Error, false, false, false,
                                 false);
            notice(data);
            ok = false;
        }
        if (!ok)
            VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Connect failed.");
        return;
    }

    if (isSCEPRedirect()) {
        processSCEPRedirect();
        return;
    }

    if (submitted.isAgentRequest()) {
        if (m_agentIfc != nullptr) {
            if (!m_agentIfc->isConnectedToAgent())
                displayAgentAttachMessage();
            m_agentIfc->sendResponse(submitted);
        }
        resetConnectPromptPasswordData();
        return;
    }
    if (m_connectMgr != nullptr)
        m_connectMgr->userResponse(isUsingEventModel());
}

void ClientIfcInternal::storeSubmittedPrompt(const ConnectPromptInfo& submitted)
{
    CManualLockGuard guard(m_dataLock);
    if (m_connectPromptInfo != nullptr)
        *m_connectPromptInfo = submitted;
}

ConnectPromptInfo ClientIfcInternal::getConnectPromptInfo()
{
    CManualLockGuard guard(m_dataLock);
    if (m_connectPromptInfo == nullptr)
        return ConnectPromptInfo(std::string());
    return *m_connectPromptInfo;
}

void ClientIfcInternal::resetConnectPromptPasswordData()
{
    CManualLockGuard guard(m_dataLock);
    if (m_connectPromptInfo != nullptr)
        m_connectPromptInfo->clearPasswordData();
}

void ClientIfcInternal::cancel()
{
    if (m_eventMgr == nullptr || !m_eventMgr->isAttached()) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "Called when API service not ready.");
        return;
    }
    VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Cancel requested.");
    const long rc = m_connectMgr->cancelUserAuth(isUsingEventModel());
    if (rc != 0)
        VLM_LOG_RC(Logging::IMPORTANCE_WARNING, "ConnectMgr::cancelUserAuth", rc);
}

bool ClientIfcInternal::decodeSSOToken()
{
    ConnectPromptInfo copy = getConnectPromptInfo();
    if (!decodeSSOToken(copy))
        return false;
    storeSubmittedPrompt(copy);
    return true;
}

// Works on the caller's copy: the agent's answer may take seconds, and no
// lock of the core is held meanwhile.
bool ClientIfcInternal::decodeSSOToken(ConnectPromptInfo& prompt)
{
    PromptEntry* entry = prompt.getFirstPromptEntryOfType(Prompt_SSO);
    if (entry == nullptr) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unexpected null SSO entry");
        return false;
    }
    if (!entry->getSingleAttributes().externalBrowser)
        return true;
    if (entry->getValue().empty()) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unexpected null SSO token value");
        return false;
    }
    if (m_agentIfc == nullptr)
        return false;
    std::string decoded;
    const long rc = m_agentIfc->decodeSSOToken(entry->getValue(), decoded);
    if (rc != 0) {
        SecureString<std::string>::Reset(decoded);
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "AgentIfc::decodeSSOToken", static_cast<unsigned long>(rc));
        return false;
    }
    const bool set = entry->setValue(decoded);
    SecureString<std::string>::Reset(decoded);
    if (!set) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Failed to set sso value");
        return false;
    }
    return true;
}

// The prompt is built under the data lock and shown after it is released
// (showing posts; answers given inside callbacks take the data lock under
// the queue's lock).
void ClientIfcInternal::setProxyAuthPrompts(ProxyIfc* proxy, const std::string& text)
{
    if (proxy == nullptr)
        return;
    ConnectPromptInfo prompt(UITranslator::Translate(UITranslator::Connect));
    {
        CManualLockGuard guard(m_dataLock);
        if (text.empty())
            prompt.setMessage(proxy->m_message);
        prompt.setPromptOrigin(1);
        proxy->setConnectPromptInfo(prompt);
    }
    setUserPrompt(prompt);
}

bool ClientIfcInternal::setNewTunnelGroup(const std::string& group)
{
    if (m_connectMgr != nullptr && m_connectMgr->isAggAuthEnabled()) {
        if (m_eventMgr == nullptr || !m_eventMgr->isAttached()) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "called when API service not ready\n");
            return false;
        }
        ApiIpc* ipc = m_agentIfc != nullptr ? m_agentIfc->getApiIpc() : nullptr;
        if ((!hasFullCapabilities() && (m_agentIfc == nullptr || !m_agentIfc->isMgmtAgentConnection())) ||
            ipc == nullptr || !ipc->IsIpcConnected()) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Tunnel group selection - no connect");
            notifyNoConnect();
            return false;
        }
        if (isOperatingMode(OM_ALWAYS_ON)) {
            const std::string host = m_connectMgr->getConnectHost();
            ProfileMgr* profiles = getProfileMgr();
            URL url(host);
            if (profiles == nullptr || !profiles->IsHostInProfile(url)) {
                VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING,
                              "Always On enabled: SG '%s' not found in the profile, connection not allowed.",
                              host.c_str());
                CUserNoticeData data("Connections to this secure gateway are not permitted.", MsgType_Info, false,
                                     false, false, false);
                notice(data);
                return false;
            }
        }
        const long rc = m_connectMgr->setNewTunnelGroup(group);
        if (rc != 0) {
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "ConnectMgr::setNewTunnelGroup", static_cast<unsigned long>(rc));
            return false;
        }
        return true;
    }

    ConnectPromptInfo* delivered = m_eventMgr != nullptr ? m_eventMgr->getPendingConnectPromptInfo() : nullptr;
    if (delivered == nullptr) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "setNewTunnelGroup failed: NULL ConnectPromptInfo");
        return false;
    }
    ConnectPromptInfo copy(*delivered);
    if (!copy.setTunnelGroup(group)) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "ConnectPromptInfo::setTunnelGroup failed");
        return false;
    }
    setUserPrompt(copy);
    return true;
}

bool ClientIfcInternal::isLastConnectType(ConnectPromptType type)
{
    return m_connectMgr != nullptr && m_connectMgr->isLastConnectType(type);
}

void ClientIfcInternal::setEnrollClientCert(CertObj* cert)
{
    if (m_connectMgr != nullptr)
        m_connectMgr->setEnrollClientCert(cert);
    else
        delete cert;
}

bool ClientIfcInternal::IsPxdTokenVerified() const
{
    return m_connectMgr != nullptr && m_connectMgr->m_connectIfcData.isPXDTokenVerified() != 0;
}

void ClientIfcInternal::setExternalSSOLogoutUrlFromAgent(const std::string& url)
{
    if (m_connectMgr != nullptr)
        m_connectMgr->setExternalSSOLogoutUrlFromAgent(url);
}

bool ClientIfcInternal::requestImportLocalization(std::string, const std::vector<unsigned char>&)
{
    VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Import API not supported");
    return false;
}

void ClientIfcInternal::linuxCertImportWarnUser() {}

void ClientIfcInternal::linuxCertImportWarnUserResponse(bool) {}

// ===========================================================================
// Agent messages and requests
// ===========================================================================

bool ClientIfcInternal::handleIpcMessage(CIpcMessage* message)
{
    if (message == nullptr) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "NULL IPC Message");
        return false;
    }
    const IPC_MESSAGE_ID id = message->getMessageId();
    switch (static_cast<uint32_t>(id)) {
    case IPC_MESSAGE_ID_USER_AUTHENTICATION:
    case IPC_MESSAGE_ID_REQUEST_DNLDR_ARGS:
    case IPC_MESSAGE_ID_REDIRECT:
    case IPC_MESSAGE_ID_API_CMD_WARN_CERT_EXPIRY:
    case IPC_MESSAGE_ID_REQUEST_DNLDR_ARGS_MGMT: {
        if (m_connectMgr == nullptr)
            return false;
        const long rc = m_connectMgr->SetInboundIpcMessage(message, isUsingEventModel());
        if (rc != 0) {
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "ConnectMgr::SetInboundIpcMessage", rc);
            return false;
        }
        return true;
    }
    case IPC_MESSAGE_ID_SCEP:
        return processSCEPIpcMessage(message);
    case IPC_MESSAGE_ID_EVENT_NOTIFICATION:
        processEventNotification(message);
        return true;
    default:
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unknown IPC message ID '%s'",
                      CStringUtils::IpcMessageIdToString(id, false).c_str());
        return false;
    }
}

bool ClientIfcInternal::processSCEPIpcMessage(CIpcMessage* message)
{
    if (m_scepIfc == nullptr)
        return false;
    const long rc = m_scepIfc->ProcessIpcMessage(message);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "SCEPIfc::processIpcMessage", rc);
        return false;
    }
    return true;
}

void ClientIfcInternal::processEventNotification(CIpcMessage* message)
{
    if (message == nullptr) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "NULL IPC Message");
        return;
    }
    long result = 0;
    auto notification = std::make_shared<CEventNotificationTlv>(result, *message);
    if (result != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CEventNotificationTlv::CEventNotificationTlv", result);
        return;
    }
    m_owner->EventNotificationInternalCB(notification);
}

void ClientIfcInternal::signalDisconnectedToEventNtfctnThread()
{
    long result = 0;
    auto notification = std::make_shared<CEventNotificationTlv>(result);
    if (result != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CEventNotificationTlv::CEventNotificationTlv", result);
        return;
    }
    result = notification->SetEventCode(static_cast<CEventNotificationTlv::EVENT_CODE>(3));
    if (result != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CEventNotificationTlv::SetEventCode", result);
        return;
    }
    m_owner->EventNotificationInternalCB(notification);
}

void ClientIfcInternal::disconnect(VPNDisconnectReason reason)
{
    if (m_eventMgr == nullptr || !m_eventMgr->isAttached() || m_agentIfc == nullptr || m_connectMgr == nullptr) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "Called when API service not ready.");
        return;
    }
    VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Disconnect requested.");
    const long rc = m_connectMgr->Disconnect(reason);
    if (rc != 0)
        VLM_LOG_RC(Logging::IMPORTANCE_WARNING, "ConnectMgr::Disconnect", rc);
    if (!m_agentIfc->isConnectedToAgent())
        displayAgentAttachMessage();
    if (!m_agentIfc->disconnect()) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "VPN disconnect request failed.");
        CUserNoticeData data("VPN disconnect request failed.", MsgType_Error, false, false, false, false);
        notice(data);
        return;
    }
    const VPNState current = getCurrentVPNState();
    setState(current == DISCONNECTED ? DISCONNECTED : DISCONNECTING, current, VPNSS_NORMAL, true, false, false);
}

bool ClientIfcInternal::isSCEPRedirect()
{
    if (isOperatingMode(OM_SCEP_ENROLLMENT))
        return true;
    {
        CManualLockGuard guard(m_dataLock);
        if (m_connectPromptInfo == nullptr || !m_connectPromptInfo->useEnrollmentCA())
            return false;
    }
    if (m_connectMgr == nullptr || !m_preferenceMgr)
        return false;
    ProfileMgr* profiles = getProfileMgr();
    if (profiles == nullptr)
        return false;
    HostInitSettings* settings = profiles->getHostInitSettings(m_connectMgr->getConnectHost(), false);
    CertificateEnrollment* enrollment = settings != nullptr ? settings->getCertificateEnrollment() : nullptr;
    return enrollment != nullptr && enrollment->HasSCEPData();
}

void ClientIfcInternal::processSCEPRedirect()
{
    VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Shunting SCEP info handling! %p", static_cast<void*>(m_scepIfc));
    if (m_scepIfc == nullptr)
        return;
    if (isOperatingMode(OM_SCEP_ENROLLMENT)) {
        // A copy: the enrolment link posts prompts and notices, which must
        // not happen under the data lock.
        ConnectPromptInfo prompt = getConnectPromptInfo();
        const long rc = m_scepIfc->ProcessSCEPInfoFromPrompt(prompt);
        if (rc != 0)
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "SCEPIfc::ProcessSCEPInfoFromPrompt", rc);
        return;
    }
    std::string host = m_connectMgr != nullptr ? m_connectMgr->getConnectHost() : std::string();
    const long rc = m_scepIfc->InformAgentLegacyRequest(host);
    if (rc != 0)
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "SCEPIfc::InformAgentLegacyRequest", rc);
}

// Whether the statistics requests can reach the agent link; tells the
// application when the link to the agent is down.
bool ClientIfcInternal::statsLinkReady()
{
    if (m_eventMgr == nullptr || !m_eventMgr->isAttached() || m_agentIfc == nullptr) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "Called when API service not ready.");
        return false;
    }
    if (!m_agentIfc->isConnectedToAgent())
        displayAgentAttachMessage();
    return true;
}

void ClientIfcInternal::startStats()
{
    if (statsLinkReady())
        m_agentIfc->setStatsDelivery(true);
}

void ClientIfcInternal::stopStats()
{
    if (statsLinkReady())
        m_agentIfc->setStatsDelivery(false);
}

void ClientIfcInternal::resetStats()
{
    if (statsLinkReady())
        m_agentIfc->resetStats();
}

void ClientIfcInternal::getStats()
{
    if (!statsLinkReady())
        return;
    VPNStats stats = m_agentIfc->getStats();
    setStats(stats);
}

void ClientIfcInternal::setStats(VPNStats& stats)
{
    if (m_eventMgr == nullptr || m_eventMgr->isShutdown()) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "Called when API service not ready.");
        return;
    }
    m_eventMgr->setStats(&stats);
}

void ClientIfcInternal::exportStats(const std::string& path)
{
    if (m_agentIfc != nullptr)
        m_agentIfc->exportStats(path);
}

bool ClientIfcInternal::isAvailable()
{
    unsetOperatingMode(OM_VPN_SERVICE_DISABLED);
    std::string value;
    const unsigned long rc =
        m_preferenceMgr ? m_preferenceMgr->getPreferenceValue(ServiceDisable, value) : PREFERENCEMGR_ERROR_NULL_POINTER;
    if (rc != 0) {
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "PreferenceMgr::getPreferenceValue", rc, "%s", "ServiceDisable");
        return true;
    }
    if (value == PreferenceBase::PreferenceEnabled) {
        setOperatingMode(OM_VPN_SERVICE_DISABLED);
        VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "VPN has been set to disabled");
        return false;
    }
    return true;
}

std::string ClientIfcInternal::getMgmtTunnelHostname()
{
    if (!m_preferenceMgr)
        return std::string();
    ProfileMgr* profiles = nullptr;
    if (m_preferenceMgr->getProfileMgr(profiles) != 0 || profiles == nullptr)
        return std::string();
    const std::list<HostProfile> hosts = profiles->m_hostProfileList;
    for (const HostProfile& host : hosts) {
        const URL nameUrl(host.getHostName());
        const URL addressUrl(host.getHostAddress());
        if (!nameUrl.m_location.empty() || !addressUrl.m_location.empty() || !host.getUserGroup().empty())
            return host.getHostName();
    }
    return std::string();
}

void ClientIfcInternal::activateConnectMgrTunnelInitiationCompletionEvent()
{
    if (m_connectMgr == nullptr)
        return;
    const long rc = m_connectMgr->activateTunnelInitiationCompletionEvent();
    if (rc != 0)
        VLM_LOG_RC(Logging::IMPORTANCE_WARNING, "ConnectMgr::activateTunnelInitiationCompletionEvent", rc);
}

// ===========================================================================
// Preferences and hosts for the application
// ===========================================================================

PreferenceInfo& ClientIfcInternal::getPreferences()
{
    if (m_eventMgr == nullptr || m_eventMgr->isShutdown())
        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "API service not ready.");

    delete m_appPreferences;
    m_appPreferences = new PreferenceInfo();
    if (!m_preferenceMgr)
        return *m_appPreferences;

    unsigned long rc = m_preferenceMgr->getPreferenceInfo(PreferenceScopeBoth, *m_appPreferences);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "PreferenceMgr::getPreferenceInfo", rc);
        CUserNoticeData data("Unable to proceed. Error getting preferences.", MsgType_Error, false, false, false,
                             false);
        notice(data);
    }

    // A top-level preference is shown only when everything under it is a
    // list or an option.
    std::list<std::pair<Preference*, unsigned int>> sorted;
    m_appPreferences->getAllPreferencesSorted(sorted);
    std::set<PreferenceId> hidden;
    for (const auto& entry : sorted) {
        Preference* preference = entry.first;
        if (preference == nullptr || preference->getPromptEntry() == nullptr) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "NULL pointer.");
            continue;
        }
        const PromptType type = preference->getPromptEntry()->getPromptType();
        if (type == Prompt_Combo || type == Prompt_Checkbox)
            continue;
        PreferenceId id = preference->getPreferenceId();
        // The table has no cycles; the bound only keeps a corrupt one from looping.
        for (uint32_t depth = 0; depth < UnknownPreference; ++depth) {
            const PreferenceId parent = PreferenceBase::getParentId(id);
            if (parent == UnknownPreference)
                break;
            id = parent;
        }
        hidden.insert(id);
    }
    for (PreferenceId id : hidden)
        m_appPreferences->removeAndDeletePreference(id, false);

    LocalTQPolicyInfo policy;
    rc = m_preferenceMgr->getLocalPolicyInfo(policy);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "PreferenceMgr::getLocalPolicyInfo", rc);
        policy = LocalTQPolicyInfo();
    }
    if (isOperatingMode(OM_ALWAYS_ON | OM_START_BEFORE_LOGON) || policy.StrictCertTrustMode()) {
        Preference* block = nullptr;
        if (m_appPreferences->getPreference(BlockUntrustedServers, block))
            m_appPreferences->removeAndDeletePreference(BlockUntrustedServers, false);
    }
    return *m_appPreferences;
}

bool ClientIfcInternal::savePreferences()
{
    if (m_eventMgr == nullptr || m_eventMgr->isShutdown()) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "Called when API service not ready.");
        return false;
    }
    if (!m_preferenceMgr) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "PreferenceMgr::savePreferences", PREFERENCEMGR_ERROR_NULL_POINTER);
        CUserNoticeData data(UITranslator::ErrorSavingPreferences, MsgType_Error, false, false, false, false);
        notice(data);
        return false;
    }

    PreferenceInfo fresh;
    unsigned long rc = m_preferenceMgr->getPreferenceInfo(PreferenceScopeBoth, fresh);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "PreferenceMgr::getPreferenceInfo", rc);
        CUserNoticeData data("Unable to proceed. Error getting preferences.", MsgType_Error, false, false, false,
                             false);
        notice(data);
    }
    std::list<std::pair<Preference*, unsigned int>> all;
    fresh.getAllPreferencesSorted(all);
    for (const auto& entry : all) {
        if (entry.first == nullptr)
            continue;
        const PreferenceId id = entry.first->getPreferenceId();
        const std::string name = PreferenceBase::getPreferenceNameFromId(id);
        Preference* edited = nullptr;
        if (m_appPreferences != nullptr && m_appPreferences->getPreference(id, edited) && edited != nullptr) {
            rc = m_preferenceMgr->updatePreference(id, edited->getPreferenceValue(), false);
            if (rc != 0)
                VLM_LOG_RC_MSG(Logging::IMPORTANCE_WARNING, "PreferenceMgr::updatePreference", rc, "Preference '%s'",
                               name.c_str());
        } else {
            VLM_LOG_RC_MSG(Logging::IMPORTANCE_WARNING, "PreferenceMgr::getPreference", 0, "Preference '%s'",
                           name.c_str());
        }
    }

    rc = m_preferenceMgr->savePreferences(PreferenceScopeUser);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "PreferenceMgr::savePreferences", rc);
        CUserNoticeData data(UITranslator::ErrorSavingPreferences, MsgType_Error, false, false, false, false);
        notice(data);
        return false;
    }

    if (!isAgentConnected())
        displayAgentAttachMessage();
    if (m_agentIfc == nullptr || !m_agentIfc->saveGlobalPreferences()) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "AgentIfc::saveGlobalPreferences", GLOBAL_ERROR_UNEXPECTED);
        return false;
    }

    handleAHSPreferences(2);
    delete m_appPreferences;
    m_appPreferences = nullptr;
    return true;
}

bool ClientIfcInternal::syncProfileChange(const std::string& profile)
{
    VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Syncing profile changes");
    if (!m_preferenceMgr)
        return false;
    const unsigned long rc = m_preferenceMgr->loadPreferences(std::string(), profile, false, getVpnTunnelScope(),
                                                              ProfileMgr::PROFILE_MONITOR_ACTION_NONE);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "PreferenceMgr::loadPreferences", rc);
        return false;
    }
    getPreferences();
    if (!savePreferences()) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Save preferences failed.");
        return false;
    }
    return true;
}

UserPreferences* ClientIfcInternal::getUserPreferences()
{
    UserPreferences* file = nullptr;
    const unsigned long rc = m_preferenceMgr ? m_preferenceMgr->getParsedPreferenceFile(PreferenceScopeUser, file)
                                             : PREFERENCEMGR_ERROR_NULL_POINTER;
    if (rc != 0 || file == nullptr) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "PreferenceMgr::getParsedPreferenceFile",
                   rc != 0 ? rc : PREFERENCEMGR_ERROR_NULL_POINTER);
        CUserNoticeData data("Unable to proceed. Unexpected error occurred.", MsgType_Error, false, false, false,
                             false);
        notice(data);
        return nullptr;
    }
    return file;
}

void ClientIfcInternal::setDefaultHost(std::string& host)
{
    if (isOperatingMode(OM_MGMT_TUNNEL_CLIENT))
        return;
    // A missing user preference file has been reported by getUserPreferences.
    UserPreferences* file = getUserPreferences();
    if (file == nullptr)
        return;
    const std::list<std::string> names = getHostNames();
    if (names.empty()) {
        file->setDefaultHostName(host);
        return;
    }
    ProfileMgr* profiles = nullptr;
    m_preferenceMgr->getProfileMgr(profiles);
    const std::string lowered = CStringUtils::toLower(host);
    for (const std::string& name : names) {
        const bool matches = CStringUtils::toLower(name) == lowered ||
                             (profiles != nullptr && CStringUtils::toLower(profiles->GetHostAddressFromName(name)) ==
                                                         lowered);
        if (matches) {
            file->setDefaultHostName(name);
            return;
        }
    }
}

std::list<std::string> ClientIfcInternal::getHostNames()
{
    ProfileMgr* profiles = nullptr;
    if (!m_preferenceMgr || m_preferenceMgr->getProfileMgr(profiles) != 0 || profiles == nullptr)
        return std::list<std::string>();
    return profiles->m_hostNameList;
}

std::list<HostEntry> ClientIfcInternal::getHostEntries()
{
    ProfileMgr* profiles = nullptr;
    if (!m_preferenceMgr || m_preferenceMgr->getProfileMgr(profiles) != 0 || profiles == nullptr)
        return std::list<HostEntry>();
    return profiles->m_hostEntryList;
}

std::vector<std::string> ClientIfcInternal::getAHSHostList()
{
    CManualLockGuard guard(m_selectionLock);
    return m_ahsHostList;
}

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

    displayAHSPrompt(true);

    if (trigger == 0 || trigger == 4 || trigger == 5) {
        {
            CManualLockGuard guard(m_selectionLock);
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
    return getAHSState() == kAhsFinished;
}

void ClientIfcInternal::setAutoConnectPostAHS(bool connect)
{
    CManualLockGuard guard(m_selectionLock);
    m_connectPostAHS = connect;
}

// ===========================================================================
// Network states and status texts
// ===========================================================================

void ClientIfcInternal::setNetworkStates(NETENV_STATE environment, NETCTRL_STATE control, NETWORK_TYPE type,
                                         bool browserForRemediation, bool bUpdateState)
{
    {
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
    else if (env == 16 || isNetEnvAccessible(env))
        unsetOperatingMode(OM_NETWORK_IMPAIRED);
    else
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unknown Network Environment state: %d", static_cast<int>(env));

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
    if (!bUpdateState || isOperatingMode(OM_MGMT_TUNNEL_CLIENT))
        return;
    if (isOperatingMode(OM_NETWORK_IMPAIRED) && env == 4 && static_cast<uint32_t>(agentState) == 7)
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
        if (environment == 2)
            return localized("Reconnecting (waiting for a usable network interface)");
        if (environment == 1)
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
    switch (static_cast<uint32_t>(environment)) {
    case 1:
    case 2:
        return localized(brief ? "Unavailable" : "No Network Connectivity");
    case 4:
        return localized(brief ? "No DNS" : "Limited Access - DNS Failure");
    case 8:
        return localized(brief ? "Web Auth" : "Web Authentication Required");
    case 16:
        return localized(brief ? "Auth Proxy" : "Authenticating Proxy Detected");
    case 32:
    case 64:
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
    return static_cast<uint32_t>(control) == 2 ? getNetEnvText(environment, true) : getNetCtrlText(control);
}

std::string ClientIfcInternal::getQuarantinedStatusText()
{
    return localized("Remediation Required");
}

std::string ClientIfcInternal::getStateText()
{
    if (m_eventMgr == nullptr || m_eventMgr->isShutdown()) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "Called when API service not ready");
        return getStateText(kCoreNoState, VPNSS_NORMAL, static_cast<NETENV_STATE>(32), std::string());
    }
    return getStateText(getCurrentVPNState(), getCurrentVPNSubState(), getCurrentNetEnvState(), std::string());
}

MessageType ClientIfcInternal::getStateMessage(VPNState state, VPNState previousState, VPNSubState subState,
                                               NETENV_STATE environment, MsgWithArg& message)
{
    const uint32_t env = static_cast<uint32_t>(environment);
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
            message.setMessage("Reconnecting to %1$s...");
            message.addArgument(gateway);
        } else if (env == 2) {
            message.setMessage("Reconnecting, waiting for a usable network interface...");
        } else if (env == 1) {
            message.setMessage("Reconnecting, waiting for network connectivity...");
        }
        return MsgType_Info;
    case DISCONNECTING:
        VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Disconnect in progress.");
        message.setMessage("Disconnect in progress, please wait...");
        return MsgType_Info;
    case DISCONNECTED:
        if (env == 1 || env == 2) {
            message.setMessage("Verify your network connection.");
            return MsgType_Info;
        }
        if (env == 4) {
            message.setMessage("Network error. Unable to lookup host names.");
            return MsgType_Info;
        }
        if (env == 8) {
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
        if (isOperatingMode(OM_ERROR_SUPPRESSED) && !m_previousMsgStateMsg)
            return MsgType_Info;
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

    if (state == DISCONNECTED && isOperatingMode(OM_NETWORK_IMPAIRED | OM_ALWAYS_ON)) {
        const std::string controlText = getNetCtrlText(control);
        if (isNetEnvAccessible(env) && isOperatingMode(OM_ALWAYS_ON)) {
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
            if (static_cast<uint32_t>(getCurrentNetCtrlState()) == 0)
                return localized("VPN Connection Required");
            return controlText;
        }
        if (env == 8 && static_cast<uint32_t>(getCurrentNetType()) == 0)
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
    return !(isOperatingMode(OM_ALWAYS_ON) && static_cast<uint32_t>(getCurrentNetCtrlState()) == 0);
}

void ClientIfcInternal::insertStateToConnectPrompt(ConnectPromptInfo& prompt)
{
    const std::string label = getNetworkStatusText(getCurrentVPNState(), getCurrentVPNSubState(),
                                                   getCurrentNetEnvState(), getCurrentNetCtrlState());
    prompt.insertPromptEntry(new PromptEntry(PromptEntry::NetAccess, label, Prompt_Header, std::string(),
                                             std::map<std::string, std::string>()));
}
