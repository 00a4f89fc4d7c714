/*
 * Implements the policy value record. Reset defines every default, and both constructors build on
 * it, the copy constructor then assigning over it. Preference-caching restrictions are kept as one
 * flag per option, and a name table renders them as text. RestrictPrefCaching and
 * RestrictPrefCachingStr both index the flag vector by option value, so the enum, the table and
 * RESTRICT_PREF_CACHING_OPTION_COUNT must stay in step.
 */
#include "LocalTQPolicyInfo.h"

const std::map<RestrictPrefCachingOption, std::string>& LocalTQPolicyInfo::RestrictPrefCachingNames()
{
    // Built once on first call, which is thread-safe since C++11. std::map keeps the rows ordered
    // by enum value, so RestrictPrefCachingStr follows option order whatever order the rows are
    // written in.
    static const std::map<RestrictPrefCachingOption, std::string> names = {
        {RESTRICT_PREF_CACHING_FALSE, "false"},
        {RESTRICT_PREF_CACHING_CREDENTIALS, "Credentials"},
        {RESTRICT_PREF_CACHING_THUMBPRINTS, "Thumbprints"},
        {RESTRICT_PREF_CACHING_CREDENTIALS_AND_THUMBPRINTS, "CredentialsAndThumbprints"},
        {RESTRICT_PREF_CACHING_AUTOMATIC_SERVER_SELECTION, "AutomaticServerSelection"},
        {RESTRICT_PREF_CACHING_ALL, "All"},
    };
    return names;
}

LocalTQPolicyInfo::LocalTQPolicyInfo()
{
    Reset();
}

LocalTQPolicyInfo::LocalTQPolicyInfo(const LocalTQPolicyInfo& other)
{
    // Reset gives the plain bool and int members defined values before the assignment overwrites
    // them. Inside the constructor this calls this class's operator=, even though it is virtual.
    Reset();
    operator=(other);
}

LocalTQPolicyInfo::~LocalTQPolicyInfo() {}

LocalTQPolicyInfo& LocalTQPolicyInfo::operator=(const LocalTQPolicyInfo& other)
{
    if (this == &other)
        return *this;
    m_version = other.m_version;
    m_fipsMode = other.m_fipsMode;
    m_bypassDownloader = other.m_bypassDownloader;
    m_bypassDefaultLocalization = other.m_bypassDefaultLocalization;
    m_restrictScriptWebDeploy = other.m_restrictScriptWebDeploy;
    m_restrictHelpWebDeploy = other.m_restrictHelpWebDeploy;
    m_restrictResourceWebDeploy = other.m_restrictResourceWebDeploy;
    m_restrictLocalizationWebDeploy = other.m_restrictLocalizationWebDeploy;
    m_restrictWebLaunch = other.m_restrictWebLaunch;
    m_strictCertTrust = other.m_strictCertTrust;
    m_crlCheck = other.m_crlCheck;
    m_ocspRevocation = other.m_ocspRevocation;
    // Vector assignment copies the size as well, so the six flags come across intact.
    m_prefCaching = other.m_prefCaching;
    m_tunnelProtocols = other.m_tunnelProtocols;
    m_excludedStores = other.m_excludedStores;
    m_restrictServerCertStore = other.m_restrictServerCertStore;
    m_softwareUpdate = other.m_softwareUpdate;
    m_complianceModuleUpdate = other.m_complianceModuleUpdate;
    m_vpnProfileUpdate = other.m_vpnProfileUpdate;
    m_mgmtVpnProfileUpdate = other.m_mgmtVpnProfileUpdate;
    m_kesProfileUpdate = other.m_kesProfileUpdate;
    m_serviceProfileUpdate = other.m_serviceProfileUpdate;
    m_scriptUpdate = other.m_scriptUpdate;
    m_helpUpdate = other.m_helpUpdate;
    m_resourceUpdate = other.m_resourceUpdate;
    m_localizationUpdate = other.m_localizationUpdate;
    // Clear then insert, so the target's old servers are replaced rather than kept.
    m_authorizedServers.clear();
    m_authorizedServers.insert(m_authorizedServers.end(), other.m_authorizedServers.begin(),
                               other.m_authorizedServers.end());
    return *this;
}

void LocalTQPolicyInfo::Reset()
{
    m_version.clear();
    m_fipsMode = false;
    m_bypassDownloader = false;
    m_bypassDefaultLocalization = false;
    m_restrictScriptWebDeploy = false;
    m_restrictHelpWebDeploy = false;
    m_restrictResourceWebDeploy = false;
    m_restrictLocalizationWebDeploy = false;
    m_restrictWebLaunch = false;
    m_strictCertTrust = false;
    m_crlCheck = false;
    m_ocspRevocation = false;
    // The default is flag 0 alone, which RestrictPrefCachingStr renders as "false".
    m_prefCaching.assign(RESTRICT_PREF_CACHING_OPTION_COUNT, false);
    m_prefCaching[RESTRICT_PREF_CACHING_FALSE] = true;
    m_tunnelProtocols = RESTRICT_TUNNEL_PROTOCOL_NONE;
    m_excludedStores = 0;
    m_restrictServerCertStore = false;
    // Every update permission starts as allowed until the policy turns it off.
    m_softwareUpdate = true;
    m_complianceModuleUpdate = true;
    m_vpnProfileUpdate = true;
    m_mgmtVpnProfileUpdate = true;
    m_kesProfileUpdate = true;
    m_serviceProfileUpdate = true;
    m_scriptUpdate = true;
    m_helpUpdate = true;
    m_resourceUpdate = true;
    m_localizationUpdate = true;
    m_authorizedServers.clear();
}

void LocalTQPolicyInfo::RestrictPrefCaching(RestrictPrefCachingOption option)
{
    const int index = static_cast<int>(option);
    // Guards the vector index against cast integers; for example 6 or -1 changes nothing.
    if (index < 0 || index >= static_cast<int>(RESTRICT_PREF_CACHING_OPTION_COUNT))
        return;
    // Only option 0 wipes the other flags. Other options leave flag 0 set, so defaults followed by
    // Credentials give flags 0 and 1, which render as "false,Credentials".
    if (option == RESTRICT_PREF_CACHING_FALSE)
        m_prefCaching.assign(RESTRICT_PREF_CACHING_OPTION_COUNT, false);
    m_prefCaching[index] = true;
}

std::string LocalTQPolicyInfo::RestrictPrefCachingStr() const
{
    std::string text;
    for (const auto& row : RestrictPrefCachingNames()) {
        // row.first indexes the vector directly; Reset and copying ensure the vector always holds
        // six entries.
        if (!m_prefCaching[row.first])
            continue;
        if (!text.empty())
            text += ",";
        text += row.second;
    }
    return text;
}
