/*
 * Holds the preferences in force as three layers: the set of the current profile, read through the
 * profile manager's host settings, and two file sets, global and user, each kept in a
 * UserPreferences. A load rebuilds the file sets, strips from them each preference the profile
 * does not let the user control, then copies user values into the global entries of scope both.
 * Lookups ask the user set, then the global set, then the profile. After a load the registered
 * update callbacks may override values and are told the load is complete. m_managerLock guards the
 * manager's state and is taken again by methods already holding it; invokePreferenceUpdateCBs
 * takes m_callbackLock first and the manager lock inside it, so loads release the manager lock
 * before calling it.
 */
#include "PreferenceMgr.h"
#include "SingletonCount.h"

#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <vector>

#include "CAppLog.h"
#include "CIPAddrUtil.h"
#include "CIPv6Util.h"
#include "CInstalledManifestInfo.h"
#include "CInstanceSmartPtr.h"
#include "CLoggingMessages.h"
#include "CNetworkList.h"
#include "CStoragePath.h"
#include "CStringUtils.h"
#include "CURIUtility.h"
#include "HostInitSettings.h"
#include "HostProfile.h"
#include "IPreferenceUpdateCB.h"
#include "NETWORK.h"
#include "NativeSysFileCopy.h"
#include "OsVersion.h"
#include "Preference.h"
#include "PreferenceInfo.h"
#include "ReturnCodes.h"
#include "SysUtils.h"
#include "UserPreferences.h"
#include "XmlLocalTQPolMgr.h"

namespace {

// Verbose level at which the local-policy messages below are written.
constexpr CUST_LOG_LEVEL kLocalPolicyVerboseLevel = 3;
// Last id walked by the loops over all preferences; starting at 0 they cover the 63 ids that
// isValidPreference can accept.
constexpr unsigned int kLastPreferenceId = 62;
// GetAlwaysOnPreferences keeps at most this many AllowedHosts entries and drops the rest.
constexpr size_t kMaxAllowedHosts = 500;
// Name of the user preference file, joined to the old and the new preference folder by
// copyLegacyFileIfNewFileUnavailable.
const char* const kUserFileName = ".tivarel";
// Profile loaded at creation when the tunnel scope is management; other scopes start with no
// profile.
const char* const kManagementProfile = "VpnMgmtTunProfile.xml";

// Writes text only when verbose logging is on for the local-policy component at level 3;
// IsLogVerboseMessage gives an empty name otherwise.
void logLocalPolicyVerbose(const char* function, unsigned int line, const char* text)
{
    const std::string component = CAppLog::IsLogVerboseMessage(kLocalPolicyComponent, kLocalPolicyVerboseLevel);
    if (!component.empty())
        CAppLog::LogVerboseMessage(function, __FILE__, line, Logging::IMPORTANCE_INFO, component,
                                   kLocalPolicyVerboseLevel, "%s", text);
}

}  // namespace

// Instance pointer and acquisition count, guarded by sm_instanceLock in the accessors below.
PreferenceMgr* PreferenceMgr::sm_pInstance = nullptr;
uint32_t PreferenceMgr::sm_uiAcquisitionCount = 0;
CManualLock PreferenceMgr::sm_instanceLock(500);
const std::string PreferenceMgr::EmptyString;

// Refuses while an instance exists or any acquisition is outstanding. The creator holds the first
// acquisition (count 1) and gives it back with releaseInstance. The first load runs while
// sm_instanceLock is held, so acquireInstance callers wait until it ends. If that load fails, the
// instance stays registered and is returned with the error, so the caller must still release it.
uint32_t PreferenceMgr::createSingletonInstance(PreferenceMgr*& instance, bool privilegedMode,
                                                IPreferenceUpdateCB* updateCB, VPN_TUNNEL_SCOPE tunnelScope,
                                                bool noLoad, const std::weak_ptr<IProfilesCB>& profilesCB)
{
    instance = nullptr;
    CManualLockGuard guard(sm_instanceLock);
    if (sm_pInstance != nullptr || sm_uiAcquisitionCount != 0)
        return PREFERENCEMGR_ERROR_ALREADY_INITIALIZED;

    instance = new PreferenceMgr(profilesCB, privilegedMode, updateCB, tunnelScope);
    sm_pInstance = instance;
    sm_uiAcquisitionCount = 1;
    // With noLoad nothing is loaded, and getPreference reports preferences not loaded until a load
    // runs.
    if (noLoad)
        return 0;

    const std::string profile = tunnelScope == VPN_TUNNEL_SCOPE_MANAGEMENT ? kManagementProfile : EmptyString;
    const unsigned long rc =
        instance->loadPreferences(EmptyString, profile, false, tunnelScope, ProfileMgr::PROFILE_MONITOR_ACTION_NONE);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "PreferenceMgr::loadPreferences", rc);
        return static_cast<uint32_t>(rc);
    }
    return 0;
}

PreferenceMgr* PreferenceMgr::acquireInstance()
{
    return SingletonCount::Acquire(sm_instanceLock, sm_pInstance, sm_uiAcquisitionCount);
}

uint32_t PreferenceMgr::GetAcquisitionCount()
{
    CManualLockGuard guard(sm_instanceLock);
    return sm_uiAcquisitionCount;
}

// SingletonCount::Release decides under the instance lock; when it returns true the object deletes
// itself, so the caller must not touch it afterwards.
void PreferenceMgr::releaseInstance()
{
    if (SingletonCount::Release(sm_instanceLock, sm_pInstance, sm_uiAcquisitionCount, this))
        delete this;
}

// The profile manager, the file sets and the policy manager start null and are made by the first
// load; the legacy user file is copied here only when the installed version is not of an older
// release line.
PreferenceMgr::PreferenceMgr(const std::weak_ptr<IProfilesCB>& profilesCB, bool privilegedMode,
                             IPreferenceUpdateCB* updateCB, VPN_TUNNEL_SCOPE tunnelScope)
    : m_profilesCB(profilesCB),
      m_pProfileMgr(nullptr),
      m_pGlobalPreferences(nullptr),
      m_pUserPreferences(nullptr),
      m_pLocalPolicyMgr(nullptr),
      m_privilegedMode(privilegedMode),
      m_tunnelScope(tunnelScope),
      m_managerLock(500),
      m_callbackLock(500)
{
    // No other thread can see the object yet: its callback lock is not taken
    // here, so that making the singleton under the instance lock adds no
    // lock order of its own.
    if (updateCB != nullptr)
        m_updateCBs.insert(updateCB);
    if (!CInstalledManifestInfo::IsInstalledVersionOlderReleaseLineOrEarlier())
        copyLegacyFileIfNewFileUnavailable();
}

PreferenceMgr::~PreferenceMgr()
{
    // Runs under the manager lock. The profile manager and both file sets are owned and deleted;
    // the policy manager is a shared singleton, so it is released rather than deleted.
    CManualLockGuard guard(m_managerLock);
    delete m_pProfileMgr;
    m_pProfileMgr = nullptr;
    delete m_pGlobalPreferences;
    m_pGlobalPreferences = nullptr;
    delete m_pUserPreferences;
    m_pUserPreferences = nullptr;
    if (m_pLocalPolicyMgr != nullptr) {
        m_pLocalPolicyMgr->releaseInstance();
        m_pLocalPolicyMgr = nullptr;
    }
}

// Migrates the user file once: nothing happens when the new file already exists or the old one
// does not, and a failure to make the folder or copy is logged and ends the call. The last
// argument of GetPreferencePath picks the old (true) or the new (false) folder.
void PreferenceMgr::copyLegacyFileIfNewFileUnavailable() const
{
    CInstanceSmartPtr<CStoragePath> storagePath(CStoragePath::acquireInstance());
    if (!storagePath) {
        CAppLog::LogReturnCode(__FUNCTION__, __FILE__, __LINE__, Logging::IMPORTANCE_ERROR,
                               "CInstanceSmartPtr<StoragePath>", CSTORAGEPATH_ERROR_NO_INSTANCE, nullptr, nullptr);
        return;
    }
    const std::string newFolder = storagePath->GetPreferencePath(true, PREFERENCE_SUBPATH_VPN, EmptyString, false);
    const std::string newFile = newFolder + kUserFileName;
    if (fileExists(newFile))
        return;
    const std::string oldFile =
        storagePath->GetPreferencePath(true, PREFERENCE_SUBPATH_VPN, EmptyString, true) + kUserFileName;
    if (!fileExists(oldFile))
        return;
    if (!MakeSureDirectoryPathExists(newFolder.c_str())) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "Failed to create the directory: %s", newFolder.c_str());
        return;
    }
    if (!FileCopy(oldFile, newFile, false)) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "Failed to copy the file from %s to %s", oldFile.c_str(),
                      newFile.c_str());
        return;
    }
    // The user file may hold user names and thumbprints: owner only.
    chmod(newFile.c_str(), 0600);
}

// Callbacks are not owned. Registering the same pointer twice is refused with a duplicate error,
// as insert reports it already present.
unsigned long PreferenceMgr::AddPreferenceUpdateCB(IPreferenceUpdateCB* callback)
{
    if (callback == nullptr)
        return PREFERENCEMGR_ERROR_BAD_PARAMETER;
    CManualLockGuard guard(m_callbackLock);
    if (!m_updateCBs.insert(callback).second)
        return PREFERENCEMGR_ERROR_DUPLICATE_CB_IFC;
    return 0;
}

// Removing a pointer that is not registered still succeeds.
unsigned long PreferenceMgr::RemovePreferenceUpdateCB(IPreferenceUpdateCB* callback)
{
    if (callback == nullptr)
        return PREFERENCEMGR_ERROR_BAD_PARAMETER;
    CManualLockGuard guard(m_callbackLock);
    m_updateCBs.erase(callback);
    return 0;
}

// The profile layer: the set inside the host settings of the current profile, handed out as a
// pointer, not copied. Null when no profile manager exists or it has no settings for that profile.
PreferenceInfo* PreferenceMgr::profileSet() const
{
    if (m_pProfileMgr == nullptr)
        return nullptr;
    HostInitSettings* settings = m_pProfileMgr->getHostInitSettings(m_currentProfile, true);
    return settings != nullptr ? settings->m_pPreferenceInfo : nullptr;
}

// The file's lock is held only while the reference is fetched, not while the caller uses it.
PreferenceInfo& PreferenceMgr::fileSet(UserPreferences& file)
{
    CManualLockGuard guard(file.getLock());
    return file.getControllablePreferences();
}

// Rebuilds all layers for a user and profile. A first load or a changed tunnel scope recreates the
// profile manager; otherwise the profiles are reloaded, and the call returns early, with no
// callbacks, when nothing would change.
unsigned long PreferenceMgr::loadPreferences(const std::string& userName, const std::string& profile, bool force,
                                             VPN_TUNNEL_SCOPE tunnelScope, ProfileMgr::PROFILE_MONITOR_ACTION action)
{
    {
        CManualLockGuard guard(m_managerLock);
        bool createProfileMgr = false;
        if (m_pProfileMgr == nullptr) {
            m_tunnelScope = tunnelScope;
            createProfileMgr = true;
        } else if (m_tunnelScope != tunnelScope) {
            m_tunnelScope = tunnelScope;
            delete m_pProfileMgr;
            m_pProfileMgr = nullptr;
            createProfileMgr = true;
        } else {
            // Same scope, no force, and neither a current nor a requested profile: the defaults
            // stay in force and nothing is reloaded.
            if (!force && m_currentProfile.empty() && profile.empty()) {
                CAppLog::LogMessage(MID_QVNAPI_I_LOADING_DEFAULT_PREFERENCES);
                return 0;
            }
            bool changed = false;
            const unsigned long rc = m_pProfileMgr->loadProfiles(changed, action);
            if (rc != 0) {
                VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "ProfileMgr::loadProfiles", rc);
                return rc;
            }
            // Profile names are compared without their folder, as m_currentProfile is stored; e.g.
            // a request for dir/p.xml matches a current p.xml.
            if (!force && !changed && m_currentProfile == getFileNameNoPath(profile) && m_userName == userName)
                return 0;
            if (!profile.empty())
                CAppLog::LogMessage(MID_QVNAPI_I_LOADING_PREFERENCES_FOR_USER_FROM_PROFILE,
                                    userName.empty() ? "the current user" : userName.c_str(), profile.c_str());
            else
                CAppLog::LogMessage(MID_QVNAPI_I_LOADING_DEFAULT_PREFERENCES);
        }
        // On the recreate path loadProfiles is not called here; the new ProfileMgr is given the
        // monitor action instead.
        if (createProfileMgr)
            m_pProfileMgr = new ProfileMgr(m_profilesCB, m_tunnelScope, action);

        // setCurrentProfile takes the manager lock again while this method holds it.
        setCurrentProfile(profile);
        m_userName = userName;

        PreferenceInfo* profilePreferences = profileSet();
        PreferenceInfo emptySet;
        // With no profile set an empty one is merged, which removes nothing from the file sets.
        const PreferenceInfo& profileSetRef = profilePreferences != nullptr ? *profilePreferences : emptySet;

        LocalTQPolicyInfo policy;
        // A policy failure is only logged; the load goes on with the policy as getLocalPolicyInfo
        // left it, and that method resets it first.
        const unsigned long policyRc = getLocalPolicyInfo(policy);
        if (policyRc != 0)
            VLM_LOG_RC(Logging::IMPORTANCE_WARNING, "PreferenceMgr::getLocalPolicyInfo", policyRc);
        const std::vector<bool> restrictions = policy.RestrictPrefCaching();

        // Each load replaces the global and user file objects with new ones built from the files.
        delete m_pGlobalPreferences;
        m_pGlobalPreferences = new UserPreferences(PreferenceScopeGlobal, restrictions, EmptyString);
        // mergePreferences removes from the new global set each entry the profile keeps under its
        // own control.
        unsigned long rc = mergePreferences(profileSetRef, fileSet(*m_pGlobalPreferences), PreferenceScopeGlobal);
        if (rc != 0) {
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "PreferenceMgr::mergePreferences", rc);
            return rc;
        }

        delete m_pUserPreferences;
        m_pUserPreferences = nullptr;
        // A privileged caller with no user name gets no user set; lookups then fall through to the
        // global set.
        if (!(m_privilegedMode && userName.empty())) {
            m_pUserPreferences = new UserPreferences(PreferenceScopeUser, restrictions, m_userName);
            PreferenceInfo& userSet = fileSet(*m_pUserPreferences);
            rc = mergePreferences(profileSetRef, userSet, PreferenceScopeUser);
            if (rc != 0) {
                VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "PreferenceMgr::mergePreferences", rc);
                return rc;
            }
            // Each global entry of scope both takes the user's value, so both sets agree; a user
            // set without that entry is logged.
            for (Preference* global : fileSet(*m_pGlobalPreferences).getAllPreferences()) {
                if (global->getPreferenceScope() != PreferenceScopeBoth)
                    continue;
                const std::string name = PreferenceBase::getPreferenceNameFromId(global->getPreferenceId());
                Preference* user = nullptr;
                if (userSet.getPreference(global->getPreferenceId(), user) && user != nullptr) {
                    if (!global->setPreferenceValue(user->getPreferenceValue()))
                        CAppLog::LogReturnCode(__FUNCTION__, __FILE__, __LINE__, Logging::IMPORTANCE_ERROR,
                                               "PreferenceInfo::setPreferenceValue", 0, name.c_str(), nullptr);
                } else {
                    CAppLog::LogReturnCode(__FUNCTION__, __FILE__, __LINE__, Logging::IMPORTANCE_ERROR,
                                           "PreferenceInfo::getPreference", 0, name.c_str(), nullptr);
                }
            }
        }
    }
    // Reached only when the sets were rebuilt: the early returns above skip the callbacks and the
    // log.
    invokePreferenceUpdateCBs();
    logPreferences();
    return 0;
}

// For each profile preference that the file set also holds and the profile does not mark
// UserControllable, the file's entry and its subtree are deleted, so getPreference falls through
// to the profile's value. E.g. the profile holds X not user-controllable and the file holds X: the
// file's X is removed. An entry already removed with its parent fails the lookup and is skipped.
// scope is not read.
unsigned long PreferenceMgr::mergePreferences(const PreferenceInfo& profileSet, PreferenceInfo& fileSet,
                                              PreferenceScope /*scope*/)
{
    for (Preference* preference : profileSet.getAllPreferences()) {
        const PreferenceId id = preference->getPreferenceId();
        Preference* held = nullptr;
        if (!fileSet.getPreference(id, held) || held == nullptr)
            continue;
        if (preference->getPreferenceAttribute(UserControllable))
            continue;
        if (!fileSet.removeAndDeletePreference(id, false)) {
            const std::string name = PreferenceBase::getPreferenceNameFromId(id);
            CAppLog::LogReturnCode(__FUNCTION__, __FILE__, __LINE__, Logging::IMPORTANCE_ERROR,
                                   "PreferenceInfo::removeAndDeletePreference", PREFERENCEMGR_ERROR_UNEXPECTED,
                                   name.c_str(), nullptr);
            return PREFERENCEMGR_ERROR_UNEXPECTED;
        }
    }
    return 0;
}

// Finds the profile for host and loads it with an empty user name, which in privileged mode leaves
// no user set. A scope change recreates the profile manager and sets m_tunnelScope here, so the
// loadPreferences below sees the same scope and takes its reload path.
unsigned long PreferenceMgr::loadPreferencesForHost(const std::string& host, VPN_TUNNEL_SCOPE tunnelScope)
{
    std::string profile;
    VPN_TUNNEL_SCOPE scope;
    {
        CManualLockGuard guard(m_managerLock);
        if (tunnelScope != m_tunnelScope || m_pProfileMgr == nullptr) {
            m_tunnelScope = tunnelScope;
            delete m_pProfileMgr;
            m_pProfileMgr = new ProfileMgr(m_profilesCB, m_tunnelScope, ProfileMgr::PROFILE_MONITOR_ACTION_NONE);
        }
        bool changed = false;
        const unsigned long rc = m_pProfileMgr->loadProfiles(changed, ProfileMgr::PROFILE_MONITOR_ACTION_NONE);
        if (rc != 0) {
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "ProfileMgr::loadProfiles", rc);
            return rc;
        }
        // Profile and scope are copied out so the load runs after this lock is released.
        profile = m_pProfileMgr->getProfileNameFromHost(host);
        scope = m_tunnelScope;
    }
    const unsigned long rc =
        loadPreferences(EmptyString, profile, false, scope, ProfileMgr::PROFILE_MONITOR_ACTION_NONE);
    if (rc != 0)
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "PreferenceMgr::loadPreferences", rc);
    return rc;
}

// policy is reset first, so on a failure the caller gets reset values. The first call acquires the
// policy manager singleton, or creates and loads it when none exists; an acquired one is used as
// it is, without loading. After a failed file load the manager is kept, so later calls return its
// info without retrying; reloadLocalPolicy does retry.
unsigned long PreferenceMgr::getLocalPolicyInfo(LocalTQPolicyInfo& policy)
{
    CManualLockGuard guard(m_managerLock);
    policy.Reset();
    if (m_pLocalPolicyMgr == nullptr) {
        m_pLocalPolicyMgr = XmlLocalTQPolMgr::acquireInstance();
        if (m_pLocalPolicyMgr == nullptr) {
            const unsigned long rc = XmlLocalTQPolMgr::createSingletonInstance(m_pLocalPolicyMgr);
            if (rc != 0) {
                VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "XmlLocalTQPolMgr::createSingletonInstance", rc);
                m_pLocalPolicyMgr = nullptr;
                return rc;
            }
            logLocalPolicyVerbose(__FUNCTION__, __LINE__, "Loading local policy settings");
            if (m_pLocalPolicyMgr->LoadLocalTivarelPolicy() != 0) {
                VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "XmlLocalTQPolMgr::LoadLocalTivarelPolicy",
                           PREFERENCEMGR_ERROR_LOCAL_POLICY_LOAD_FAILED);
                return PREFERENCEMGR_ERROR_LOCAL_POLICY_LOAD_FAILED;
            }
        }
    }
    policy = m_pLocalPolicyMgr->GetLocalPolicyInfo();
    return 0;
}

// Needs the policy manager obtained by an earlier load. After reading the policy file again it
// forces a full load for the current user, profile and scope, so the new restrictions reach the
// file sets.
unsigned long PreferenceMgr::reloadLocalPolicy()
{
    std::string userName;
    std::string profile;
    VPN_TUNNEL_SCOPE scope;
    {
        CManualLockGuard guard(m_managerLock);
        if (m_pLocalPolicyMgr == nullptr)
            return PREFERENCEMGR_ERROR_NULL_POINTER;
        logLocalPolicyVerbose(__FUNCTION__, __LINE__, "Reloading local policy settings");
        if (m_pLocalPolicyMgr->LoadLocalTivarelPolicy() != 0) {
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "XmlLocalTQPolMgr::LoadLocalTivarelPolicy",
                       PREFERENCEMGR_ERROR_LOCAL_POLICY_LOAD_FAILED);
            return PREFERENCEMGR_ERROR_LOCAL_POLICY_LOAD_FAILED;
        }
        userName = m_userName;
        profile = getCurrentProfile();
        scope = m_tunnelScope;
    }
    // The load runs its update callbacks, which take the callback lock: it
    // must not run under the manager lock.
    const unsigned long rc =
        loadPreferences(userName, profile, true, scope, ProfileMgr::PROFILE_MONITOR_ACTION_NONE);
    if (rc != 0)
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "PreferenceMgr::loadPreferences", rc);
    return rc;
}

// Layer order: the user set, then the global set, then the profile; the first that holds id wins,
// e.g. with X in both user and global sets the user's object is returned. A missing user set is
// skipped, but a missing global set or profile manager ends the search with not loaded. preference
// is written only on success.
unsigned long PreferenceMgr::getPreference(PreferenceId id, Preference*& preference)
{
    CManualLockGuard guard(m_managerLock);
    Preference* found = nullptr;
    if (m_pUserPreferences != nullptr && fileSet(*m_pUserPreferences).getPreference(id, found) && found != nullptr) {
        preference = found;
        return 0;
    }
    if (m_pGlobalPreferences == nullptr) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Global preferences have not been loaded.");
        return PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED;
    }
    if (fileSet(*m_pGlobalPreferences).getPreference(id, found) && found != nullptr) {
        preference = found;
        return 0;
    }
    if (m_pProfileMgr == nullptr) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Profile preferences have not been loaded.");
        return PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED;
    }
    PreferenceInfo* profilePreferences = profileSet();
    if (profilePreferences != nullptr && profilePreferences->getPreference(id, found) && found != nullptr) {
        preference = found;
        return 0;
    }
    return PREFERENCEMGR_ERROR_PREFERENCE_NOT_FOUND;
}

// value is cleared first, so it is empty on every failure. Not-found is returned without a log
// entry; other errors are logged with the preference's name.
unsigned long PreferenceMgr::getPreferenceValue(PreferenceId id, std::string& value)
{
    CManualLockGuard guard(m_managerLock);
    value.clear();
    Preference* preference = nullptr;
    const unsigned long rc = getPreference(id, preference);
    if (rc == 0) {
        value = preference->getPreferenceValue();
    } else if (rc != PREFERENCEMGR_ERROR_PREFERENCE_NOT_FOUND) {
        const std::string name = PreferenceBase::getPreferenceNameFromId(id);
        CAppLog::LogReturnCode(__FUNCTION__, __FILE__, __LINE__, Logging::IMPORTANCE_ERROR,
                               "PreferenceMgr::getPreference", static_cast<unsigned int>(rc), name.c_str(), nullptr);
    }
    return rc;
}

VPN_TUNNEL_SCOPE PreferenceMgr::getTunnelScope()
{
    CManualLockGuard guard(m_managerLock);
    return m_tunnelScope;
}

// The callback lock is held for the whole pass; the manager lock is taken only around each lookup
// and each store, never across OverridePreferenceValue, so other threads can use the manager while
// a callback runs. Per id only the first callback in set order that claims it may override it.
// With no callbacks registered nothing runs, not even OnLoadPreferencesComplete.
void PreferenceMgr::invokePreferenceUpdateCBs()
{
    CManualLockGuard guard(m_callbackLock);
    if (m_updateCBs.empty()) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "Callback interface address set is empty.");
        return;
    }
    for (unsigned int i = 0; i <= kLastPreferenceId; ++i) {
        const PreferenceId id = static_cast<PreferenceId>(i);
        if (!PreferenceBase::isValidPreference(id))
            continue;
        IPreferenceUpdateCB* overrider = nullptr;
        for (IPreferenceUpdateCB* callback : m_updateCBs) {
            if (callback->IsPreferenceOverridable(id)) {
                overrider = callback;
                break;
            }
        }
        if (overrider == nullptr)
            continue;
        const std::string name = PreferenceBase::getPreferenceNameFromId(id);
        std::string oldValue;
        {
            CManualLockGuard managerGuard(m_managerLock);
            Preference* preference = nullptr;
            const unsigned long rc = getPreference(id, preference);
            // The continue leaves the block and releases the manager lock with it.
            if (rc == PREFERENCEMGR_ERROR_PREFERENCE_NOT_FOUND)
                continue;
            if (rc != 0) {
                CAppLog::LogReturnCode(__FUNCTION__, __FILE__, __LINE__, Logging::IMPORTANCE_ERROR,
                                       "PreferenceMgr::getPreference", static_cast<unsigned int>(rc), name.c_str(),
                                       nullptr);
                continue;
            }
            oldValue = preference->getPreferenceValue();
        }
        // The callback edits a copy that starts as the current value and sets changed when its
        // result is to be stored.
        std::string newValue = oldValue;
        bool changed = false;
        overrider->OverridePreferenceValue(id, newValue, changed);
        if (!changed)
            continue;
        // The object found before the call may have been replaced by a load
        // on another thread meanwhile: store into the one in force now.
        CManualLockGuard managerGuard(m_managerLock);
        Preference* preference = nullptr;
        if (getPreference(id, preference) == 0 && preference->setPreferenceValue(newValue))
            VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Overrided value for preference %s (from %s to %s)", name.c_str(),
                          oldValue.c_str(), newValue.c_str());
        else
            VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Failed to override value for preference %s (from %s to %s)",
                          name.c_str(), oldValue.c_str(), newValue.c_str());
    }
    // Completion is reported to each callback after all overrides, still under the callback lock.
    for (IPreferenceUpdateCB* callback : m_updateCBs)
        callback->OnLoadPreferencesComplete();
}

// One "name: value" line per valid id; an id no layer holds shows an empty value. Each
// getPreferenceValue call takes the manager lock on its own.
void PreferenceMgr::logPreferences()
{
    std::string text;
    for (unsigned int i = 0; i <= kLastPreferenceId; ++i) {
        const PreferenceId id = static_cast<PreferenceId>(i);
        if (!PreferenceBase::isValidPreference(id))
            continue;
        std::string value;
        const unsigned long rc = getPreferenceValue(id, value);
        if (rc != 0 && rc != PREFERENCEMGR_ERROR_PREFERENCE_NOT_FOUND)
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "PreferenceMgr::getPreferenceValue", rc);
        text += PreferenceBase::getPreferenceNameFromId(id) + ": " + value + "\n";
    }
    CAppLog::LogMessage(MID_QVNAPI_I_CURRENT_PREFERENCES, text.c_str());
}

std::string PreferenceMgr::getCurrentProfile()
{
    CManualLockGuard guard(m_managerLock);
    return getFileNameNoPath(m_currentProfile);
}

void PreferenceMgr::setCurrentProfile(const std::string& profile)
{
    CManualLockGuard guard(m_managerLock);
    // Only the file name is stored, so later comparisons ignore the folder.
    m_currentProfile = getFileNameNoPath(profile);
}

// Splits at the last '/' only: "/a/b/p.xml" gives "p.xml", a name with no '/' comes back whole and
// one ending in '/' gives an empty string.
std::string PreferenceMgr::getFileNameNoPath(const std::string& path)
{
    const std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// ---- Queries and updates ----

unsigned long PreferenceMgr::getPreferenceInfo(PreferenceScope scope, PreferenceInfo& list)
{
    // Fills list with the profile's user-visible preferences at their values in force. Needs the
    // profile manager and the global set; a missing user set is only logged. list is expected
    // empty: a preference it already holds makes addNewPreference fail and the call return an
    // unexpected error.
    CManualLockGuard guard(m_managerLock);
    if (m_pProfileMgr == nullptr || m_pGlobalPreferences == nullptr) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Profile or global preferences have not been loaded.");
        return PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED;
    }
    list.setPreferencesType(scope);
    // The heading goes through the message catalog in setPreferenceHeading.
    list.setPreferenceHeading("Preferences");
    if ((scope == PreferenceScopeUser || scope == PreferenceScopeBoth) && m_pUserPreferences == nullptr &&
        !m_privilegedMode)
        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "User preferences have not been loaded.");

    PreferenceInfo* profilePreferences = profileSet();
    // No profile set: success with an empty list that still carries its type and heading.
    if (profilePreferences == nullptr)
        return 0;
    std::map<std::string, std::string> noAttributes;
    for (Preference* preference : profilePreferences->getAllPreferences()) {
        // Only preferences both UserControllable and Available are offered, and only where scopes
        // match: a Both request takes each scope, and a preference of scope both matches any
        // request.
        if (!preference->getPreferenceAttribute(UserControllable) || !preference->getPreferenceAttribute(Available))
            continue;
        const PreferenceScope own = preference->getPreferenceScope();
        if (!(scope == PreferenceScopeBoth || own == PreferenceScopeBoth || own == scope))
            continue;
        const PreferenceId id = preference->getPreferenceId();
        const std::string name = PreferenceBase::getPreferenceNameFromId(id);
        Preference* inForce = nullptr;
        // The value copied is the one in force through the layer order of getPreference, not the
        // profile's own value.
        const unsigned long rc = getPreference(id, inForce);
        if (rc != 0) {
            CAppLog::LogReturnCode(__FUNCTION__, __FILE__, __LINE__, Logging::IMPORTANCE_ERROR,
                                   "PreferenceMgr::getPreference", static_cast<unsigned int>(rc), name.c_str(),
                                   nullptr);
            return rc;
        }
        // Preferences come in ascending id order and a child is accepted only after its parent has
        // been copied; a child whose parent is not offered makes the whole call fail.
        if (!list.addNewPreference(name, inForce->getPreferenceValue(), noAttributes,
                                   PreferenceInfoBase::EmptyString)) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Error adding preference %s", name.c_str());
            return PREFERENCEMGR_ERROR_UNEXPECTED;
        }
    }

    // Reorders the copied top-level preferences into the profile's order; position counts only
    // those copied. E.g. profile order [A,B,C] with B not offered puts A at 0 and C at 1.
    unsigned int position = 0;
    for (Preference* topLevel : profilePreferences->getListPreferences()) {
        Preference* copy = nullptr;
        if (!list.getPreference(topLevel->getPreferenceId(), copy) || copy == nullptr)
            continue;
        if (!list.movePreference(copy, position)) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Error moving preference %s",
                          PreferenceBase::getPreferenceNameFromId(topLevel->getPreferenceId()).c_str());
            return PREFERENCEMGR_ERROR_UNEXPECTED;
        }
        ++position;
    }
    return 0;
}

// Stores a profile preference into one file set with value and the profile's four attributes. A
// privileged caller with no user name has no user set, and that case is a silent success.
unsigned long PreferenceMgr::addToFileSet(PreferenceScope scope, const Preference& profilePreference,
                                          const std::string& value)
{
    const char* label = scope == PreferenceScopeGlobal ? "Global" : "User";
    const std::string name = PreferenceBase::getPreferenceNameFromId(profilePreference.getPreferenceId());
    UserPreferences* file = nullptr;
    const unsigned long rc = getParsedPreferenceFile(scope, file);
    if (rc != 0 || file == nullptr) {
        if (scope == PreferenceScopeUser && m_privilegedMode && m_userName.empty())
            return 0;
        const unsigned long code = rc != 0 ? rc : PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED;
        const std::string description = std::string(label) + " preferences";
        CAppLog::LogReturnCode(__FUNCTION__, __FILE__, __LINE__, Logging::IMPORTANCE_ERROR,
                               "PreferenceMgr::getParsedPreferenceFile", static_cast<unsigned int>(code),
                               description.c_str(), nullptr);
        return code;
    }
    // The file's own lock is held across the add and the attribute copy.
    CManualLockGuard fileGuard(file->getLock());
    PreferenceInfo& set = file->getControllablePreferences();
    std::map<std::string, std::string> noAttributes;
    if (!set.addNewPreference(name, value, noAttributes, PreferenceInfoBase::EmptyString)) {
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "PreferenceInfo::addNewPreference", PREFERENCEMGR_ERROR_UNEXPECTED,
                       "%s to %s preferences", name.c_str(), label);
        return PREFERENCEMGR_ERROR_UNEXPECTED;
    }
    Preference* added = nullptr;
    if (!set.getPreference(profilePreference.getPreferenceId(), added) || added == nullptr) {
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "PreferenceInfo::getPreference", PREFERENCEMGR_ERROR_UNEXPECTED,
                       "%s from %s preferences", name.c_str(), label);
        return PREFERENCEMGR_ERROR_UNEXPECTED;
    }
    // The profile's attributes replace the defaults that addNewPreference took from the table row.
    for (PreferenceAttribute attribute : {Available, UserControllable, UserControlAllowed, PostAuthVerification})
        added->setPreferenceAttribute(attribute, profilePreference.getPreferenceAttribute(attribute));
    return 0;
}

// Changes values in memory only; savePreferences writes the files.
unsigned long PreferenceMgr::updatePreference(PreferenceId id, const std::string& value, bool force)
{
    CManualLockGuard guard(m_managerLock);
    const PreferenceScope scope = PreferenceBase::getPreferenceScopeFromId(id);
    const std::string name = PreferenceBase::getPreferenceNameFromId(id);
    bool userConcerned = scope == PreferenceScopeUser || scope == PreferenceScopeBoth;
    bool globalConcerned = scope == PreferenceScopeGlobal || scope == PreferenceScopeBoth;

    // File sets that already hold id are updated in place first. A refused value is only logged as
    // a warning, and the call goes on as if it had been stored.
    Preference* held = nullptr;
    if (userConcerned && m_pUserPreferences != nullptr && fileSet(*m_pUserPreferences).getPreference(id, held) &&
        held != nullptr) {
        if (!held->setPreferenceValue(value))
            CAppLog::LogReturnCode(__FUNCTION__, __FILE__, __LINE__, Logging::IMPORTANCE_WARNING,
                                   "Preference::setPreferenceValue", PREFERENCEMGR_ERROR_UNEXPECTED, name.c_str(),
                                   nullptr);
        userConcerned = false;
        // A user-scope preference is done once the user set holds it; a both-scope one still goes
        // on to the global set.
        if (scope == PreferenceScopeUser)
            return 0;
    }
    if (m_pGlobalPreferences == nullptr) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Global preferences not loaded");
        return PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED;
    }
    if (globalConcerned && fileSet(*m_pGlobalPreferences).getPreference(id, held) && held != nullptr) {
        if (!held->setPreferenceValue(value))
            CAppLog::LogReturnCode(__FUNCTION__, __FILE__, __LINE__, Logging::IMPORTANCE_WARNING,
                                   "Preference::setPreferenceValue", PREFERENCEMGR_ERROR_UNEXPECTED, name.c_str(),
                                   nullptr);
        globalConcerned = false;
    }
    // Each concerned set already held it: done. Otherwise the preference is added to the sets
    // still concerned, e.g. a both-scope preference held only by the global set is added to the
    // user set.
    if (!userConcerned && !globalConcerned)
        return 0;

    if (m_pProfileMgr == nullptr) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Profile preferences have not been loaded.");
        return PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED;
    }
    PreferenceInfo* profilePreferences = profileSet();
    Preference* profilePreference = nullptr;
    if (profilePreferences == nullptr || !profilePreferences->getPreference(id, profilePreference) ||
        profilePreference == nullptr) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unable to get preference %s", name.c_str());
        return PREFERENCEMGR_ERROR_PREFERENCE_NOT_FOUND;
    }
    // A value equal to the profile's needs no file entry unless force is set, which the parent
    // update below passes.
    if (!force && value == profilePreference->getPreferenceValue())
        return 0;
    // Adding needs the profile to allow user control; a value the file sets already held was
    // changed above without this test.
    if (!profilePreference->getPreferenceAttribute(UserControlAllowed)) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Attempt to allow user control.");
        return PREFERENCEMGR_ERROR_NOT_ALLOWED;
    }

    // addPreference refuses a child whose parent the file set does not hold, so the parent's value
    // in force is first stored again with force, which adds it; the recursion climbs to the
    // top-level ancestor.
    const PreferenceId parent = PreferenceBase::getParentId(id);
    if (parent != UnknownPreference) {
        std::string parentValue;
        unsigned long rc = getPreferenceValue(parent, parentValue);
        if (rc != 0) {
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "PreferenceMgr::getPreferenceValue", rc);
            return rc;
        }
        rc = updatePreference(parent, parentValue, true);
        if (rc != 0) {
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "PreferenceMgr::updatePreference", rc);
            return rc;
        }
    }

    // Global before user; the first failure returns and the user set is left as it was.
    if (globalConcerned) {
        const unsigned long rc = addToFileSet(PreferenceScopeGlobal, *profilePreference, value);
        if (rc != 0)
            return rc;
    }
    if (userConcerned) {
        const unsigned long rc = addToFileSet(PreferenceScopeUser, *profilePreference, value);
        if (rc != 0)
            return rc;
    }
    return 0;
}

unsigned long PreferenceMgr::savePreferences(PreferenceScope scope)
{
    // Writes one file set. Global needs privileged mode; user with privileged mode and no user
    // name succeeds without writing; any other scope, Both included, writes nothing and returns 0.
    CManualLockGuard guard(m_managerLock);
    if (scope == PreferenceScopeGlobal) {
        if (m_pGlobalPreferences == nullptr) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Global preferences have not been loaded.");
            return PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED;
        }
        if (!m_privilegedMode) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR,
                          "Attempt to write global preferences while not in privileged mode.");
            return PREFERENCEMGR_ERROR_NOT_IN_PRIVILEGED_MODE;
        }
        m_pGlobalPreferences->hasUpdates(true);
        if (!m_pGlobalPreferences->storeControllablePreferences()) {
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "UserPreferences::storeControllablePreferences",
                       PREFERENCEMGR_ERROR_UNEXPECTED);
            return PREFERENCEMGR_ERROR_UNEXPECTED;
        }
        return 0;
    }
    if (scope == PreferenceScopeUser) {
        if (m_pUserPreferences == nullptr) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "User preferences have not been loaded.");
            return PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED;
        }
        if (m_privilegedMode && m_userName.empty()) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "The user name has not been specified.");
            return 0;
        }
        m_pUserPreferences->hasUpdates(true);
        if (!m_pUserPreferences->storeControllablePreferences()) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Error storing user controllable preferences.");
            return PREFERENCEMGR_ERROR_UNEXPECTED;
        }
        return 0;
    }
    return 0;
}

// The global pointer is returned as it stands, even null, with success, and callers such as
// addToFileSet test it; a missing user set gives not loaded. The object stays owned by the manager
// and is replaced by the next load.
unsigned long PreferenceMgr::getParsedPreferenceFile(PreferenceScope scope, UserPreferences*& file)
{
    CManualLockGuard guard(m_managerLock);
    file = nullptr;
    if (scope == PreferenceScopeUser) {
        if (m_pUserPreferences == nullptr) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "User preferences have not been loaded.");
            return PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED;
        }
        file = m_pUserPreferences;
        return 0;
    }
    if (scope == PreferenceScopeGlobal) {
        file = m_pGlobalPreferences;
        return 0;
    }
    VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unknown preference scope.");
    return PREFERENCEMGR_ERROR_UNEXPECTED;
}

// The manager keeps ownership; a load on a new tunnel scope deletes and replaces this object.
unsigned long PreferenceMgr::getProfileMgr(ProfileMgr*& profileMgr)
{
    CManualLockGuard guard(m_managerLock);
    profileMgr = nullptr;
    if (m_pProfileMgr == nullptr) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Profile preferences have not been loaded.");
        return PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED;
    }
    profileMgr = m_pProfileMgr;
    return 0;
}

unsigned long PreferenceMgr::getAutomaticPreferenceValue(PreferenceScope scope, AutoPreferenceId id,
                                                         std::string& value)
{
    // Scopes other than user and global return 0 and leave value unchanged.
    if (scope != PreferenceScopeUser && scope != PreferenceScopeGlobal)
        return 0;
    UserPreferences* file = scope == PreferenceScopeUser ? m_pUserPreferences : m_pGlobalPreferences;
    if (file == nullptr) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "getAutomaticPreferenceValue", PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED);
        return PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED;
    }
    value = file->getAutomaticPreferenceValue(id);
    return 0;
}

unsigned long PreferenceMgr::setAutomaticPreferenceValue(PreferenceScope scope, AutoPreferenceId id,
                                                         const std::string& value)
{
    // Scopes other than user and global return 0 and change nothing.
    if (scope != PreferenceScopeUser && scope != PreferenceScopeGlobal)
        return 0;
    UserPreferences* file = scope == PreferenceScopeUser ? m_pUserPreferences : m_pGlobalPreferences;
    if (file == nullptr) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, scope == PreferenceScopeUser
                                                     ? "User preferences have not been loaded."
                                                     : "Global preferences have not been loaded.");
        return PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED;
    }
    file->setAutomaticPreferenceValue(id, value);
    return 0;
}

// True when either file set holds id; false when it comes only from the profile or from nowhere.
bool PreferenceMgr::IsPrefStoredControllablePref(PreferenceId id)
{
    CManualLockGuard guard(m_managerLock);
    Preference* found = nullptr;
    if (m_pUserPreferences != nullptr && fileSet(*m_pUserPreferences).getPreference(id, found) && found != nullptr)
        return true;
    return m_pGlobalPreferences != nullptr && fileSet(*m_pGlobalPreferences).getPreference(id, found) &&
           found != nullptr;
}

// ---- Typed readers ----

unsigned long PreferenceMgr::GetSupportedIPProtocols(ADDR_FAMILY& primary, ADDR_FAMILY& secondary,
                                                     bool& ipv6Replaced, bool& dualReplaced)
{
    // Defaults before reading: IPv4 first, then IPv6 if the endpoint supports IPv6 VPN
    // connections, else none. A failed read returns with these defaults set, and an unrecognised
    // value keeps them.
    const bool ipv6Supported = CIPv6Util::IsIPv6VpnConnectionSupported();
    primary = ADDR_FAMILY_IPV4;
    secondary = ipv6Supported ? ADDR_FAMILY_IPV6 : ADDR_FAMILY_NONE;
    ipv6Replaced = false;
    dualReplaced = false;

    std::string value;
    const unsigned long rc = getPreferenceValue(IPProtocolSupport, value);
    if (rc != 0) {
        CAppLog::LogReturnCode(__FUNCTION__, __FILE__, __LINE__, Logging::IMPORTANCE_WARNING,
                               "PreferenceMgr::getPreferenceValue", static_cast<unsigned int>(rc),
                               "IPProtocolSupport", nullptr);
        return rc;
    }
    const bool namesIPv6 =
        value == PreferenceBase::IPv6 || value == PreferenceBase::IPv4_IPv6 || value == PreferenceBase::IPv6_IPv4;
    // Without IPv6 support any value naming IPv6 falls back to IPv4 only; ipv6Replaced marks that
    // IPv6 alone was asked for, dualReplaced either dual value.
    if (!ipv6Supported && namesIPv6) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO,
                      "The endpoint does not fully support IPv6. IPProtocolSupport value %s is being overridden and "
                      "only IPv4 will be used.",
                      value.c_str());
        primary = ADDR_FAMILY_IPV4;
        secondary = ADDR_FAMILY_NONE;
        if (value == PreferenceBase::IPv6)
            ipv6Replaced = true;
        else
            dualReplaced = true;
    } else if (value == PreferenceBase::IPv4) {
        primary = ADDR_FAMILY_IPV4;
        secondary = ADDR_FAMILY_NONE;
    } else if (value == PreferenceBase::IPv6) {
        primary = ADDR_FAMILY_IPV6;
        secondary = ADDR_FAMILY_NONE;
    } else if (value == PreferenceBase::IPv4_IPv6) {
        primary = ADDR_FAMILY_IPV4;
        secondary = ADDR_FAMILY_IPV6;
    } else if (value == PreferenceBase::IPv6_IPv4) {
        // E.g. with IPv6 support, IPv6_IPv4 gives IPv6 first and IPv4 second.
        primary = ADDR_FAMILY_IPV6;
        secondary = ADDR_FAMILY_IPV4;
    }

    if (primary == secondary) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Primary and secondary IP protocols cannot be the same.");
        return PREFERENCEMGR_ERROR_UNEXPECTED;
    }
    if (primary != ADDR_FAMILY_IPV4 && primary != ADDR_FAMILY_IPV6) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Invalid primary IP protocol [%i]", static_cast<int>(primary));
        return PREFERENCEMGR_ERROR_UNEXPECTED;
    }
    if (secondary < ADDR_FAMILY_IPV4 || secondary > ADDR_FAMILY_NONE) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Invalid secondary IP protocol [%i]", static_cast<int>(secondary));
        return PREFERENCEMGR_ERROR_UNEXPECTED;
    }
    return 0;
}

void PreferenceMgr::GetAlwaysOnPreferences(bool& connectFailurePolicyOpen, bool& applyLastLocalResourceRules,
                                           bool& allowCaptivePortalRemediation, unsigned long& remediationTimeout,
                                           std::list<std::string>& allowedHostNames, CNetworkList& allowedNetworks)
{
    // Each output is reset first; each preference is read on its own, and a failed read is logged
    // and leaves that output at its reset value.
    connectFailurePolicyOpen = false;
    applyLastLocalResourceRules = false;
    allowCaptivePortalRemediation = false;
    remediationTimeout = 0;
    allowedHostNames.clear();
    allowedNetworks.ResetNetworkList();

    auto read = [this](PreferenceId id, std::string& value) {
        const unsigned long rc = getPreferenceValue(id, value);
        if (rc != 0) {
            CAppLog::LogReturnCode(__FUNCTION__, __FILE__, __LINE__, Logging::IMPORTANCE_ERROR,
                                   "PreferenceMgr::getPreferenceValue", static_cast<unsigned int>(rc),
                                   PreferenceBase::getPreferenceNameFromId(id).c_str(), nullptr);
            return false;
        }
        return true;
    };

    std::string value;
    if (read(ConnectFailurePolicy, value))
        connectFailurePolicyOpen = value == PreferenceBase::Open;
    // Only the exact text "true" counts, case included; "True" gives false.
    if (read(ApplyLastVPNLocalResourceRules, value))
        applyLastLocalResourceRules = value == "true";
    if (read(AllowCaptivePortalRemediation, value))
        allowCaptivePortalRemediation = value == "true";
    // strtol reads leading decimal digits; text that does not start with a number gives 0.
    if (read(CaptivePortalRemediationTimeout, value))
        remediationTimeout = static_cast<unsigned long>(std::strtol(value.c_str(), nullptr, 10));
    // Without AllowedHosts both lists stay empty.
    if (!read(AllowedHosts, value))
        return;

    // The value is lowercased and split at commas, and only the first kMaxAllowedHosts pieces are
    // kept; e.g. "Host.Example.COM" becomes "host.example.com".
    std::vector<std::string> pieces = CStringUtils::tokenize(CStringUtils::toLower(value), ',');
    if (pieces.size() > kMaxAllowedHosts)
        pieces.resize(kMaxAllowedHosts);
    for (const std::string& raw : pieces) {
        const std::string piece = CStringUtils::removeLeadingAndTrailingWhitespacesA(raw);
        // A piece that is empty after trimming is skipped.
        if (piece.empty())
            continue;
        // A piece that passes the FQDN test is a host name; anything else must parse as an address
        // or network, or it is logged and dropped.
        if (CURIUtility::ValidateFQDN(piece)) {
            allowedHostNames.push_back(piece);
            continue;
        }
        NETWORK network;
        unsigned long rc = CIPAddrUtil::ConvertAddressToNetwork(piece.c_str(), network);
        if (rc != 0) {
            CAppLog::LogReturnCode(__FUNCTION__, __FILE__, __LINE__, Logging::IMPORTANCE_ERROR,
                                   "CIPAddrUtil::ConvertAddressToNetwork", static_cast<unsigned int>(rc),
                                   piece.c_str(), nullptr);
            continue;
        }
        rc = allowedNetworks.AddNetwork(network.address, network.mask);
        // A network already in the list is not an error.
        if (rc != 0 && rc != NETWORKLIST_ERROR_ALREADY_IN_LIST)
            CAppLog::LogReturnCode(__FUNCTION__, __FILE__, __LINE__, Logging::IMPORTANCE_ERROR,
                                   "CNetworkList::AddNetwork", static_cast<unsigned int>(rc), piece.c_str(), nullptr);
    }
}

std::list<std::string> PreferenceMgr::GetCertificatePins(const std::string& serverAddress,
                                                         ConnectProtocolType protocol)
{
    // Pins for serverAddress: the host entry's pins first, then the profile-wide pins. An empty
    // list means no profile manager, no matching profile, pinning not enabled in the profile, or
    // no pins configured.
    std::list<std::string> pins;
    // The profile manager's lookups need the manager lock, and a concurrent
    // load must not replace it meanwhile.
    CManualLockGuard guard(m_managerLock);
    if (m_pProfileMgr == nullptr)
        return pins;

    std::string path;
    const std::string current = getCurrentProfile();
    // With a current profile, its file in the user-scope profile folder is used; otherwise the
    // profile is searched by server address and protocol.
    if (!current.empty()) {
        path = ProfileMgr::getProfileDir(VPN_TUNNEL_SCOPE_USER) + current;
    } else {
        const unsigned long rc = m_pProfileMgr->GetProfileNameFromAddress(serverAddress, protocol, path);
        if (rc != 0 || path.empty()) {
            VLM_LOG_RC_MSG(Logging::IMPORTANCE_WARNING, "ProfileMgr::GetProfileNameFromAddress",
                           static_cast<unsigned int>(rc), "Server address %s not found in any profile.",
                           serverAddress.c_str());
            return pins;
        }
    }

    HostInitSettings* settings = m_pProfileMgr->getHostInitSettings(path, true);
    if (settings == nullptr || !settings->isEnabled(CertificatePinning))
        return pins;
    // Host entries are looked up by the same profile path; a profile with no entry in this map
    // gives no pins at all, not even the profile-wide ones.
    const auto entries = m_pProfileMgr->m_profileHostMap.find(path);
    if (entries == m_pProfileMgr->m_profileHostMap.end())
        return pins;

    HostProfile* entry = nullptr;
    const unsigned long rc = m_pProfileMgr->GetHostProfileFromList(entries->second, serverAddress, protocol, entry);
    // A missing host entry is only logged; the profile-wide pins are still added below.
    if (rc == 0 && entry != nullptr)
        pins.insert(pins.end(), entry->m_CertificatePinList.begin(), entry->m_CertificatePinList.end());
    else
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_WARNING, "ProfileMgr::GetHostProfileFromList", static_cast<unsigned int>(rc),
                       "Host entry %s not found in %s profile.", serverAddress.c_str(), path.c_str());
    pins.insert(pins.end(), settings->m_CertificatePinList.begin(), settings->m_CertificatePinList.end());
    return pins;
}

std::string PreferenceMgr::GetAdministrativeDomain()
{
    // "Admin Defined" when the local policy lists any authorized server, "Undefined" when it lists
    // none or cannot be read.
    LocalTQPolicyInfo policy;
    const unsigned long rc = getLocalPolicyInfo(policy);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "PreferenceMgr::getLocalPolicyInfo", rc);
        return "Undefined";
    }
    return policy.GetAuthorizedServerList().empty() ? "Undefined" : "Admin Defined";
}

unsigned long PreferenceMgr::GetLocalPolicyLocation(std::string& folder, std::string& fileName)
{
    // Works only after the policy manager has been obtained, which a load does through
    // getLocalPolicyInfo; the policy manager's own error is logged and replaced by this manager's
    // code.
    CManualLockGuard guard(m_managerLock);
    if (m_pLocalPolicyMgr == nullptr) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Policy Manager not yet instanced");
        return PREFERENCEMGR_ERROR_NOT_INITIALIZED;
    }
    const unsigned long rc = m_pLocalPolicyMgr->GetLocalPolicyLocation(folder, fileName);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "XmlLocalTQPolMgr::GetLocalPolicyLocation", rc);
        return PREFERENCEMGR_ERROR_GET_LOCAL_POLICY_LOCATION_FAILED;
    }
    return 0;
}

bool PreferenceMgr::FipsModeModifiedOnDisk()
{
    CManualLockGuard guard(m_managerLock);
    // False when no policy manager has been obtained yet.
    return m_pLocalPolicyMgr != nullptr && m_pLocalPolicyMgr->IsFipsModeModifiedOnDisk();
}
