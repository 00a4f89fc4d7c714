/*
 * Loads the client profile XML files of one tunnel scope and answers lookups from host names and
 * server addresses to profiles, host entries and host-init settings. The constructor loads at
 * once. Each later loadProfiles call rescans the profile folder and, when the set of files or a
 * recorded modification time differs, frees everything and parses every file again. A parsed file
 * fills maps keyed by path, lowercase host name and lowercase address, and its settings are merged
 * into one default set. The HostProfile and HostInitSettings objects in these maps are owned here
 * and freed by unloadProfiles, which the destructor also calls.
 */
#include "ProfileMgr.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "CAppLog.h"
#include "CInstanceSmartPtr.h"
#include "CStringUtils.h"
#include "CStoragePath.h"
#include "IProfilesCB.h"
#include "Preference.h"
#include "PreferenceBase.h"
#include "PreferenceInfo.h"
#include "ReturnCodes.h"
#include "SysUtils.h"
#include "URL.h"
#include "XmlParser.h"
#include "XmlProfMgr.h"

namespace {
// The only file accepted in the management tunnel scope, compared case-sensitively by addProfile.
const char* const kMgmtTunProfileName = "VpnMgmtTunProfile.xml";
// Must end the file name, and its first occurrence must be that ending; the match is
// case-sensitive.
const char* const kProfileExtension = ".xml";
// The same level goes to both the IsLogVerboseMessage check and LogVerboseMessage, so a message is
// written only when that level is enabled for the component.
constexpr CUST_LOG_LEVEL kProfilesVerboseLevel = 3;

// The file name of a path: the text after its last "/".
std::string fileNameOf(const std::string& path)
{
    // Example: "/p/a.xml" gives "a.xml"; a path with no "/" comes back whole.
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The stand-by entry of a backup or load-balancing server of an entry.
HostProfile standByEntry(const std::string& server, const HostProfile& owner)
{
    // Host name and address are both the server string, and only the owner's primary protocol is
    // copied, so backup and load-balancing servers show up in m_hostProfileList as entries of
    // their own.
    HostProfile entry(true);
    entry.setHostName(server);
    entry.setHostAddress(server);
    entry.setPrimaryProtocol(owner.getPrimaryProtocol());
    return entry;
}
}  // namespace

ProfileMgr::ProfileMgr(const std::weak_ptr<IProfilesCB>& callback, VPN_TUNNEL_SCOPE scope,
                       PROFILE_MONITOR_ACTION action)
    : m_bFirstLoad(true), m_profilesCB(callback), m_tunnelScope(scope), m_unlistedHostProfile(false)
{
    // m_bFirstLoad is true here, so loadProfiles parses without unloading first; the changed flag
    // is not used.
    bool changed = false;
    loadProfiles(changed, action);
}

ProfileMgr::~ProfileMgr()
{
    // Frees every owned settings object, host entry, address list and per-file copy.
    unloadProfiles();
}

std::string ProfileMgr::ProfileMonitorActionToString(PROFILE_MONITOR_ACTION action, bool nameOnly)
{
    std::string name;
    switch (action) {
    case PROFILE_MONITOR_ACTION_NONE:
        name = "NONE";
        break;
    case PROFILE_MONITOR_ACTION_RESTART:
        name = "RESTART";
        break;
    default:
        name = "UNKNOWN";
        break;
    }
    // Example: RESTART with nameOnly false gives "RESTART" followed by the numeric value of the
    // action in parentheses.
    if (!nameOnly)
        name += "(" + std::to_string(static_cast<uint32_t>(action)) + ")";
    return name;
}

std::string ProfileMgr::getProfileDir(VPN_TUNNEL_SCOPE scope)
{
    CInstanceSmartPtr<CStoragePath> storagePath(CStoragePath::acquireInstance());
    // With no storage-path instance the folder is empty, and getProfileList then reports no
    // profiles.
    if (storagePath.get() == nullptr) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CInstanceSmartPtr<StoragePath>", CSTORAGEPATH_ERROR_NO_INSTANCE);
        return std::string();
    }
    // The trailing "/" lets callers append a bare file name to build a full path.
    return storagePath->GetVpnProfilesPath(scope) + "/";
}

void ProfileMgr::addProfile(std::list<std::string>& paths, VPN_TUNNEL_SCOPE scope, std::string& folder,
                            char* fileName)
{
    if (fileName == nullptr)
        return;
    std::string name(fileName);
    // In the management scope every file other than the management profile is ignored.
    if (scope == VPN_TUNNEL_SCOPE_MANAGEMENT && name != kMgmtTunProfileName)
        return;
    size_t extension = name.find(kProfileExtension);
    // Example: "a.xml" passes (4 + 4 == 5? no: offset 1, 1 + 4 == 5); "a.xml.bak" fails, and so
    // does "a.xml.xml", because the first ".xml" starts at 1 and 1 + 4 != 9.
    if (extension == std::string::npos || extension + strlen(kProfileExtension) != name.size())
        return;
    paths.push_back(folder + name);
}

std::list<std::string> ProfileMgr::getProfileList(VPN_TUNNEL_SCOPE scope)
{
    std::list<std::string> paths;
    std::string folder = getProfileDir(scope);
    if (folder.empty())
        return paths;
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr)
        return paths;
    // The order of the paths is whatever readdir returns, and loadProfiles parses files in that
    // order.
    while (struct dirent* entry = readdir(dir)) {
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0)
            continue;
        addProfile(paths, scope, folder, entry->d_name);
    }
    closedir(dir);
    return paths;
}

// paths is taken by value because each profile already held is erased from it; whatever is left at
// the end is a file that is new on disk.
bool ProfileMgr::haveProfilesChanged(std::list<std::string> paths) const
{
    if (m_hostInitSettingsMap.empty())
        return !paths.empty();
    for (const auto& profile : m_hostInitSettingsMap) {
        const std::string& path = profile.first;
        auto listed = std::find(paths.begin(), paths.end(), path);
        // A held profile that is no longer in the folder listing means a file was removed.
        if (listed == paths.end())
            return true;
        paths.erase(listed);
        if (!fileExists(path)) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "File does not exist: %s", path.c_str());
            return true;
        }
        struct stat info;
        // When stat fails, or no time was recorded for the path, the file is not counted as
        // changed.
        if (stat(path.c_str(), &info) == 0) {
            auto recorded = m_profileTimeMap.find(path);
            if (recorded != m_profileTimeMap.end() && recorded->second != static_cast<long>(info.st_mtime))
                return true;
        }
    }
    // Example: a.xml and b.xml are held and the folder lists a, b and c; c is left over, so this
    // returns true. A file that failed to parse is never held, so it is always left over and
    // forces a reload on every call.
    return !paths.empty();
}

unsigned long ProfileMgr::loadProfiles(bool& changed, PROFILE_MONITOR_ACTION action)
{
    // The callback is notified before the scan; a callback that has expired only produces a
    // verbose log line.
    if (std::shared_ptr<IProfilesCB> callback = m_profilesCB.lock()) {
        callback->OnLoadingProfiles(action);
    } else {
        std::string component = CAppLog::IsLogVerboseMessage(kProfilesComponent, kProfilesVerboseLevel);
        if (!component.empty())
            CAppLog::LogVerboseMessage(__FUNCTION__, __FILE__, __LINE__, Logging::IMPORTANCE_WARNING, component,
                                       kProfilesVerboseLevel,
                                       "No registered profiles callback, skipping OnLoadingProfiles call");
    }

    changed = false;
    std::list<std::string> paths = getProfileList(m_tunnelScope);
    // An empty folder, or no storage path, drops every profile held before.
    if (paths.empty()) {
        unloadProfiles();
        VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "No profile is available.");
    } else {
        changed = haveProfilesChanged(paths);
        if (changed) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Cached profile data is obsolete, will force reload.");
            // Only reloads need the unload; on the first load the maps are still empty.
            if (!m_bFirstLoad) {
                unloadProfiles();
                VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Not first time profiles loaded, unloaded profiles");
                std::string component = CAppLog::IsLogVerboseMessage(kProfilesComponent, kProfilesVerboseLevel);
                if (!component.empty())
                    CAppLog::LogVerboseMessage(__FUNCTION__, __FILE__, __LINE__, Logging::IMPORTANCE_INFO,
                                               component, kProfilesVerboseLevel, "Reloading client profiles");
            }
            m_bFirstLoad = false;

            std::string loaded;
            // Files that fail to load are logged and skipped; the others still load, and 0 is
            // returned either way.
            for (std::string& path : paths) {
                if (loadProfile(path))
                    loaded += path + "\n";
                else
                    VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "ProfileMgr::loadProfile");
            }
            VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Loaded profiles:\n%s", loaded.c_str());
        }
    }
    // Runs on every call, including calls where nothing changed or nothing is held.
    mergeDefaultHostInitSettings();
    return 0;
}

bool ProfileMgr::loadProfile(std::string& path)
{
    if (!fileIsReadable(path)) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Profile is unreadable: %s", path.c_str());
        return false;
    }
    struct stat info;
    if (stat(path.c_str(), &info) != 0) {
        int error = errno;
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "_tstat", static_cast<unsigned int>(error), "File: %s\nError: %s",
                       path.c_str(), strerror(error));
        return false;
    }
    // The time is recorded before parsing, so a file that fails to parse still has an entry in the
    // time map.
    m_profileTimeMap[path] = static_cast<long>(info.st_mtime);

    XmlProfMgr reader;
    XmlParser parser(&reader, true);
    // On failure the reader's host entries and settings are freed here because nothing else takes
    // ownership of them.
    if (parser.parseFile(path) != 0) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unable to parse the profile (%s). Host data may not available.",
                      path.c_str());
        for (HostProfile* entry : reader.m_HostProfileList)
            delete entry;
        delete reader.m_pHostInitSettings;
        return false;
    }

    // Two file names that differ only in letter case are one key here: the
    // later file's settings replace the earlier ones, which are released.
    auto held = m_hostInitSettingsMap.find(path);
    if (held != m_hostInitSettingsMap.end()) {
        delete held->second;
        held->second = reader.m_pHostInitSettings;
    } else {
        m_hostInitSettingsMap[path] = reader.m_pHostInitSettings;
    }
    HostInitSettings* settings = reader.m_pHostInitSettings;
    // Emptied on each file load, so it holds nothing from earlier files.
    m_hostEntryList.clear();

    for (HostProfile* entry : reader.m_HostProfileList) {
        std::string name = entry->getHostName();
        std::string key = CStringUtils::toLower(name);

        // Each file keeps its own copies of all of its entries, duplicates included.
        // GetProfileNameFromAddress searches these copies, and unloadProfiles frees them.
        std::list<HostProfile*>*& fileEntries = m_profileHostMap[path];
        if (fileEntries == nullptr)
            fileEntries = new std::list<HostProfile*>();
        fileEntries->push_back(new HostProfile(*entry));

        // Host names are unique across all loaded files, ignoring case. Whichever file loads first
        // keeps the name, and a later entry with the same name is freed.
        if (m_hostToProfileMap.count(key) != 0) {
            delete entry;
            VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Duplicate host <%s> found in the profile <%s>. Host discarded.",
                          name.c_str(), path.c_str());
            continue;
        }
        // Entries with an empty address are still listed by name here, but they are freed and put
        // in no other map.
        m_hostNameList.push_back(name);

        std::string address = entry->getHostAddress();
        if (address.empty()) {
            delete entry;
            VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING,
                          "Invalid <HostEntry> in profile for <HostName> '%s': <HostAddress> is empty.", name.c_str());
            continue;
        }
        address = CStringUtils::toLower(address);
        // Entries that share an address share one list. Once an address is added, its normalized
        // URL form also points to the entry, unless that key is already present.
        auto byAddress = m_hostAddressMap.find(address);
        if (byAddress != m_hostAddressMap.end()) {
            byAddress->second->push_back(entry);
        } else {
            m_hostAddressMap[address] = new std::list<HostProfile*>(1, entry);
            long result = 0;
            URL url(result, address);
            if (result == 0) {
                std::string normalized = url.getNormalizedURL(URL::PROTOCOL_UNSPECIFIED);
                if (m_hostAddressMap.count(normalized) == 0)
                    m_hostAddressMap[normalized] = new std::list<HostProfile*>(1, entry);
            }
        }

        // From here the entry is owned by m_hostProfileMap; the address lists hold the same
        // pointers without owning them.
        m_hostToProfileMap[key] = path;
        m_hostProfileMap[key] = entry;
        m_serverAddressList.push_back(address);
        m_hostProfileList.push_back(*entry);
        for (const std::string& server : entry->m_BackupServerList)
            m_hostProfileList.push_back(standByEntry(server, *entry));
        // Backup servers count as server addresses, while load-balancing servers go to a separate
        // list. Both lists build up across all files of one load.
        m_serverAddressList.insert(m_serverAddressList.end(), entry->m_BackupServerList.begin(),
                                   entry->m_BackupServerList.end());
        for (const std::string& server : entry->m_LoadBalancingServerList)
            m_hostProfileList.push_back(standByEntry(server, *entry));
        m_loadBalancingServerList.insert(m_loadBalancingServerList.end(), entry->m_LoadBalancingServerList.begin(),
                                         entry->m_LoadBalancingServerList.end());
    }

    // The profile-wide backup servers are added after the entries. sort followed by unique removes
    // every duplicate, and then any string that URL cannot parse is dropped.
    m_serverAddressList.insert(m_serverAddressList.end(), settings->m_BackupServerList.begin(),
                               settings->m_BackupServerList.end());
    m_serverAddressList.sort();
    m_serverAddressList.unique();
    m_loadBalancingServerList.sort();
    m_loadBalancingServerList.unique();
    eliminateInvalidHosts(m_serverAddressList);
    eliminateInvalidHosts(m_loadBalancingServerList);
    return true;
}

void ProfileMgr::eliminateInvalidHosts(std::list<std::string>& servers)
{
    for (auto it = servers.begin(); it != servers.end();) {
        long result = 0;
        URL url(result, *it);
        if (result != 0) {
            VLM_LOG_RC_MSG(Logging::IMPORTANCE_WARNING, "URL::URL", static_cast<unsigned int>(result),
                           "Failed to parse host string %s, will discard",
                           CStringUtils::removeUserInfo(*it).c_str());
            // erase returns the next element, so the loop steps forward only when nothing was
            // removed.
            it = servers.erase(it);
        } else {
            ++it;
        }
    }
}

void ProfileMgr::mergeDefaultHostInitSettings()
{
    for (auto& profile : m_hostInitSettingsMap) {
        if (profile.second == nullptr) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "NULL pointer.");
            continue;
        }
        // Every file's settings are merged into the one default set, in map order; a null entry is
        // skipped.
        m_defaultHostInitSettings.mergeWith(*profile.second);
    }
    // With fewer than two profiles the merged defaults are left as they are.
    if (m_hostInitSettingsMap.size() < 2)
        return;
    Preference* preference = nullptr;
    if (m_defaultHostInitSettings.m_pPreferenceInfo == nullptr ||
        !m_defaultHostInitSettings.m_pPreferenceInfo->getPreference(EnableAutomaticServerSelection, preference) ||
        preference == nullptr) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unable to get preference EnableAutomaticServerSelection");
        return;
    }
    // When the merged set enables automatic server selection, it is also made user-controllable.
    // getHostInitSettings then copies that flag into each file's settings.
    if (preference->getPreferenceValue() == PreferenceBase::PreferenceEnabled) {
        m_defaultHostInitSettings.setActiveElement(EnableAutomaticServerSelection);
        m_defaultHostInitSettings.setAttribute(PreferenceBase::getAttributeNameFromId(UserControllable),
                                               HostInitSettings::TrueString);
    }
}

void ProfileMgr::unloadProfiles()
{
    for (auto& profile : m_hostInitSettingsMap)
        delete profile.second;
    m_hostInitSettingsMap.clear();
    for (auto& host : m_hostProfileMap)
        delete host.second;
    m_hostProfileMap.clear();
    m_hostToProfileMap.clear();
    m_profileTimeMap.clear();
    m_hostNameList.clear();
    m_serverAddressList.clear();
    m_loadBalancingServerList.clear();
    m_defaultHostInitSettings.Reset();
    m_hostProfileList.clear();
    for (auto& address : m_hostAddressMap)
        delete address.second;
    m_hostAddressMap.clear();
    // The per-file lists and the copies they hold are both freed; the address lists hold only
    // pointers from m_hostProfileMap, so only the lists are deleted.
    for (auto& profile : m_profileHostMap) {
        if (profile.second == nullptr)
            continue;
        for (HostProfile* copy : *profile.second)
            delete copy;
        delete profile.second;
    }
    m_profileHostMap.clear();
    m_hostEntryList.clear();
}

void ProfileMgr::enforceSingleAlwaysOnProfile(const std::string& keep)
{
    if (keep.empty()) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "name of profile to preserve is empty");
        return;
    }
    std::list<std::string> paths = getProfileList(m_tunnelScope);
    // With one profile or none, there is nothing to remove.
    if (paths.size() < 2)
        return;
    PROFILE_MONITOR_ACTION action = PROFILE_MONITOR_ACTION_NONE;
    // The action returned by the callback is passed to the reload below, so the callback hears
    // about this in-band change through OnLoadingProfiles.
    if (std::shared_ptr<IProfilesCB> callback = m_profilesCB.lock())
        action = callback->PrepForInBandProfileFileChanges(true);
    else
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR,
                      "No registered profiles callback, skipping PrepForInBandProfileFileChanges call");

    // Each profile whose file name matches keep is spared; the count covers only the deletions
    // that returned 0.
    unsigned deleted = applyFileOperation(unlink_file, "unlink_file", paths, keep);
    if (deleted > 0)
        VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO,
                      "'%d' profile(s) deleted to enforce single Always On profile, reloading profile",
                      static_cast<int>(deleted));
    else
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Expected profiles to be deleted but none were, reloading profile");
    bool changed = false;
    // The reload always runs, even when no file was deleted.
    loadProfiles(changed, action);
}

unsigned ProfileMgr::applyFileOperation(unsigned long (*operation)(const char* path),
                                        const std::string& operationName, const std::list<std::string>& paths,
                                        const std::string& keep) const
{
    unsigned successes = 0;
    for (const std::string& path : paths) {
        std::string fileName = fileNameOf(path);
        // Case is ignored, and only as many characters as the file name holds are compared. A keep
        // name that begins with the whole file name therefore also spares that file.
        if (strncasecmp(fileName.c_str(), keep.c_str(), fileName.size()) == 0)
            continue;
        // A nonzero result is logged and the loop goes on with the remaining paths.
        unsigned long result = operation(path.c_str());
        if (result == 0)
            ++successes;
        else
            VLM_LOG_RC_MSG(Logging::IMPORTANCE_WARNING, operationName.c_str(), static_cast<unsigned int>(result),
                           "Profile '%s'", path.c_str());
    }
    return successes;
}

HostProfile* ProfileMgr::getHostProfile(const std::string& hostName) const
{
    // Keys are lowercase host names, so the lookup ignores case.
    auto found = m_hostProfileMap.find(CStringUtils::toLower(hostName));
    if (found != m_hostProfileMap.end())
        return found->second;
    // An unlisted host gets the single shared placeholder with its name set. The next unlisted
    // lookup renames it, and callers must not delete it.
    m_unlistedHostProfile.setHostName(hostName);
    return &m_unlistedHostProfile;
}

std::string ProfileMgr::GetHostAddressFromName(const std::string& hostName) const
{
    std::string address = getHostProfile(hostName)->getHostAddress();
    // With no address recorded, the host name itself is used as the address.
    return address.empty() ? hostName : address;
}

ConnectProtocolType ProfileMgr::getProtocolType(const std::string& hostName) const
{
    // Any primary protocol other than IPsec, including that of an unlisted host, is reported as
    // SSL.
    return getHostProfile(hostName)->getPrimaryProtocol() == HostProfile::ProtocolIPsec ? PROTOCOL_TYPE_IPSEC
                                                                                        : PROTOCOL_TYPE_SSL;
}

std::string ProfileMgr::getHostNameOrEmtpyFromAddress(const std::string& address, ConnectProtocolType protocol) const
{
    auto found = m_hostAddressMap.find(CStringUtils::toLower(address));
    if (found == m_hostAddressMap.end() || found->second == nullptr)
        return std::string();
    std::string wanted;
    if (protocol == PROTOCOL_TYPE_SSL)
        wanted = HostProfile::ProtocolSSL;
    else if (protocol == PROTOCOL_TYPE_IPSEC)
        wanted = HostProfile::ProtocolIPsec;
    // PROTOCOL_TYPE_UNKNOWN takes the first entry listed for the address; otherwise the first
    // entry whose primary protocol matches wins.
    for (const HostProfile* entry : *found->second) {
        if (protocol == PROTOCOL_TYPE_UNKNOWN || entry->getPrimaryProtocol() == wanted)
            return entry->getHostName();
    }
    return std::string();
}

std::string ProfileMgr::GetHostNameFromAddress(const std::string& address, ConnectProtocolType protocol) const
{
    std::string name = getHostNameOrEmtpyFromAddress(address, protocol);
    return name.empty() ? address : name;
}

bool ProfileMgr::IsHostInProfile(const URL& url) const
{
    const std::string wanted = CStringUtils::toLower(url.m_host);
    // Both the server addresses and the load-balancing servers are checked, with malformed ones
    // skipped.
    std::list<std::string> candidates = m_serverAddressList;
    candidates.insert(candidates.end(), m_loadBalancingServerList.begin(), m_loadBalancingServerList.end());
    for (const std::string& candidate : candidates) {
        long result = 0;
        URL server(result, candidate);
        if (result != 0) {
            VLM_LOG_RC_MSG(Logging::IMPORTANCE_WARNING, "URL::URL", static_cast<unsigned int>(result), "%s",
                           "malformed profile URL");
            continue;
        }
        const std::string host = CStringUtils::toLower(server.m_host);
        // A host with no "*" matches either directly or through the host name its address maps to.
        // A host with "*" is matched as a wildcard pattern against the wanted host.
        if (host.find('*') == std::string::npos) {
            if (host == wanted ||
                CStringUtils::toLower(GetHostNameFromAddress(server.m_host, PROTOCOL_TYPE_UNKNOWN)) == wanted)
                return true;
        } else if (CStringUtils::compareWithWildStr(wanted, host)) {
            return true;
        }
    }
    // Last, the host fragment is looked up as a host name, a normalized URL or an address.
    return !getProfileNameFromHost(url.getHostFragment()).empty();
}

std::string ProfileMgr::getProfileNameFromHost(const std::string& host) const
{
    if (host.empty())
        return std::string();
    // Tried in this order: the whole string as a host name, then the normalized URL, then the host
    // fragment, then the host name found from the fragment as an address. The first key found
    // gives the profile path.
    auto found = m_hostToProfileMap.find(CStringUtils::toLower(host));
    if (found != m_hostToProfileMap.end())
        return found->second;

    long result = 0;
    URL url(result, host);
    if (result != 0) {
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "URL", static_cast<unsigned int>(result),
                       "Failed to parse host string %s.", CStringUtils::removeUserInfo(host).c_str());
        return std::string();
    }
    const std::string fragment = CStringUtils::toLower(url.getHostFragment());
    const std::string keys[] = {CStringUtils::toLower(url.getNormalizedURL(URL::PROTOCOL_UNSPECIFIED)), fragment};
    for (const std::string& key : keys) {
        found = m_hostToProfileMap.find(key);
        if (found != m_hostToProfileMap.end())
            return found->second;
    }
    std::string name = getHostNameOrEmtpyFromAddress(fragment, PROTOCOL_TYPE_UNKNOWN);
    if (!name.empty()) {
        found = m_hostToProfileMap.find(CStringUtils::toLower(name));
        if (found != m_hostToProfileMap.end())
            return found->second;
    }
    VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "No profile available for host %s.",
                  CStringUtils::removeUserInfo(url.m_host).c_str());
    return std::string();
}

HostInitSettings* ProfileMgr::getHostInitSettings(const std::string& name, bool byProfileFile) const
{
    // The const_cast lets this const method return the default set through the same non-const
    // pointer type as the per-file settings.
    HostInitSettings* defaults = const_cast<HostInitSettings*>(&m_defaultHostInitSettings);
    if (name.empty())
        return defaults;
    std::string path;
    if (byProfileFile) {
        size_t slash = name.rfind('/');
        // Only the file name is kept and joined to the current scope's folder. Example:
        // "/x/y/p.xml" becomes the profile folder plus "p.xml".
        path = getProfileDir(m_tunnelScope) + (slash == std::string::npos ? name : name.substr(slash + 1));
    } else {
        path = getProfileNameFromHost(name);
    }
    auto found = m_hostInitSettingsMap.find(path);
    if (found == m_hostInitSettingsMap.end() || found->second == nullptr) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Profile (%s) not found. Using default settings.", path.c_str());
        return defaults;
    }
    HostInitSettings* settings = found->second;
    // When the merged defaults make automatic server selection user-controllable, the found file's
    // stored settings are changed to match, so the change lasts after this call.
    if (PreferenceBase::isValidPreference(EnableAutomaticServerSelection) &&
        m_defaultHostInitSettings.isEnabled(EnableAutomaticServerSelection, UserControllable) &&
        !settings->isEnabled(EnableAutomaticServerSelection, UserControllable)) {
        settings->setActiveElement(EnableAutomaticServerSelection);
        settings->setAttribute(PreferenceBase::getAttributeNameFromId(UserControllable), HostInitSettings::TrueString);
    }
    return settings;
}

unsigned long ProfileMgr::GetHostProfileFromList(const std::list<HostProfile*>* entries, const std::string& address,
                                                 ConnectProtocolType protocol, HostProfile*& found) const
{
    found = nullptr;
    if (entries == nullptr || entries->empty())
        return PROFILEMGR_ERROR_HOST_PROFILE_NOT_FOUND;
    for (HostProfile* entry : *entries) {
        if (entry == nullptr)
            continue;
        const std::string primary = entry->getPrimaryProtocol();
        ConnectProtocolType type = PROTOCOL_TYPE_UNKNOWN;
        if (primary == HostProfile::ProtocolSSL)
            type = PROTOCOL_TYPE_SSL;
        else if (primary == HostProfile::ProtocolIPsec)
            type = PROTOCOL_TYPE_IPSEC;
        // Only entries whose primary protocol is SSL or IPsec and equal to the requested one are
        // compared.
        if (type == PROTOCOL_TYPE_UNKNOWN || type != protocol)
            continue;
        long result = 0;
        URL hostUrl(result, entry->getHostAddress());
        // The parsed host is compared case-sensitively with address. Backup servers are checked
        // next, but load-balancing servers are not.
        if (result == 0 && hostUrl.m_host == address) {
            found = entry;
            return 0;
        }
        for (const std::string& server : entry->m_BackupServerList) {
            long serverResult = 0;
            URL serverUrl(serverResult, server);
            if (serverResult == 0 && serverUrl.m_host == address) {
                found = entry;
                return 0;
            }
        }
    }
    return PROFILEMGR_ERROR_HOST_PROFILE_NOT_FOUND;
}

unsigned long ProfileMgr::GetProfileNameFromAddress(const std::string& address, ConnectProtocolType protocol,
                                                    std::string& profilePath) const
{
    profilePath.clear();
    // No files are held, which gives an error different from a plain miss.
    if (m_profileHostMap.empty())
        return PROFILEMGR_ERROR_HOST_ADDRESS_NOT_FOUND_IN_ANY_PROFILE;
    unsigned long result = PROFILEMGR_ERROR_HOST_PROFILE_NOT_FOUND;
    // Files are searched in map order, and the first file with a matching entry wins. When none
    // matches, the result of the last search is returned.
    for (const auto& profile : m_profileHostMap) {
        HostProfile* found = nullptr;
        result = GetHostProfileFromList(profile.second, address, protocol, found);
        if (result == 0) {
            profilePath = profile.first;
            return 0;
        }
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_WARNING, "ProfileMgr::GetHostProfileFromList",
                       static_cast<unsigned int>(result), "Host entry %s not found in %s profile.",
                       CStringUtils::removeUserInfo(address).c_str(),
                       profile.first.c_str());
    }
    return result;
}
