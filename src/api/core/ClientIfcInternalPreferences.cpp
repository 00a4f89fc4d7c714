// The API core's preferences: the preference store's callbacks, the
// preferences and hosts shown to the application, and the default host.
#include "ClientIfcInternal.h"

#include <set>

#include "AgentIfc.h"
#include "CAppLog.h"
#include "CMgmtTunnelUtil.h"
#include "CStringUtils.h"
#include "CUserNoticeData.h"
#include "ConnectMgr.h"
#include "EventMgr.h"
#include "HostEntry.h"
#include "LocalTQPolicyInfo.h"
#include "Preference.h"
#include "PreferenceBase.h"
#include "PreferenceInfo.h"
#include "ProfileMgr.h"
#include "PromptEntry.h"
#include "ReturnCodes.h"
#include "SCEPIfc.h"
#include "UITranslator.h"
#include "UserPreferences.h"

// ===========================================================================
// Preference-update callbacks
// ===========================================================================

void ClientIfcInternal::OnLoadPreferencesComplete()
{
    // A management-tunnel client gets neither the window hint nor the enrolment check.
    if (isOperatingMode(OM_MGMT_TUNNEL_CLIENT))
        return;
    setWMHint(WMHint_PreferencesLoaded, WMHintReason_None);
    // Reloaded preferences while connected may now call for enrolment; informAgentLegacyEnrollment
    // itself ensures the agent is told only once.
    if (m_connectMgr != nullptr && getCurrentVPNState() == CONNECTED)
        informAgentLegacyEnrollment();
}

// Runs under the preference store's callback lock; only the management
// tunnel's preferences are overridden.
bool ClientIfcInternal::IsPreferenceOverridable(PreferenceId id)
{
    // Without a preference manager nothing is overridable.
    if (!m_preferenceMgr || m_preferenceMgr->getTunnelScope() != VPN_TUNNEL_SCOPE_MANAGEMENT)
        return false;
    return CMgmtTunnelUtil::IsPreferenceOverridable(id);
}

void ClientIfcInternal::OverridePreferenceValue(PreferenceId id, std::string& value, bool& overridden)
{
    // Cleared first so that, outside the management scope, the caller sees false and value is left
    // untouched.
    overridden = false;
    if (m_preferenceMgr && m_preferenceMgr->getTunnelScope() == VPN_TUNNEL_SCOPE_MANAGEMENT)
        CMgmtTunnelUtil::OverridePreferenceValue(id, value, overridden);
}

// Under the enrolment lock: tells the agent once per tunnel to run the
// legacy automatic certificate enrolment when the connection needs it. The
// failure to tell it, else 0.
long ClientIfcInternal::informAgentLegacyEnrollment()
{
    CManualLockGuard guard(m_enrollmentLock);
    // Each skip case returns 0: already announced, a missing manager or interface, or enrolment
    // not needed. So a caller cannot tell a skip from a successful announcement.
    if (m_legacyEnrollmentAnnounced || m_connectMgr == nullptr || m_scepIfc == nullptr ||
        !m_connectMgr->ShouldAutoSCEPEnroll(true))
        return 0;
    VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Informing Agent legacy auto SCEP should be performed");
    std::string host = m_connectMgr->getConnectHost();
    const long rc = m_scepIfc->InformAgentLegacyRequest(host);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "SCEPIfc::InformAgentLegacyRequest", rc);
        return rc;
    }
    // Set only after the agent accepted the request, so a failed attempt is tried again on the
    // next call.
    m_legacyEnrollmentAnnounced = true;
    return 0;
}

// ===========================================================================
// Preferences and hosts for the application
// ===========================================================================

unsigned long ClientIfcInternal::readPreferenceInfo(PreferenceInfo& info)
{
    const unsigned long rc = m_preferenceMgr->getPreferenceInfo(PreferenceScopeBoth, info);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "PreferenceMgr::getPreferenceInfo", rc);
        // The failure is both logged and shown to the user as an error notice; the caller still
        // gets rc.
        CUserNoticeData data("Unable to proceed. Error getting preferences.", MsgType_Error, false, false, false,
                             false);
        notice(data);
    }
    return rc;
}

// Rebuilds m_appPreferences on each call and deletes the previous object, so a reference returned
// by an earlier call must not be used after this one.
PreferenceInfo& ClientIfcInternal::getPreferences()
{
    // Only a warning; the preferences are still read and returned.
    if (m_eventMgr == nullptr || m_eventMgr->isShutdown())
        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "API service not ready.");

    delete m_appPreferences;
    m_appPreferences = new PreferenceInfo();
    if (!m_preferenceMgr)
        return *m_appPreferences;

    // A read failure is already reported there; filtering goes on with whatever info holds.
    readPreferenceInfo(*m_appPreferences);

    // A top-level preference is shown only when everything under it is a
    // list or an option.
    std::list<std::pair<Preference*, unsigned int>> sorted;
    m_appPreferences->getAllPreferencesSorted(sorted);
    // A set, so an ancestor reached from several descendants is removed once.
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
    // Removal waits until the walk ends, because sorted holds pointers into m_appPreferences.
    for (PreferenceId id : hidden)
        m_appPreferences->removeAndDeletePreference(id, false);

    LocalTQPolicyInfo policy;
    const unsigned long rc = m_preferenceMgr->getLocalPolicyInfo(policy);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "PreferenceMgr::getLocalPolicyInfo", rc);
        // On failure, a default-constructed policy decides the strict-trust test below.
        policy = LocalTQPolicyInfo();
    }
    // In these modes, or under strict certificate trust, the application is not offered
    // BlockUntrustedServers.
    if (isOperatingMode(OM_ALWAYS_ON | OM_START_BEFORE_LOGON) || policy.StrictCertTrustMode()) {
        Preference* block = nullptr;
        if (m_appPreferences->getPreference(BlockUntrustedServers, block))
            m_appPreferences->removeAndDeletePreference(BlockUntrustedServers, false);
    }
    return *m_appPreferences;
}

// Writes the application's edited values back, saves the user scope, then asks the agent to save
// global preferences. Only on full success is m_appPreferences freed, so the next getPreferences
// starts fresh.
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
    // This rc is overwritten below; a failed read simply leaves fewer entries to walk.
    unsigned long rc = readPreferenceInfo(fresh);
    std::list<std::pair<Preference*, unsigned int>> all;
    fresh.getAllPreferencesSorted(all);
    for (const auto& entry : all) {
        if (entry.first == nullptr)
            continue;
        const PreferenceId id = entry.first->getPreferenceId();
        const std::string name = PreferenceBase::getPreferenceNameFromId(id);
        Preference* edited = nullptr;
        // Preferences that getPreferences hid are absent from m_appPreferences, so they take the
        // else branch and keep their stored values, logged with rc 0.
        if (m_appPreferences != nullptr && m_appPreferences->getPreference(id, edited) && edited != nullptr) {
            rc = m_preferenceMgr->updatePreference(id, edited->getPreferenceValue(), false);
            // An update failure is only logged; the remaining preferences and the save still go
            // ahead.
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

    // A detached agent only produces the attach message; the global save is still attempted.
    if (!isAgentConnected())
        displayAgentAttachMessage();
    // This failure returns false without a user notice and keeps m_appPreferences for another try.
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
    // The order matters: reload the store from profile, rebuild m_appPreferences from it with
    // getPreferences, then let savePreferences write those values back.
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
    // A missing manager is reported the same way as a missing file, as a null-pointer error.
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

// Matches host case-insensitively against each profile host name, or that name's address, and
// stores the first matching name. For example, "gw1" against names {"GW1"} stores "GW1". With no
// names at all, host is stored as given; with names but no match, nothing is stored.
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
    // The return code is ignored; if profiles stays null, only names are compared.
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
    // Any missing manager, or a failed lookup, yields an empty list rather than an error.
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
