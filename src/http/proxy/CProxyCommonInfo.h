// Proxy determination: the proxy preference (native, ignore, override), the
// system's proxy string and bypass list, parsing proxy strings into servers
// (names resolved through host locators within the client's address
// families), the test whether a proxy runs on this machine, the gateway's
// bypass of the proxy, and enciphered proxy credentials bound to the proxy
// they were given for. No lock: one thread at a time. Name resolution
// blocks the caller for up to 5000 ms per name.
#pragma once

#include <cstdint>
#include <string>

#include "AddrFamily.h"
#include "CProxyServerList.h"
#include "IHostLocatorCB.h"

class CHostLocator;
class CIPAddr;
class CIPAddrList;

// Enciphered bytes; the holder owns the array.
struct _ENCRYPTEDDATA {
    uint32_t length;
    unsigned char* data;
};

class CProxyCommonInfo : public CProxyServerList, public IHostLocatorCB {
public:
    enum PROXY_SETTINGS_TYPE : uint32_t {
        PROXY_SETTINGS_NOT_DETERMINED = 0,
        PROXY_SETTINGS_NO_PROXY = 1,
        PROXY_SETTINGS_FIXED = 2,
    };
    enum PROXY_PREFERENCE : uint32_t {
        PROXY_PREFERENCE_NATIVE = 0,
        PROXY_PREFERENCE_IGNORE = 1,
        PROXY_PREFERENCE_OVERRIDE = 2,
    };
    enum PROXY_STATE : uint32_t {
        PROXY_STATE_INITIAL = 0,
        PROXY_STATE_RESET = 1,
        PROXY_STATE_SERVERS_LISTED = 2,
        PROXY_STATE_BYPASS = 3,
        PROXY_STATE_CURRENT = 4,
        PROXY_STATE_EXHAUSTED = 5,
    };

    // rc is not written.
    explicit CProxyCommonInfo(long& rc);
    ~CProxyCommonInfo() override;
    CProxyCommonInfo(const CProxyCommonInfo&) = delete;
    CProxyCommonInfo& operator=(const CProxyCommonInfo&) = delete;

    // Whether a connection to the proxy address may be tried; here always.
    virtual bool IsProxyConnectionFeasible(const CIPAddr& address);
    // Families the client may use; here PROXYCOMMON_ERROR_NOT_IMPLEMENTED.
    virtual unsigned long GetProxySupportedIPProtocols(ADDR_FAMILY& primary, ADDR_FAMILY& secondary);
    // Here PROXYCOMMON_ERROR_NOT_IMPLEMENTED.
    long GetDnsServersForNameResolution(CIPAddrList& servers) override;

    // Resets everything, then stores the override string and preference and
    // learns the settings type. PROXYCOMMON_ERROR_BAD_PARAMETER above 2.
    unsigned long ObtainProxySettings(const std::string& overrideProxy, PROXY_PREFERENCE preference, bool flag);
    unsigned long getNativeProxySetting(PROXY_SETTINGS_TYPE& type, bool flag);
    // Empties the list, then fills it from the override string or the system
    // settings; with a gateway and a bypass list, may set PROXY_STATE_BYPASS.
    unsigned long DetermineProxyServers(const CHostLocator* gateway, bool resolveNames);
    // The system's proxy string and bypass list, lower-cased and ';'-separated.
    unsigned long getProxyStrings(const CHostLocator* gateway, std::string& proxyString, std::string& bypass);
    // Parses "entry;entry;..." and appends the servers; fails only when the
    // address families cannot be learnt. Bad entries are logged and skipped.
    unsigned long AddProxyServersToList(const std::string& proxyString, bool resolveNames);
    // Host and port of one entry ("https=host:port", "host[:port]").
    unsigned long getProxyNamePort(const std::string& entry, std::string& host, unsigned short& port);
    bool IsLocalProxy(const std::string& host, bool resolveNames);
    unsigned long determineSGProxyBypass(const CHostLocator& gateway, std::string& bypass);
    // "a,.b.c" -> "a;*.b.c".
    unsigned long convertNoProxyStringFormat(std::string& text);

    // Steps the cursor; state 4 on a server, 5 past the end.
    bool NextProxyServer(bool& restart);
    void ResetProxyState();
    void ClearCachedProxySettings();
    void ClearLocalProxyServers();
    void ClearRemoteProxyServers();
    // "addr-or-name:port;" for each server, IPv6 addresses in brackets.
    std::string GetProxyServerList();

    // Copies the given enciphered records (non-empty ones) and binds them
    // to the current server.
    unsigned long CacheProxyCredentials(_ENCRYPTEDDATA* user, _ENCRYPTEDDATA* password, _ENCRYPTEDDATA* authority);
    bool AreCachedCredsForCurProxy() const;
    void ClearProxyCredentials();

    PROXY_SETTINGS_TYPE m_settingsType;
    std::string m_overrideProxy;
    PROXY_PREFERENCE m_preference;
    uint32_t m_proxyState;
    CProxyServer m_cachedServer;
    _ENCRYPTEDDATA* m_pCachedUser;
    _ENCRYPTEDDATA* m_pCachedPassword;
    _ENCRYPTEDDATA* m_pCachedAuthority;
    bool m_bHasLocalProxy;
    bool m_bHasRemoteProxy;
};
