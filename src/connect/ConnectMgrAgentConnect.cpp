// The agent's part before a gateway is contacted: the connect-host
// notification and its answer (addresses, proxies, device identity, STRAP
// keys), the server-certificate notice, and the gateway request the agent
// runs for the client when a machine certificate is used.
#include "AgentIfc.h"
#include "CAppLog.h"
#include "VerboseLog.h"
#include "CLoggingMessages.h"
#include "CNotifyAgentPreTunnelTlv.h"
#include "CPublicProxies.h"
#include "CProcessApi.h"
#include "CStringUtils.h"
#include "CertObj.h"
#include "ClientIfcBase.h"
#include "ConnectMgr.h"
#include "HostProfile.h"
#include "OperatingMode.h"
#include "ProxyIfc.h"
#include "ReturnCodes.h"

namespace {

// Logging component used only by the verbose trace of the STRAP public key in connectViaAgent.
constexpr CUST_LOG_COMPONENT kGatewayComponent = 2;
// The agent refuses while the management tunnel is terminating (reason 13);
// the connect road then asks again after a pause. Consecutive such answers
// on one thread are counted, and past this many the refusal becomes
// "another connection is pending" (reason 12) so that the asking ends.
constexpr uint32_t kAgentConnectStopReasonMgmtTunnelTerminating = 13;
constexpr uint32_t kStopReasonConnectPending = 12;
// The counter must reach this value before a rewrite happens. With 30, refusals one to twenty-nine
// pass through as reason 13, and the thirtieth goes out as reason 12.
constexpr unsigned int kMaxMgmtTunnelTerminatingAnswers = 30;
// Thread-local, so connect attempts on different threads keep separate counts. It is reset by
// every answer that is not a valid reason-13 refusal and after each rewrite, so only an unbroken
// run of such refusals reaches the limit.
thread_local unsigned int t_mgmtTunnelTerminatingAnswers = 0;

}  // namespace

// Asks the agent about the host and keeps its answer in m_agentNotifyConnectResponse. It then
// applies the reason-13 limit and lets processNotifyAgentConnectResponse turn the answer into
// connection state. That return code is passed back unchanged and also decides which follow-up
// steps run below.
long ConnectMgr::NotifyAgentOfConnectHostCB(const std::string& host, bool determineProxy)
{
    VLM_LOG_VERBOSE_OF(kVpnApiComponent, 2, "Notifying Agent of connect host '%s'", host.c_str());
    // Only protocol type 2 announces the IPsec protocol name; every other value announces SSL.
    const std::string& protocol = m_connectIfcData.m_protocolType == static_cast<ConnectProtocolType>(2)
                                      ? HostProfile::ProtocolIPsec
                                      : HostProfile::ProtocolSSL;
    const long notifyRc = m_agentIfc.notifyAgentOfConnectHost(host, getActiveProfile(), protocol, determineProxy);
    // When the notification fails, only responseValid is cleared. The fields of the previous
    // answer remain but are ignored, because processing below stops at the validity check with
    // CONNECTMGR_ERROR_NO_RESPONSE_FROM_AGENT.
    if (notifyRc != 0) {
        CAppLog::LogMessage(MID_QVNAPI_E_NO_CONNECT_NOTIFY_RESPONSE, host.c_str());
        m_agentNotifyConnectResponse.responseValid = false;
    } else {
        m_agentNotifyConnectResponse = m_agentIfc.getConnectNotifyResponse();
    }

    // Counts only valid answers that refuse with reason 13; an invalid answer or any other reason
    // starts the run over.
    if (m_agentNotifyConnectResponse.responseValid && !m_agentNotifyConnectResponse.connectContinue &&
        static_cast<uint32_t>(m_agentNotifyConnectResponse.connectStopReason) == kAgentConnectStopReasonMgmtTunnelTerminating) {
        if (++t_mgmtTunnelTerminatingAnswers >= kMaxMgmtTunnelTerminatingAnswers) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR,
                          "The management tunnel is still terminating after %u connect notifications; giving up.",
                          t_mgmtTunnelTerminatingAnswers);
            t_mgmtTunnelTerminatingAnswers = 0;
            // Only the stored stop reason changes. connectContinue stays false, so the exchange
            // below still sees a refusal, now with reason 12, and the counter begins again at
            // zero.
            m_agentNotifyConnectResponse.connectStopReason =
                static_cast<CNotifyAgentPreTunnelTlv::CONNECT_STOP_REASON>(kStopReasonConnectPending);
        }
    } else {
        t_mgmtTunnelTerminatingAnswers = 0;
    }

    // A return of 0 rebuilds the init document, sets m_bUsePrimaryIPAddress and records the host
    // FQDN. A denial by the agent leaves everything as the exchange set it. No answer only logs.
    // Any other failure logs and still records the host FQDN.
    const long rc = processNotifyAgentConnectResponse(determineProxy);
    if (rc == 0) {
        // The init document now carries the device identity of the answer.
        m_connectIfcData.m_aggAuthRequest = m_aggAuth.CreateInitXMLusingCachedAggAuthVersion();
        m_connectIfcData.m_bUsePrimaryIPAddress = true;
        SetConnectHostFqdn(host);
    } else if (rc == static_cast<long>(CONNECTIFC_ERROR_CONNECT_DENIED_BY_AGENT)) {
        // The gateway exchange has set the response type and the user text.
    } else if (rc == static_cast<long>(CONNECTMGR_ERROR_NO_RESPONSE_FROM_AGENT)) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "ConnectMgr::processNotifyAgentConnectResponse", rc);
    } else {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "ConnectMgr::processNotifyAgentConnectResponse", rc);
        SetConnectHostFqdn(host);
    }
    return rc;
}

// Turns the stored agent answer into connection state in a fixed order: drop the previous proxy
// list, check validity, store device identity, load any proxies, then hand addresses, stop reason
// and STRAP keys to the gateway exchange. Each failing step returns its own code, and steps
// already done stay done, so identity is stored even when proxy setup or the exchange fails.
long ConnectMgr::processNotifyAgentConnectResponse(bool determineProxy)
{
    // The proxy instance of an earlier call is released first. An answer without proxies, or a
    // failure before the list is rebuilt, therefore leaves m_pPublicProxies null.
    if (m_pPublicProxies != nullptr) {
        m_pPublicProxies->releaseInstance();
        m_pPublicProxies = nullptr;
    }
    const AgentIfc::AGENT_NOTIFY_CONNECT_RESPONSE& answer = m_agentNotifyConnectResponse;
    if (!answer.responseValid) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Invalid agent response");
        // An invalid answer sets the response type to no agent response before returning, so
        // callers that only inspect m_connectIfcData see the same result.
        m_connectIfcData.setResponseType(ConnectIfcData::RESPONSE_NO_AGENT_RESPONSE);
        return CONNECTMGR_ERROR_NO_RESPONSE_FROM_AGENT;
    }

    // Five name/value pairs in a fixed order. Each is pushed even when the answer left its value
    // empty, and the MAC addresses go along as a separate list.
    XmlAggAuthWriter::DeviceIdList identity;
    identity.push_back(std::make_pair(std::string("platform-version"), answer.platformVersion));
    identity.push_back(std::make_pair(std::string("device-type"), answer.deviceType));
    identity.push_back(std::make_pair(std::string("unique-id"), answer.deviceUniqueID));
    identity.push_back(std::make_pair(std::string("unique-id-global"), answer.deviceGlobalUniqueID));
    identity.push_back(std::make_pair(std::string("computer-name"), answer.deviceName));
    m_aggAuth.SetTQIdexParameters(identity, answer.macAddresses);

    // Proxies are loaded only when the caller asked for proxy detection and the agent returned a
    // proxy string. Otherwise m_pPublicProxies stays null after the release above.
    if (determineProxy && !answer.proxyString.empty()) {
        if (m_pPublicProxies == nullptr) {
            const unsigned long createRc = CPublicProxies::CreateSingletonInstance(m_pPublicProxies, nullptr);
            if (createRc != 0) {
                VLM_LOG_RC(Logging::IMPORTANCE_WARNING, "CPublicProxies::createSingletonInstance", createRc);
                // Reset to null so the release step at the start of the next call does not touch
                // an instance that was never created.
                m_pPublicProxies = nullptr;
                return static_cast<long>(createRc);
            }
        }
        const unsigned long addRc = m_pPublicProxies->AddProxyServersToList(answer.proxyString, true);
        if (addRc != 0) {
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CPublicProxies::AddProxyServersToListFromString", addRc);
            return static_cast<long>(addRc);
        }
    }

    ConnectIfc* exchange = getConnectIfc();
    if (exchange == nullptr) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "ConnectMgr::getConnectIfc", CONNECTMGR_ERROR_NULL_POINTER);
        return CONNECTMGR_ERROR_NULL_POINTER;
    }
    // The exchange receives the stop reason, addresses, proxy string and STRAP keys from the
    // answer, together with m_connectIfcData, which it fills. A refusal comes back as
    // CONNECTIFC_ERROR_CONNECT_DENIED_BY_AGENT.
    const long rc = exchange->processNotifyAgentConnectResponse(
        answer.connectContinue, answer.connectStopReason, answer.primaryHostIPAddress, answer.secondaryHostIPAddress,
        answer.proxyString, answer.strapPublicKey, answer.strapDHPublicKey, answer.hostRequiresProxyWithAlwaysOn,
        answer.hostMightRequireProxyWithAlwaysOn, determineProxy, m_connectIfcData);
    // A denial by the agent is an outcome the caller handles separately, so only other failures
    // are logged here.
    if (rc != 0 && rc != static_cast<long>(CONNECTIFC_ERROR_CONNECT_DENIED_BY_AGENT))
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "ConnectIfc::processNotifyAgentConnectResponse", rc);
    return rc;
}

// Sends one pre-tunnel notification telling the agent the server certificate at this address is
// acceptable. The constructor, the address setter and the send are tried in that order, and the
// first nonzero code is returned.
long ConnectMgr::NotifyAgentOfAcceptableServerCert(const CIPAddr& address)
{
    long rc = 0;
    // The constructor reports failure through rc, so rc must be zero before the call and checked
    // before the object is used.
    CNotifyAgentPreTunnelTlv notification(rc, IPC_MESSAGE_ID_NAPT_SERVER_CERT_ACCEPTABLE);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CNotifyAgentPreTunnelTlv", rc);
        return rc;
    }
    rc = notification.SetHostAddress(address.getIPAddrStr());
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CNotifyAgentPreTunnelTlv::SetHostAddress", rc);
        return rc;
    }
    VLM_LOG_VERBOSE_OF(kVpnApiComponent, 3, "CNotifyAgentPreTunnelTlv request message ID '%s'",
                   CStringUtils::IpcMessageIdToString(IPC_MESSAGE_ID_NAPT_SERVER_CERT_ACCEPTABLE, false).c_str());
    rc = m_agentIfc.sendPreTunnelNotification(notification);
    if (rc != 0)
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "AgentIfc::sendPreTunnelNotification", rc);
    return rc;
}

std::string ConnectMgr::GetCaptivePortalDetectedMsg()
{
    return m_clientIfc.getCaptivePortalDetectedMsg();
}

// Has the agent perform the gateway request for this client. Value 1 sends m_connectIfcData as it
// is. Value 0 first adds the client certificate thumbprint, the connect host and this process id.
// Any other value fails before the agent is contacted. The agent's returned record is copied back
// field by field and then reset, and its result becomes both the return value and
// m_connectMessageResult.
long ConnectMgr::connectViaAgent(AgentConnectRequestType requestType)
{
    ConnectIfcData& data = m_connectIfcData;
    switch (static_cast<uint32_t>(requestType)) {
    case 1:
        VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "ConnectMgr::connectViaAgent AgentConnectRequestSend");
        break;
    case 0: {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "ConnectMgr::connectViaAgent AgentConnectRequestConnect");
        // Value 0 needs a client authentication certificate with a nonempty thumbprint. Without
        // either, the request is not sent and m_connectIfcData is left unchanged.
        CertObj* cert = data.getClientAuthCert();
        if (cert == nullptr) {
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "ConnectIfcData::getClientAuthCert", GLOBAL_ERROR_NULL_POINTER);
            return GLOBAL_ERROR_NULL_POINTER;
        }
        const std::string thumbprint = cert->getCertThumbprint();
        if (thumbprint.empty()) {
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "ConnectIfcData::getClientAuthCert", GLOBAL_ERROR_UNEXPECTED);
            return GLOBAL_ERROR_UNEXPECTED;
        }
        data.m_clientCertThumbprint = thumbprint;
        data.m_sgFriendlyHostName = getConnectHost();
        data.m_pid = static_cast<int32_t>(CProcessApi::GetCurrentProcessId());
        break;
    }
    default:
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "ConnectMgr::connectViaAgent", GLOBAL_ERROR_UNEXPECTED);
        return GLOBAL_ERROR_UNEXPECTED;
    }

    // The agent interface gets the prepared record before sending; the record it holds afterwards
    // is read back below.
    m_agentIfc.setConnectIfcData(data);
    const long requestRc = m_agentIfc.sendAgentConnectIfcRequest(requestType);
    ConnectIfcData* agentData = m_agentIfc.getConnectIfcData();
    long result = requestRc;
    if (requestRc != 0 || agentData == nullptr) {
        // No record came back (or it may still be arriving): nothing is taken
        // from it, and the attempt ends as one the agent did not answer.
        if (result == 0)
            result = GLOBAL_ERROR_NULL_POINTER;
        // The response type and last error are set on this path too, so m_connectIfcData records
        // the outcome. For example, a zero send code with no record stores
        // GLOBAL_ERROR_NULL_POINTER.
        data.setResponseType(ConnectIfcData::RESPONSE_NO_AGENT_RESPONSE);
        data.setLastError(nullptr, result, false);
    } else {
        ConnectIfcData& agent = *agentData;
        data.m_url.m_host = agent.m_url.m_host;
        data.m_url.m_location = agent.m_url.m_location;
        // The port is taken only when the agent's record has one; otherwise the port already in
        // m_connectIfcData remains.
        if (agent.hasPort())
            data.setPort(agent.getPort());
        data.m_origUrl = agent.m_origUrl;
        data.m_primaryIPAddress = agent.m_primaryIPAddress;
        data.m_secondaryIPAddress = agent.m_secondaryIPAddress;
        data.setGroupURLCookie(agent.getGroupURLCookie());
        data.setAuthCookie(agent.getAuthCookie());
        data.setConfigCookie(agent.getConfigCookie());
        data.m_contentType = agent.m_contentType;
        data.setResponseType(agent.getResponseType());
        // The previous response text is wiped before the agent's text is assigned, so its contents
        // do not linger.
        ConnectIfcData::wipe(data.m_responseString);
        data.m_responseString = agent.m_responseString;
        data.m_bClientAuthCertNeeded = agent.m_bClientAuthCertNeeded;
        data.m_lastErrorText = agent.m_lastErrorText;
        data.m_lastErrorCode = agent.m_lastErrorCode;
        data.m_bLastErrorFlag = agent.m_bLastErrorFlag;
        // A new ProxyIfc copied from the agent's proxy is handed to setProxy. When the agent has
        // none, the existing proxy setting is kept.
        if (agent.getProxy() != nullptr)
            data.setProxy(new ProxyIfc(*agent.getProxy()));
        data.setOpcode(agent.getOpcode());
        data.m_aggAuthFlag = agent.m_aggAuthFlag;
        data.m_pxdToken = agent.m_pxdToken;
        data.m_pxdTicket = agent.m_pxdTicket;
        data.m_pxdStartUrl = agent.m_pxdStartUrl;
        data.m_pxdStubUrl = agent.m_pxdStubUrl;
        // These two flags are only ever set here, never cleared. A flag already set in
        // m_connectIfcData stays set even if the agent's is not.
        if (agent.isPXDTokenVerified() != 0)
            data.setPXDTokenVerified();
        if (agent.hasPXDEventFired() != 0)
            data.setPXDEventFired();
        data.setServerCertThumbprint(agent.getServerCertThumbprint());
        data.m_strapPubKey = agent.m_strapPubKey;
        data.m_strapDHPubKey = agent.m_strapDHPubKey;
        VLM_LOG_VERBOSE_OF(kGatewayComponent, 1, "Populating ConnectIfcData with public key: %s",
                       data.m_strapPubKey.c_str());
        // The agent's own connect result is the result of the attempt.
        result = static_cast<long>(agent.m_connectMessageResult);
        // The agent's record is reset and its aggregate-auth data cleared only after every field
        // has been copied, so the next request starts from an empty record.
        agent.reset();
        agent.clearAggAuthData();
    }
    data.m_connectMessageResult = result;

    ConnectIfc* exchange = getConnectIfc();
    // On failure, a config cookie marks the exchange authenticated and without one the state is
    // left unchanged. On success, a config cookie marks it authenticated and without one it is
    // marked connected.
    if (result != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "AgentIfc::getAgentConnectIfcResponse", static_cast<unsigned int>(result));
        if (exchange != nullptr && data.hasConfigCookie())
            exchange->m_exchangeState = ConnectIfc::STATE_AUTHENTICATED;
    } else if (exchange != nullptr) {
        exchange->m_exchangeState = data.hasConfigCookie() ? ConnectIfc::STATE_AUTHENTICATED : ConnectIfc::STATE_CONNECTED;
    }

    // A server-certificate error removes the machine-store certificates from m_clientCertList and
    // is reported onward as a plain failure.
    if (data.getResponseType() == ConnectIfcData::RESPONSE_SERVER_CERT_ERROR) {
        CAppLog::LogMessage(MID_QVNAPI_W_CLEARED_PRIVILEGED_CLIENT_CERTS_DUE_TO_POLICY);
        m_apiCert.RemoveCertOfType("Machine", m_clientCertList);
        data.setResponseType(ConnectIfcData::RESPONSE_FAILED);
    }
    if (!data.m_clientCertThumbprint.empty() &&
        ((data.m_bClientAuthCertNeeded && !data.m_bCertAuthFailed) || data.m_bMultiCertRequired))
        VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "[MCA] One certificate sent at protocol layer");
    return result;
}

// True only for a non-null certificate whose store type has the machine bit while the client runs
// in management-tunnel mode. A user-store certificate, or any other mode, returns false.
bool ConnectMgr::certNeedsAgentConnect(CertObj* cert)
{
    if (cert == nullptr)
        return false;
    return (cert->GetStoreType() & CERT_STORE_MACHINE_MASK) != 0 && m_clientIfc.isOperatingMode(OM_MGMT_TUNNEL_CLIENT);
}

// Depends only on the operating mode, not on any certificate.
bool ConnectMgr::certAgentConnectAllowed()
{
    return m_clientIfc.isOperatingMode(OM_MGMT_TUNNEL_CLIENT);
}
