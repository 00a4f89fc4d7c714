// The preferences in force for one client profile and one user, taken from
// the user preference file, the global preference file and the profile's
// settings (looked up in that order), with the local policy's caching
// restrictions applied to the files.
//
// Counted singleton: created once, then acquired and given back by every
// user (CInstanceSmartPtr<PreferenceMgr>); any thread may call. Locks: the
// callback lock is always taken before the manager lock. A Preference or
// file object handed out stays valid only until the next load.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <set>
#include <string>

#include "AddrFamily.h"
#include "AutoPreferenceId.h"
#include "CManualLock.h"
#include "LocalTQPolicyInfo.h"
#include "PreferenceTypes.h"
#include "ProfileMgr.h"
#include "ProtocolTypes.h"
#include "VpnSessionTypes.h"

class CNetworkList;
class IPreferenceUpdateCB;
class IProfilesCB;
class Preference;
class PreferenceInfo;
class UserPreferences;
class XmlLocalTQPolMgr;

class PreferenceMgr {
public:
    // Creates the singleton with one acquisition for the caller and, unless
    // noLoad, loads the preferences of the current user (a load failure is
    // returned with the instance still created). PREFERENCEMGR_ERROR_ALREADY_INITIALIZED
    // (instance null) when one exists.
    static uint32_t createSingletonInstance(PreferenceMgr*& instance, bool privilegedMode,
                                            IPreferenceUpdateCB* updateCB, VPN_TUNNEL_SCOPE tunnelScope, bool noLoad,
                                            const std::weak_ptr<IProfilesCB>& profilesCB);
    // The singleton with one more acquisition; null (nothing counted) when none.
    static PreferenceMgr* acquireInstance();
    static uint32_t GetAcquisitionCount();

    // An unloaded manager; also copies an older release's user file into the
    // hidden folder once. Give it back with releaseInstance.
    PreferenceMgr(const std::weak_ptr<IProfilesCB>& profilesCB, bool privilegedMode, IPreferenceUpdateCB* updateCB,
                  VPN_TUNNEL_SCOPE tunnelScope);
    ~PreferenceMgr();
    PreferenceMgr(const PreferenceMgr&) = delete;
    PreferenceMgr& operator=(const PreferenceMgr&) = delete;

    // Gives one acquisition back; the last deletes the singleton. An object
    // that is not the singleton is deleted at once.
    void releaseInstance();

    // Callbacks are not owned. Null gives PREFERENCEMGR_ERROR_BAD_PARAMETER;
    // a second registration PREFERENCEMGR_ERROR_DUPLICATE_CB_IFC.
    unsigned long AddPreferenceUpdateCB(IPreferenceUpdateCB* callback);
    unsigned long RemovePreferenceUpdateCB(IPreferenceUpdateCB* callback);

    // Reads profiles, local policy and both files, merges them, runs the
    // update callbacks and logs the values. Returns at once (0) when nothing
    // changed and force is false.
    unsigned long loadPreferences(const std::string& userName, const std::string& profile, bool force,
                                  VPN_TUNNEL_SCOPE tunnelScope, ProfileMgr::PROFILE_MONITOR_ACTION action);
    // Loads for the current user with the profile that lists host (none when
    // no profile does).
    unsigned long loadPreferencesForHost(const std::string& host, VPN_TUNNEL_SCOPE tunnelScope);
    // The tunnel scope the store was created or last loaded for (manager lock).
    VPN_TUNNEL_SCOPE getTunnelScope();
    // Reads the local policy file again and reloads; PREFERENCEMGR_ERROR_NULL_POINTER
    // before the policy was first read.
    unsigned long reloadLocalPolicy();
    // The policy values (defaults on failure). The first call reads the file.
    unsigned long getLocalPolicyInfo(LocalTQPolicyInfo& policy);

    // The preference in force, owned by its set. PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED
    // before a load, PREFERENCEMGR_ERROR_PREFERENCE_NOT_FOUND for an id not valid here.
    unsigned long getPreference(PreferenceId id, Preference*& preference);
    unsigned long getPreferenceValue(PreferenceId id, std::string& value);

    std::string getCurrentProfile();
    void setCurrentProfile(const std::string& profile);
    // The text after the last "/", or all of it.
    static std::string getFileNameNoPath(const std::string& path);

    // Copies of the available, user-controllable preferences of the scope
    // (2: all), with the values in force, in the profile's order.
    unsigned long getPreferenceInfo(PreferenceScope scope, PreferenceInfo& list);
    // Changes a value in the user or global set, within what the profile allows.
    unsigned long updatePreference(PreferenceId id, const std::string& value, bool force);
    // Writes the user (0) or global (1, privileged mode only) file.
    unsigned long savePreferences(PreferenceScope scope);
    // The file object (owned here; null when absent) of scope 0 or 1.
    unsigned long getParsedPreferenceFile(PreferenceScope scope, UserPreferences*& file);
    // The profile manager, owned here; null before a load.
    unsigned long getProfileMgr(ProfileMgr*& profileMgr);
    unsigned long getAutomaticPreferenceValue(PreferenceScope scope, AutoPreferenceId id, std::string& value);
    unsigned long setAutomaticPreferenceValue(PreferenceScope scope, AutoPreferenceId id, const std::string& value);
    // The user or the global file stores the preference.
    bool IsPrefStoredControllablePref(PreferenceId id);

    // IP protocol order; the flags tell that a configured "IPv6" (first) or
    // two-family value (second) was replaced by IPv4 for lack of IPv6 support.
    unsigned long GetSupportedIPProtocols(ADDR_FAMILY& primary, ADDR_FAMILY& secondary, bool& ipv6Replaced,
                                          bool& dualReplaced);
    void GetAlwaysOnPreferences(bool& connectFailurePolicyOpen, bool& applyLastLocalResourceRules,
                                bool& allowCaptivePortalRemediation, unsigned long& remediationTimeout,
                                std::list<std::string>& allowedHostNames, CNetworkList& allowedNetworks);
    // Host-entry pins, then profile-wide pins; empty when pinning is off.
    std::list<std::string> GetCertificatePins(const std::string& serverAddress, ConnectProtocolType protocol);
    // "Admin Defined" when the local policy lists authorized servers, else "Undefined".
    std::string GetAdministrativeDomain();
    unsigned long GetLocalPolicyLocation(std::string& folder, std::string& fileName);
    bool FipsModeModifiedOnDisk();

    static const std::string EmptyString;

private:
    unsigned long mergePreferences(const PreferenceInfo& profileSet, PreferenceInfo& fileSet, PreferenceScope scope);
    void invokePreferenceUpdateCBs();
    void logPreferences();
    void copyLegacyFileIfNewFileUnavailable() const;

    // The preference set of the current profile; null without a profile manager.
    PreferenceInfo* profileSet() const;
    // The current controllable set of a file object (fetched under its lock).
    static PreferenceInfo& fileSet(UserPreferences& file);
    // Adds id with value to one file's set with the profile's attributes.
    unsigned long addToFileSet(PreferenceScope scope, const Preference& profilePreference, const std::string& value);

    std::weak_ptr<IProfilesCB> m_profilesCB;
    ProfileMgr* m_pProfileMgr;
    UserPreferences* m_pGlobalPreferences;
    UserPreferences* m_pUserPreferences;
    std::set<IPreferenceUpdateCB*> m_updateCBs;
    XmlLocalTQPolMgr* m_pLocalPolicyMgr;
    bool m_privilegedMode;
    VPN_TUNNEL_SCOPE m_tunnelScope;
    std::string m_userName;
    std::string m_currentProfile;
    CManualLock m_managerLock;
    CManualLock m_callbackLock;

    static PreferenceMgr* sm_pInstance;
    static uint32_t sm_uiAcquisitionCount;
    static CManualLock sm_instanceLock;
};
