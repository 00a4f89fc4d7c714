// The gateway exchange's requests: connect (the first request, directly or
// through proxies, and the reading of its reply), send, and the redirects
// that follow either, with the classification of their failures.
#include "ConnectIfc.h"

#include "AggAuth.h"
#include "CAppLog.h"
#include "CCertStore.h"
#include "CHttpHeaderResponse.h"
#include "CHttpLogMask.h"
#include "CIPAddr.h"
#include "CInstanceSmartPtr.h"
#include "CPublicProxies.h"
#include "CStringUtils.h"
#include "CTransport.h"
#include "ConnectIfcPrivate.h"
#include "ProxyIfc.h"
#include "ReturnCodes.h"
#include "URL.h"

using ConnectIfcPrivate::isCode;
using ConnectIfcPrivate::wipeGatewayText;

namespace {

// A URL for the log: scheme, host, port and path only. A query or fragment
// may carry tokens.
std::string urlForLog(const std::string& url)
{
    const size_t cut = url.find_first_of("?#");
    return cut == std::string::npos ? url : url.substr(0, cut) + "?****";
}

}  // namespace

// ---------------------------------------------------------------- connect

long ConnectIfc::connect(ConnectIfcData& data)
{
    unsigned int timeout = 30;
    // The reply type starts as failed, so that is what stays when a failure returns before
    // classification. An agent denial is one such case, because classifyConnectFailure leaves the
    // record alone for it. setOrigURL keeps the requested URL before the redirects below overwrite
    // m_url.
    data.setResponseType(ConnectIfcData::RESPONSE_FAILED);
    data.setOrigURL();
    long rc = 0;
    // This is true only while the "Connection: close" header added by this call is still on the
    // transport. The exit path uses it to decide whether to remove the header.
    bool connectionField = false;
    // A connect on an exchange that is not idle fails without touching the transport's request
    // settings.
    if (m_exchangeState != STATE_IDLE) {
        rc = CONNECTIFC_ERROR_ALREADY_CONNECTED;
    } else {
        rc = initTransportData(data, timeout);
        if (rc == 0)
            m_pTransport->SetCertificatePins(data.m_certificatePins);
        // An aggregate-auth flag already in the record switches the HTTP request type before
        // anything is sent.
        if (rc == 0 && !data.m_aggAuthFlag.empty())
            rc = changeHttpRequestType(data, false);
        if (rc == 0) {
            if (data.m_bClientAuthCertNeeded)
                m_pTransport->SetClientAuthCertNeeded();
            // The third argument is false. A failure here skips the rest and is classified like
            // any transport error.
            rc = m_pTransport->AddRequestHeader("Connection", "close", false);
            connectionField = rc == 0;
        }
        // With a posture token, the header just added is removed again before the token check.
        // connectionField is cleared so the exit path does not remove it a second time on success.
        if (rc == 0 && data.hasPXDToken()) {
            m_pTransport->RemoveLastFromRequestHeader("Connection");
            connectionField = false;
            VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Validating PXD Token.");
            rc = checkPXDTokenValidity(data);
            // The first check can succeed with the token still unverified; authentication then
            // goes ahead. Only in verify-only mode is the check repeated, and a token still
            // unverified after that is rejected.
            if (rc == 0 && !data.isPXDTokenVerified()) {
                VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "PXD Event Fired, proceeding to authentication.");
                if (data.getVerifyPXDTokenOnly()) {
                    rc = checkPXDTokenValidity(data);
                    if (rc == 0 && !data.isPXDTokenVerified())
                        rc = CONNECTIFC_ERROR_PXD_TOKEN_INVALID;
                }
            }
            // Any failure in the token branch, including transport errors from the check, is
            // folded into PXD_TOKEN_INVALID after the posture data is cleared.
            // classifyConnectFailure then reports RESPONSE_PXD_FAILED.
            if (rc != 0) {
                VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "PXD Token Validation failed.");
                data.clearPXDData();
                rc = CONNECTIFC_ERROR_PXD_TOKEN_INVALID;
            } else if (data.isPXDTokenVerified()) {
                VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "PXD Token validated successfully.");
            }
        }
        if (rc == 0)
            rc = sendFirstRequest(data, timeout);
        // The first reply is read for the aggregate-auth flag and the server certificate notice
        // before any redirect is followed. handleRedirects repeats both after each hop.
        if (rc == 0) {
            SetAggregateAuthFlag(data, m_pTransport->GetResponseHeader());
            notifyAcceptableServerCert(data);
            rc = handleRedirects(data);
        }
        // The exchange counts as connected only once the redirects succeed. The record then takes
        // the transport's client-certificate need, a client-cert-failed cookie, and the final peer
        // URL.
        if (rc == 0) {
            m_exchangeState = STATE_CONNECTED;
            if (m_pTransport->IsClientAuthCertNeeded())
                data.m_bClientAuthCertNeeded = true;
            noteClientCertFailure(data);
            data.setURL(m_pTransport->GetPeerURL());
        }
    }
    // The Connection header is removed when this call still holds it or on any failure. A removal
    // error is only logged and does not change rc.
    if (m_pTransport != nullptr && (connectionField || rc != 0)) {
        const long removed = m_pTransport->RemoveLastFromRequestHeader("Connection");
        if (removed != 0)
            VLM_LOG_RC(Logging::IMPORTANCE_WARNING, "CTransport::RemoveLastFromRequestHeader", removed);
    }
    // completeExchange can still fail for a non-Quarn gateway. It sets its own reply type and
    // error, so the classification below is not run for it.
    if (rc == 0)
        return completeExchange(data, true);
    classifyConnectFailure(data, rc);
    return rc;
}

long ConnectIfc::sendFirstRequest(ConnectIfcData& data, unsigned int timeout)
{
    // There are three routes. A proxy of type NONE means a direct request. Any other proxy in the
    // record is the only one tried. With no proxy at all, the public proxy list is walked.
    ProxyIfc* proxy = data.getProxy();
    if (proxy != nullptr && proxy->m_type == PROXY_TYPE_NONE)
        return goDirect(data, timeout, false);
    if (proxy != nullptr) {
        long rc = m_pTransport->SetProxy(proxy);
        if (rc != 0)
            return rc;
        rc = sendRecordRequest(data, timeout);
        // An HTTP error reply that asks for proxy authentication becomes PROXY_AUTH_REQUIRED.
        // classifyConnectFailure then fills in the proxy's scheme and realm.
        if (isCode(rc, CTRANSPORT_ERROR_HTTP_RETURNED_ERROR) && isProxyAuthReply())
            rc = CONNECTIFC_ERROR_PROXY_AUTH_REQUIRED;
        return rc;
    }
    return proxyWalk(data, timeout);
}

long ConnectIfc::proxyWalk(ConnectIfcData& data, unsigned int timeout)
{
    CInstanceSmartPtr<CPublicProxies> proxies(CPublicProxies::acquireInstance());
    // Without the shared proxy list the connect fails; there is no direct fallback in that case.
    if (proxies.get() == nullptr) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CPublicProxies::acquireInstance", PUBLICPROXIES_ERROR_NO_INSTANCE);
        return PUBLICPROXIES_ERROR_NO_INSTANCE;
    }
    // Unless proxy servers are listed, the request goes direct with no fallback warning.
    if (proxies->m_proxyState != CProxyCommonInfo::PROXY_STATE_SERVERS_LISTED)
        return goDirect(data, timeout, false);
    // A single proxy object, owned by the record through setProxy, is reused for every server. Its
    // host and port are overwritten on each pass.
    ProxyIfc* proxy = new ProxyIfc(PROXY_TYPE_BASIC, false);
    data.setProxy(proxy);
    long rc = CONNECTIFC_ERROR_UNKNOWN;
    bool fellBack = false;
    bool first = true;
    bool exhausted = true;
    // rc starts nonzero so that the loop is entered. The loop ends on the first successful request
    // or when the list runs out.
    while (rc != 0 && proxies->NextProxyServer(first)) {
        const CProxyServer& server = proxies->GetCurProxyServer();
        // The server's address is used when it is nonzero, otherwise its host name. For example,
        // an all-zero address with host "proxy1" connects to "proxy1".
        proxy->m_host = server.m_address.isZero() ? server.m_host : std::string(server.m_address.getIPAddrStr());
        proxy->m_port = std::to_string(server.m_port);
        // A failure to set the proxy ends the walk at once, with no direct fallback.
        long set = m_pTransport->SetProxy(proxy);
        if (set != 0)
            return set;
        rc = sendRecordRequest(data, timeout);
        if (rc == 0) {
            exhausted = false;
            break;
        }
        const bool proxyAuth = isCode(rc, CTRANSPORT_ERROR_HTTP_RETURNED_ERROR) && isProxyAuthReply();
        // A proxy asking for credentials stops the walk. That proxy stays in the record for
        // classifyConnectFailure to complete.
        if (proxyAuth)
            return CONNECTIFC_ERROR_PROXY_AUTH_REQUIRED;
        // These codes mark only the current proxy as unusable. The failure is logged, the next
        // server is tried, and the later direct attempt is flagged as a fallback.
        if (isCode(rc, CTRANSPORT_ERROR_HOST_RESOLUTION) || isCode(rc, CTRANSPORT_ERROR_CONNECT_FAILED) ||
            isCode(rc, CTRANSPORT_ERROR_RECV) || isCode(rc, CTRANSPORT_ERROR_TIMEOUT) ||
            isCode(rc, CTRANSPORT_ERROR_BAD_GATEWAY) || isCode(rc, CTRANSPORT_ERROR_RECEIVE_RESPONSE) ||
            isCode(rc, CTRANSPORT_ERROR_HTTP_RETURNED_ERROR)) {
            VLM_LOG_RC_MSG(Logging::IMPORTANCE_WARNING, "ConnectIfc::sendRequest", static_cast<unsigned int>(rc),
                           "connection via proxy [%s]:%s", proxy->m_host.c_str(), proxy->m_port.c_str());
            fellBack = true;
            continue;
        }
        // Any other failure ends the walk without going direct.
        return rc;
    }
    // The list state is set back only when the loop exits normally, by success or by running out.
    // The early returns above skip this.
    proxies->m_proxyState = CProxyCommonInfo::PROXY_STATE_SERVERS_LISTED;
    if (!exhausted)
        return 0;
    // Every listed server failed or none was offered, so the request goes direct. The warning is
    // logged only if some proxy failed with one of the codes above.
    return goDirect(data, timeout, fellBack);
}

long ConnectIfc::goDirect(ConnectIfcData& data, unsigned int timeout, bool fellBack)
{
    // Replaces the record's proxy, deleting any proxy the walk created, with a NONE proxy. A later
    // sendFirstRequest on this record therefore goes straight to goDirect.
    data.setProxy(new ProxyIfc(PROXY_TYPE_NONE, false));
    m_pTransport->SetNoProxy();
    if (fellBack) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "Falling back to direct connect to %s at IP address %s",
                      data.getHost().c_str(), data.m_primaryIPAddress.getIPAddrStr());
    }
    return sendRecordRequest(data, timeout);
}

long ConnectIfc::sendRecordRequest(ConnectIfcData& data, unsigned int timeout)
{
    // The request text is built with "&" separators and is wiped after the send, whatever the
    // result. The GET flag follows the record's opcode.
    std::string text = getRequestString(data, "&", 1);
    const long rc = sendRequest(data, data.getURL(), static_cast<int>(timeout), true,
                                data.getOpcode() == ConnectIfcData::OPERATION_GET, text);
    wipeGatewayText(text);
    return rc;
}

long ConnectIfc::completeExchange(ConnectIfcData& data, bool fromConnect)
{
    const CHttpHeaderResponse& header = m_pTransport->GetResponseHeader();
    // This check runs only for the first request with protocol type 1. A reply without the Quarn
    // header puts the exchange back to idle and fails. The body is masked, the URL trimmed and the
    // headers masked before logging.
    if (fromConnect && data.m_protocolType == static_cast<ConnectProtocolType>(1) && !header.hasQuarnHeader()) {
        std::string body = AggAuth::Mask(responseBody());
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR,
                      "Non-Quarn gateway detected.\nRequest URL: %s\nResponse:\n%s\nResponse headers:\n%s\n",
                      urlForLog(m_pTransport->GetPeerURL()).c_str(), body.c_str(),
                      CHttpLogMask::HeaderText(m_pTransport->GetRawResponseHeader()).c_str());
        wipeGatewayText(body);
        m_exchangeState = STATE_IDLE;
        data.setResponseType(ConnectIfcData::RESPONSE_FAILED);
        data.setLastError("Cannot connect to this gateway. Please choose another gateway and try again",
                          CTRANSPORT_ERROR_NON_QUARN_GATEWAY, false);
        return CTRANSPORT_ERROR_NON_QUARN_GATEWAY;
    }
    // Without aggregate auth, a gateway that needs a client certificate the record lacks turns a
    // still-failed reply into a certificate request. Every other type becomes CONNECTED.
    if (data.m_aggAuthFlag.empty() && data.m_bClientAuthCertNeeded && !data.hasClientAuthCert() &&
        data.getResponseType() == ConnectIfcData::RESPONSE_FAILED) {
        data.setResponseType(ConnectIfcData::RESPONSE_REQUEST_CLIENT_CERT);
    }
    if (data.getResponseType() != ConnectIfcData::RESPONSE_REQUEST_CLIENT_CERT)
        data.setResponseType(ConnectIfcData::RESPONSE_CONNECTED);
    // Only text content is stored as the reply string. The local copy is wiped once the record
    // holds it.
    if (header.isContentTypeText()) {
        std::string body = responseBody();
        data.setResponseString(body);
        wipeGatewayText(body);
    }
    convertContentTypeToXML(data);
    std::string cookie;
    // A session cookie makes the reply USER_AUTHENTICATED, even over a certificate request. The
    // exchange becomes AUTHENTICATED only when a config cookie also arrives.
    if (getCookie(COOKIE_SESSION, cookie)) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Auth Cookie acquired");
        data.setAuthCookie(cookie);
        data.setResponseType(ConnectIfcData::RESPONSE_USER_AUTHENTICATED);
        wipeGatewayText(cookie);
        if (getCookie(COOKIE_CONFIG, cookie)) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Config Cookie acquired");
            data.setConfigCookie(cookie);
            wipeGatewayText(cookie);
            m_exchangeState = STATE_AUTHENTICATED;
        }
    }
    // A successful exchange clears the last error text, code and flag.
    data.setLastError(nullptr, 0, false);
    return 0;
}

void ConnectIfc::classifyConnectFailure(ConnectIfcData& data, long rc)
{
    // An agent denial keeps the record's reply type and last error as they stand.
    if (isCode(rc, CONNECTIFC_ERROR_CONNECT_DENIED_BY_AGENT))
        return;
    const uint32_t code = static_cast<uint32_t>(rc);
    ConnectIfcData::ResponseType type = ConnectIfcData::RESPONSE_FAILED;
    switch (code) {
    case CONNECTIFC_ERROR_REDIRECT_NOT_HANDLED:
        type = ConnectIfcData::RESPONSE_INTERNAL_ERROR;
        break;
    case CONNECTIFC_ERROR_PXD_TOKEN_INVALID:
        type = ConnectIfcData::RESPONSE_PXD_FAILED;
        break;
    // Proxy authentication creates a basic proxy if the record has none. The type follows the
    // scheme the transport picks; any scheme other than NTLM or Basic leaves it unchanged. The
    // realm is taken for that scheme, and the exchange goes back to idle so that a new connect can
    // supply credentials.
    case CONNECTIFC_ERROR_PROXY_AUTH_REQUIRED: {
        if (!data.hasProxy())
            data.setProxy(new ProxyIfc(PROXY_TYPE_BASIC, false));
        ProxyIfc* proxy = data.getProxy();
        const std::string scheme = m_pTransport != nullptr ? m_pTransport->PickProxyAuthScheme() : std::string();
        if (scheme == "NTLM")
            proxy->m_type = PROXY_TYPE_NTLM;
        else if (scheme == "Basic")
            proxy->m_type = PROXY_TYPE_BASIC;
        if (m_pTransport != nullptr)
            proxy->m_realm = m_pTransport->GetResponseHeader().getProxyAuthRealm(scheme);
        type = ConnectIfcData::RESPONSE_REQUEST_PROXY_AUTH;
        m_exchangeState = STATE_IDLE;
        data.m_contentType = ConnectIfcData::CONTENT_XML;
        break;
    }
    case CTRANSPORT_ERROR_HOST_RESOLUTION:
    case CTRANSPORT_ERROR_CONNECT_FAILED:
    case CTRANSPORT_ERROR_TIMEOUT:
        type = ConnectIfcData::RESPONSE_HOST_UNREACHABLE;
        break;
    // An empty reply to a POST switches the request type and leaves the reply type FAILED. An
    // empty reply to a GET counts as an unreachable host.
    case CTRANSPORT_ERROR_EMPTY_REPLY:
        if (data.getOpcode() == ConnectIfcData::OPERATION_POST)
            changeHttpRequestType(data, true);
        else
            type = ConnectIfcData::RESPONSE_HOST_UNREACHABLE;
        break;
    case CTRANSPORT_ERROR_PEER_CERT_REJECTED:
        type = ConnectIfcData::RESPONSE_PEER_CERT_REJECTED;
        break;
    case CTRANSPORT_ERROR_SSL_HANDSHAKE:
        type = ConnectIfcData::RESPONSE_SSL_HANDSHAKE_FAILED;
        break;
    case CTRANSPORT_ERROR_USER_CERT_PASSWORD:
        type = ConnectIfcData::RESPONSE_REQUEST_CLIENT_CERT_PIN;
        break;
    case CTRANSPORT_ERROR_USER_CERT_SIGNHASH:
        type = ConnectIfcData::RESPONSE_CLIENT_CERT_SIGN_FAILED;
        break;
    case CTRANSPORT_ERROR_PEER_CERT:
    case CTRANSPORT_ERROR_UNTRUSTED_CERT_DISALLOWED:
    case CTRANSPORT_ERROR_CERTIFICATE_SECURITY_THREAT_DETECTED:
    case CTRANSPORT_ERROR_NSS_INIT_FAILED:
    case CTRANSPORT_ERROR_NO_CERT_STORE:
    case CTRANSPORT_ERROR_UNTRUSTED_CERT_DISALLOWED_WITH_ALWAYS_ON:
    case CTRANSPORT_ERROR_UNTRUSTED_CERT_DISALLOWED_WITH_SBL:
    case CTRANSPORT_ERROR_VERIFY_CERT_PIN_CHECK_FAILED:
        type = ConnectIfcData::RESPONSE_SERVER_CERT_ERROR;
        break;
    // The last error text is made of the FIPS reasons, one per line, with GLOBAL_ERROR_UNKNOWN as
    // the code. The early return skips the translated status text set below.
    case CTRANSPORT_ERROR_NON_FIPS_SERVER_CERT: {
        data.setResponseType(ConnectIfcData::RESPONSE_SERVER_CERT_ERROR);
        std::string text;
        const unsigned int reasons = m_pTransport != nullptr ? m_pTransport->getCertConfirmReasons() : 0;
        for (const std::string& reason : CCertStore::GetFIPSReasonStrings(reasons))
            text += reason + "\n";
        data.setLastError(text.c_str(), GLOBAL_ERROR_UNKNOWN, false);
        return;
    }
    // Unlisted codes stay FAILED, with rc and its translated text as the last error.
    default:
        break;
    }
    data.setResponseType(type);
    data.setLastError(TranslateStatusCode(rc), rc, false);
}

void ConnectIfc::notifyAcceptableServerCert(ConnectIfcData& data)
{
    if (m_pCallback == nullptr)
        return;
    // The agent is told only when there is a callback and an address is selected. A notification
    // failure is only logged.
    if (const CIPAddr* address = selectedAddress(data)) {
        const long notified = m_pCallback->NotifyAgentOfAcceptableServerCert(*address);
        if (notified != 0)
            VLM_LOG_RC(Logging::IMPORTANCE_WARNING, "IConnectIfcCB::NotifyAgentOfAcceptableServerCert", notified);
    }
}

void ConnectIfc::noteClientCertFailure(ConnectIfcData& data)
{
    std::string failed;
    // Only a client-cert-failed cookie whose value is exactly "1" turns the reply into a client
    // certificate request.
    if (getCookie(COOKIE_CLIENT_CERT_FAILED, failed) && failed == "1")
        data.setResponseType(ConnectIfcData::RESPONSE_REQUEST_CLIENT_CERT);
}

// ---------------------------------------------------------------- send

long ConnectIfc::send(ConnectIfcData& data)
{
    unsigned int timeout = 30;
    data.setResponseType(ConnectIfcData::RESPONSE_FAILED);
    long rc = 0;
    // send needs an exchange that is connected or authenticated. The error is logged here and
    // classified with the rest.
    if (m_exchangeState != STATE_CONNECTED && m_exchangeState != STATE_AUTHENTICATED) {
        rc = CONNECTIFC_ERROR_NOT_CONNECTED;
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "ConnectIfc::send", rc);
    }
    if (rc == 0)
        rc = initTransportData(data, timeout);
    // A session cookie is bound to its host, compared without regard to case. For example,
    // "GW.example" and "gw.example" match, but a different host name is refused.
    if (rc == 0 && hasCookie(COOKIE_SESSION) &&
        CStringUtils::toLower(m_pTransport->GetHost()) != CStringUtils::toLower(data.getHost())) {
        rc = CONNECTIFC_ERROR_HOST_CHANGED;
    }
    // Unlike connect, a single check is made here, and an unverified token is rejected.
    if (rc == 0 && data.hasPXDToken() && !data.isPXDTokenVerified()) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Validating PXD Token.");
        rc = checkPXDTokenValidity(data);
        if (rc != 0 || !data.isPXDTokenVerified()) {
            data.clearPXDData();
            rc = CONNECTIFC_ERROR_PXD_TOKEN_INVALID;
        }
    }
    if (rc == 0) {
        rc = sendRecordRequest(data, timeout);
    }
    if (rc == 0)
        rc = handleRedirects(data);
    if (rc == 0) {
        // The transport is left set for GET with an empty request string for whatever request
        // follows. completeExchange is called with false, so the Quarn check is skipped.
        m_pTransport->SetUseHttpGet(true);
        m_pTransport->SetRequestString("");
        noteClientCertFailure(data);
        data.setURL(m_pTransport->GetPeerURL());
        return completeExchange(data, false);
    }
    classifySendFailure(data, rc);
    return rc;
}

void ConnectIfc::classifySendFailure(ConnectIfcData& data, long rc)
{
    if (isCode(rc, CONNECTIFC_ERROR_CONNECT_DENIED_BY_AGENT))
        return;
    // Every failure except an agent denial drops the stored reply text and marks the content
    // unknown.
    data.clearResponseString();
    data.m_contentType = ConnectIfcData::CONTENT_UNKNOWN;
    switch (static_cast<uint32_t>(rc)) {
    case CONNECTIFC_ERROR_PXD_TOKEN_INVALID:
        data.setResponseType(ConnectIfcData::RESPONSE_PXD_FAILED);
        break;
    case CONNECTIFC_ERROR_REDIRECT_NOT_HANDLED:
        data.setResponseType(ConnectIfcData::RESPONSE_INTERNAL_ERROR);
        break;
    case CTRANSPORT_ERROR_HOST_RESOLUTION:
    case CTRANSPORT_ERROR_CONNECT_FAILED:
    case CTRANSPORT_ERROR_TIMEOUT:
        data.setResponseType(ConnectIfcData::RESPONSE_HOST_UNREACHABLE);
        break;
    case CTRANSPORT_ERROR_SSL_HANDSHAKE:
        data.setResponseType(ConnectIfcData::RESPONSE_SSL_HANDSHAKE_FAILED);
        break;
    case CTRANSPORT_ERROR_USER_CERT_SIGNHASH:
        data.setResponseType(ConnectIfcData::RESPONSE_CLIENT_CERT_SIGN_FAILED);
        break;
    // An unvalidated server certificate is only logged. The reply type keeps the FAILED set at the
    // start of send, and the last error still records rc.
    case CTRANSPORT_ERROR_PEER_CERT:
        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "Unable to validate Server certificate.");
        break;
    default:
        data.setResponseType(ConnectIfcData::RESPONSE_FAILED);
        break;
    }
    data.setLastError(TranslateStatusCode(rc), rc, false);
}

// ---------------------------------------------------------------- redirects

long ConnectIfc::handleRedirects(ConnectIfcData& data)
{
    if (m_pTransport == nullptr)
        return CONNECTIFC_ERROR_NOT_INITIALIZED;
    // The group URL cookie is noted from the reply already received before the first hop, and
    // again after each redirect.
    noteGroupUrlCookie(data);
    int count = 0;
    while (true) {
        const CHttpHeaderResponse& header = m_pTransport->GetResponseHeader();
        const std::string location = header.getLocation();
        // The loop ends on a reply that is not a redirect, an empty Location, or ten followed
        // redirects. After the tenth hop, count is 10 and the loop fails below whatever that reply
        // was.
        if (!header.isRedirect() || location.empty() || count >= 10)
            break;
        // The target starts from the current peer URL, and the Location is then applied to it. A
        // target with an empty host ends the loop successfully without following the redirect.
        URL target(m_pTransport->GetPeerURL());
        if (target.m_host.empty()) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "Received redirect with empty URL");
            return 0;
        }
        if (location.find("http://") != std::string::npos) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "Captive portal redirect: %s", urlForLog(location).c_str());
            return CONNECTIFC_ERROR_CAPTIVE_PORTAL_REDIRECT;
        }
        VLM_LOG_DEBUG(Logging::IMPORTANCE_TRACE, "Redirecting to '%s'", urlForLog(location).c_str());
        target.setURL(location);
        const std::string currentHost = m_pTransport->GetHost();
        const bool hostChanged = CStringUtils::toLower(target.m_host) != CStringUtils::toLower(currentHost);
        // Moving to another host is refused once a session cookie exists, the same rule that send
        // applies.
        if (hostChanged && hasCookie(COOKIE_SESSION)) {
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "ConnectIfc::handleRedirects", CONNECTIFC_ERROR_HOST_CHANGED);
            return CONNECTIFC_ERROR_HOST_CHANGED;
        }
        // The request type is changed with true when the host stays the same or a posture token is
        // present.
        long rc = changeHttpRequestType(data, !hostChanged || data.hasPXDToken());
        if (rc != 0) {
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "ConnectIfc::changeHttpRequestType", rc);
            return rc;
        }
        // On a host change the stored server thumbprint is cleared, and the agent must be told of
        // the new host. Without a callback the redirect cannot be handled.
        if (hostChanged) {
            data.clearServerCertHash();
            if (m_pCallback == nullptr) {
                VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "ConnectIfc::handleRedirects",
                           CONNECTIFC_ERROR_REDIRECT_NOT_HANDLED);
                return CONNECTIFC_ERROR_REDIRECT_NOT_HANDLED;
            }
            const bool usedPrimary = data.m_bUsePrimaryIPAddress;
            VLM_LOG_DEBUG(Logging::IMPORTANCE_TRACE, "Notify agent of connecting to '%s' (previous host '%s')",
                          target.getHostFragment().c_str(), currentHost.c_str());
            rc = m_pCallback->NotifyAgentOfConnectHostCB(target.getHostFragment(), true);
            if (isCode(rc, CONNECTIFC_ERROR_CONNECT_DENIED_BY_AGENT))
                return rc;
            if (rc != 0)
                VLM_LOG_RC(Logging::IMPORTANCE_WARNING, "IConnectIfcCB::NotifyAgentOfConnectHostCB", rc);
            // The primary address is used when there is no secondary or when the primary was
            // already in use. For example, a connection on a nonzero secondary stays on the
            // secondary. Only direct connections get a peer address set.
            data.m_bUsePrimaryIPAddress = data.m_secondaryIPAddress.isZero() || usedPrimary;
            if (!usesProxy(data)) {
                const CIPAddr* address = selectedAddress(data);
                if (address == nullptr)
                    return CONNECTIFC_ERROR_NO_PEER_IP_ADDRESS_IN_CONNECTION_DATA;
                m_pTransport->SetPeerAddress(*address);
            }
        }
        const std::string url = target.getURL(URL::PROTOCOL_HTTPS);
        rc = m_pTransport->SetPeerURL(url, true);
        if (rc != 0) {
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CTransport::SetPeerURL", rc);
            return rc;
        }
        VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Redirecting to: %s", urlForLog(url).c_str());
        data.setURL(url);
        // The strap header is rebuilt from the record's keys before each redirected request.
        populateStrapHeader(data.m_strapPubKey, data.m_strapDHPubKey);
        rc = m_pTransport->SendRequest();
        if (rc != 0) {
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CTransport::SendRequest", rc);
            return rc;
        }
        // After each hop the group cookie, the aggregate-auth flag and the server certificate
        // notice are refreshed, as after the first reply.
        noteGroupUrlCookie(data);
        SetAggregateAuthFlag(data, m_pTransport->GetResponseHeader());
        notifyAcceptableServerCert(data);
        ++count;
    }
    if (count == 10) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "ConnectIfc::handleRedirects", CONNECTIFC_ERROR_HTTP_MAX_REDIRS_EXCEEDED);
        return CONNECTIFC_ERROR_HTTP_MAX_REDIRS_EXCEEDED;
    }
    return 0;
}
