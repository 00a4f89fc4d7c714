/*
 * Turns proxy preferences into an ordered list of candidate proxy servers and tracks where the
 * caller is in that list. ObtainProxySettings must run first: it stores the preference and
 * override string and learns the settings type. DetermineProxyServers then reads these to pick the
 * override string or the system strings, split them into entries, parse or resolve each entry into
 * servers, and test the gateway against the bypass list. m_proxyState records the outcome and is
 * shared with the credential cache, whose enciphered copies count as usable only while the cursor
 * stands on the server they were cached for.
 */
#include "CProxyCommonInfo.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "CAppLog.h"
#include "CHostLocator.h"
#include "CIPAddr.h"
#include "CIPAddrList.h"
#include "CLoggingMessages.h"
#include "CMacProxyUtility.h"
#include "CNetInterface.h"
#include "CSocketSupportBase.h"
#include "CStringUtils.h"
#include "ReturnCodes.h"
#include "SecureString.h"
#include "URL.h"

namespace {

// Upper bound on each proxy name lookup done through CHostLocator in AddProxyServersToList, so one
// name can hold the caller up to this long.
const unsigned long kProxyResolveLimitMs = 5000;

// Zeroes the enciphered bytes before freeing them, then nulls the caller's pointer so a second
// call on the same member does nothing; ClearProxyCredentials relies on this because it runs from
// both CacheProxyCredentials and the destructor.
void freeRecord(_ENCRYPTEDDATA*& record)
{
    if (record != nullptr) {
        if (record->data != nullptr) {
            SecureZeroBytes(record->data, record->length);
            delete[] record->data;
        }
        delete record;
        record = nullptr;
    }
}

// Deep copy that the caller then owns and must free with freeRecord; a null record, a null buffer
// or a zero length all yield nullptr, so an empty credential is stored as absent.
_ENCRYPTEDDATA* copyRecord(const _ENCRYPTEDDATA* source)
{
    if (source == nullptr || source->data == nullptr || source->length == 0) {
        return nullptr;
    }
    _ENCRYPTEDDATA* copy = new _ENCRYPTEDDATA{source->length, new unsigned char[source->length]};
    std::memcpy(copy->data, source->data, source->length);
    return copy;
}

// Blanks, tabs, carriage returns and line feeds become ';'.
void separateWithSemicolons(std::string& text)
{
    // Whitespace-separated system strings are thereby split on the same ';' that
    // AddProxyServersToList and determineSGProxyBypass cut on; for example "a:80 b:81" becomes
    // "a:80;b:81".
    for (char& c : text) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            c = ';';
        }
    }
}

// Decimal value of a port text, or -1 when it is none.
long portValue(const std::string& text)
{
    // More than five characters cannot be a port, which also keeps strtoul far from overflow.
    // Examples: "8080" gives 8080; "70000" passes the length test but fails the 65535 bound; "80x"
    // fails because end stops short of the terminator. Each failure gives -1.
    if (text.empty() || text.size() > 5) {
        return -1;
    }
    char* end = nullptr;
    errno = 0;
    unsigned long value = std::strtoul(text.c_str(), &end, 10);
    if (errno != 0 || end == text.c_str() || *end != '\0' || value > 65535) {
        return -1;
    }
    return static_cast<long>(value);
}

// Merges the two families into one lookup family. Any ANY, or IPv4 paired with IPv6, gives ANY;
// otherwise the one named family wins, so (IPV4, NONE) gives IPV4. (NONE, NONE) gives NONE, which
// AddProxyServersToList then matches against no literal address.
ADDR_FAMILY resolutionFamily(ADDR_FAMILY primary, ADDR_FAMILY secondary)
{
    if (primary == ADDR_FAMILY_ANY || secondary == ADDR_FAMILY_ANY ||
        (primary == ADDR_FAMILY_IPV4 && secondary == ADDR_FAMILY_IPV6) ||
        (primary == ADDR_FAMILY_IPV6 && secondary == ADDR_FAMILY_IPV4)) {
        return ADDR_FAMILY_ANY;
    }
    if (primary == ADDR_FAMILY_IPV4 || secondary == ADDR_FAMILY_IPV4) {
        return ADDR_FAMILY_IPV4;
    }
    if (primary == ADDR_FAMILY_IPV6 || secondary == ADDR_FAMILY_IPV6) {
        return ADDR_FAMILY_IPV6;
    }
    return ADDR_FAMILY_NONE;
}

}  // namespace

// The list starts empty with preference IGNORE, so calling DetermineProxyServers before any
// ObtainProxySettings returns 0 with no servers.
CProxyCommonInfo::CProxyCommonInfo(long&)
    : m_settingsType(PROXY_SETTINGS_NOT_DETERMINED),
      m_preference(PROXY_PREFERENCE_IGNORE),
      m_proxyState(PROXY_STATE_INITIAL),
      m_pCachedUser(nullptr),
      m_pCachedPassword(nullptr),
      m_pCachedAuthority(nullptr),
      m_bHasLocalProxy(false),
      m_bHasRemoteProxy(false)
{
}

CProxyCommonInfo::~CProxyCommonInfo()
{
    // Frees and zeroes any cached credential copies, which this object owns.
    ClearProxyCredentials();
}

bool CProxyCommonInfo::IsProxyConnectionFeasible(const CIPAddr&)
{
    return true;
}

unsigned long CProxyCommonInfo::GetProxySupportedIPProtocols(ADDR_FAMILY&, ADDR_FAMILY&)
{
    return PROXYCOMMON_ERROR_NOT_IMPLEMENTED;
}

long CProxyCommonInfo::GetDnsServersForNameResolution(CIPAddrList&)
{
    return PROXYCOMMON_ERROR_NOT_IMPLEMENTED;
}

unsigned long CProxyCommonInfo::ObtainProxySettings(const std::string& overrideProxy, PROXY_PREFERENCE preference,
                                                    bool flag)
{
    // Both clears run before the preference is checked, so even a rejected call leaves no stale
    // list, override string or settings type behind.
    ClearCachedProxySettings();
    ResetProxyState();
    if (preference > PROXY_PREFERENCE_OVERRIDE) {
        return PROXYCOMMON_ERROR_BAD_PARAMETER;
    }
    m_overrideProxy = overrideProxy;
    m_preference = preference;
    // An override preference with an empty string falls back to the system settings. IGNORE leaves
    // the type NOT_DETERMINED, which DetermineProxyServers never reads because it returns early
    // for IGNORE.
    if (preference == PROXY_PREFERENCE_NATIVE ||
        (preference == PROXY_PREFERENCE_OVERRIDE && m_overrideProxy.empty())) {
        getNativeProxySetting(m_settingsType, flag);
    } else if (preference == PROXY_PREFERENCE_OVERRIDE) {
        m_settingsType = PROXY_SETTINGS_FIXED;
    }
    return 0;
}

unsigned long CProxyCommonInfo::getNativeProxySetting(PROXY_SETTINGS_TYPE& type, bool)
{
    CMacProxyUtility settings;
    // Only a fixed local system setting counts; anything else is treated as no proxy. In that case
    // getProxyStrings reads no system strings, so DetermineProxyServers ends with
    // PROXYCOMMON_ERROR_NO_PROXY_SERVER.
    type = settings.IsMacProxySettingFixedLocal() ? PROXY_SETTINGS_FIXED : PROXY_SETTINGS_NO_PROXY;
    return 0;
}

unsigned long CProxyCommonInfo::DetermineProxyServers(const CHostLocator* gateway, bool resolveNames)
{
    // Each call starts from an empty list and an invalid cursor, so servers never accumulate
    // across calls.
    ResetProxyState();
    if (m_preference == PROXY_PREFERENCE_IGNORE) {
        return 0;
    }
    std::string proxyString;
    std::string bypass;
    unsigned long stringsRc = 0;
    // The override string replaces the system strings entirely, so in that case there is no bypass
    // list and the gateway is never checked against one.
    if (m_preference == PROXY_PREFERENCE_OVERRIDE && !m_overrideProxy.empty()) {
        proxyString = m_overrideProxy;
    } else {
        stringsRc = getProxyStrings(gateway, proxyString, bypass);
        if (stringsRc != 0) {
            VLM_LOG_RC(Logging::IMPORTANCE_WARNING, "CProxyCommonInfo::getProxyStrings", stringsRc);
            proxyString.clear();
        }
    }
    // An empty result reports why: the system-string failure if there was one, else the absence of
    // any proxy.
    if (proxyString.empty()) {
        return stringsRc != 0 ? stringsRc : PROXYCOMMON_ERROR_NO_PROXY_SERVER;
    }
    unsigned long rc = AddProxyServersToList(proxyString, resolveNames);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_WARNING, "CProxyCommonInfo::AddProxyServersToList", rc);
    }
    // A failure to build the list is only logged. The call's result comes from the bypass check
    // alone, and is 0 when that check is skipped.
    rc = 0;
    if (gateway != nullptr && !bypass.empty()) {
        rc = determineSGProxyBypass(*gateway, bypass);
        if (rc != 0) {
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CProxyCommonInfo::determineSGProxyBypass", rc);
        }
    }
    return rc;
}

unsigned long CProxyCommonInfo::getProxyStrings(const CHostLocator*, std::string& proxyString, std::string& bypass)
{
    proxyString.clear();
    bypass.clear();
    // System strings are read only when the settings type is FIXED; for NO_PROXY or NOT_DETERMINED
    // both outputs stay empty and 0 is returned.
    if (m_settingsType == PROXY_SETTINGS_FIXED) {
        CMacProxyUtility settings;
        unsigned long rc = settings.GetMacSystemProxyStrings(proxyString, bypass);
        if (rc != 0) {
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CMacProxyUtility::GetMacSystemProxyStrings", rc);
            return rc;
        }
    }
    if (!proxyString.empty()) {
        // Logged with user info removed and before lower-casing, so the log shows the setting as
        // the system gave it.
        CAppLog::LogMessage(MID_QVNAGENT_I_CONNECT_PROXY_CONFIG, CStringUtils::removeUserInfo(proxyString).c_str());
        proxyString = CStringUtils::toLower(proxyString);
        separateWithSemicolons(proxyString);
    }
    if (!bypass.empty()) {
        CAppLog::LogMessage(MID_QVNAGENT_I_CONNECT_PROXY_EXCEPTION, CStringUtils::removeUserInfo(bypass).c_str());
        bypass = CStringUtils::toLower(bypass);
        separateWithSemicolons(bypass);
        // Runs after the whitespace pass, so commas in the bypass list also become ';' separators.
        // A ',' followed by '.' adds a '*' for the wildcard match in determineSGProxyBypass.
        convertNoProxyStringFormat(bypass);
    }
    return 0;
}

unsigned long CProxyCommonInfo::AddProxyServersToList(const std::string& proxyString, bool resolveNames)
{
    // Defaults that stand if the family query leaves its outputs unwritten.
    ADDR_FAMILY primary = ADDR_FAMILY_IPV4;
    ADDR_FAMILY secondary = ADDR_FAMILY_NONE;
    unsigned long rc = GetProxySupportedIPProtocols(primary, secondary);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CProxyCommonInfo::GetProxySupportedIPProtocols", rc);
        return rc;
    }
    const ADDR_FAMILY family = resolutionFamily(primary, secondary);

    // Splits on ';' and keeps the entry after the last separator: "a:1;b" yields "a:1" and "b". A
    // trailing ';' yields one extra empty entry, which getProxyNamePort rejects with
    // PROXYCOMMON_ERROR_BAD_PARAMETER; it is logged and skipped.
    size_t pos = 0;
    while (true) {
        size_t semi = proxyString.find(';', pos);
        std::string entry = proxyString.substr(pos, semi == std::string::npos ? std::string::npos : semi - pos);

        CProxyServer server;
        server.Clear();
        // The count is taken before the entry so the test after it can tell whether this entry
        // added any server.
        const size_t countBefore = m_servers.size();
        rc = getProxyNamePort(entry, server.m_host, server.m_port);
        if (rc != 0) {
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CProxyCommonInfo::getProxyNamePort", rc);
        } else {
            CIPAddr literal;
            rc = literal.setIPAddress(server.m_host.c_str());
            if (rc == 0) {
                const ADDR_FAMILY literalFamily = literal.isIPv6() ? ADDR_FAMILY_IPV6 : ADDR_FAMILY_IPV4;
                // A literal of the other family is skipped unless the lookup family is ANY; with
                // family NONE every literal is skipped.
                if ((family != ADDR_FAMILY_ANY && family != literalFamily) || !IsProxyConnectionFeasible(literal)) {
                    VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Proxy server %s not supported for current connection, skip",
                                  literal.getIPAddrStr());
                } else {
                    // The literal is the server's address too, so that it is
                    // listed and described by address.
                    server.m_address = literal;
                    server.m_bLocal = IsLocalProxy(server.m_host, resolveNames);
                    AddProxyServerToList(server);
                }
            } else if (rc == IPADDR_ERROR_INVALID_IP_ADDRESS) {
                // Without resolution the name is listed with no address, so GetProxyServerList
                // prints the name and IsLocalProxy is not consulted.
                if (!resolveNames) {
                    AddProxyServerToList(server);
                } else {
                    long locatorRc = 0;
                    CHostLocator locator(locatorRc, server.m_host.c_str(), nullptr, nullptr, true, this, family,
                                         kProxyResolveLimitMs);
                    if (locatorRc != 0) {
                        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CHostLocator", static_cast<unsigned long>(locatorRc));
                    } else {
                        // A name yields up to two servers, IPv4 first. Each is a copy of the
                        // parsed host and port with one resolved address. A zero address means
                        // that family gave no result and is skipped. The local test passes the
                        // resolved address text, so IsLocalProxy does not resolve again.
                        for (const CIPAddr* address : {&locator.getIPv4Addr(), &locator.getIPv6Addr()}) {
                            if (address->isZero()) {
                                continue;
                            }
                            if (IsProxyConnectionFeasible(*address)) {
                                CProxyServer resolved(server);
                                resolved.m_address = *address;
                                resolved.m_bLocal = IsLocalProxy(address->getIPAddrStr(), true);
                                AddProxyServerToList(resolved);
                            } else {
                                VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO,
                                              "Connecting to proxy server %s is not supported, skip",
                                              address->getIPAddrStr());
                            }
                        }
                    }
                }
            } else {
                VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CIPAddr::setIPAddress", rc);
            }
        }
        // The flags follow the local flag of the last server added. The state moves to
        // SERVERS_LISTED once any entry yields a server.
        if (m_servers.size() > countBefore) {
            if (m_servers.back().m_bLocal) {
                m_bHasLocalProxy = true;
            } else {
                m_bHasRemoteProxy = true;
            }
            m_proxyState = PROXY_STATE_SERVERS_LISTED;
        }
        if (semi == std::string::npos) {
            break;
        }
        pos = semi + 1;
    }
    return 0;
}

unsigned long CProxyCommonInfo::getProxyNamePort(const std::string& entry, std::string& host, unsigned short& port)
{
    host.clear();
    port = 0;
    if (entry.empty()) {
        return PROXYCOMMON_ERROR_BAD_PARAMETER;
    }
    size_t start = 0;
    // An "https=" entry names the HTTPS proxy, and parsing starts after it. Any other "scheme="
    // form without it is refused with PROXYCOMMON_ERROR_PROXY_NO_HTTPS_PROTOCOL.
    size_t https = entry.find("https=");
    if (https != std::string::npos) {
        start = https + 6;
    } else if (entry.find('=') != std::string::npos) {
        return PROXYCOMMON_ERROR_PROXY_NO_HTTPS_PROTOCOL;
    }
    // Trace: "https=proxy.test:8443/path" starts at offset 6, has no "://", loses "/path", and
    // leaves "proxy.test:8443" for URL to split into host and port.
    size_t end = entry.find(';', start);
    std::string text = entry.substr(start, end == std::string::npos ? std::string::npos : end - start);
    size_t scheme = text.find("://");
    if (scheme != std::string::npos) {
        text.erase(0, scheme + 3);
    }
    size_t slash = text.find('/');
    if (slash != std::string::npos) {
        text.erase(slash);
    }
    URL url;
    unsigned long rc = url.setURL(text);
    if (rc != 0) {
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "URL", rc, "invalid proxy setting %s",
                       CStringUtils::removeUserInfo(text).c_str());
        return rc;
    }
    if (url.m_host.empty()) {
        return PROXYCOMMON_ERROR_NO_PROXY_SERVER_NAME;
    }
    host = url.m_host;
    long value = portValue(url.m_port);
    // A missing, unreadable or zero port gives 80; for example, "proxy.test" yields port 80.
    port = static_cast<unsigned short>(value > 0 ? value : 80);
    return 0;
}

bool CProxyCommonInfo::IsLocalProxy(const std::string& host, bool resolveNames)
{
    CIPAddr address;
    // For non-literal hosts, "localhost" in any case counts as local without a lookup; any other
    // name counts only if resolution is allowed and succeeds.
    if (address.setIPAddress(host.c_str()) != 0) {
        if (CStringUtils::toLower(host) == "localhost") {
            return true;
        }
        if (!resolveNames) {
            return false;
        }
        unsigned long rc = CSocketSupportBase::getHostIPAddrByName(host.c_str(), address, false);
        if (rc != 0) {
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CSocketSupportBase::getHostIPAddrByName", rc);
            return false;
        }
    }
    // Loopback addresses are local. Otherwise the address is local when
    // CNetInterface::IsValidInterface accepts it, and a failure to build CNetInterface counts as
    // remote.
    if (address.IsLoopbackAddress()) {
        return true;
    }
    long rc = 0;
    CNetInterface interfaces(rc, nullptr);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CNetInterface", static_cast<unsigned long>(rc));
        return false;
    }
    return interfaces.IsValidInterface(address);
}

unsigned long CProxyCommonInfo::determineSGProxyBypass(const CHostLocator& gateway, std::string& bypass)
{
    if (bypass.empty()) {
        return PROXYCOMMON_ERROR_BAD_PARAMETER;
    }
    // The gateway must have a host name. It is lower-cased to match the bypass list, which
    // getProxyStrings has already lower-cased.
    std::string name = gateway.getLocationURL().m_host;
    if (name.empty()) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CHostLocator::getLocationURL", HOSTLOCATOR_ERROR_DOMAIN_NAME_NOT_PRESENT);
        return HOSTLOCATOR_ERROR_DOMAIN_NAME_NOT_PRESENT;
    }
    name = CStringUtils::toLower(name);
    // When neither gateway address is known, every entry is compared by name only.
    const bool compareAddresses = !gateway.getIPv4Addr().isZero() || !gateway.getIPv6Addr().isZero();
    if (!compareAddresses) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO,
                      "No Secure Gateway IP Address.  Checking domain name only for proxy bypass.");
    }

    static const std::string kLocal = "<local>";
    // True only when the first "<local>" ends the list as an entry of its own, as in
    // "x.test;<local>".
    const bool localIsLast = [&bypass]() {
        size_t first = bypass.find(kLocal);
        return first != std::string::npos && first + kLocal.size() == bypass.size() &&
               (first == 0 || bypass[first - 1] == ';');
    }();
    // A dotless gateway name that CHostLocator::needToResolve accepts, with "<local>" ending the
    // list, bypasses the proxy at once. For example, name "vpn" with bypass "x.test;<local>" sets
    // PROXY_STATE_BYPASS without reading the entries.
    if (CHostLocator::needToResolve(name) && localIsLast && name.find('.') == std::string::npos) {
        m_proxyState = PROXY_STATE_BYPASS;
        return 0;
    }

    size_t pos = 0;
    // After the last entry, pos is set one past the end to stop the loop. Empty entries from
    // doubled ';' and a final "<local>" are skipped.
    while (pos <= bypass.size()) {
        size_t semi = bypass.find(';', pos);
        const bool last = (semi == std::string::npos);
        std::string entry = bypass.substr(pos, last ? std::string::npos : semi - pos);
        pos = last ? bypass.size() + 1 : semi + 1;
        if (entry.empty() || (last && entry == kLocal)) {
            continue;
        }
        if (entry.compare(0, 8, "https://") == 0) {
            entry.erase(0, 8);
        }
        URL url;
        unsigned long rc = url.setURL(entry);
        if (rc != 0) {
            VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "URL", rc, "Invalid proxy exception %s",
                           CStringUtils::removeUserInfo(entry).c_str());
            continue;
        }
        bool match = false;
        CIPAddr entryAddress;
        // An entry that is an IP literal is compared with the gateway's non-zero addresses.
        // Otherwise, or when the gateway has no addresses, the gateway name is matched against the
        // entry host as a wildcard pattern.
        if (compareAddresses && entryAddress.setIPAddress(url.m_host.c_str()) == 0) {
            match = (!gateway.getIPv4Addr().isZero() && entryAddress == gateway.getIPv4Addr()) ||
                    (!gateway.getIPv6Addr().isZero() && entryAddress == gateway.getIPv6Addr());
        } else {
            match = CStringUtils::compareWithWildStr(name, url.m_host);
        }
        // A port in the entry must also equal the gateway port, so "*.corp.test:443" matches only
        // a gateway on port 443; an unreadable entry port reads as -1.
        if (match && !url.m_port.empty()) {
            match = portValue(url.m_port) == static_cast<long>(gateway.getPort());
        }
        // The first match sets PROXY_STATE_BYPASS. If nothing matches, the state is left as it was
        // and 0 is still returned.
        if (match) {
            m_proxyState = PROXY_STATE_BYPASS;
            return 0;
        }
    }
    return 0;
}

unsigned long CProxyCommonInfo::convertNoProxyStringFormat(std::string& text)
{
    std::string out;
    out.reserve(text.size() + 8);
    // Only ',' is rewritten, and a '*' is added only after a comma, so a '.' at the very start of
    // the text gets no '*'.
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == ',') {
            out += ';';
            if (i + 1 < text.size() && text[i + 1] == '.') {
                out += '*';
            }
        } else {
            out += text[i];
        }
    }
    text.swap(out);
    return 0;
}

bool CProxyCommonInfo::NextProxyServer(bool& restart)
{
    bool valid = CProxyServerList::NextProxyServer(restart);
    // The state mirrors the cursor; AreCachedCredsForCurProxy trusts cached credentials only in
    // PROXY_STATE_CURRENT.
    m_proxyState = valid ? PROXY_STATE_CURRENT : PROXY_STATE_EXHAUSTED;
    return valid;
}

void CProxyCommonInfo::ResetProxyState()
{
    // The list, cursor and both flags are reset together so they never describe an old list.
    m_proxyState = PROXY_STATE_RESET;
    ClearProxyServerList();
    m_bHasLocalProxy = false;
    m_bHasRemoteProxy = false;
}

void CProxyCommonInfo::ClearCachedProxySettings()
{
    m_settingsType = PROXY_SETTINGS_NOT_DETERMINED;
    m_overrideProxy.clear();
    m_preference = PROXY_PREFERENCE_IGNORE;
}

void CProxyCommonInfo::ClearLocalProxyServers()
{
    // The cursor returns to the first remaining server. Only the local flag is cleared, since
    // every local server is gone.
    ClearLocalOrRemoteProxyServers(true);
    m_bHasLocalProxy = false;
}

void CProxyCommonInfo::ClearRemoteProxyServers()
{
    ClearLocalOrRemoteProxyServers(false);
    m_bHasRemoteProxy = false;
}

std::string CProxyCommonInfo::GetProxyServerList()
{
    std::string out;
    const std::vector<CProxyServer> servers = m_servers;
    for (const CProxyServer& server : servers) {
        std::string host;
        // A server with an address is described by it, with IPv6 bracketed so URL reads it as a
        // host; a server listed by name keeps the name. An address that URL rejects is logged and
        // left out. A name-only server "proxy.test" on port 80 gives "proxy.test:80;".
        if (!server.m_address.isZero()) {
            std::string text = server.m_address.getIPAddrStr();
            if (server.m_address.isIPv6()) {
                text = "[" + text + "]";
            }
            URL url;
            unsigned long rc = url.setURL(text);
            if (rc != 0) {
                VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "URL", rc);
                continue;
            }
            host = url.getHostFragment();
        } else {
            host = server.m_host;
        }
        out += host + ":" + std::to_string(server.m_port) + ";";
    }
    return out;
}

unsigned long CProxyCommonInfo::CacheProxyCredentials(_ENCRYPTEDDATA* user, _ENCRYPTEDDATA* password,
                                                      _ENCRYPTEDDATA* authority)
{
    // Earlier copies are zeroed and freed first. The credentials are bound to whatever server the
    // cursor stands on, or to the empty server when the cursor is invalid.
    ClearProxyCredentials();
    m_cachedServer = GetCurProxyServer();
    m_pCachedUser = copyRecord(user);
    m_pCachedPassword = copyRecord(password);
    m_pCachedAuthority = copyRecord(authority);
    return 0;
}

bool CProxyCommonInfo::AreCachedCredsForCurProxy() const
{
    if (m_proxyState != PROXY_STATE_CURRENT) {
        return false;
    }
    // One non-null record is enough; all three null means nothing was cached.
    if (m_pCachedUser == nullptr && m_pCachedPassword == nullptr && m_pCachedAuthority == nullptr) {
        return false;
    }
    // Moving the cursor to a different server makes the cached credentials unusable, because the
    // stored server no longer equals the current one.
    return m_cachedServer == GetCurProxyServer();
}

void CProxyCommonInfo::ClearProxyCredentials()
{
    // The records are zeroed before release, and the server binding is emptied too.
    m_cachedServer.Clear();
    freeRecord(m_pCachedUser);
    freeRecord(m_pCachedPassword);
    freeRecord(m_pCachedAuthority);
}
