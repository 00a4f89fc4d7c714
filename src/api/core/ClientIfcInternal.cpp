// The API core's object: construction, initialisation and destruction, the
// operating modes, and the callback queue the application drains.
#include "ClientIfcInternal.h"

#include <curl/curl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "AgentIfc.h"
#include "ApiThread.h"
#include "CAppLog.h"
#include "CExecutionContext.h"
#include "CLoggingMessages.h"
#include "COpensslUtility.h"
#include "CScriptingMgr.h"
#include "CStoragePath.h"
#include "ClientIfcBase.h"
#include "ClientIfcInternalPrivate.h"
#include "ConnectMgr.h"
#include "ConnectPromptInfo.h"
#include "EventMgr.h"
#include "LocalTQPolicyInfo.h"
#include "PreferenceBase.h"
#include "PreferenceInfo.h"
#include "ProfileMgr.h"
#include "ReleaseVersion.h"
#include "SCEPIfc.h"
#include "SecureString.h"
#include "SysUtils.h"
#include "UITranslator.h"
#include "XmlLocalTQPolMgr.h"

using namespace ClientIfcInternalPrivate;

namespace {

// Component name and build type are logged with the release version both at the start of Init and
// at the end of the destructor.
constexpr const char* kComponentName = "zevoze";
constexpr const char* kBuildType = "release";
// Category under which the constructor creates the core's own CAppLog.
constexpr const char* kLoggerCategory = "vlm_zevoze";

// File name looked for in the user's VPN preference folder during Init. Its presence can switch
// BlockUntrustedServers off, and the file is then deleted.
constexpr const char* kUntrustedServersMarker = "AllowUntrustedServers";

// Instance ids of the two execution-context multitons. After releasing its own acquisitions, the
// destructor reads the counts for these same ids to report holders that remain.
constexpr CExecutionContext::INSTANCE_ID kApiContext = 0;
constexpr CExecutionContext::INSTANCE_ID kCoreConnectMgrContext = 2;

}  // namespace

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
      m_currentNetEnvState(NETENV_NETWORK_ACCESSIBLE),
      m_previousNetEnvState(NETENV_NO_CONNECTIVITY),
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

// Steps run in dependency order: curl and OpenSSL setup, execution contexts, storage paths, local
// policy, prompt and event queue, preference store, then operating modes from local policy. The
// agent link and the objects built on it come after those. No step stops Init: a failed one is
// logged and leaves its member null (or the store empty), and later steps test for that.
void ClientIfcInternal::Init()
{
    CAppLog::LogMessage(MID_QVNAPI_I_INITIALIZING_API_INTERNALS, kComponentName, VLM_RELEASE_VERSION, kBuildType);

    // Curl is given the C allocators and the free callback for all its allocations. A failure is
    // only logged; the destructor's curl_global_cleanup runs either way.
    const CURLcode curlResult = curl_global_init_mem(CURL_GLOBAL_ALL, malloc, free_callback, realloc, strdup, calloc);
    if (curlResult != CURLE_OK)
        CAppLog::LogReturnCode(__FUNCTION__, __FILE__, __LINE__, Logging::IMPORTANCE_ERROR, "::curl_global_init_mem",
                               curlResult, curl_easy_strerror(curlResult), nullptr);

    COpensslUtility::InitOpenSSL(true);

    // On failure the member is set back to null, so the destructor skips releasing a context it
    // never got.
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

    // An existing policy manager is acquired first and one is created only when none exists.
    // Either way, a manager that could be obtained loads the policy file once.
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

    // The constructor acquired a store only if one already existed; in that case this object
    // registers as update callback and reloads local policy. Otherwise a user-scope store is
    // created with this object as callback and loaded from the default locations (empty paths). In
    // both branches a later failure unregisters and drops the store, so every later step sees
    // either a working store or none.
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

    // When the policy cannot be read, a default-constructed policy is used in its place. These two
    // bits are only ever set here, never cleared.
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

    // The connection manager and the enrolment link take the agent link by reference, so it is
    // created before them.
    m_agentIfc = new AgentIfc(m_owner);
    m_connectMgr = new ConnectMgr(*m_owner, *m_agentIfc);
    m_scepIfc = new SCEPIfc(*m_owner, *m_agentIfc);

    // Without storage paths there is no user folder to look in.
    if (m_preferenceMgr && m_storagePath != nullptr) {
        const std::string folder = m_storagePath->GetPreferencePath(true, PREFERENCE_SUBPATH_VPN, std::string(), false);
        if (!folder.empty()) {
            const std::string marker = folder + kUntrustedServersMarker;
            // Only the marker's existence is tested (F_OK), not its contents.
            if (access(marker.c_str(), F_OK) == 0) {
                // When IsPrefStoredControllablePref answers true, the preference is left alone.
                // Otherwise it is disabled and the user scope is saved, but only after a
                // successful update. The marker is deleted in every case, even after a failed
                // update or save, so it takes effect at most once.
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

    // Runs last, once the preferences and the connection manager exist.
    validateCurrentDefaultHost();
}

ClientIfcInternal::~ClientIfcInternal()
{
    // detach shuts the queue down and joins the API's threads, so nothing still running touches
    // the objects freed below.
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

    // The scripting manager is handed back through its release call rather than deleted.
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

    // A nonzero acquisition count after the release means other holders still keep the context.
    // That is logged as a leak under the context's name; the connection-manager context below is
    // handled alike.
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

    // Pairs with curl_global_init_mem in Init.
    curl_global_cleanup();

    if (m_preferenceMgr) {
        // Unregisters the update callback that Init registered; a failure is only logged.
        const unsigned long rc = m_preferenceMgr->RemovePreferenceUpdateCB(this);
        if (rc != 0)
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "PreferenceMgr::RemovePreferenceUpdateCB", rc);
    }

    if (m_localPolicyMgr != nullptr) {
        m_localPolicyMgr->releaseInstance();
        m_localPolicyMgr = nullptr;
    }

    CAppLog::LogMessage(MID_QVNAPI_I_DISMANTLED_API_INTERNALS, kComponentName, VLM_RELEASE_VERSION, kBuildType);

    // Deleted only after the closing log message above.
    delete m_logger;
    m_logger = nullptr;
    // The preference-store holder gives its acquisition back last.
}

void ClientIfcInternal::setOperatingMode(OperatingMode bits)
{
    CManualLockGuard guard(m_operatingModeLock);
    // Bits are ORed in, so several may be set in one call, and setting a bit already set changes
    // nothing.
    m_operatingMode |= bits;
}

void ClientIfcInternal::unsetOperatingMode(OperatingMode bits)
{
    CManualLockGuard guard(m_operatingModeLock);
    // Clears only the given bits; for example, mode 0x11 with bits 0x10 leaves 0x01.
    m_operatingMode &= ~static_cast<uint32_t>(bits);
}

bool ClientIfcInternal::isOperatingMode(OperatingMode bits)
{
    CManualLockGuard guard(m_operatingModeLock);
    // Example: with mode 0x11, asking for OM_ALWAYS_ON (0x10) gives true, and asking for
    // OM_GUI_CLIENT (0x4) gives false.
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
    // Without a store this answers false without logging. A read failure is logged with the
    // preference's name, at error or warning level as asError chooses.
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
    // The link is null before Init; the agent is asked only when the link exists.
    return m_agentIfc != nullptr && m_agentIfc->isConnectedToAgent();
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
    // exchange returns the previous value, so only the first call logs. After that the flag stays
    // false for good.
    if (m_usingEventModel.exchange(false))
        VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "The API is operating in non event model mode.");
    ProcessEvents();
}

void ClientIfcInternal::ProcessEvents()
{
    // Unlike EventAvailable, this logs a warning when the queue is missing or shut down.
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
    // A missing queue counts as shut down.
    return m_eventMgr == nullptr || m_eventMgr->isShutdown();
}

bool ClientIfcInternal::isVPNServiceReady()
{
    // Ready only when the queue exists and reports that it is attached.
    return m_eventMgr != nullptr && m_eventMgr->isAttached();
}
