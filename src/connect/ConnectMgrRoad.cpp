// The connect road: from an accepted connect request to the first exchange
// with the secure gateway. Fills the connection record from the profile and
// the preferences of the host, chooses protocol and client certificate,
// prepares the aggregate-auth init document and starts the SSL exchange (or
// hands over to the IKEv2 road); also the resets between attempts.
#include <chrono>
#include <ctime>
#include <thread>

#include "AgentIfc.h"
#include "CAppLog.h"
#include "CLoggingMessages.h"
#include "CertObj.h"
#include "ClientIfcBase.h"
#include "ConnectMgr.h"
#include "HostProfile.h"
#include "MsgWithArg.h"
#include "OperatingMode.h"
#include "PreferenceMgr.h"
#include "ProfileMgr.h"
#include "ReturnCodes.h"
#include "SDIMgr.h"
#include "URL.h"
#include "UserPreferences.h"
#include "VPNState.h"
#include "CInstanceSmartPtr.h"

namespace {

// Seconds after a failed initiation (or a certificate connection that just
// ended) during which a new attempt to the same host is delayed.
constexpr int64_t kRetryQuietSeconds = 3;
// Pause in milliseconds that initiateConnect sleeps before contacting the gateway when
// connectNeedsDelay reports a recent failure or disconnect for the same host.
constexpr unsigned int kRetryDelayMs = 2000;
// Wait in milliseconds before connect reissues the whole connect request after the agent refused
// with kStopReasonMgmtTunnelTerminating.
constexpr unsigned int kMgmtTunnelTerminatingDelayMs = 1000;
// Reason of the agent's refusal: the management tunnel is terminating.
constexpr uint32_t kStopReasonMgmtTunnelTerminating = 13;
// Restarts of one connect (redirects, retries without a certificate, empty
// replies, the secondary address...) before the attempt is given up: a
// gateway that keeps asking for a new connect cannot hold the thread for ever.
constexpr int kMaxConnectRestarts = 16;

// Wall-clock seconds from std::time. This is the unit of m_lastConnectFailureTime and of the
// client's last disconnect time, so the two can be subtracted directly.
int64_t nowSeconds()
{
    return static_cast<int64_t>(std::time(nullptr));
}

// Four store types count as machine stores, including the machine smart-card store.
bool isMachineStore(unsigned int storeType)
{
    return storeType == CERT_STORE_MSCAPI_MACHINE || storeType == CERT_STORE_MSCAPI_SCARD_MACHINE ||
           storeType == CERT_STORE_FILE_MACHINE || storeType == CERT_STORE_MAC_SYSTEM;
}

// A type counts as a user store unless it is one of the three listed here. The two predicates are
// not exact complements: the machine smart-card store satisfies both.
bool isUserStore(unsigned int storeType)
{
    return storeType != CERT_STORE_MSCAPI_MACHINE && storeType != CERT_STORE_FILE_MACHINE &&
           storeType != CERT_STORE_MAC_SYSTEM;
}

// list::remove drops every entry equal to cert before it is reinserted, so the list holds it
// exactly once afterwards. The index is clamped to the end. For example, [A,B,C] with C moved to 1
// gives [A,C,B], and a position of 9 appends it.
void moveToPosition(std::list<CertObj*>& list, CertObj* cert, size_t position)
{
    list.remove(cert);
    auto where = list.begin();
    for (size_t i = 0; i < position && where != list.end(); ++i)
        ++where;
    list.insert(where, cert);
}

}  // namespace

// The host part of a profile address whose port is to be compared away: for
// "[v6]:port" everything after the "]" of the first "]:", else from the first
// ":" on.
std::string ConnectMgrRoadHostWithoutPort(const std::string& address)
{
    // For example, "[fe80::1]:443" gives "[fe80::1]" and "[fe80::1]" stays unchanged. "gw:8443"
    // gives "gw", and an unbracketed address is cut at its first colon.
    if (!address.empty() && address[0] == '[' && address.find(']') != std::string::npos) {
        const size_t end = address.find("]:");
        return end == std::string::npos ? address : address.substr(0, end + 1);
    }
    const size_t colon = address.find(':');
    return colon == std::string::npos ? address : address.substr(0, colon);
}

// Returns 0 when the SSL or IKEv2 road started, and also when a group-list request over IPsec
// ended early. Any other failure records the host and time for connectNeedsDelay, hands the
// profile address to HandleConnectFailures, puts the client in DISCONNECTED and returns
// CONNECTMGR_ERROR_UNEXPECTED.
long ConnectMgr::initiateConnect(const std::string& host, bool notifyAgent)
{
    long rc = 0;
    std::string hostAddress;
    {
        // The address only decides below whether the agent must be told again. It is the profile's
        // address when the caller notifies or no FQDN is known, and the FQDN otherwise.
        const std::string fqdn = getConnectHostFqdn();
        if (notifyAgent || fqdn.empty()) {
            ProfileMgr* profiles = getProfileMgr();
            hostAddress = profiles != nullptr ? profiles->GetHostAddressFromName(host) : host;
        } else {
            hostAddress = fqdn;
        }
    }

    bool ok = false;
    // Preferences, protocol, certificate and init document must be in the record before either
    // road runs. A nonzero result skips straight to the failure path.
    rc = setConnectionData(host);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "ConnectMgr::setConnectionData", rc);
    } else if (m_connectIfcData.m_protocolType == PROTOCOL_TYPE_IPSEC && isGroupListRequest()) {
        // An IPsec host's pages come only through the agent once it holds the
        // start parameters: the group list cannot be had without a tunnel.
        // The request ends before the agent is told of the host.
        endGroupListRequest(ClientIfcBase::GroupListEnd::OverIpsec);
        // The early return bypasses the failure path, so no failure time is recorded and the state
        // is not set to DISCONNECTED.
        return 0;
    } else {
        bool notify = notifyAgent;
        // Even when the caller did not ask for it, the agent is notified if its last valid
        // response was for a different profile host address.
        if (!notify && m_agentNotifyConnectResponse.responseValid &&
            m_agentNotifyConnectResponse.profileHostAddress != hostAddress) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO,
                          "Will send connect notification to agent as the host has changed from %s to %s",
                          m_agentNotifyConnectResponse.profileHostAddress.c_str(), hostAddress.c_str());
            notify = true;
        }

        MsgWithArg contacting("Contacting %1$s.");
        contacting.addArgument(host.c_str());
        m_clientIfc.notice(contacting, MsgType_Info);

        // Example: a failure to this host at t=100 and a retry at t=102 gives 2 < 3, so the
        // attempt sleeps 2000 ms first. A retry at t=103 goes straight on.
        if (connectNeedsDelay(host)) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Delaying the connection initiation due to a recent connect "
                          "failure or certificate connection just disconnected");
            std::this_thread::sleep_for(std::chrono::milliseconds(kRetryDelayMs));
        }

        const std::string url = m_connectIfcData.getURL();
        CAppLog::LogMessage(MID_QVNAPI_I_INITIATING_CONNECTION_TO_SG,
                            m_clientIfc.isOperatingMode(OM_MGMT_TUNNEL_CLIENT) ? "management " : "", url.c_str());

        // A protocol other than SSL or IPsec leaves ok false, so it falls through to the failure
        // path.
        switch (static_cast<uint32_t>(m_connectIfcData.m_protocolType)) {
        case PROTOCOL_TYPE_SSL:
            ok = connect(host, notify, AGGAUTH_VERSION(2));
            if (!ok)
                VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "ConnectMgr::connect failed");
            break;
        case PROTOCOL_TYPE_IPSEC:
            // Proxy determination is switched on in the record before the IKEv2 road starts.
            m_connectIfcData.setDetermineProxy(true);
            rc = connectIkev2(host, false, notify);
            if (rc != 0)
                VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "ConnectMgr::connectIkev2", rc);
            ok = rc == 0;
            break;
        default:
            VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unsupported protocol (%d) in initiateConnect",
                          static_cast<int>(m_connectIfcData.m_protocolType));
            break;
        }
    }
    // On success the connect request stays active, and it is the roads' job to end it.
    if (ok)
        return 0;

    // Failure: the request ends here and the user learns why.
    VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Connection failed.");
    // These two fields feed the first test of connectNeedsDelay on the next attempt.
    m_lastConnectFailureTime = nowSeconds();
    m_lastFailedConnectHost = host;
    setConnectRequestActive(false);
    {
        ProfileMgr* profiles = getProfileMgr();
        const std::string address = profiles != nullptr ? profiles->GetHostAddressFromName(host) : host;
        // The profile address is passed rather than the name the user chose. rc is overwritten
        // here, so the return value below does not reflect it.
        rc = HandleConnectFailures(address);
        if (rc != 0)
            VLM_LOG_RC(Logging::IMPORTANCE_WARNING, "ConnectMgr::HandleConnectFailures", rc);
    }
    // Only the first matching case produces a notice. A proxy detected in the network environment
    // wins over a proxy blocked by configuration, which wins over a possible proxy.
    if (m_clientIfc.isOperatingMode(OM_ALWAYS_ON) &&
        m_clientIfc.getCurrentNetEnvState() == NETENV_AUTHENTICATING_PROXY) {
        CAppLog::LogMessage(MID_QVNAPI_W_ALWAYS_ON_WITH_PROXY_DETECTED);
        m_clientIfc.notice("Connecting via a proxy is not supported with Always On.", MsgType_Info);
    } else if (m_connectIfcData.m_bProxyBlockedByAlwaysOn) {
        CAppLog::LogMessage(MID_QVNAPI_W_ALWAYS_ON_WITH_PROXY_CONFIGURED);
        m_clientIfc.notice("Connecting via a proxy is not supported with Always On.", MsgType_Warn);
    } else if (m_connectIfcData.m_bProxyMayBeNeeded) {
        CAppLog::LogMessage(MID_QVNAPI_W_ALWAYS_ON_WITH_POSSIBLE_PROXY);
        m_clientIfc.notice("It may be necessary to connect via a proxy, which is not supported with Always On.",
                           MsgType_Warn);
    }
    m_clientIfc.setState(DISCONNECTED, m_clientIfc.getCurrentVPNState(), static_cast<VPNSubState>(0), false, false);
    // The next attempt starts with the primary IP address again, whatever address the failed one
    // used.
    m_bUsePrimaryIPAddress = true;
    return CONNECTMGR_ERROR_UNEXPECTED;
}

// Two cases delay an attempt. The first is a failure to the same host less than kRetryQuietSeconds
// ago. The second is a default-type connect to the default host (the management tunnel host in
// that mode) less than kRetryQuietSeconds after a disconnect.
bool ConnectMgr::connectNeedsDelay(const std::string& host)
{
    const int64_t now = nowSeconds();
    if (host == m_lastFailedConnectHost && now - m_lastConnectFailureTime < kRetryQuietSeconds)
        return true;
    if (isLastConnectType(ConnectPrompt_Default)) {
        const int64_t lastDisconnect = m_clientIfc.getLastDisconnectTime();
        // A last disconnect time of 0 means none has been recorded, so no delay applies.
        if (lastDisconnect != 0 && now - lastDisconnect < kRetryQuietSeconds) {
            std::string defaultHost;
            if (m_clientIfc.isOperatingMode(OM_MGMT_TUNNEL_CLIENT)) {
                defaultHost = m_clientIfc.getMgmtTunnelHostname();
            } else {
                UserPreferences* preferences = getUserPreferences();
                if (preferences != nullptr)
                    defaultHost = preferences->getDefaultHostName();
            }
            if (host == defaultHost) {
                // Moving the disconnect time back to now-3 makes a second check in the same second
                // see 3, which is not < 3. The disconnect therefore delays only one attempt.
                m_clientIfc.resetLastDisconnectTime(static_cast<long>(now - kRetryQuietSeconds));
                return true;
            }
        }
    }
    return false;
}

// Builds the connection record for host. Per-connection certificate state is cleared only when
// m_bNewConnection is set, and the flag is set again before returning. A nonzero return means the
// preferences could not be loaded.
long ConnectMgr::setConnectionData(const std::string& host)
{
    // Leftovers of a previous exchange are cleared before the record is refilled.
    if (m_pConnectIfc != nullptr) {
        m_connectIfcData.reset();
        cleanupSsoData();
    }
    if (m_bNewConnection) {
        m_bCertAuthFailedThisConnect = false;
        m_connectIfcData.clearServerCertHash();
        m_connectIfcData.clearMultiClientCertRequestInfo();
    }
    m_connectIfcData.clearClientAuthCertAccepted();
    m_connectIfcData.m_bMultiCertReplySent = false;
    m_connectIfcData.setGUI(m_clientIfc.isOperatingMode(OM_GUI_CLIENT));
    // The profile key below is built from the record's URL, so the host must be in the record
    // first.
    m_connectIfcData.setHost(host);

    std::string profileKey;
    // Example: host fragment "gw", port "8443" and location "/eng" give the key "gw:8443/eng". A
    // location of "/" adds nothing.
    getConvertedHost(profileKey);
    setLastConnectType(ConnectPrompt_Default);
    m_connectPromptInfo.reset();

    {
        // Without a PreferenceMgr instance, rc stays PREFERENCEMGR_ERROR_NO_INSTANCE and the same
        // error path is taken.
        CInstanceSmartPtr<PreferenceMgr> preferences(PreferenceMgr::acquireInstance());
        unsigned long rc = PREFERENCEMGR_ERROR_NO_INSTANCE;
        if (preferences)
            rc = preferences->loadPreferencesForHost(profileKey, m_clientIfc.getVpnTunnelScope());
        if (rc != 0) {
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "PreferenceMgr::loadPreferencesForHost", rc);
            errorNotice("Failed to load preferences.", false);
            return static_cast<long>(rc);
        }
    }

    // The protocol is looked up with the raw host, not with the profile key.
    setProtocolSettings(host);

    // Runs only after the preferences are loaded. It releases any agent-held exchange, drops the
    // exchange object, replaces the SDI manager and clears pending preferences.
    if (m_pConnectIfc != nullptr) {
        cleanAfterConnect();
        resetConnection(true);
    }
    if (m_bNewConnection) {
        m_connectIfcData.clearClientAuthCert();
        VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Resetting client certificate list.");
        // Certificate registration starts over for the profile key only on a new connection.
        resetCertRegistration(profileKey);
    }

    m_clientIfc.setDefaultHost(profileKey);
    ProfileMgr* profiles = getProfileMgr();
    HostProfile* hostProfile = profiles != nullptr ? profiles->getHostProfile(profileKey) : nullptr;

    const std::string fqdn = getConnectHostFqdn();
    // The host is chosen in priority order. A host carrying PxdTokenTag is kept as is. A restarted
    // connection with a known FQDN uses the FQDN. Otherwise the profile's address is used, and
    // without a profile the host from above stays.
    if (host.find(PxdTokenTag) != std::string::npos) {
        m_connectIfcData.setHost(host);
    } else if (!m_bNewConnection && !fqdn.empty()) {
        m_connectIfcData.setHost(fqdn);
    } else if (hostProfile != nullptr) {
        m_connectIfcData.setHost(hostProfile->getHostAddress());
    }

    m_connectIfcData.m_tunnelScope = m_clientIfc.getVpnTunnelScope();
    if (hostProfile != nullptr) {
        // Certificate pins and the user group come only from a matching host profile.
        setConnectionDataCertificatePins(*hostProfile);
        const std::string userGroup = hostProfile->getUserGroup();
        if (!userGroup.empty())
            m_connectIfcData.setLocation(userGroup);
    }

    // Client certificate: a preferred one from the preferences, else the
    // next candidate of the system stores.
    CertObj* chosen = nullptr;
    bool fromPreferences = false;
    UserPreferences* preferences = getUserPreferences();
    // A certificate the record already holds is kept and reported as coming from the preferences.
    if (m_connectIfcData.hasClientAuthCert()) {
        chosen = m_connectIfcData.getClientAuthCert();
        fromPreferences = true;
    } else if (preferences != nullptr) {
        const std::string preferred = preferences->getClientCertThumbprint();
        // A stored thumbprint that is invalid is blanked so that it is not tried on the next
        // connect.
        if (!m_apiCert.isClientThumbprintValid(preferred)) {
            if (!preferred.empty())
                preferences->setClientCertThumbprint("");
        } else {
            // Any valid machine-store certificate in the list makes the preferred match below be
            // ignored, leaving the choice to nextClientCert.
            bool machineAvailable = false;
            for (CertObj* cert : m_clientCertList) {
                if (cert != nullptr && isMachineStore(cert->GetStoreType()) && cert->isCertificateValid()) {
                    machineAvailable = true;
                    VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Valid machine certificate available on the system.");
                    break;
                }
            }
            for (CertObj* cert : m_clientCertList) {
                // Only the first entry with the preferred thumbprint is considered. If that
                // certificate is invalid, chosen stays null and the fallback below picks one.
                if (cert == nullptr || cert->getCertThumbprint() != preferred)
                    continue;
                if (machineAvailable) {
                    VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO,
                                  "Ignoring certificate which matched stored preferences (not from machine store)");
                    break;
                }
                VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Using certificate which matched stored preferences");
                if (cert->isCertificateValid()) {
                    chosen = cert;
                    fromPreferences = true;
                    // The preferred certificate goes to the front of the candidate list.
                    moveToPosition(m_clientCertList, cert, 0);
                }
                break;
            }
        }
    }
    // A second, aggregate-auth certificate is looked for only when a primary one was chosen and
    // the record has none yet. The first valid user-store match among the stored thumbprints wins
    // and is moved to the second position.
    if (preferences != nullptr && !m_connectIfcData.hasAggAuthClientCert() && chosen != nullptr) {
        for (const std::string& thumbprint : preferences->getMultiClientCertThumbprints()) {
            if (!m_apiCert.isClientThumbprintValid(thumbprint))
                continue;
            CertObj* match = nullptr;
            for (CertObj* cert : m_clientCertList) {
                if (cert != nullptr && cert->getCertThumbprint() == thumbprint) {
                    match = cert;
                    break;
                }
            }
            if (match == nullptr)
                continue;
            if (!match->isCertificateValid()) {
                // An invalid match clears the whole stored multi-certificate list and ends the
                // search.
                preferences->setMultiClientCertThumbprints(std::list<std::string>());
                break;
            }
            if (isUserStore(match->GetStoreType())) {
                VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Using user store certificate which matched stored preferences");
                m_connectIfcData.setAggAuthClientCert(match);
                moveToPosition(m_clientCertList, match, 1);
                break;
            }
            VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO,
                          "Ignoring certificate which matched stored preferences (not from user store)");
        }
    }
    if (chosen == nullptr && !m_clientCertList.empty()) {
        // The fallback candidate's thumbprint is stored as the new preference for later connects.
        chosen = nextClientCert(false);
        if (chosen != nullptr && preferences != nullptr)
            preferences->setClientCertThumbprint(chosen->getCertThumbprint());
    }
    if (chosen != nullptr) {
        const std::string description = chosen->toString();
        VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "%s%s",
                      fromPreferences ? "Certificate retrieved from preferences:\n"
                                      : "Certificate retrieved from system store:\n",
                      description.c_str());
        // For IPsec the chosen certificate must head the candidate list, so it is pushed to the
        // front unless it already is there.
        if (m_connectIfcData.m_protocolType == PROTOCOL_TYPE_IPSEC &&
            (m_clientCertList.empty() || m_clientCertList.front() != chosen))
            m_clientCertList.push_front(chosen);
    }
    // This may store null, meaning the connect runs without a client certificate.
    m_connectIfcData.setClientAuthCert(chosen);

    // The init document of the aggregate-auth conversation.
    m_connectIfcData.m_aggAuthFlag = "1";
    std::string groupSelect;
    std::string groupAccess;
    getGroupInfo(groupSelect, groupAccess, false);
    m_aggAuth.SetInitXMLParameters(groupSelect, groupAccess);
    m_aggAuth.SetAggAuthVersion(AGGAUTH_VERSION(2));
    m_connectIfcData.m_aggAuthRequest = m_aggAuth.CreateInitXMLusingCachedAggAuthVersion();

    // Setting the flag here makes the next call clear the per-connection certificate state, unless
    // other code resets it in between.
    m_bNewConnection = true;
    setConnectGroup("");
    m_connectIfcData.m_bStartBeforeLogon = m_clientIfc.isOperatingMode(OM_START_BEFORE_LOGON);
    return 0;
}

// The protocol is SSL unless a host profile exists and names IPsec as primary. For IPsec, the IKE
// auth method is RSA, ECDSA or none. With none, a non-empty IKE identity from the profile replaces
// the record's identity; an empty one leaves the old value.
void ConnectMgr::setProtocolSettings(const std::string& host)
{
    ProfileMgr* profiles = getProfileMgr();
    const HostProfile* hostProfile = profiles != nullptr ? profiles->getHostProfile(host) : nullptr;
    if (hostProfile == nullptr || hostProfile->getPrimaryProtocol() != HostProfile::ProtocolIPsec) {
        m_connectIfcData.m_protocolType = PROTOCOL_TYPE_SSL;
        return;
    }
    m_connectIfcData.m_protocolType = PROTOCOL_TYPE_IPSEC;
    const std::string method = hostProfile->getAuthMethodDuringIKENegotiation();
    if (method == HostProfile::AuthMethodIKE_RSA) {
        m_connectIfcData.m_ikeAuthMethod = USER_AUTH_METHOD_IKE_RSA;
    } else if (method == HostProfile::AuthMethodIKE_ECDSA) {
        m_connectIfcData.m_ikeAuthMethod = USER_AUTH_METHOD_IKE_ECDSA;
    } else {
        m_connectIfcData.m_ikeAuthMethod = USER_AUTH_METHOD_NONE;
        const std::string identity = hostProfile->getIKEIdentity();
        if (!identity.empty())
            m_connectIfcData.m_ikeIdentity = identity;
    }
}

// The key is the URL's host fragment, then ":port" when a port is set, then the location unless it
// is "/".
void ConnectMgr::getConvertedHost(std::string& profileKey)
{
    const URL& url = m_connectIfcData.m_url;
    profileKey = url.getHostFragment();
    if (!url.m_port.empty())
        profileKey += ":" + url.m_port;
    if (url.m_location != "/")
        profileKey += url.m_location;
}

// Each pass notifies or re-reads the agent, runs the exchange and dispatches the reply. Passes are
// counted: restarts 0 to 16 give at most 17 passes, and the 18th gives up with a failure notice.
// Returns true when the request ended normally or was handed over.
bool ConnectMgr::connect(const std::string& host, bool notifyAgent, AGGAUTH_VERSION version)
{
    // A redirect or retry asks for a new connect; the loop stands for the
    // recursive reconnect, bounded. The init document already carries the
    // version.
    (void)version;
    std::string target = host;
    bool notify = notifyAgent;
    for (int restarts = 0;; ++restarts) {
        if (restarts > kMaxConnectRestarts) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR,
                          "The secure gateway asked for a new connection %d times; giving up.", kMaxConnectRestarts);
            // The failure kind is recorded as 1 before the error notice is shown.
            m_connectFailureKind = 1;
            errorNotice("Connection attempt has failed.", true);
            return false;
        }
        VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Connecting to host '%s', Notify Agent '%s'", target.c_str(),
                      notify ? "YES" : "NO");

        ProfileMgr* profiles = getProfileMgr();
        const std::string profileAddress = profiles != nullptr ? profiles->GetHostAddressFromName(target) : target;
        long rc;
        // Without a notification, the agent's earlier response is processed again. A refusal is
        // not logged as a warning because it is handled just below.
        if (notify) {
            rc = NotifyAgentOfConnectHostCB(profileAddress, true);
        } else {
            rc = processNotifyAgentConnectResponse(true);
            if (rc != 0 && rc != static_cast<long>(CONNECTIFC_ERROR_CONNECT_DENIED_BY_AGENT))
                VLM_LOG_RC(Logging::IMPORTANCE_WARNING, "ConnectMgr::processNotifyAgentConnectResponse", rc);
        }

        // With the agent link lost the gateway is not contacted: no tunnel
        // could come of it (a reply that comes after the loss is not acted
        // on either, see processIfcData).
        if (endRequestForLostAgentLink())
            return true;
        bool exchange = true;
        bool dispatched = false;
        // When the agent did not answer, no exchange is run, but the reply dispatch still runs on
        // the record.
        if (rc == static_cast<long>(CONNECTMGR_ERROR_NO_RESPONSE_FROM_AGENT)) {
            exchange = false;
        } else if (rc == static_cast<long>(CONNECTIFC_ERROR_CONNECT_DENIED_BY_AGENT)) {
            // The result of the fresh connectRequest to getConnectHost becomes this call's result.
            // The current request is ended first so that the new one can start.
            if (static_cast<uint32_t>(m_agentNotifyConnectResponse.connectStopReason) ==
                kStopReasonMgmtTunnelTerminating) {
                VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO,
                              "Delaying the SSL VPN connection as the management tunnel is terminating");
                std::this_thread::sleep_for(std::chrono::milliseconds(kMgmtTunnelTerminatingDelayMs));
                setConnectRequestActive(false);
                return connectRequest(getConnectHost(), m_clientIfc.isUsingEventModel(), true);
            }
            exchange = false;
        }

        if (exchange) {
            m_clientIfc.setStandaloneConnection(true);
            // Connection type 2 marks a connect made through this road. resetConnectMgr treats
            // type 3 specially.
            m_connectionType = 2;
            if (m_pSDIMgr != nullptr)
                m_pSDIMgr->reset(SDIMgr::RESET_ALL);
            m_connectIfcData.setOpcode(ConnectIfcData::OPERATION_GET);
            m_connectIfcData.m_bUsePrimaryIPAddress = m_bUsePrimaryIPAddress;
            // The agent performs the exchange for IPsec and for certificates that need it.
            // doConnectIfcConnect and cleanAfterConnect read this flag.
            m_bAgentConnectIfcRequested = m_connectIfcData.m_protocolType == PROTOCOL_TYPE_IPSEC ||
                                          certNeedsAgentConnect(m_connectIfcData.getClientAuthCert());
            rc = doConnectIfcConnect(false);
            if (rc != 0) {
                if (endRequestForLostAgentLink())
                    return true;
                VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "ConnectMgr::doConnectIfcConnect", rc);
                // The exchange left its response type and error in the record:
                // the dispatch tells the user why, and tries the secondary
                // address, a backup server or a retry where one applies.
                if (m_connectIfcData.getResponseType() == ConnectIfcData::RESPONSE_CONNECTED)
                    m_connectIfcData.setResponseType(ConnectIfcData::RESPONSE_FAILED);
                // After a failed exchange, the loop continues only if the dispatch succeeded and
                // asked for a restart.
                if (!processIfcData() || !m_connectIfcData.m_bRestartConnect)
                    return false;
                dispatched = true;
            }
        }

        if (!dispatched && !processIfcData()) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "ConnectMgr::processIfcData failed");
            return false;
        }
        // No restart requested means the exchange ended normally for this road.
        if (!m_connectIfcData.m_bRestartConnect)
            return true;

        // A new connect follows at once, possibly to the host the gateway
        // sent the client to.
        delete m_pConnectIfc;
        m_pConnectIfc = nullptr;
        std::string requested = profiles != nullptr ? profiles->GetHostAddressFromName(target) : target;
        const std::string recordHost = m_connectIfcData.m_url.getHostFragment();
        const std::string port = m_connectIfcData.m_url.m_port;
        if (!port.empty())
            requested = ConnectMgrRoadHostWithoutPort(requested);
        // Example: target "gw:443", record host "gw" and port "443" give a stripped "gw", which
        // matches, so the next pass goes to "gw" without notifying. A record host of "gw2" gives
        // "gw2:443" with a new agent notification.
        if (requested == recordHost) {
            target = recordHost;
            notify = false;
        } else {
            target = port.empty() ? recordHost : recordHost + ":" + port;
            notify = true;
        }
        // The error-suppressed mode is cleared so that the next pass reports its own errors.
        m_clientIfc.unsetOperatingMode(OM_ERROR_SUPPRESSED);
    }
}

// Through the agent, request type 1 only sends and type 0 connects. This path always returns 0,
// even when connectViaAgent fails, because the result travels in the record to the reply dispatch.
long ConnectMgr::doConnectIfcConnect(bool sendOnly)
{
    if (m_bAgentConnectIfcRequested) {
        const long rc = connectViaAgent(sendOnly ? static_cast<AgentConnectRequestType>(1)
                                                 : static_cast<AgentConnectRequestType>(0));
        if (rc != 0)
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "ConnectMgr::connectViaAgent", rc);
        // The record carries the agent's result; the reply dispatch reports it.
        return 0;
    }
    ConnectIfc* exchange = getConnectIfc();
    if (exchange == nullptr) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "ConnectMgr::getConnectIfc", CONNECTMGR_ERROR_NULL_POINTER);
        errorNotice("Failed to initialize connection subsystem.", false);
        return CONNECTMGR_ERROR_NULL_POINTER;
    }
    // Otherwise the local exchange sends on an existing session or opens a new connection, and its
    // code is returned.
    const long rc = sendOnly ? exchange->send(m_connectIfcData) : exchange->connect(m_connectIfcData);
    if (rc != 0)
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, sendOnly ? "ConnectIfc::send" : "ConnectIfc::connect", rc);
    return rc;
}

// Tears down everything of one attempt: the exchange, the prompt info, the local request, the
// record, pending preferences and the post-auth banner. The SDI manager is replaced with a fresh
// one rather than left null.
void ConnectMgr::resetConnection(bool clearErrorShownMode)
{
    delete m_pConnectIfc;
    m_pConnectIfc = nullptr;
    m_connectPromptInfo.reset();
    delete m_pSDIMgr;
    m_pSDIMgr = new SDIMgr(m_clientIfc);
    UserPreferences* preferences = getUserPreferences();
    if (preferences != nullptr)
        preferences->clearPendingPreferences();
    m_connectIfcData.reset();
    // The banner is cleared through SecureString::Reset.
    SecureString<std::string>::Reset(m_postAuthBanner);
    delete m_pLocalRequest;
    m_pLocalRequest = nullptr;
    m_alternativeProfileName.clear();
    if (clearErrorShownMode)
        m_clientIfc.unsetOperatingMode(OM_ERROR_SUPPRESSED);
}

// Only connection type 3 disconnects the agent link. Type and failure reason are reset even when
// that disconnect fails, and the failure is reported as CONNECTMGR_ERROR_UNKNOWN.
long ConnectMgr::resetConnectMgr()
{
    long rc = 0;
    if (m_connectionType == 3 && !m_agentIfc.disconnect())
        rc = CONNECTMGR_ERROR_UNKNOWN;
    m_connectionType = 1;
    m_connectFailureReasonFromAgent = static_cast<CONNECT_FAILURE_REASON>(0);
    return rc;
}

void ConnectMgr::cleanAfterConnect()
{
    if (m_bAgentConnectIfcRequested) {
        // Request type 2 goes to the agent when it ran the exchange. The flag is cleared
        // afterwards even if the request failed.
        const long rc = m_agentIfc.sendAgentConnectIfcRequest(static_cast<AgentConnectRequestType>(2));
        if (rc != 0)
            VLM_LOG_RC(Logging::IMPORTANCE_WARNING, "AgentIfc::sendAgentConnectIfcRequest", rc);
        m_bAgentConnectIfcRequested = false;
    }
    // Aggregate-auth data is cleared in every case, whether or not the agent ran the exchange.
    m_connectIfcData.clearAggAuthData();
}
