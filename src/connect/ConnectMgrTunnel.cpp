// Tunnel initiation: after the gateway authenticated the user, the tunnel is
// handed to the agent, through the downloader or directly with the start
// parameters, and the manager waits until the agent reports it up or down.
#include <algorithm>
#include <memory>

#include "AgentIfc.h"
#include "ApiIpc.h"
#include "CAppLog.h"
#include "CCEvent.h"
#include "CConfigCookie.h"
#include "CCustomAttributes.h"
#include "CInstanceSmartPtr.h"
#include "CPublicProxies.h"
#include "CertObj.h"
#include "ClientIfcBase.h"
#include "ConnectMgr.h"
#include "HostProfile.h"
#include "LocalTQPolicyInfo.h"
#include "OperatingMode.h"
#include "PreferenceMgr.h"
#include "ProfileMgr.h"
#include "ProxyIfc.h"
#include "ReturnCodes.h"
#include "TunnelInitiationWait.h"
#include "XmlHierarchicalMgr.h"

namespace {

// In management tunnel client mode, this file name replaces the profile named by the gateway,
// provided the gateway named one.
const char kTunnelManagementTunnelProfile[] = "VpnMgmtTunProfile.xml";

// A zero address becomes an empty string, so the agent gets no address rather than a zero one.
std::string tunnelAddressText(const CIPAddr& address)
{
    return address.isZero() ? std::string() : std::string(address.getIPAddrStr());
}

// The start parameters hold the session cookie and proxy credentials: they
// are emptied (and wiped) whichever way initiateTunnel returns.
struct StartParamsHolder {
    AgentIfc::START_PARAMS params;
    // Clearing in the constructor as well means every field starts empty before it is filled
    // below.
    StartParamsHolder() { AgentIfc::ClearStartParams(params); }
    ~StartParamsHolder() { AgentIfc::ClearStartParams(params); }
};

}  // namespace

// Steps in order: drop the public proxies, read the gateway's profile, load the host profile and
// policy, and decide on a local profile. Then either launch the downloader and return, or sync,
// fill and send the start parameters and wait for the agent's report. Returns 0 only when the
// agent ends up in STATE_CONNECTED, or on the downloader path when launchDownloader returns 0.
long ConnectMgr::initiateTunnel()
{
    // The instance is released and the pointer nulled, so a later call finds nothing to release
    // twice.
    if (m_pPublicProxies != nullptr) {
        m_pPublicProxies->releaseInstance();
        m_pPublicProxies = nullptr;
    }

    std::string profile;
    std::string profileHash;
    std::string profileManifest;
    // A failure is only a warning, and the empty profile name then flows into every later step.
    long rc = getProfileConfiguredOnSG(profile, profileHash, profileManifest);
    if (rc != 0)
        VLM_LOG_RC(Logging::IMPORTANCE_WARNING, "ConnectMgr::getProfileConfiguredOnSG", rc);
    // Example: in management tunnel mode with gateway profile "a.xml" the file is
    // VpnMgmtTunProfile.xml. With no gateway profile it stays empty in any mode.
    const std::string profileFile =
        m_clientIfc.isOperatingMode(OM_MGMT_TUNNEL_CLIENT) && !profile.empty() ? kTunnelManagementTunnelProfile : profile;

    const std::string host = getConnectHost();
    CInstanceSmartPtr<PreferenceMgr> preferences(PreferenceMgr::acquireInstance());
    std::unique_ptr<HostProfile> hostProfile;
    LocalTQPolicyInfo policy;
    // Without preferences, policy keeps its constructed state and a bare host profile is built
    // below.
    if (preferences.get() == nullptr) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CInstanceSmartPtr<PreferenceMgr>", PREFERENCEMGR_ERROR_NO_INSTANCE);
    } else {
        ProfileMgr* profiles = nullptr;
        // The entry is copied into the unique_ptr, which owns the copy and frees it on every
        // return.
        if (preferences->getProfileMgr(profiles) == 0 && profiles != nullptr) {
            HostProfile* entry = profiles->getHostProfile(host);
            if (entry != nullptr)
                hostProfile.reset(new HostProfile(*entry));
        }
        const unsigned long policyRc = preferences->getLocalPolicyInfo(policy);
        if (policyRc != 0)
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "PreferenceMgr::getLocalPolicyInfo", policyRc);
    }
    if (!hostProfile) {
        hostProfile.reset(new HostProfile(false));
        hostProfile->setHostName(host);
    }

    m_alternativeProfileName.clear();
    bool useLocalProfile = false;
    // Only when the gateway named no profile and the aggregate-auth custom attribute asks for it;
    // the current local profile then becomes the alternative.
    if (profile.empty() && isAggAuthEnabled()) {
        XmlHierarchicalElement* custom = m_aggAuth.getCustomPart();
        if (custom != nullptr && CCustomAttributes(*custom).UseLocalProfileAsAlternative()) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Using local profile as default");
            useLocalProfile = true;
            if (preferences.get() != nullptr)
                m_alternativeProfileName = preferences->getCurrentProfile();
        }
    }

    // Downloader path: its code is returned as is, a reload failure is only warned, and neither
    // start parameters nor a wait happen here.
    if (!policy.BypassDownloader()) {
        // The downloader brings the updates and has the agent start the tunnel.
        rc = launchDownloader();
        if (!useLocalProfile) {
            const long reloadRc = reloadPreferencesAfterUpdates(profileFile, host, *hostProfile);
            if (reloadRc != 0)
                VLM_LOG_RC(Logging::IMPORTANCE_WARNING, "ConnectMgr::reloadPreferencesAfterUpdates", reloadRc);
        }
        return rc;
    }

    // Direct path: a failed verifyAndSync stops the tunnel before any parameter is filled.
    rc = verifyAndSync("", profileFile, profileHash);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "ConnectMgr::verifyAndSync", rc);
        return rc;
    }
    if (!useLocalProfile) {
        const long reloadRc = reloadPreferencesAfterUpdates(profileFile, host, *hostProfile);
        if (reloadRc != 0)
            VLM_LOG_RC(Logging::IMPORTANCE_WARNING, "ConnectMgr::reloadPreferencesAfterUpdates", reloadRc);
    }

    // From here on every return, error or not, wipes the parameters when holder is destroyed.
    StartParamsHolder holder;
    AgentIfc::START_PARAMS& params = holder.params;
    params.sgFriendlyHostName = host;
    if (useLocalProfile)
        params.profileName = preferences.get() != nullptr ? preferences->getCurrentProfile() : std::string();
    else
        params.profileName = profileFile;
    params.sgUrl = m_connectIfcData.getURL();
    // Example: with primary A, secondary B and m_bUsePrimaryIPAddress false, the agent gets B as
    // primarySGAddr and A as secondarySGAddr.
    std::string primary = tunnelAddressText(m_connectIfcData.m_primaryIPAddress);
    std::string secondary = tunnelAddressText(m_connectIfcData.m_secondaryIPAddress);
    if (!m_connectIfcData.m_bUsePrimaryIPAddress)
        primary.swap(secondary);
    params.primarySGAddr = primary;
    params.secondarySGAddr = secondary;
    params.proxyString = m_connectIfcData.getCachedProxyString();
    if (ProxyIfc* proxy = m_connectIfcData.getProxy()) {
        params.proxyHost = proxy->m_host;
        params.proxyPort = proxy->m_port;
        params.proxyRealm = proxy->m_realm;
        params.proxyMessage = proxy->m_message;
        params.proxyType = static_cast<unsigned short>(proxy->m_type);
        // The agent cannot read this process's in-memory encryption: the
        // credentials go in clear over the local channel, never to the log.
        ProxyIfc::UnprotectedCredential user = proxy->getProxyUser();
        ProxyIfc::UnprotectedCredential password = proxy->getProxyPswd();
        ProxyIfc::UnprotectedCredential authority = proxy->getProxyAuthority();
        // An empty credential leaves its field as cleared by the holder.
        if (!user.empty())
            params.proxyUser.assign(user.c_str(), user.length());
        if (!password.empty())
            params.proxyPassword.assign(password.c_str(), password.length());
        if (!authority.empty())
            params.proxyAuthority.assign(authority.c_str(), authority.length());
    }
    params.sgCookie = m_connectIfcData.getAuthCookie();
    // The cookie is unescaped in place inside the parameters; a failure returns before anything is
    // sent.
    const unsigned long unescapeRc = CConfigCookie::UnescapeCookie(static_cast<std::string&>(params.sgCookie));
    if (unescapeRc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CConfigCookie::UnescapeCookie", unescapeRc);
        return static_cast<long>(unescapeRc);
    }
    params.invokedByCode = getInvokedByCode();
    params.vpnType = m_connectIfcData.m_protocolType;

    // With aggregate auth, modules and the server thumbprint come from vpn-base-config, and a
    // missing element or an empty thumbprint aborts. The config cookie path does not check its
    // values for emptiness.
    if (isAggAuthEnabled()) {
        long parseRc = 0;
        XmlHierarchicalMgr config(parseRc, m_aggAuth.getConfigStr(), false, true);
        if (parseRc != 0) {
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "XmlHierarchicalMgr::XmlHierarchicalMgr", parseRc);
            return parseRc;
        }
        XmlHierarchicalElement* base = config.getDescendant("vpn-base-config", "", "");
        if (base == nullptr) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Profile manifest not present");
            return CONNECTMGR_ERROR_UNEXPECTED;
        }
        params.cfgModules = base->getDescendantValue("optional-modules");
        params.cfgServerCertThumbprint = base->getDescendantValue("server-cert-hash");
        if (params.cfgServerCertThumbprint.empty()) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "No server cert hash in aggregate config xml.");
            return CONNECTMGR_ERROR_PARSING_CONFIG_XML;
        }
    } else if (m_connectIfcData.hasConfigCookie()) {
        CConfigCookie cookie;
        const unsigned long cookieRc = cookie.ParseConfigCookie(m_connectIfcData.getConfigCookie());
        if (cookieRc != 0) {
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CConfigCookie::ParseConfigCookie", cookieRc);
            return static_cast<long>(cookieRc);
        }
        params.cfgModules = cookie.GetCfgCookieValue(QVN_CFG_COOKIE_M);
        params.cfgServerCertThumbprint = cookie.GetCfgCookieValue(QVN_CFG_COOKIE_SH);
    }

    if (CertObj* cert = m_connectIfcData.getClientAuthCert()) {
        const unsigned long certRc = cert->GetCertificateInfo(params.certificateInfo, true);
        if (certRc != 0) {
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CertObj::GetCertificateInfo", certRc);
            return static_cast<long>(certRc);
        }
    }
    // The second certificate is described only when multiple certificates were requested.
    CertObj* secondCert = m_connectIfcData.getAggAuthClientCert();
    if (secondCert != nullptr && m_connectIfcData.m_bMultiCertRequested) {
        const unsigned long certRc = secondCert->GetCertificateInfo(params.aggAuthCertificateInfo, true);
        if (certRc != 0) {
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CertObj::GetCertificateInfo", certRc);
            return static_cast<long>(certRc);
        }
    }

    // The wait is armed before the parameters leave: an agent that reports
    // the tunnel at once still wakes it.
    rc = createTunnelInitiationCompletionEvent();
    // A failed creation is still cleaned up with deleteTunnelInitiationCompletionEvent.
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "createTunnelInitiationCompletionEvent()", rc);
        deleteTunnelInitiationCompletionEvent();
        return rc;
    }
    rc = m_agentIfc.SendStartParams(params);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "AgentIfc::SendStartParams", rc);
        deleteTunnelInitiationCompletionEvent();
        return rc;
    }
    CCEvent* event = m_pTunnelInitiationCompletionEvent;
    // The wait ends early when the agent link is down: the parameters were
    // dropped, or an agent that comes back knows nothing of them, so no
    // report is to come.
    const unsigned int limitMs = TunnelInitiationWait::LimitMs();
    constexpr unsigned int kLinkCheckMs = 500;
    // Waits in slices of at most 500 ms. Example: a 1200 ms limit gives slices of 500, 500 and
    // 200, then the loop ends on the timeout. A 0 ms limit makes one zero-length wait and then
    // stops.
    for (unsigned int waited = 0;;) {
        const unsigned int slice = std::min(kLinkCheckMs, limitMs - waited);
        rc = static_cast<long>(event->WaitEvent(slice, false, false));
        waited += slice;
        // Any result other than a timeout ends the loop, the event set as well as any wait error.
        if (rc != static_cast<long>(EVENT_ERROR_WAIT_TIMEOUT) || waited >= limitMs)
            break;
        // The link is checked only after a slice timed out and time remains.
        ApiIpc* link = m_agentIfc.getApiIpc();
        if (link == nullptr || !link->IsIpcConnected()) {
            deleteTunnelInitiationCompletionEvent();
            VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "ConnectMgr::initiateTunnel", CONNECTMGR_ERROR_UNEXPECTED,
                           "The agent link was lost while waiting for the tunnel.");
            return CONNECTMGR_ERROR_UNEXPECTED;
        }
    }
    deleteTunnelInitiationCompletionEvent();
    // rc is still the timeout code when the whole limit passed, and that code is returned.
    if (rc != 0) {
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "CCEvent::WaitEvent", static_cast<unsigned int>(rc),
                       "The agent did not report the tunnel within %u ms.", TunnelInitiationWait::LimitMs());
        return rc;
    }
    // A set event alone is not success: only the agent's connected state is.
    if (m_agentIfc.getCurrentState() != STATE_CONNECTED) {
        // Disconnected (or the loop was stopped): the tunnel did not come up.
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "ConnectMgr::initiateTunnel", CONNECTMGR_ERROR_UNEXPECTED,
                       "Tunnel was not in connected state at the end of initiateTunnel()");
        return CONNECTMGR_ERROR_UNEXPECTED;
    }
    return 0;
}
