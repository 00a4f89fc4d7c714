// Value record of the local security policy: one field per setting of the
// policy file, each holding the value of a machine without such a file until
// the file sets it. A plain copyable value without a lock; the policy manager
// owns one and everybody else reads copies.
#pragma once

#include <list>
#include <map>
#include <string>
#include <vector>

// What the preference files may not keep; the names are the words of the
// policy file ("false", "Credentials", ...).
enum RestrictPrefCachingOption : int {
    RESTRICT_PREF_CACHING_FALSE = 0,
    RESTRICT_PREF_CACHING_CREDENTIALS = 1,
    RESTRICT_PREF_CACHING_THUMBPRINTS = 2,
    RESTRICT_PREF_CACHING_CREDENTIALS_AND_THUMBPRINTS = 3,
    RESTRICT_PREF_CACHING_AUTOMATIC_SERVER_SELECTION = 4,
    RESTRICT_PREF_CACHING_ALL = 5,
};
constexpr unsigned int RESTRICT_PREF_CACHING_OPTION_COUNT = 6;

// Tunnel protocols the policy allows; stored and returned, not interpreted.
enum RestrictTunnelProtocolOption : int {
    RESTRICT_TUNNEL_PROTOCOL_NONE = 0,   // file value "false"
    RESTRICT_TUNNEL_PROTOCOL_TLS = 1,    // file value "tls"
    RESTRICT_TUNNEL_PROTOCOL_IPSEC = 2,  // file value "ipsec"
};

// Certificate store-type bits that each exclusion setting of the file adds.
constexpr unsigned int EXCLUDE_FIREFOX_NSS_CERT_STORES = 0x8;
constexpr unsigned int EXCLUDE_PEM_FILE_CERT_STORES = 0xC00;
constexpr unsigned int EXCLUDE_MAC_NATIVE_CERT_STORES = 0x2104;
constexpr unsigned int EXCLUDE_WIN_NATIVE_CERT_STORES = 0xC3;

class LocalTQPolicyInfo {
public:
    // The process-wide table from option to its name (six rows, never changed).
    static const std::map<RestrictPrefCachingOption, std::string>& RestrictPrefCachingNames();

    // Every field at its default.
    LocalTQPolicyInfo();
    LocalTQPolicyInfo(const LocalTQPolicyInfo& other);
    virtual ~LocalTQPolicyInfo();
    // Copies every field; the server list is replaced, not appended to.
    virtual LocalTQPolicyInfo& operator=(const LocalTQPolicyInfo& other);

    // Every field back to its default.
    void Reset();

    void TQVersion(const std::string& version) { m_version = version; }
    std::string GetTQVersion() const { return m_version; }

    void UseFIPSMode(bool on) { m_fipsMode = on; }
    bool UseFIPSMode() const { return m_fipsMode; }
    void BypassDownloader(bool on) { m_bypassDownloader = on; }
    bool BypassDownloader() const { return m_bypassDownloader; }
    // True when the built-in default translations are not to be used.
    void BypassDefaultLocalization(bool on) { m_bypassDefaultLocalization = on; }
    bool BypassDefaultLocalization() const { return m_bypassDefaultLocalization; }
    void RestrictScriptWebDeploy(bool on) { m_restrictScriptWebDeploy = on; }
    bool RestrictScriptWebDeploy() const { return m_restrictScriptWebDeploy; }
    void RestrictHelpWebDeploy(bool on) { m_restrictHelpWebDeploy = on; }
    bool RestrictHelpWebDeploy() const { return m_restrictHelpWebDeploy; }
    void RestrictResourceWebDeploy(bool on) { m_restrictResourceWebDeploy = on; }
    bool RestrictResourceWebDeploy() const { return m_restrictResourceWebDeploy; }
    void RestrictLocalizationWebDeploy(bool on) { m_restrictLocalizationWebDeploy = on; }
    bool RestrictLocalizationWebDeploy() const { return m_restrictLocalizationWebDeploy; }
    void RestrictWebLaunchMode(bool on) { m_restrictWebLaunch = on; }
    bool RestrictWebLaunchMode() const { return m_restrictWebLaunch; }

    void StrictCertTrustMode(bool on) { m_strictCertTrust = on; }
    // A restricted server certificate store always implies strict trust.
    bool StrictCertTrustMode() const { return m_restrictServerCertStore || m_strictCertTrust; }
    void SetRestrictServerCertStore(bool on) { m_restrictServerCertStore = on; }
    bool IsRestrictServerCertStore() const { return m_restrictServerCertStore; }
    void EnableCRLCheck(bool on) { m_crlCheck = on; }
    bool IsCRLCheckEnabled() const { return m_crlCheck; }
    void EnableOCSPRevocation(bool on) { m_ocspRevocation = on; }
    bool IsOCSPRevocationEnabled() const { return m_ocspRevocation; }

    // Option 0 clears every flag and sets flag 0; another option adds its
    // own flag. A value outside the six options changes nothing.
    void RestrictPrefCaching(RestrictPrefCachingOption option);
    // The six flags, indexed by option.
    std::vector<bool> RestrictPrefCaching() const { return m_prefCaching; }
    // Names of the set flags in option order joined by "," ("false" by default).
    std::string RestrictPrefCachingStr() const;

    void RestrictTunnelProtocols(RestrictTunnelProtocolOption option) { m_tunnelProtocols = option; }
    RestrictTunnelProtocolOption RestrictTunnelProtocols() const { return m_tunnelProtocols; }

    // ORs store-type bits into the mask; only Reset clears them.
    void ExcludeCertStores(unsigned int stores) { m_excludedStores |= stores; }
    unsigned int ExcludeCertStores() const { return m_excludedStores; }
    bool ExcludeFirefoxNSSCertStores() const { return (m_excludedStores & EXCLUDE_FIREFOX_NSS_CERT_STORES) != 0; }
    bool ExcludePemFileCertStores() const { return (m_excludedStores & EXCLUDE_PEM_FILE_CERT_STORES) != 0; }
    bool ExcludeMacNativeCertStores() const { return (m_excludedStores & EXCLUDE_MAC_NATIVE_CERT_STORES) != 0; }
    bool ExcludeWinNativeCertStores() const { return (m_excludedStores & EXCLUDE_WIN_NATIVE_CERT_STORES) != 0; }

    // Update permissions: true means the updates are allowed from any server.
    void SetSoftwareUpdateLock(bool allowed) { m_softwareUpdate = allowed; }
    bool IsSoftwareUpdateAllowed() const { return m_softwareUpdate; }
    void SetComplianceModuleSoftwareUpdateLock(bool allowed) { m_complianceModuleUpdate = allowed; }
    bool IsComplianceModuleSoftwareUpdateAllowed() const { return m_complianceModuleUpdate; }
    void SetVPNProfileUpdateLock(bool allowed) { m_vpnProfileUpdate = allowed; }
    bool IsVPNProfileUpdateAllowed() const { return m_vpnProfileUpdate; }
    void SetMgmtVPNProfileUpdateLock(bool allowed) { m_mgmtVpnProfileUpdate = allowed; }
    bool IsMgmtVPNProfileUpdateAllowed() const { return m_mgmtVpnProfileUpdate; }
    void SetKESProfileUpdateLock(bool allowed) { m_kesProfileUpdate = allowed; }
    bool IsKESProfileUpdateAllowed() const { return m_kesProfileUpdate; }
    void SetServiceProfileUpdateLock(bool allowed) { m_serviceProfileUpdate = allowed; }
    bool IsServiceProfileUpdateAllowed() const { return m_serviceProfileUpdate; }
    void SetScriptUpdateLock(bool allowed) { m_scriptUpdate = allowed; }
    bool IsScriptUpdateAllowed() const { return m_scriptUpdate; }
    void SetHelpUpdateLock(bool allowed) { m_helpUpdate = allowed; }
    bool IsHelpUpdateAllowed() const { return m_helpUpdate; }
    void SetResourceUpdateLock(bool allowed) { m_resourceUpdate = allowed; }
    bool IsResourceUpdateAllowed() const { return m_resourceUpdate; }
    void SetLocalizationUpdateLock(bool allowed) { m_localizationUpdate = allowed; }
    bool IsLocalizationUpdateAllowed() const { return m_localizationUpdate; }

    void AddToAuthorizedServerList(const std::string& server) { m_authorizedServers.push_back(server); }
    // Valid while the record lives and is not changed.
    const std::list<std::string>& GetAuthorizedServerList() const { return m_authorizedServers; }

private:
    std::string m_version;
    bool m_fipsMode;
    bool m_bypassDownloader;
    bool m_bypassDefaultLocalization;
    bool m_restrictScriptWebDeploy;
    bool m_restrictHelpWebDeploy;
    bool m_restrictResourceWebDeploy;
    bool m_restrictLocalizationWebDeploy;
    bool m_restrictWebLaunch;
    bool m_strictCertTrust;
    bool m_crlCheck;
    bool m_ocspRevocation;
    std::vector<bool> m_prefCaching;
    RestrictTunnelProtocolOption m_tunnelProtocols;
    unsigned int m_excludedStores;
    bool m_restrictServerCertStore;
    bool m_softwareUpdate;
    bool m_complianceModuleUpdate;
    bool m_vpnProfileUpdate;
    bool m_mgmtVpnProfileUpdate;
    bool m_kesProfileUpdate;
    bool m_serviceProfileUpdate;
    bool m_scriptUpdate;
    bool m_helpUpdate;
    bool m_resourceUpdate;
    bool m_localizationUpdate;
    std::list<std::string> m_authorizedServers;
};
