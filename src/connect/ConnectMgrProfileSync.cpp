// Profile synchronisation: the client profile the gateway names for the
// user's group and its hash, the check of the local copy against that hash,
// the reload of the preferences for that profile, and the gateway's
// client-services port.
#include <strings.h>

#include <cstdlib>

#include "CAppLog.h"
#include "CConfigCookie.h"
#include "CInstanceSmartPtr.h"
#include "CLoggingMessages.h"
#include "COpenSSLHash.h"
#include "ClientIfcBase.h"
#include "ConnectMgr.h"
#include "HostProfile.h"
#include "OperatingMode.h"
#include "PreferenceMgr.h"
#include "ProfileMgr.h"
#include "ReturnCodes.h"
#include "URL.h"
#include "UserPreferences.h"
#include "XmlHierarchicalMgr.h"

namespace {

// Service-type attribute values that select the manifest's file entry: the first when the client
// runs in management-tunnel mode, the second otherwise.
const char kManagementProfileService[] = "vpn-mgmt";
const char kUserProfileService[] = "user";

// The last path piece of a name the gateway offers, so that it can only
// name a file inside the profile folder. "." and ".." name none: empty.
std::string plainFileName(const std::string& name)
{
    // Splits on '/' alone. For "profiles/a.xml" the slash is at 8 and the file becomes "a.xml"; a
    // name ending in '/' leaves nothing and is returned empty.
    const size_t slash = name.find_last_of('/');
    std::string file = slash == std::string::npos ? name : name.substr(slash + 1);
    // An embedded NUL would make the C-string form of the name shorter than the std::string, so
    // such names are emptied as well.
    if (file == "." || file == ".." || file.find('\0') != std::string::npos)
        file.clear();
    return file;
}

}  // namespace

// Fills profile, hash and url from whichever source the gateway used: the aggregate-auth config
// document when aggregate auth is on, else the config cookie. With neither source, all three end
// empty. Returns 0 on success, including when no profile is named, and a parse code or
// CONNECTMGR_ERROR_UNEXPECTED otherwise.
long ConnectMgr::getProfileConfiguredOnSG(std::string& profile, std::string& hash, std::string& url)
{
    // Cleared first so that every early error return leaves the outputs empty rather than holding
    // values from an earlier call.
    profile.clear();
    hash.clear();
    url.clear();
    if (isAggAuthEnabled()) {
        long rc = 0;
        // Parses the config string held by the aggregate-auth object; the constructor reports
        // failure through rc.
        XmlHierarchicalMgr config(rc, m_aggAuth.getConfigStr(), false, true);
        if (rc != 0) {
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "XmlHierarchicalMgr::XmlHierarchicalMgr", rc);
            return rc;
        }
        XmlHierarchicalElement* manifest = config.getDescendant("vpn-profile-manifest", "", "");
        if (manifest == nullptr) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "VPN Profile Manifest entry not present");
            return CONNECTMGR_ERROR_UNEXPECTED;
        }
        // The manifest may list several file entries; only the one whose service-type matches the
        // operating mode is read.
        const char* service = m_clientIfc.isOperatingMode(OM_MGMT_TUNNEL_CLIENT) ? kManagementProfileService
                                                                                : kUserProfileService;
        XmlHierarchicalElement* file = manifest->getDescendant("file", "service-type", service);
        if (file == nullptr) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "VPN Profile entry not present");
            return CONNECTMGR_ERROR_UNEXPECTED;
        }
        profile = file->getDescendantValue("uri");
        hash = file->getDescendantValue("hash");
    } else if (m_connectIfcData.hasConfigCookie()) {
        CConfigCookie cookie;
        const unsigned long rc = cookie.ParseConfigCookie(m_connectIfcData.getConfigCookie());
        if (rc != 0) {
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CConfigCookie::ParseConfigCookie", rc);
            return static_cast<long>(rc);
        }
        profile = cookie.GetCfgCookieValue(QVN_CFG_COOKIE_FU);
        hash = cookie.GetCfgCookieValue(QVN_CFG_COOKIE_FH);
        url = cookie.GetCfgCookieValue(QVN_CFG_COOKIE_BU);
        // Makes sure a slash separates the base from the profile appended below: base "B/prof"
        // with profile "a.xml" gives "B/prof/a.xml", and an empty base becomes "/".
        if (url.empty() || url.back() != '/')
            url += '/';
    }
    // The URL keeps the name as offered, path pieces included; only profile is reduced to a file
    // name below.
    url += profile;
    // The name is later joined to the profile folder and written by the
    // agent or the downloader: only the file name is kept.
    const std::string offered = profile;
    profile = plainFileName(offered);
    // Warns only when reduction removed a non-empty name, for example an offered ".." or "dir/".
    if (profile.empty() && !offered.empty())
        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "The profile name offered by the secure gateway is not a file name.");
    if (!profile.empty())
        CAppLog::LogMessage(MID_QVNAPI_I_PROFILE_ON_SG, profile.c_str());
    else
        CAppLog::LogMessage(MID_QVNAPI_I_NO_PROFILE_ON_SG);
    // Success is returned even when no profile is named; callers learn that from the empty profile
    // string.
    return 0;
}

// Returns 0 when no profile is named, or when the gateway gave no hash and the local file could be
// hashed. A local file that cannot be hashed, or a digest that differs in length or digits, gives
// CONNECTMGR_ERROR_PROFILE_MISMATCH.
long ConnectMgr::verifyProfileHash(const std::string& profile, const std::string& hash)
{
    if (profile.empty())
        return 0;
    long rc = 0;
    COpenSSLHash sha1(rc, "sha1");
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CHash", rc);
        return rc;
    }
    // The name is reduced again here, so a caller passing an unreduced name still gets a path
    // inside the profile folder of the current tunnel scope.
    const std::string path = ProfileMgr::getProfileDir(m_clientIfc.getVpnTunnelScope()) + plainFileName(profile);
    std::string digest;
    // Hashing comes before the empty-hash check, so even with nothing to compare against, the
    // profile must exist locally and be readable.
    const unsigned long hashRc = sha1.HashFile(path, digest);
    if (hashRc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CHash::HashFile", hashRc);
        return CONNECTMGR_ERROR_PROFILE_MISMATCH;
    }
    if (hash.empty())
        return 0;
    // Hexadecimal digits: the gateway may write them in either case.
    if (digest.length() == hash.length() && strcasecmp(digest.c_str(), hash.c_str()) == 0)
        return 0;
    return CONNECTMGR_ERROR_PROFILE_MISMATCH;
}

// Wraps verifyProfileHash, logging a non-zero result and returning it unchanged.
long ConnectMgr::verifyAndSync(const std::string&, const std::string& profile, const std::string& hash)
{
    const long rc = verifyProfileHash(profile, hash);
    if (rc != 0)
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "ConnectMgr::verifyProfileHash", rc);
    return rc;
}

// Reloads preferences for the named profile, then looks for the connected host in it, trying in
// turn the host string passed in, the host profile's name, and the profile's host for the host's
// address. On a match that candidate becomes the default host and automatic preferences are
// stored. A host not found is only logged: 0 is returned unless the preference manager is missing
// or loading fails.
long ConnectMgr::reloadPreferencesAfterUpdates(const std::string& profile, const std::string& host,
                                               HostProfile& hostProfile)
{
    CInstanceSmartPtr<PreferenceMgr> preferences(PreferenceMgr::acquireInstance());
    if (preferences.get() == nullptr) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CInstanceSmartPtr<PreferenceMgr>", PREFERENCEMGR_ERROR_NO_INSTANCE);
        return PREFERENCEMGR_ERROR_NO_INSTANCE;
    }
    // Loaded under the current tunnel scope with no profile monitoring; the name is reduced to a
    // file name as elsewhere.
    const unsigned long rc = preferences->loadPreferences("", plainFileName(profile), false,
                                                         m_clientIfc.getVpnTunnelScope(),
                                                         ProfileMgr::PROFILE_MONITOR_ACTION_NONE);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "PreferenceMgr::loadPreferences", rc);
        return static_cast<long>(rc);
    }
    ProfileMgr* profiles = nullptr;
    // A failing lookup is treated like no profile manager: the host search is skipped and the
    // not-found warning is logged.
    if (preferences->getProfileMgr(profiles) != 0)
        profiles = nullptr;

    std::string candidate = host;
    bool found = false;
    if (profiles != nullptr) {
        found = profiles->IsHostInProfile(URL(candidate));
        if (!found) {
            candidate = hostProfile.getHostName();
            found = profiles->IsHostInProfile(URL(candidate));
        }
        if (!found) {
            const std::string address = hostProfile.getHostAddress();
            candidate = profiles->GetHostNameFromAddress(address, static_cast<ConnectProtocolType>(0));
            found = profiles->IsHostInProfile(URL(address));
        }
    }
    if (found) {
        m_clientIfc.setDefaultHost(candidate);
        UserPreferences* user = nullptr;
        // Automatic preferences are written only when the parsed preference file for scope 0 is
        // available; the default host is set either way.
        if (preferences->getParsedPreferenceFile(static_cast<PreferenceScope>(0), user) == 0 && user != nullptr)
            user->storeAutomaticPreferences();
    } else {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "Secure gateway (%s) was not found in profile %s.",
                      candidate.c_str(), profile.c_str());
    }
    return 0;
}

// Applies the client-services port from a gateway reply, and only for connection type 3. Port 443
// changes nothing; the exact text "0" marks plain HTTP as not allowed; any other non-zero value
// replaces the stored port; other text that parses to 0, such as "abc", keeps the current port and
// logs it.
void ConnectMgr::handleClientServicesPort(const std::string& portText)
{
    if (m_connectionType != 3)
        return;
    // strtoul stops at the first non-digit and gives 0 for no digits; the remainder keeps the
    // value below 65536, so "8443x" gives 8443.
    const unsigned long port = std::strtoul(portText.c_str(), nullptr, 10) % 65536u;
    if (port == 443)
        return;
    ConnectIfc* exchange = getConnectIfc();
    // Compared on the exact text, so "00" or " 0" parse to port 0 but take the invalid-port branch
    // instead.
    const bool notAllowed = portText == "0";
    // Written for every value other than 443, so a later non-zero port clears a not-allowed flag
    // set earlier.
    if (exchange != nullptr)
        exchange->setHttpNotAllowed(notAllowed);
    if (notAllowed) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "HTTP access is not allowed due to SG policy.");
    } else if (port != 0) {
        m_connectIfcData.setPort(portText);
    } else {
        const std::string current = m_connectIfcData.getPort();
        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "Invalid Client Services port (%s), defaulting to: %s",
                      portText.c_str(), current.c_str());
    }
}

// Returns CONNECTMGR_ERROR_NOT_IMPLEMENTED on every call, after logging.
long ConnectMgr::synchronizeProfile()
{
    VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Profile synchronization not handled by ConnectMgr on this platform");
    return CONNECTMGR_ERROR_NOT_IMPLEMENTED;
}

// Reads the gateway's server certificate hash from the same two sources as
// getProfileConfiguredOnSG: the vpn-base-config element of the aggregate-auth config, else the
// config cookie. An empty result, including when neither source is present, returns
// CONNECTMGR_ERROR_UNEXPECTED, so a 0 return always comes with a non-empty hash.
long ConnectMgr::getServerCertHashFromSGConfig(std::string& hash)
{
    hash.clear();
    if (isAggAuthEnabled()) {
        long rc = 0;
        XmlHierarchicalMgr config(rc, m_aggAuth.getConfigStr(), false, true);
        if (rc != 0) {
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "XmlHierarchicalMgr::XmlHierarchicalMgr", rc);
            return rc;
        }
        XmlHierarchicalElement* base = config.getDescendant("vpn-base-config", "", "");
        if (base == nullptr) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Profile manifest not present");
            return CONNECTMGR_ERROR_UNEXPECTED;
        }
        hash = base->getDescendantValue("server-cert-hash");
    } else if (m_connectIfcData.hasConfigCookie()) {
        CConfigCookie cookie;
        const unsigned long rc = cookie.ParseConfigCookie(m_connectIfcData.getConfigCookie());
        if (rc != 0) {
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CConfigCookie::ParseConfigCookie", rc);
            return static_cast<long>(rc);
        }
        hash = cookie.GetCfgCookieValue(QVN_CFG_COOKIE_SH);
    }
    if (hash.empty()) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "unexpected empty server cert hash");
        return CONNECTMGR_ERROR_UNEXPECTED;
    }
    return 0;
}
