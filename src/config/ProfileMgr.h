// The client profiles of one tunnel scope: every ".xml" file of the profiles
// folder (for the management tunnel only "VpnMgmtTunProfile.xml"), read
// into host entries and per-profile client-initialization settings, merged
// into default settings, and read again whenever a file appears, disappears
// or changes its modification time. No lock: the owner (the preference
// manager) serialises every call, the const lookups included, since they
// write the unlisted-host profile and may mark a preference in a profile's
// settings. Pointers handed out stay owned here and valid until the next
// load that finds a change, or unload.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>

#include "ApiCaseInsensitiveStringCompare.h"
#include "HostEntry.h"
#include "HostInitSettings.h"
#include "HostProfile.h"
#include "ProtocolTypes.h"
#include "VpnSessionTypes.h"

class IProfilesCB;
class URL;

class ProfileMgr {
public:
    enum PROFILE_MONITOR_ACTION : uint32_t {
        PROFILE_MONITOR_ACTION_NONE = 0,
        PROFILE_MONITOR_ACTION_RESTART = 1,
    };

    // Loads the profiles of the scope at once; reports no failure.
    ProfileMgr(const std::weak_ptr<IProfilesCB>& callback, VPN_TUNNEL_SCOPE scope, PROFILE_MONITOR_ACTION action);
    virtual ~ProfileMgr();
    ProfileMgr(const ProfileMgr&) = delete;
    ProfileMgr& operator=(const ProfileMgr&) = delete;

    // Reads every profile again when the set changed (changed tells); an
    // empty folder drops everything. Always 0.
    unsigned long loadProfiles(bool& changed, PROFILE_MONITOR_ACTION action);
    // Drops everything read from the profile files.
    void unloadProfiles();
    // Deletes every profile file but keep (a file name), then reloads.
    void enforceSingleAlwaysOnProfile(const std::string& keep);
    // Applies operation to every path whose file name is not a prefix of
    // keep (ignoring case); failures are logged. The count of successes.
    unsigned applyFileOperation(unsigned long (*operation)(const char* path), const std::string& operationName,
                                const std::list<std::string>& paths, const std::string& keep) const;

    // "NONE", "RESTART" or "UNKNOWN", followed by "(value)" unless nameOnly.
    static std::string ProfileMonitorActionToString(PROFILE_MONITOR_ACTION action, bool nameOnly);
    // The profiles folder of a scope ending in "/"; empty (logged) when
    // there is no storage-path singleton.
    static std::string getProfileDir(VPN_TUNNEL_SCOPE scope);
    // Profile paths of a scope in directory order; empty when the folder
    // cannot be opened.
    static std::list<std::string> getProfileList(VPN_TUNNEL_SCOPE scope);
    // Appends folder + fileName when it names a profile file of the scope.
    static void addProfile(std::list<std::string>& paths, VPN_TUNNEL_SCOPE scope, std::string& folder,
                           char* fileName);

    // A fresh listing differs from what is loaded (paths, existence, times).
    bool haveProfilesChanged(std::list<std::string> paths) const;
    // Reads one profile file into the tables; false (logged) when it is
    // unreadable or not well formed, nothing of it kept.
    bool loadProfile(std::string& path);
    // Removes (logged) the texts that do not parse as a URL.
    void eliminateInvalidHosts(std::list<std::string>& servers);
    // Merges every profile's settings into the default settings.
    void mergeDefaultHostInitSettings();

    // Host lookups. Host names compare ignoring ASCII case.
    // The entry of a name, else the unlisted-host profile carrying the name.
    HostProfile* getHostProfile(const std::string& hostName) const;
    // The entry's address (its name when it has none), else hostName.
    std::string GetHostAddressFromName(const std::string& hostName) const;
    // IPsec when the entry's primary protocol is "IPsec", else SSL.
    ConnectProtocolType getProtocolType(const std::string& hostName) const;
    // Name of the first entry with the address and protocol (0 any); empty
    // when none.
    std::string getHostNameOrEmtpyFromAddress(const std::string& address, ConnectProtocolType protocol) const;
    // As above, the address itself when none.
    std::string GetHostNameFromAddress(const std::string& address, ConnectProtocolType protocol) const;
    // The URL's host is a profile server, load-balancing server or host.
    bool IsHostInProfile(const URL& url) const;
    // Path of the profile listing a host name, address or URL; empty when none.
    std::string getProfileNameFromHost(const std::string& host) const;
    // Settings of the profile of a host, or of a profile file name; the
    // default settings when name is empty or not found. Never null.
    HostInitSettings* getHostInitSettings(const std::string& name, bool byProfileFile) const;
    // The first entry of entries (of that protocol) whose address or backup
    // server has exactly that host. 0 or PROFILEMGR_ERROR_HOST_PROFILE_NOT_FOUND.
    unsigned long GetHostProfileFromList(const std::list<HostProfile*>* entries, const std::string& address,
                                         ConnectProtocolType protocol, HostProfile*& found) const;
    // The first profile (path order) holding such an entry. 0,
    // PROFILEMGR_ERROR_HOST_PROFILE_NOT_FOUND, or
    // PROFILEMGR_ERROR_HOST_ADDRESS_NOT_FOUND_IN_ANY_PROFILE when none is loaded.
    unsigned long GetProfileNameFromAddress(const std::string& address, ConnectProtocolType protocol,
                                            std::string& profilePath) const;

    // The loaded tables, read-only: client-initialisation settings by profile
    // name and host entries by host name. Valid until the next load or unload.
    const std::map<std::string, HostInitSettings*, ApiCaseInsensitiveStringCompare>& getHostInitSettingsMap() const
    {
        return m_hostInitSettingsMap;
    }
    const std::map<std::string, HostProfile*>& getHostProfileMap() const { return m_hostProfileMap; }

private:
    bool m_bFirstLoad;
    std::weak_ptr<IProfilesCB> m_profilesCB;
    VPN_TUNNEL_SCOPE m_tunnelScope;
    mutable HostProfile m_unlistedHostProfile;

public:
    HostInitSettings m_defaultHostInitSettings;
    std::map<std::string, std::string> m_hostToProfileMap;
    std::map<std::string, HostProfile*> m_hostProfileMap;
    std::map<std::string, HostInitSettings*, ApiCaseInsensitiveStringCompare> m_hostInitSettingsMap;
    std::map<std::string, long, ApiCaseInsensitiveStringCompare> m_profileTimeMap;
    std::map<std::string, std::list<HostProfile*>*> m_hostAddressMap;
    std::map<std::string, std::list<HostProfile*>*> m_profileHostMap;
    std::list<std::string> m_hostNameList;
    std::list<std::string> m_serverAddressList;
    std::list<std::string> m_loadBalancingServerList;
    std::list<HostProfile> m_hostProfileList;
    std::list<HostEntry> m_hostEntryList;
};
