/*
 * Specializes proxy determination for public proxies. When a callback is given, it decides address
 * feasibility, the usable address families and the DNS servers; without one, the preference
 * manager supplies the families. ObtainProxySettings reads the ProxySettings preference and, for
 * an override, the PublicProxyServerAddress preference or the global preference file's proxy host
 * and port. It then hands the resulting string and preference to the common ObtainProxySettings.
 * Instances are obtained with acquireInstance and given back with releaseInstance.
 */
#include "CPublicProxies.h"

#include "CAppLog.h"
#include "CStringUtils.h"
#include "CIPAddrList.h"
#include "CInstanceSmartPtr.h"
#include "CManualLock.h"
#include "IPublicProxiesCB.h"
#include "Preference.h"
#include "PreferenceBase.h"
#include "PreferenceMgr.h"
#include "ReturnCodes.h"
#include "URL.h"
#include "UserPreferences.h"

namespace {
// Log label for a failed preference-manager lookup, shared by both methods that need one.
const char kNoPreferenceMgr[] = "CInstanceSmartPtr<PreferenceMgr>";
}

CPublicProxies::CPublicProxies(long& rc, IPublicProxiesCB* callback)
    : CPublicProxiesCommon(rc), m_pCallback(callback)
{
}

CPublicProxies::~CPublicProxies() {}

unsigned long CPublicProxies::CreateSingletonInstance(CPublicProxies*& instance, IPublicProxiesCB* callback)
{
    long rc = 0;
    CPublicProxies* created = new CPublicProxies(rc, callback);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CPublicProxies", static_cast<unsigned long>(rc));
        // A failed construction is given back through releaseInstance rather than deleted, and the
        // caller gets nullptr along with the error.
        created->releaseInstance();
        instance = nullptr;
        return static_cast<unsigned long>(rc);
    }
    instance = created;
    return 0;
}

CPublicProxies* CPublicProxies::acquireInstance()
{
    CPublicProxiesCommon* common = CPublicProxiesCommon::acquireInstance();
    if (common == nullptr) {
        return nullptr;
    }
    // The shared instance may be a different CPublicProxiesCommon. If it is not a CPublicProxies,
    // it is released here so the acquisition is not left outstanding, and nullptr is returned.
    CPublicProxies* proxies = dynamic_cast<CPublicProxies*>(common);
    if (proxies == nullptr) {
        common->releaseInstance();
    }
    return proxies;
}

bool CPublicProxies::IsProxyConnectionFeasible(const CIPAddr& address)
{
    // Without a callback every address is feasible.
    return m_pCallback == nullptr || m_pCallback->IsProxyConnectionFeasible(address);
}

unsigned long CPublicProxies::GetProxySupportedIPProtocols(ADDR_FAMILY& primary, ADDR_FAMILY& secondary)
{
    // The defaults are written first, so a callback or preference manager that leaves the outputs
    // alone yields IPv4 only.
    primary = ADDR_FAMILY_IPV4;
    secondary = ADDR_FAMILY_NONE;
    if (m_pCallback != nullptr) {
        return m_pCallback->GetProxySupportedIPProtocols(primary, secondary);
    }
    CInstanceSmartPtr<PreferenceMgr> preferences(PreferenceMgr::acquireInstance());
    if (preferences.get() == nullptr) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, kNoPreferenceMgr, PREFERENCEMGR_ERROR_NO_INSTANCE);
        return PREFERENCEMGR_ERROR_NO_INSTANCE;
    }
    bool ipv6Replaced = false;
    bool dualReplaced = false;
    // A preference-manager error is logged as a warning and returned; the outputs then hold what
    // it wrote or the defaults.
    unsigned long rc = preferences->GetSupportedIPProtocols(primary, secondary, ipv6Replaced, dualReplaced);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_WARNING, "PreferenceMgr::GetSupportedIPProtocols", rc);
    }
    return rc;
}

long CPublicProxies::GetDnsServersForNameResolution(CIPAddrList& servers)
{
    // The list is emptied first so a caller never sees old entries. Without a callback,
    // GLOBAL_ERROR_NOT_IMPLEMENTED is returned with the empty list.
    servers = CIPAddrList();
    if (m_pCallback != nullptr) {
        return static_cast<long>(m_pCallback->GetDnsServersForNameResolution(servers));
    }
    return static_cast<long>(GLOBAL_ERROR_NOT_IMPLEMENTED);
}

unsigned long CPublicProxies::ObtainProxySettings(bool flag)
{
    // The resets come before anything can fail, so every early return leaves preference IGNORE and
    // an empty list.
    ClearCachedProxySettings();
    ResetProxyState();

    CInstanceSmartPtr<PreferenceMgr> preferences(PreferenceMgr::acquireInstance());
    if (preferences.get() == nullptr) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, kNoPreferenceMgr, PREFERENCEMGR_ERROR_NO_INSTANCE);
        return PREFERENCEMGR_ERROR_NO_INSTANCE;
    }

    std::string setting;
    unsigned long rc = preferences->getPreferenceValue(ProxySettings, setting);
    // A missing preference that this platform does not support means ignore proxies. A missing but
    // supported one, or any other error, is returned.
    if (rc == PREFERENCEMGR_ERROR_PREFERENCE_NOT_FOUND && !PreferenceBase::isValidPreference(ProxySettings)) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "ProxySettings preference not supported on this platform.");
        setting = PreferenceBase::ProxyIgnoreProxy;
    } else if (rc != 0) {
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "PreferenceMgr::getPreferenceValue", rc, "%s", "ProxySettings");
        return rc;
    }

    // Ignore returns 0 without calling the common method, because the resets above already leave
    // the object in the ignore state.
    if (setting == PreferenceBase::ProxyIgnoreProxy) {
        return 0;
    }

    std::string overrideProxy;
    PROXY_PREFERENCE preference = PROXY_PREFERENCE_NATIVE;
    if (setting == PreferenceBase::ProxyOverride) {
        Preference* address = nullptr;
        rc = preferences->getPreference(PublicProxyServerAddress, address);
        if (rc != 0 || address == nullptr) {
            if (rc == 0) {
                rc = PREFERENCEMGR_ERROR_PREFERENCE_NOT_FOUND;
            }
            VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "PreferenceMgr::getPreference", rc, "%s",
                           "PublicProxyServerAddress");
            return rc;
        }
        overrideProxy = address->getPreferenceValue();
        // Only a user-controllable, empty address falls back to the global preference file. Its
        // host and port are copied under the file's lock, which is released before parsing.
        if (address->getPreferenceAttribute(UserControllable) && overrideProxy.empty()) {
            UserPreferences* globalFile = nullptr;
            unsigned long fileRc = preferences->getParsedPreferenceFile(PreferenceScopeGlobal, globalFile);
            if (fileRc != 0 || globalFile == nullptr) {
                VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "PreferenceMgr::getParsedPreferenceFile",
                           fileRc != 0 ? fileRc : PREFERENCEMGR_ERROR_UNEXPECTED);
            } else {
                std::string host;
                std::string port;
                {
                    CManualLockGuard guard(globalFile->getLock());
                    host = globalFile->getProxyHost();
                    port = globalFile->getProxyPort();
                }
                if (!host.empty()) {
                    URL url;
                    unsigned long urlRc = url.setURL(host);
                    if (urlRc != 0) {
                        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "URL", urlRc, "Invalid proxy host %s",
                                       CStringUtils::removeUserInfo(host).c_str());
                    } else {
                        // The result is "host:port;", or "host;" without a port. For example, host
                        // fragment "proxy.test" with port "8080" gives "proxy.test:8080;", which
                        // AddProxyServersToList later splits. A host that URL rejects leaves the
                        // override empty.
                        overrideProxy = url.getHostFragment();
                        if (!port.empty()) {
                            overrideProxy += ":" + port;
                        }
                        overrideProxy += ";";
                    }
                }
            }
        }
        if (overrideProxy.empty()) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING,
                          "Invalid public proxy settings, Proxy Override selected without a valid proxy address");
        }
        // An override with no usable address falls back to the native system settings rather than
        // failing.
        preference = overrideProxy.empty() ? PROXY_PREFERENCE_NATIVE : PROXY_PREFERENCE_OVERRIDE;
    }

    // Every path that reaches here has a NATIVE or OVERRIDE preference, both of which the common
    // method accepts.
    rc = CProxyCommonInfo::ObtainProxySettings(overrideProxy, preference, flag);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_INFO, "CPublicProxiesCommon::ObtainProxySettings", rc);
        return rc;
    }
    return 0;
}
