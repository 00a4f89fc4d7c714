// The API core's attach to and detach from the agent, and the capabilities
// the attachment grants.
#include "ClientIfcInternal.h"

#include "AgentIfc.h"
#include "ApiThread.h"
#include "ApiUtil.h"
#include "CAppLog.h"
#include "CFipsVerifier.h"
#include "CScriptingMgr.h"
#include "CUserNoticeData.h"
#include "ClientIfcBase.h"
#include "ClientIfcInternalPrivate.h"
#include "ConnectMgr.h"
#include "EventMgr.h"
#include "MsgCatalog.h"
#include "PreferenceBase.h"
#include "ProfileMgr.h"
#include "ReturnCodes.h"

using namespace ClientIfcInternalPrivate;

namespace {

// Profile file loaded for management tunnel clients in attach, with management tunnel scope.
constexpr const char* kMgmtProfileName = "VpnMgmtTunProfile.xml";

}  // namespace

// ===========================================================================
// Attach and detach
// ===========================================================================

bool ClientIfcInternal::attach(ClientType clientType, bool requestFullCapabilities, bool suppressAutoConnect,
                               bool skipProbe)
{
    // Stored before any check, so a failed attach still keeps the requested value.
    m_fullCapabilitiesRequested = requestFullCapabilities;

    if (m_apiContext == nullptr) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "API does not have an execution context instance");
        return false;
    }
    if (m_storagePath == nullptr) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "API could not create a StoragePath instance");
        return false;
    }
    // Any value above ClientType_MGMT is rejected, which lets the switch below treat its default
    // branch as the management client.
    if (static_cast<uint32_t>(clientType) > ClientType_MGMT) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unsupported client type - %u", static_cast<unsigned>(clientType));
        return false;
    }
    const bool management = clientType == ClientType_MGMT;
    if (management && requestFullCapabilities) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Full capabilities not allowed for mananagement tunnel client");
        return false;
    }
    // The operating mode is set before the internals check, so an attach that fails below still
    // leaves the client mode set.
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
    // Detach sets the shutdown flag, so once this object is detached it can never attach again.
    if (m_eventMgr->isShutdown()) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Improper use of API. Attach may not be called after detach.");
        return false;
    }
    {
        // Any recorded exit notice text makes attach fail.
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
    // A repeated attach is logged but continues on the existing link.
    if (linkStarted) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "Programming error: Attach already called.");
    } else if (!skipProbe) {
        // The owner's EventAvailable callback runs only for a fresh link and only when skipProbe
        // is false.
        m_owner->EventAvailable();
    }

    if (!m_preferenceMgr) {
        CUserNoticeData data("Failed to load preferences.", MsgType_Error, false, false, false, false);
        notice(data);
        return false;
    }

    if (management) {
        // The management profile is loaded with management tunnel scope and no profile monitoring;
        // a load failure fails the attach.
        const unsigned long rc = m_preferenceMgr->loadPreferences(std::string(), kMgmtProfileName, false,
                                                                  VPN_TUNNEL_SCOPE_MANAGEMENT,
                                                                  ProfileMgr::PROFILE_MONITOR_ACTION_NONE);
        if (rc != 0) {
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "PreferenceMgr::loadPreferences", rc);
            return false;
        }
    }

    // The scripting manager is created only once; if creation fails, the error is logged, the
    // pointer is reset and attach continues without it.
    if (m_scriptingMgr == nullptr) {
        const unsigned long rc =
            CScriptingMgr::createSingletonInstance(m_scriptingMgr, isOperatingMode(OM_START_BEFORE_LOGON));
        if (rc != 0) {
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CScriptingMgr::createSingletonInstance", rc);
            m_scriptingMgr = nullptr;
        }
    }

    unsetOperatingMode(OM_VPN_SERVICE_DISABLED);
    // A disabled service stops the attach before any agent attach, with OM_VPN_SERVICE_DISABLED
    // left set; the check is skipped when the preference is not valid here.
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
        // Manual host input mode is recomputed on each attach from the preference.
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
    // Only a management client fails on a missing link; other client types continue and finish
    // their setup without one.
    if (!ok && management) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "The VPN service is not responding or is not available.");
        return false;
    }

    if (isUsingEventModel()) {
        // The connect manager thread exists only in the event model and is created once. If
        // StartThread fails, rc stays CONNECTMGR_ERROR_BAD_HANDLE. The thread object is kept even
        // on failure.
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

    // If FIPS cannot be enabled, the catalog message for the status is shown both as an error
    // notice and as an exit notice, and the attach fails.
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
    // Strict certificate trust follows the operating mode on every attach that gets this far.
    CFipsVerifier::SetStrict(isOperatingMode(OM_STRICT_CERT_TRUST));

    // The service is marked ready and attached only after all checks pass; an attach that fails
    // earlier leaves the event manager unattached, so disconnect and the statistics calls refuse
    // to run.
    m_eventMgr->setServiceReady();
    m_eventMgr->setAttached();

    handleAHSPreferences(4);
    // With automatic server selection, attach ends here without trying auto-connect.
    if (isOperatingMode(OM_AUTOMATIC_SERVER_SELECTION))
        return true;

    if (!autoConnectIfEnabled(suppressAutoConnect)) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "autoConnectIfEnabled() failed");
        // An auto-connect failure fails the attach only for a management client.
        return !management;
    }
    return true;
}

void ClientIfcInternal::detach()
{
    VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Performing detach from Agent IPC");
    // Shutdown is flagged first, so a later attach or setStats call refuses to run. The event loop
    // is stopped before the join, since the join waits for the connect thread to end.
    if (m_eventMgr != nullptr)
        m_eventMgr->setShutdown();
    if (m_agentIfc != nullptr)
        m_agentIfc->AgentDetach();
    if (m_connectMgr != nullptr)
        m_connectMgr->stopEventLoop();
    if (m_connectMgrThread != nullptr) {
        m_connectMgrThread->JoinThread();
        delete m_connectMgrThread;
        // Nulling the pointer makes a repeated detach skip the join.
        m_connectMgrThread = nullptr;
    }
}

bool ClientIfcInternal::hasFullCapabilities()
{
    if (isStandaloneConnection()) {
        std::lock_guard<std::mutex> guard(m_exitNoticeLock);
        // A standalone connection whose exit notice equals kUnknown clears it and reports false
        // once; later calls fall through to the agent link's flag.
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
    // Either full or management capability counts; calling this may consume the marker that
    // hasFullCapabilities clears.
    return hasFullCapabilities() || hasMgmtCapabilities();
}

bool ClientIfcInternal::isStandaloneConnection()
{
    // Reads and writes of the standalone flag go through m_standaloneLock.
    CManualLockGuard guard(m_standaloneLock);
    return m_standaloneConnection;
}

void ClientIfcInternal::setStandaloneConnection(bool standalone)
{
    CManualLockGuard guard(m_standaloneLock);
    m_standaloneConnection = standalone;
}
