#include "ConnectIfc.h"

#include <cstdlib>
#include <cstring>
#include <list>
#include <memory>
#include <set>

#include "AggAuth.h"
#include "CAppLog.h"
#include "CCEvent.h"
#include "CCertStore.h"
#include "CHttpHeaderResponse.h"
#include "CHttpLogMask.h"
#include "CIPAddr.h"
#include "CInstanceSmartPtr.h"
#include "CLoggingMessages.h"
#include "CPublicProxies.h"
#include "CStringUtils.h"
#include "CTransportCurlStatic.h"
#include "CURIUtility.h"
#include "CertObj.h"
#include "PreferenceMgr.h"
#include "ProxyIfc.h"
#include "ReturnCodes.h"
#include "SysUtils.h"
#include "TQUserAgent.h"

int64_t ConnectIfc::sm_PXDApiStateTimeoutValues[4] = {300000, 14400000, 1200000, 540000};
unsigned int ConnectIfc::sm_pollSleepMs = 1000;
unsigned int ConnectIfc::sm_failedPollSleepMs = 5000;
const char* const ConnectIfc::sm_cookieStrs[3] = {"gwsess=", "gwsessc=", "ClientCertAuthFailed"};
const char ConnectIfc::kDownloaderScriptName[] = "vlmdownloader.sh";

namespace {

const char kAggAuthHeader[] = "X-Aggregate-Auth";
const char kVersionHeader[] = "X-Kelvaro-Version";
const char kStrapHeader[] = "X-Tivarel-STRAP-Pubkey";
const char kStrapDHHeader[] = "X-Tivarel-STRAP-DH-Pubkey";
const char kPlatformFile[] = "Darwin_i386";
const char kDefaultFailureText[] = "Connection attempt failed.  Please try again.";

// A URL for the log: scheme, host, port and path only. A query or fragment
// may carry tokens.
std::string urlForLog(const std::string& url)
{
    const size_t cut = url.find_first_of("?#");
    return cut == std::string::npos ? url : url.substr(0, cut) + "?****";
}

void wipeGatewayText(std::string& text)
{
    SecureString<std::string>::Reset(text);
}

struct StatusText {
    uint32_t code;
    const char* text;
};

const char kCertThreat[] =
    "Quarn Velmora cannot confirm it is connected to your secure gateway.  The local network may not be "
    "trustworthy.  Please try another network.";
const char kNetworkOrPc[] = "Connection attempt has failed due to network or PC issue.";
const char kServerComm[] = "Connection attempt has failed due to server communication errors. Please retry the connection.";
const char kInvalidHost[] = "Connection attempt has failed due to invalid host entry.";

const StatusText kStatusTexts[] = {
    {CTRANSPORT_ERROR_HOST_RESOLUTION,
     "The client could not connect because of a secure gateway address resolution failure.  Please verify Internet "
     "connectivity and server address."},
    {CTRANSPORT_ERROR_PEER_CERT, kCertThreat},
    {CTRANSPORT_ERROR_UNTRUSTED_CERT_DISALLOWED, kCertThreat},
    {CTRANSPORT_ERROR_UNTRUSTED_CERT_DISALLOWED_WITH_ALWAYS_ON, kCertThreat},
    {CTRANSPORT_ERROR_UNTRUSTED_CERT_DISALLOWED_WITH_SBL, kCertThreat},
    {CTRANSPORT_ERROR_INIT, kNetworkOrPc},
    {CTRANSPORT_ERROR_SET_TIMEOUT, kNetworkOrPc},
    {CTRANSPORT_ERROR_SET_OPTION, kNetworkOrPc},
    {CTRANSPORT_ERROR_CONNECT, kNetworkOrPc},
    {CTRANSPORT_ERROR_SEND_FAILED, kNetworkOrPc},
    {CTRANSPORT_ERROR_OPEN_REQUEST, kNetworkOrPc},
    {CTRANSPORT_ERROR_SEND_REQUEST, kNetworkOrPc},
    {CTRANSPORT_ERROR_SSL_EMPTY_CACHE, kNetworkOrPc},
    {CONNECTIFC_ERROR_TRANSPORT_INIT, kNetworkOrPc},
    {CONNECTIFC_ERROR_FILE_OPEN_FAILED, kNetworkOrPc},
    {CONNECTIFC_ERROR_FILE_NOT_SPECIFIED, kNetworkOrPc},
    {CTRANSPORT_ERROR_EMPTY_REPLY, kServerComm},
    {CTRANSPORT_ERROR_SSL_HANDSHAKE, kServerComm},
    {CTRANSPORT_ERROR_CIPHER_LIST, kServerComm},
    {CONNECTIFC_ERROR_HOST_CHANGED, kServerComm},
    {CONNECTIFC_ERROR_HTTP_MAX_REDIRS_EXCEEDED, kServerComm},
    {CTRANSPORT_ERROR_INVALID_URL, kInvalidHost},
    {CONNECTIFC_ERROR_HOST_NOT_SPECIFIED, kInvalidHost},
    {CTRANSPORT_ERROR_CONNECT_FAILED,
     "Could not connect to server.  Please verify Internet connectivity and server address."},
    {CTRANSPORT_ERROR_USER_CERT, "Internal Error (client certificate error)."},
    {CTRANSPORT_ERROR_SET_RESPONSE_HEADER, "Connection attempt has failed (error in response header)."},
    {CTRANSPORT_ERROR_SET_RESPONSE_DATA, "Connection attempt has failed (error in response data)."},
    {CTRANSPORT_ERROR_TIMEOUT, "Connection attempt has timed out.  Please verify Internet connectivity."},
    {CTRANSPORT_ERROR_NON_FIPS_SERVER_CERT,
     "The server certificate received or its chain does not meet the requirements based on the configuration. A "
     "VPN connection will not be established."},
    {CTRANSPORT_ERROR_USER_CERT_SIGNHASH, "An error occurred performing an operation using the client certificate."},
    {CTRANSPORT_ERROR_BAD_GATEWAY,
     "Connection attempt has failed: Gateway/proxy received an invalid response from the host or was unable to "
     "contact the host. Verify the host is valid."},
    {CTRANSPORT_ERROR_CERTIFICATE_SECURITY_THREAT_DETECTED,
     "Potential security threat detected with Secure Gateway's server certificate. Connection attempt has been "
     "terminated."},
    {CTRANSPORT_ERROR_NSS_INIT_FAILED,
     "Firefox certificate libraries could not be loaded. VPN connection cannot be established."},
    {CTRANSPORT_ERROR_NO_CERT_STORE, "No certificate store has been found. VPN connection cannot be established."},
    {CTRANSPORT_ERROR_CONNECTION_AVAILABLE_BUT_NOT_ACTIVE,
     "Please establish an Internet connection. If a browser or other application opened a connections dialog "
     "window, please respond so that Quarn Velmora can proceed."},
    {CTRANSPORT_ERROR_NON_QUARN_GATEWAY, "Cannot connect to this gateway. Please choose another gateway and try again"},
    {CTRANSPORT_ERROR_VERIFY_CERT_PIN_CHECK_FAILED,
     "The VPN connection attempt was aborted due to server certificate pin verification failure. Please contact "
     "your network administrator."},
    {CONNECTIFC_ERROR_ALREADY_CONNECTED, "Internal Error (state: not idle)."},
    {CONNECTIFC_ERROR_NOT_CONNECTED, "Internal Error (state: not connected)."},
    {CONNECTIFC_ERROR_NEED_CONFIG_COOKIE, "Internal Error (missing config cookie)."},
    {CONNECTIFC_ERROR_DOWNLOADER_NOT_FOUND,
     "The Quarn Velmora package on the secure gateway could not be located. You may be experiencing network "
     "connectivity issues. Please try connecting again."},
    {CONNECTIFC_ERROR_PXD_TOKEN_INVALID, "Posture Assessment: Failed"},
    {CONNECTIFC_ERROR_STATE_NOT_AUTHENTICATED, "Internal Error (state: not authenticated)."},
    {CONNECTIFC_ERROR_FILE_DOWNLOAD_FAILED, "Connection attempt has failed (download failed)."},
    {CONNECTIFC_ERROR_HTTPS_NOT_ALLOWED, "HTTPS access to the gateway is not permitted due to gateway policy."},
    {CONNECTIFC_ERROR_REDIRECT_NOT_HANDLED, "The client could not handle properly an HTTP redirect."},
};

bool isCode(long rc, uint32_t code)
{
    return static_cast<uint32_t>(rc) == code;
}

}  // namespace

// ---------------------------------------------------------------- construction

ConnectIfc::ConnectIfc(long& rc, ConnectProtocolType, IConnectIfcCB* cb)
    : m_pTransport(nullptr),
      m_exchangeState(STATE_IDLE),
      m_bWaitingForPosture(false),
      m_bHttpNotAllowed(false),
      m_pCallback(cb)
{
    rc = CONNECTIFC_ERROR_TRANSPORT_INIT;
    CTransportCurlStatic* transport = new CTransportCurlStatic(rc);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CTransportCurlStatic::CTransportCurlStatic", rc);
        delete transport;
        return;
    }
    m_pTransport = transport;
    if (cb != nullptr)
        m_pTransport->m_pTransportCB = cb;
    rc = m_pTransport->SetHttpUserAgent(TQUserAgent::GenerateUserAgent(TQ_USERAGENT_GATEWAY));
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CTransport::SetHttpUserAgent", rc);
        return;
    }
    rc = AddPersistentHeaders();
    if (rc != 0)
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "ConnectIfc::AddPersistentHeaders", rc);
}

ConnectIfc::~ConnectIfc()
{
    delete m_pTransport;
    m_pTransport = nullptr;
    m_exchangeState = STATE_IDLE;
}

long ConnectIfc::AddPersistentHeaders()
{
    if (m_pTransport == nullptr)
        return CONNECTIFC_ERROR_NOT_INITIALIZED;
    return m_pTransport->AddRequestHeader(kVersionHeader, "1", true);
}

void ConnectIfc::setHttpNotAllowed(bool notAllowed)
{
    m_bHttpNotAllowed = notAllowed;
    if (notAllowed) {
        delete m_pTransport;
        m_pTransport = nullptr;
    }
}

// ---------------------------------------------------------------- helpers

bool ConnectIfc::usesProxy(const ConnectIfcData& data) const
{
    return data.m_pProxy != nullptr && data.m_pProxy->m_type != PROXY_TYPE_NONE;
}

const CIPAddr* ConnectIfc::selectedAddress(const ConnectIfcData& data) const
{
    const CIPAddr& address = data.m_bUsePrimaryIPAddress ? data.m_primaryIPAddress : data.m_secondaryIPAddress;
    return address.isZero() ? nullptr : &address;
}

bool ConnectIfc::isProxyAuthReply() const
{
    return m_pTransport != nullptr && m_pTransport->GetResponseHeader().isProxyAuthRequest();
}

int ConnectIfc::responseStatus() const
{
    if (m_pTransport == nullptr)
        return 0;
    return std::atoi(m_pTransport->GetResponseHeader().getResponseCode().c_str());
}

std::string ConnectIfc::responseBody() const
{
    const CTransport::ResponseData& body = m_pTransport->GetResponseData();
    if (body.data == nullptr || body.length == 0)
        return std::string();
    return std::string(reinterpret_cast<const char*>(body.data), body.length);
}

void ConnectIfc::populateStrapHeader(const std::string& pubKey, const std::string& dhPubKey)
{
    if (m_pTransport == nullptr)
        return;
    const struct {
        const std::string& key;
        const char* header;
        const char* sending;
        const char* missing;
    } items[] = {
        {pubKey, kStrapHeader, "Sending public key in header: %s", "STRAP Public key not set"},
        {dhPubKey, kStrapDHHeader, "Sending DH public key in header: %s", "STRAP DH Public key not set"},
    };
    for (const auto& item : items) {
        if (item.key.empty()) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_TRACE, "%s", item.missing);
            continue;
        }
        VLM_LOG_DEBUG(Logging::IMPORTANCE_TRACE, item.sending, item.key.c_str());
        m_pTransport->RemoveLastFromRequestHeader(item.header);
        const long rc = m_pTransport->AddRequestHeader(item.header, item.key, false);
        if (rc != 0)
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CTransport::AddRequestHeader", rc);
    }
}

// ---------------------------------------------------------------- transport preparation

long ConnectIfc::initTransportData(ConnectIfcData& data, unsigned int& timeoutSeconds)
{
    timeoutSeconds = 30;
    if (m_pTransport == nullptr)
        return CONNECTIFC_ERROR_NOT_INITIALIZED;
    long rc = m_pTransport->SetPeerURL(data.getURL(), true);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CTransport::SetPeerURL", rc);
        return rc;
    }
    m_pTransport->CachePeerURLAsOrigURL();
    if (const CIPAddr* address = selectedAddress(data))
        m_pTransport->SetPeerAddress(*address);
    if (data.hasGroupURLCookie()) {
        rc = m_pTransport->SetGroupURLCookie(data.getGroupURLCookie());
        if (rc != 0) {
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CTransport::SetGroupURLCookie", rc);
            return rc;
        }
    }
    m_pTransport->SetUserCertSelectPrompt(false);
    if (data.hasClientAuthCert())
        m_pTransport->SetClientCert(data.getClientAuthCert()->getClientCertificate());
    else
        m_pTransport->ClearClientCert();
    if (m_exchangeState != STATE_AUTHENTICATED) {
        CInstanceSmartPtr<PreferenceMgr> preferences(PreferenceMgr::acquireInstance());
        if (preferences.get() == nullptr) {
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "PreferenceMgr::acquireInstance", PREFERENCEMGR_ERROR_NO_INSTANCE);
            return PREFERENCEMGR_ERROR_NO_INSTANCE;
        }
        std::string value;
        rc = static_cast<long>(preferences->getPreferenceValue(AuthenticationTimeout, value));
        if (rc != 0) {
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "PreferenceMgr::getPreferenceValue", rc);
            return rc;
        }
        const int configured = std::atoi(value.c_str());
        if (configured >= 10 && configured <= 120) {
            timeoutSeconds = static_cast<unsigned int>(configured);
        } else {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING,
                          "The authentication timeout configured in the profile (%i s) is outside the allowed range. "
                          "The default timeout will be used (%u s)",
                          configured, 30u);
        }
    }
    return 0;
}

long ConnectIfc::changeHttpRequestType(ConnectIfcData& data, bool useGet)
{
    if (m_pTransport == nullptr)
        return CONNECTIFC_ERROR_NOT_INITIALIZED;
    data.setOpcode(useGet ? ConnectIfcData::OPERATION_GET : ConnectIfcData::OPERATION_POST);
    long rc = 0;
    if (useGet) {
        std::string text = data.hasCredentials() ? getRequestString(data, "&", 1) : std::string();
        // Form answers are secrets: they go in the body of a POST, never in
        // the URL's query.
        rc = m_pTransport->SetUseHttpGet(text.empty());
        if (rc == 0)
            rc = m_pTransport->SetRequestString(text);
        wipeGatewayText(text);
        data.m_aggAuthFlag.clear();
        return rc;
    }
    rc = m_pTransport->SetUseHttpGet(false);
    if (rc != 0)
        return rc;
    rc = m_pTransport->SetRequestString(data.m_aggAuthRequest);
    if (rc != 0)
        return rc;
    data.m_aggAuthFlag = "1";
    // One field per request, whatever was sent before.
    m_pTransport->RemoveLastFromRequestHeader(kAggAuthHeader);
    return m_pTransport->AddRequestHeader(kAggAuthHeader, data.m_aggAuthFlag, false);
}

std::string ConnectIfc::getRequestString(ConnectIfcData& data, const char* separator, int encode)
{
    const std::string& document = data.m_aggAuthRequest;
    if (!document.empty() && !data.m_aggAuthFlag.empty())
        return document;
    return getRequestStringFromCredentials(data, separator, encode);
}

std::string ConnectIfc::getRequestStringFromCredentials(ConnectIfcData& data, const char* separator, int encode)
{
    std::string text;
    if (!data.hasCredentials())
        return text;
    std::list<std::string> names;
    data.getCredentialNames(names);
    bool first = true;
    for (const std::string& name : names) {
        std::string value = data.getCredentialValue(name);
        if (!first)
            text += separator;
        first = false;
        if (encode != 0) {
            std::string encoded = CURIUtility::URIEncoder(value);
            text += CURIUtility::URIEncoder(name) + "=" + encoded;
            wipeGatewayText(encoded);
        } else {
            text += name + "=" + value;
        }
        wipeGatewayText(value);
    }
    return text;
}

long ConnectIfc::sendRequest(ConnectIfcData& data, const std::string& url, int timeoutSeconds, bool useClientCert,
                             bool useGet, const std::string& requestText)
{
    if (m_pTransport == nullptr)
        return CONNECTIFC_ERROR_NOT_INITIALIZED;
    if (url.empty())
        return CONNECTIFC_ERROR_HOST_NOT_SPECIFIED;
    long rc = m_pTransport->SetPeerURL(url, true);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CTransport::SetPeerURL", rc);
        return rc;
    }
    if (!usesProxy(data)) {
        const CIPAddr* address = selectedAddress(data);
        if (address == nullptr) {
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "ConnectIfc::sendRequest",
                       CONNECTIFC_ERROR_NO_PEER_IP_ADDRESS_IN_CONNECTION_DATA);
            return CONNECTIFC_ERROR_NO_PEER_IP_ADDRESS_IN_CONNECTION_DATA;
        }
        m_pTransport->SetPeerAddress(*address);
        m_pTransport->SetNoProxy();
    }
    // A text is never put in the query: it is posted.
    if ((rc = m_pTransport->SetUseHttpGet(useGet && requestText.empty())) != 0 ||
        (rc = m_pTransport->SetReceiveTimeout(timeoutSeconds)) != 0 ||
        (rc = m_pTransport->SetRequestString(requestText)) != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CTransport::SetRequestString", rc);
        return rc;
    }
    if (!useClientCert)
        m_pTransport->SetClientCert(nullptr);
    else if (data.hasClientAuthCert())
        m_pTransport->SetClientCert(data.getClientAuthCert()->getClientCertificate());
    populateStrapHeader(data.m_strapPubKey, data.m_strapDHPubKey);
    rc = m_pTransport->SendRequest();
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CTransport::SendRequest", rc);
        return rc;
    }
    data.setServerCertThumbprint(m_pTransport->GetPeerCertThumbprint());
    return 0;
}

// ---------------------------------------------------------------- cookies and recognition

bool ConnectIfc::getCookie(CookieType type, std::string& value)
{
    if (m_pTransport == nullptr)
        return false;
    const CHttpHeaderResponse& header = m_pTransport->GetResponseHeader();
    if (header.empty() || header.getCookieCount() == 0)
        return false;
    const std::string key = sm_cookieStrs[type];
    bool found = false;
    for (const std::string& field : header.getCookies()) {
        size_t start = 0;
        while (start <= field.size()) {
            size_t end = field.find(';', start);
            if (end == std::string::npos)
                end = field.size();
            std::string token = field.substr(start, end - start);
            TrimWhiteSpace(token);
            start = end + 1;
            if (token.compare(0, key.size(), key) != 0)
                continue;
            const size_t equals = token.find('=');
            if (equals == std::string::npos)
                continue;
            const std::string found_value = token.substr(equals + 1);
            if (found_value.empty())
                continue;
            wipeGatewayText(value);
            value = found_value;
            found = true;
            break;
        }
    }
    return found;
}

bool ConnectIfc::hasCookie(CookieType type)
{
    std::string scratch;
    const bool found = getCookie(type, scratch);
    wipeGatewayText(scratch);
    return found;
}

void ConnectIfc::SetAggregateAuthFlag(ConnectIfcData& data, const CHttpHeaderResponse& header)
{
    if (header.getGenericFieldCount(kAggAuthHeader) >= 2) {
        CAppLog::LogMessage(MID_QVNAPI_MULTIPLE_HTTP_FIELDS_NOT_EXPECTED, kAggAuthHeader);
        data.m_aggAuthFlag.clear();
        return;
    }
    data.m_aggAuthFlag = header.getUniqueGenericFieldValue(kAggAuthHeader);
}

void ConnectIfc::convertContentTypeToXML(ConnectIfcData& data)
{
    if (m_pTransport == nullptr)
        return;
    const CHttpHeaderResponse& header = m_pTransport->GetResponseHeader();
    const std::string type = header.getContentType();
    if (type.find("text/html") != std::string::npos || type.find("text/xml") != std::string::npos ||
        type.find("text/plain") != std::string::npos) {
        data.m_contentType = ConnectIfcData::CONTENT_XML;
    } else if (type.find("application/x-pkcs12") != std::string::npos) {
        data.m_contentType = ConnectIfcData::CONTENT_PKCS12;
        data.clearResponseBlob();
        const CTransport::ResponseData& body = m_pTransport->GetResponseData();
        if (body.data != nullptr && body.length != 0) {
            data.m_pResponseBlob = new unsigned char[body.length];
            std::memcpy(data.m_pResponseBlob, body.data, body.length);
            data.m_responseBlobLength = body.length;
        }
    }
}

void ConnectIfc::noteGroupUrlCookie(ConnectIfcData& data)
{
    for (const std::string& cookie : m_pTransport->GetResponseHeader().getCookies()) {
        if (cookie.find("tg=0") != std::string::npos)
            data.setGroupURLCookie(cookie);
    }
}

const char* ConnectIfc::TranslateStatusCode(long code)
{
    if (code == 0 || isCode(code, CTRANSPORT_ERROR_HTTP_RETURNED_ERROR) ||
        isCode(code, CONNECTIFC_ERROR_PROXY_AUTH_REQUIRED) || isCode(code, CONNECTIFC_ERROR_CAPTIVE_PORTAL_REDIRECT)) {
        return nullptr;
    }
    const char* text = kDefaultFailureText;
    for (const StatusText& entry : kStatusTexts) {
        if (isCode(code, entry.code)) {
            text = entry.text;
            break;
        }
    }
    VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "ConnectIfc::TranslateStatusCode", static_cast<unsigned int>(code),
                   "%s", text);
    return text;
}

// ---------------------------------------------------------------- connect

long ConnectIfc::connect(ConnectIfcData& data)
{
    unsigned int timeout = 30;
    data.setResponseType(ConnectIfcData::RESPONSE_FAILED);
    data.setOrigURL();
    long rc = 0;
    bool connectionField = false;
    if (m_exchangeState != STATE_IDLE) {
        rc = CONNECTIFC_ERROR_ALREADY_CONNECTED;
    } else {
        rc = initTransportData(data, timeout);
        if (rc == 0)
            m_pTransport->SetCertificatePins(data.m_certificatePins);
        if (rc == 0 && !data.m_aggAuthFlag.empty())
            rc = changeHttpRequestType(data, false);
        if (rc == 0) {
            if (data.m_bClientAuthCertNeeded)
                m_pTransport->SetClientAuthCertNeeded();
            rc = m_pTransport->AddRequestHeader("Connection", "close", false);
            connectionField = rc == 0;
        }
        if (rc == 0 && data.hasPXDToken()) {
            m_pTransport->RemoveLastFromRequestHeader("Connection");
            connectionField = false;
            VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Validating PXD Token.");
            rc = checkPXDTokenValidity(data);
            if (rc == 0 && !data.isPXDTokenVerified()) {
                VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "PXD Event Fired, proceeding to authentication.");
                if (data.getVerifyPXDTokenOnly()) {
                    rc = checkPXDTokenValidity(data);
                    if (rc == 0 && !data.isPXDTokenVerified())
                        rc = CONNECTIFC_ERROR_PXD_TOKEN_INVALID;
                }
            }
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
        if (rc == 0) {
            SetAggregateAuthFlag(data, m_pTransport->GetResponseHeader());
            if (m_pCallback != nullptr) {
                if (const CIPAddr* address = selectedAddress(data)) {
                    const long notified = m_pCallback->NotifyAgentOfAcceptableServerCert(*address);
                    if (notified != 0)
                        VLM_LOG_RC(Logging::IMPORTANCE_WARNING, "IConnectIfcCB::NotifyAgentOfAcceptableServerCert",
                                   notified);
                }
            }
            rc = handleRedirects(data);
        }
        if (rc == 0) {
            m_exchangeState = STATE_CONNECTED;
            if (m_pTransport->IsClientAuthCertNeeded())
                data.m_bClientAuthCertNeeded = true;
            std::string failed;
            if (getCookie(COOKIE_CLIENT_CERT_FAILED, failed) && failed == "1")
                data.setResponseType(ConnectIfcData::RESPONSE_REQUEST_CLIENT_CERT);
            data.setURL(m_pTransport->GetPeerURL());
        }
    }
    if (m_pTransport != nullptr && (connectionField || rc != 0)) {
        const long removed = m_pTransport->RemoveLastFromRequestHeader("Connection");
        if (removed != 0)
            VLM_LOG_RC(Logging::IMPORTANCE_WARNING, "CTransport::RemoveLastFromRequestHeader", removed);
    }
    if (rc == 0)
        return completeExchange(data, true);
    classifyConnectFailure(data, rc);
    return rc;
}

long ConnectIfc::sendFirstRequest(ConnectIfcData& data, unsigned int timeout)
{
    ProxyIfc* proxy = data.getProxy();
    if (proxy != nullptr && proxy->m_type == PROXY_TYPE_NONE)
        return goDirect(data, timeout, false);
    if (proxy != nullptr) {
        long rc = m_pTransport->SetProxy(proxy);
        if (rc != 0)
            return rc;
        std::string text = getRequestString(data, "&", 1);
        rc = sendRequest(data, data.getURL(), static_cast<int>(timeout), true,
                         data.getOpcode() == ConnectIfcData::OPERATION_GET, text);
        wipeGatewayText(text);
        if (isCode(rc, CTRANSPORT_ERROR_HTTP_RETURNED_ERROR) && isProxyAuthReply())
            rc = CONNECTIFC_ERROR_PROXY_AUTH_REQUIRED;
        return rc;
    }
    return proxyWalk(data, timeout);
}

long ConnectIfc::proxyWalk(ConnectIfcData& data, unsigned int timeout)
{
    CInstanceSmartPtr<CPublicProxies> proxies(CPublicProxies::acquireInstance());
    if (proxies.get() == nullptr) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CPublicProxies::acquireInstance", PUBLICPROXIES_ERROR_NO_INSTANCE);
        return PUBLICPROXIES_ERROR_NO_INSTANCE;
    }
    if (proxies->m_proxyState != CProxyCommonInfo::PROXY_STATE_SERVERS_LISTED)
        return goDirect(data, timeout, false);
    ProxyIfc* proxy = new ProxyIfc(PROXY_TYPE_BASIC, false);
    data.setProxy(proxy);
    long rc = CONNECTIFC_ERROR_UNKNOWN;
    bool fellBack = false;
    bool first = true;
    bool exhausted = true;
    while (rc != 0 && proxies->NextProxyServer(first)) {
        const CProxyServer& server = proxies->GetCurProxyServer();
        proxy->m_host = server.m_address.isZero() ? server.m_host : std::string(server.m_address.getIPAddrStr());
        proxy->m_port = std::to_string(server.m_port);
        long set = m_pTransport->SetProxy(proxy);
        if (set != 0)
            return set;
        std::string text = getRequestString(data, "&", 1);
        rc = sendRequest(data, data.getURL(), static_cast<int>(timeout), true,
                         data.getOpcode() == ConnectIfcData::OPERATION_GET, text);
        wipeGatewayText(text);
        if (rc == 0) {
            exhausted = false;
            break;
        }
        const bool proxyAuth = isCode(rc, CTRANSPORT_ERROR_HTTP_RETURNED_ERROR) && isProxyAuthReply();
        if (proxyAuth)
            return CONNECTIFC_ERROR_PROXY_AUTH_REQUIRED;
        if (isCode(rc, CTRANSPORT_ERROR_HOST_RESOLUTION) || isCode(rc, CTRANSPORT_ERROR_CONNECT_FAILED) ||
            isCode(rc, CTRANSPORT_ERROR_RECV) || isCode(rc, CTRANSPORT_ERROR_TIMEOUT) ||
            isCode(rc, CTRANSPORT_ERROR_BAD_GATEWAY) || isCode(rc, CTRANSPORT_ERROR_RECEIVE_RESPONSE) ||
            isCode(rc, CTRANSPORT_ERROR_HTTP_RETURNED_ERROR)) {
            VLM_LOG_RC_MSG(Logging::IMPORTANCE_WARNING, "ConnectIfc::sendRequest", static_cast<unsigned int>(rc),
                           "connection via proxy [%s]:%s", proxy->m_host.c_str(), proxy->m_port.c_str());
            fellBack = true;
            continue;
        }
        return rc;
    }
    proxies->m_proxyState = CProxyCommonInfo::PROXY_STATE_SERVERS_LISTED;
    if (!exhausted)
        return 0;
    return goDirect(data, timeout, fellBack);
}

long ConnectIfc::goDirect(ConnectIfcData& data, unsigned int timeout, bool fellBack)
{
    data.setProxy(new ProxyIfc(PROXY_TYPE_NONE, false));
    m_pTransport->SetNoProxy();
    if (fellBack) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "Falling back to direct connect to %s at IP address %s",
                      data.getHost().c_str(), data.m_primaryIPAddress.getIPAddrStr());
    }
    std::string text = getRequestString(data, "&", 1);
    const long rc = sendRequest(data, data.getURL(), static_cast<int>(timeout), true,
                                data.getOpcode() == ConnectIfcData::OPERATION_GET, text);
    wipeGatewayText(text);
    return rc;
}

long ConnectIfc::completeExchange(ConnectIfcData& data, bool fromConnect)
{
    const CHttpHeaderResponse& header = m_pTransport->GetResponseHeader();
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
    if (data.m_aggAuthFlag.empty() && data.m_bClientAuthCertNeeded && !data.hasClientAuthCert() &&
        data.getResponseType() == ConnectIfcData::RESPONSE_FAILED) {
        data.setResponseType(ConnectIfcData::RESPONSE_REQUEST_CLIENT_CERT);
    }
    if (data.getResponseType() != ConnectIfcData::RESPONSE_REQUEST_CLIENT_CERT)
        data.setResponseType(ConnectIfcData::RESPONSE_CONNECTED);
    if (header.isContentTypeText()) {
        std::string body = responseBody();
        data.setResponseString(body);
        wipeGatewayText(body);
    }
    convertContentTypeToXML(data);
    std::string cookie;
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
    data.setLastError(nullptr, 0, false);
    return 0;
}

void ConnectIfc::classifyConnectFailure(ConnectIfcData& data, long rc)
{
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
    case CTRANSPORT_ERROR_NON_FIPS_SERVER_CERT: {
        data.setResponseType(ConnectIfcData::RESPONSE_SERVER_CERT_ERROR);
        std::string text;
        const unsigned int reasons = m_pTransport != nullptr ? m_pTransport->getCertConfirmReasons() : 0;
        for (const std::string& reason : CCertStore::GetFIPSReasonStrings(reasons))
            text += reason + "\n";
        data.setLastError(text.c_str(), GLOBAL_ERROR_UNKNOWN, false);
        return;
    }
    default:
        break;
    }
    data.setResponseType(type);
    data.setLastError(TranslateStatusCode(rc), rc, false);
}

// ---------------------------------------------------------------- send

long ConnectIfc::send(ConnectIfcData& data)
{
    unsigned int timeout = 30;
    data.setResponseType(ConnectIfcData::RESPONSE_FAILED);
    long rc = 0;
    if (m_exchangeState != STATE_CONNECTED && m_exchangeState != STATE_AUTHENTICATED) {
        rc = CONNECTIFC_ERROR_NOT_CONNECTED;
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "ConnectIfc::send", rc);
    }
    if (rc == 0)
        rc = initTransportData(data, timeout);
    if (rc == 0 && hasCookie(COOKIE_SESSION) &&
        CStringUtils::toLower(m_pTransport->GetHost()) != CStringUtils::toLower(data.getHost())) {
        rc = CONNECTIFC_ERROR_HOST_CHANGED;
    }
    if (rc == 0 && data.hasPXDToken() && !data.isPXDTokenVerified()) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Validating PXD Token.");
        rc = checkPXDTokenValidity(data);
        if (rc != 0 || !data.isPXDTokenVerified()) {
            data.clearPXDData();
            rc = CONNECTIFC_ERROR_PXD_TOKEN_INVALID;
        }
    }
    if (rc == 0) {
        std::string text = getRequestString(data, "&", 1);
        rc = sendRequest(data, data.getURL(), static_cast<int>(timeout), true,
                         data.getOpcode() == ConnectIfcData::OPERATION_GET, text);
        wipeGatewayText(text);
    }
    if (rc == 0)
        rc = handleRedirects(data);
    if (rc == 0) {
        m_pTransport->SetUseHttpGet(true);
        m_pTransport->SetRequestString("");
        std::string failed;
        if (getCookie(COOKIE_CLIENT_CERT_FAILED, failed) && failed == "1")
            data.setResponseType(ConnectIfcData::RESPONSE_REQUEST_CLIENT_CERT);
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
    noteGroupUrlCookie(data);
    int count = 0;
    while (true) {
        const CHttpHeaderResponse& header = m_pTransport->GetResponseHeader();
        const std::string location = header.getLocation();
        if (!header.isRedirect() || location.empty() || count >= 10)
            break;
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
        if (hostChanged && hasCookie(COOKIE_SESSION)) {
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "ConnectIfc::handleRedirects", CONNECTIFC_ERROR_HOST_CHANGED);
            return CONNECTIFC_ERROR_HOST_CHANGED;
        }
        long rc = changeHttpRequestType(data, !hostChanged || data.hasPXDToken());
        if (rc != 0) {
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "ConnectIfc::changeHttpRequestType", rc);
            return rc;
        }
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
        populateStrapHeader(data.m_strapPubKey, data.m_strapDHPubKey);
        rc = m_pTransport->SendRequest();
        if (rc != 0) {
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CTransport::SendRequest", rc);
            return rc;
        }
        noteGroupUrlCookie(data);
        SetAggregateAuthFlag(data, m_pTransport->GetResponseHeader());
        if (m_pCallback != nullptr) {
            if (const CIPAddr* address = selectedAddress(data)) {
                const long notified = m_pCallback->NotifyAgentOfAcceptableServerCert(*address);
                if (notified != 0)
                    VLM_LOG_RC(Logging::IMPORTANCE_WARNING, "IConnectIfcCB::NotifyAgentOfAcceptableServerCert",
                               notified);
            }
        }
        ++count;
    }
    if (count == 10) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "ConnectIfc::handleRedirects", CONNECTIFC_ERROR_HTTP_MAX_REDIRS_EXCEEDED);
        return CONNECTIFC_ERROR_HTTP_MAX_REDIRS_EXCEEDED;
    }
    return 0;
}

// ---------------------------------------------------------------- URLs, logout, agent answer

void ConnectIfc::TrimWhiteSpace(std::string& text)
{
    const size_t first = text.find_first_not_of(" \r");
    if (first == std::string::npos) {
        text.clear();
        return;
    }
    const size_t last = text.find_last_not_of(" \r");
    text = text.substr(first, last - first + 1);
}

void ConnectIfc::TrimSlashes(std::string& text)
{
    while (!text.empty() && text.back() == '/')
        text.pop_back();
}

std::string ConnectIfc::getBaseURL(ConnectIfcData& data, int slotOffset, bool useSlot)
{
    if (!data.m_aggAuthFlag.empty())
        return getBaseURLFromAggConfig(data);
    return getBaseURLFromCfgCookie(data, slotOffset, useSlot);
}

std::string ConnectIfc::getBaseURLFromAggConfig(ConnectIfcData& data)
{
    URL url;
    url.m_protocol = URL::PROTOCOL_HTTPS;
    url.m_host = data.getHost();
    url.m_port = data.getPort();
    if (!data.m_basePackageUri.empty() && data.m_basePackageUri.back() != '/')
        data.m_basePackageUri += "/";
    url.m_location = data.m_basePackageUri.empty() ? std::string("/") : data.m_basePackageUri;
    return url.getURL(URL::PROTOCOL_HTTPS);
}

std::string ConnectIfc::getBaseURLFromCfgCookie(ConnectIfcData& data, int slotOffset, bool useSlot)
{
    const std::string& cookie = data.getConfigCookie();
    if (cookie.empty() || !data.hasHost())
        return std::string();
    std::string basePath;
    std::string slot;
    bool haveBase = false;
    bool haveSlot = false;
    size_t start = 0;
    while (start <= cookie.size() && !(haveBase && haveSlot)) {
        size_t end = cookie.find('&', start);
        if (end == std::string::npos)
            end = cookie.size();
        const std::string entry = cookie.substr(start, end - start);
        start = end + 1;
        if (!haveBase && entry.compare(0, 3, "bu:") == 0) {
            std::string value = entry.substr(3);
            TrimSlashes(value);
            if (!value.empty() && value[0] == '/') {
                basePath = value;
                haveBase = true;
            }
        } else if (!haveSlot && entry.compare(0, 3, "iu:") == 0) {
            std::string value = entry.substr(3);
            TrimSlashes(value);
            if (value.size() == 1 && value[0] >= '0' && value[0] <= '9') {
                slot = value;
                haveSlot = true;
            }
        }
        if (end == cookie.size())
            break;
    }
    std::string path = basePath;
    if (useSlot && haveSlot) {
        std::string number = std::to_string(std::atoi(slot.c_str()) + slotOffset);
        if (number.size() > 4)
            number.resize(4);
        path += "/" + number;
    }
    URL url;
    url.m_protocol = URL::PROTOCOL_HTTPS;
    url.m_host = data.getHost();
    url.m_port = data.getPort();
    url.m_location = path.empty() ? std::string("/") : path;
    return url.getURL(URL::PROTOCOL_HTTPS);
}

int ConnectIfc::GetPackageSlot(std::string url)
{
    size_t cut = url.rfind('/');
    if (cut == std::string::npos)
        return 0;
    url.erase(cut);
    cut = url.rfind('/');
    if (cut == std::string::npos)
        return 0;
    return std::atoi(url.c_str() + cut + 1);
}

std::string ConnectIfc::getPackageURL(ConnectIfcData& data)
{
    long code = 0;
    std::string result;
    auto finish = [&](long rc) {
        code = rc;
        data.setLastError(TranslateStatusCode(code), code, false);
        return result;
    };
    if (m_pTransport == nullptr)
        return finish(CONNECTIFC_ERROR_UNKNOWN);
    if (m_exchangeState != STATE_AUTHENTICATED)
        return finish(CONNECTIFC_ERROR_STATE_NOT_AUTHENTICATED);
    if (!data.hasHost())
        return finish(CONNECTIFC_ERROR_HOST_NOT_SPECIFIED);
    if (hasCookie(COOKIE_SESSION) &&
        CStringUtils::toLower(m_pTransport->GetHost()) != CStringUtils::toLower(data.getHost())) {
        return finish(CONNECTIFC_ERROR_HOST_CHANGED);
    }
    if (!data.m_aggAuthFlag.empty() && data.m_basePackageUri.empty())
        return finish(0);
    long rc = m_pTransport->SetUseHttpGet(true);
    if (rc == 0)
        rc = m_pTransport->SetRequestString("");
    if (rc == 0 && data.hasProxy())
        rc = data.getProxy()->m_type == PROXY_TYPE_NONE ? m_pTransport->SetNoProxy()
                                                         : m_pTransport->SetProxy(data.getProxy());
    if (rc != 0)
        return finish(rc);
    m_pTransport->SetClientCert(nullptr);

    // The search is bounded: a base URL already tried, or too many attempts,
    // ends it with an empty result.
    std::set<std::string> tried;
    int offset = 0;
    long last = 0;
    for (int attempt = 0; attempt < kMaxPackageAttempts; ++attempt) {
        const std::string base = getBaseURL(data, offset, true);
        if (base.empty())
            return finish(last);
        m_pTransport->SetPeerURL(base + "/index.html", true);
        if (!usesProxy(data)) {
            const CIPAddr* address = selectedAddress(data);
            if (address == nullptr)
                return finish(CONNECTIFC_ERROR_NO_PEER_IP_ADDRESS_IN_CONNECTION_DATA);
            m_pTransport->SetPeerAddress(*address);
        }
        const long cookieRc = m_pTransport->SetGwsessCookie(data.getAuthCookie());
        if (cookieRc != 0)
            VLM_LOG_RC(Logging::IMPORTANCE_WARNING, "CTransport::SetGwsessCookie", cookieRc);
        populateStrapHeader(data.m_strapPubKey, data.m_strapDHPubKey);
        rc = m_pTransport->SendRequest();
        if (rc != 0)
            return finish(rc);
        if (m_pTransport->GetResponseHeader().isRedirect()) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING,
                          "Redirect encountered after authentication. This indicates the secure gateway did not "
                          "receive a valid credential.\nCheck the security settings in Internet Explorer; they may "
                          "be set too high.");
            const std::string location = m_pTransport->GetResponseHeader().getLocation();
            const int slot = GetPackageSlot(location);
            if (slot != 0 && location == getBaseURL(data, slot - 1, true) + "/index.html" &&
                tried.insert(location).second) {
                offset = slot - 1;
                continue;
            }
            return finish(0);
        }
        m_pTransport->SetPeerURL(base + "/" + kPlatformFile, true);
        populateStrapHeader(data.m_strapPubKey, data.m_strapDHPubKey);
        rc = m_pTransport->SendRequest();
        const int status = responseStatus();
        if (isCode(rc, CTRANSPORT_ERROR_HTTP_RETURNED_ERROR) && status == 404) {
            last = rc;
            if (!tried.insert(base).second)
                return finish(CONNECTIFC_ERROR_DOWNLOADER_NOT_FOUND);
            ++offset;
            continue;
        }
        if (rc != 0)
            return finish(rc);
        if (m_pTransport->GetResponseHeader().isRedirect())
            return finish(0);
        if (status == 200) {
            m_pTransport->SetPeerURL(base, true);
            result = m_pTransport->GetPeerURL();
            return finish(0);
        }
        last = CONNECTIFC_ERROR_DOWNLOADER_NOT_FOUND;
    }
    return finish(CONNECTIFC_ERROR_DOWNLOADER_NOT_FOUND);
}

long ConnectIfc::requestLogout(ConnectIfcData& data)
{
    long rc = 0;
    if (m_pTransport == nullptr)
        rc = CONNECTIFC_ERROR_NOT_INITIALIZED;
    else if (!data.hasHost())
        rc = CONNECTIFC_ERROR_HOST_NOT_SPECIFIED;
    else if (CStringUtils::toLower(m_pTransport->GetHost()) != CStringUtils::toLower(data.getHost()))
        rc = CONNECTIFC_ERROR_HOST_CHANGED;
    else if (!data.hasConfigCookie())
        rc = CONNECTIFC_ERROR_NEED_CONFIG_COOKIE;
    if (rc == 0) {
        std::string cookie = "gwsessc=" + data.getConfigCookie();
        rc = m_pTransport->AddRequestHeader("Cookie", cookie, false);
        wipeGatewayText(cookie);
        if (rc == 0) {
            rc = sendRequest(data, getBaseURL(data, 0, false) + "/logout", 30, false, true, "");
            if (rc == 0) {
                m_pTransport->RemoveLastFromRequestHeader("Cookie");
                if (!m_pTransport->GetResponseHeader().isRedirect()) {
                    data.setLastError(nullptr, 0, false);
                    return 0;
                }
                data.setURL(m_pTransport->GetResponseHeader().getLocation());
                rc = sendRequest(data, data.getURL(), 30, false, true, "");
                if (rc == 0)
                    return 0;
            }
        }
    }
    VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "ConnectIfc::requestLogout", rc);
    data.setResponseType(ConnectIfcData::RESPONSE_FAILED);
    data.setLastError(TranslateStatusCode(rc), rc, false);
    return rc;
}

long ConnectIfc::processNotifyAgentConnectResponse(
    bool connectContinue, CNotifyAgentPreTunnelTlv::CONNECT_STOP_REASON stopReason, const std::string& primaryAddress,
    const std::string& secondaryAddress, const std::string& proxyString, const std::string& strapPublicKey,
    const std::string& strapDHPublicKey, bool hostRequiresProxyWithAlwaysOn, bool hostMightRequireProxyWithAlwaysOn,
    bool determineProxy, ConnectIfcData& data)
{
    data.m_strapPubKey = strapPublicKey;
    data.m_strapDHPubKey = strapDHPublicKey;
    VLM_LOG_DEBUG(Logging::IMPORTANCE_TRACE, "Populating ConnectIfcData with public key: %s", strapPublicKey.c_str());
    if (determineProxy) {
        if (!proxyString.empty()) {
            data.setCachedProxyString(proxyString);
        } else {
            data.clearCachedProxyString();
            data.setProxy(new ProxyIfc(PROXY_TYPE_NONE, false));
        }
        data.m_bProxyBlockedByAlwaysOn = hostRequiresProxyWithAlwaysOn;
        data.m_bProxyMayBeNeeded = hostMightRequireProxyWithAlwaysOn;
    }
    if (connectContinue) {
        const long rc = data.updateHostAddresses(primaryAddress, secondaryAddress);
        if (rc != 0)
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "ConnectIfcData::updateHostAddresses", rc);
        return rc;
    }
    const uint32_t reason = static_cast<uint32_t>(stopReason);
    // Through a proxy the gateway is resolved and reached by the proxy: the
    // reasons about this machine's own name resolution and addresses (2 to 8)
    // do not stop the connection. Every other reason applies as without one.
    const bool viaProxy = data.m_protocolType == static_cast<ConnectProtocolType>(1) &&
                          (usesProxy(data) || !data.getCachedProxyString().empty());
    if (viaProxy && reason >= 2 && reason <= 8)
        return 0;
    struct Row {
        ConnectIfcData::ResponseType type;
        const char* text;
    };
    static const Row rows[] = {
        {ConnectIfcData::RESPONSE_FAILED, nullptr},
        {ConnectIfcData::RESPONSE_INTERNAL_ERROR,
         "The VPN connection failed due to an unexpected internal error encountered by the VPN client."},
        {ConnectIfcData::RESPONSE_DNS_RESOLUTION_FAILED,
         "The VPN connection failed due to unsuccessful domain name resolution."},
        {ConnectIfcData::RESPONSE_NOT_SUPPORTED_BY_PROFILE,
         "The IPProtocolSupport profile setting for the specified secure gateway requires an IPv4 connection, but the "
         "secure gateway could only be resolved to an IPv6 address."},
        {ConnectIfcData::RESPONSE_NOT_SUPPORTED_BY_PROFILE,
         "The IPProtocolSupport profile setting for the specified secure gateway requires an IPv6 connection, but the "
         "secure gateway could only be resolved to an IPv4 address."},
        {ConnectIfcData::RESPONSE_NO_SOURCE_ADDRESS,
         "The VPN connection to the selected secure gateway requires a routable IPv4 physical adapter address. Please "
         "move to an IPv4 network and retry the connection or select a different secure gateway."},
        {ConnectIfcData::RESPONSE_NO_SOURCE_ADDRESS,
         "The VPN connection to the selected secure gateway requires a routable IPv6 physical adapter address. Please "
         "move to an IPv6 network and retry the connection or select a different secure gateway."},
        {ConnectIfcData::RESPONSE_NO_SOURCE_ADDRESS,
         "The VPN connection to the selected secure gateway requires a routable IPv4 or IPv6 physical adapter "
         "address."},
        {ConnectIfcData::RESPONSE_IPV6_NOT_SUPPORTED,
         "The IPProtocolSupport profile setting for the selected secure gateway requires an IPv6 connection, which is "
         "not supported on this operating system."},
        {ConnectIfcData::RESPONSE_NO_NETWORK,
         "Could not connect to server.  Please verify Internet connectivity and server address."},
        {ConnectIfcData::RESPONSE_CAPTIVE_PORTAL, nullptr},
        {ConnectIfcData::RESPONSE_LOCAL_PROXY_NOT_ALLOWED,
         "The VPN connection is not allowed via a local proxy. This can be changed through Quarn Velmora profile "
         "settings."},
        {ConnectIfcData::RESPONSE_CONNECT_PENDING,
         "Another connection is already pending, the VPN connection is not possible at this time."},
    };
    if (reason == 0) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Invalid connect stop reason");
        return CONNECTIFC_ERROR_BAD_PARAMETER;
    }
    if (reason == 13)
        return CONNECTIFC_ERROR_CONNECT_DENIED_BY_AGENT;
    if (reason > 13) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Invalid connect stop reason");
        return CONNECTIFC_ERROR_BAD_PARAMETER;
    }
    const Row& row = rows[reason];
    data.setResponseType(row.type);
    if (reason == 10) {
        const std::string text =
            m_pCallback != nullptr
                ? m_pCallback->GetCaptivePortalDetectedMsg()
                : std::string("You need to log on with the service provider before you can establish a VPN session. "
                              "You can try this by visiting any website with your browser.");
        data.setLastError(text.c_str(), GLOBAL_ERROR_UNKNOWN, true);
    } else {
        data.setLastError(row.text, GLOBAL_ERROR_UNKNOWN, false);
    }
    data.setResponseString(ConnectIfcData::GetResponseTypeString(row.type));
    return CONNECTIFC_ERROR_CONNECT_DENIED_BY_AGENT;
}

// ---------------------------------------------------------------- posture and downloader

void ConnectIfc::finishFetch(ConnectIfcData& data, long rc, bool removeCookie)
{
    if (m_pTransport != nullptr) {
        if (removeCookie)
            m_pTransport->RemoveLastFromRequestHeader("Cookie");
        m_pTransport->CloseFileDownloader();
    }
    data.setLastError(TranslateStatusCode(rc), rc, false);
}

long ConnectIfc::addPostureCookie(ConnectIfcData& data)
{
    std::string cookie = "pxdweb=" + data.m_pxdToken;
    const long rc = m_pTransport->AddRequestHeader("Cookie", cookie, false);
    wipeGatewayText(cookie);
    return rc;
}

long ConnectIfc::sameHostCheck(ConnectIfcData& data)
{
    if (CStringUtils::toLower(m_pTransport->GetHost()) != CStringUtils::toLower(data.getHost()))
        return CONNECTIFC_ERROR_HOST_CHANGED;
    return 0;
}

long ConnectIfc::checkPXDTokenValidity(ConnectIfcData& data)
{
    VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Checking PXD token for validity.");
    const bool library = data.getUsePxdApi();
    uint32_t index = library ? static_cast<uint32_t>(data.getPXDApiState()) : 3;
    if (index > 3)
        index = 3;
    const ConnectIfcData::Operation savedOpcode = data.getOpcode();
    if (library && !data.getUserPromptDisplayed() && !data.getVerifyPXDTokenOnly()) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Displaying user credential prompts while the PXD scan is running.");
        return 0;
    }
    data.setResponseType(ConnectIfcData::RESPONSE_FAILED);
    if (m_bHttpNotAllowed)
        return CONNECTIFC_ERROR_HTTPS_NOT_ALLOWED;
    long rc = 0;
    bool cookieAdded = false;
    if (m_exchangeState == STATE_AUTHENTICATED)
        rc = CONNECTIFC_ERROR_STATE_NOT_AUTHENTICATED;
    else if (m_pTransport == nullptr)
        rc = CONNECTIFC_ERROR_NOT_INITIALIZED;
    else if (!data.hasHost())
        rc = CONNECTIFC_ERROR_HOST_NOT_SPECIFIED;
    else if (!data.hasPXDToken())
        rc = CONNECTIFC_ERROR_NEED_PXD_DATA;
    else
        rc = sameHostCheck(data);
    if (rc == 0)
        rc = m_pTransport->SetPeerURL(data.getPXDWaitUrl(), true);
    if (rc == 0 && !data.m_aggAuthFlag.empty()) {
        m_pTransport->RemoveLastFromRequestHeader(kAggAuthHeader);
        rc = m_pTransport->AddRequestHeader(kAggAuthHeader, data.m_aggAuthFlag, false);
    }
    if (rc == 0) {
        rc = addPostureCookie(data);
        cookieAdded = rc == 0;
    }
    // Each poll is a plain GET: the credentials of an earlier request are not
    // sent again.
    if (rc == 0)
        rc = m_pTransport->SetUseHttpGet(true);
    if (rc == 0)
        rc = m_pTransport->SetRequestString("");
    if (rc == 0)
        rc = m_pTransport->SetConnectTimeout(30);
    if (rc == 0)
        rc = m_pTransport->SetSendTimeout(30);
    if (rc == 0)
        rc = m_pTransport->SetReceiveTimeout(30);
    if (rc != 0) {
        if (m_pTransport != nullptr && cookieAdded)
            m_pTransport->RemoveLastFromRequestHeader("Cookie");
        data.setOpcode(savedOpcode);
        data.setLastError(TranslateStatusCode(rc), rc, false);
        return rc;
    }
    data.setOpcode(ConnectIfcData::OPERATION_GET);
    m_bWaitingForPosture = true;
    VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Waiting for PXD token validity result.");
    int64_t counter = 0;
    long last = 0;
    bool verified = false;
    bool fired = false;
    while (true) {
        if (library) {
            if (!data.isPxdApiInitialized()) {
                VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "PXD isn't loaded. Setting token to invalid.");
                m_bWaitingForPosture = false;
                rc = CONNECTIFC_ERROR_PXD_TOKEN_INVALID;
                break;
            }
            const uint32_t state = static_cast<uint32_t>(data.getPXDApiState());
            if (state != index && state <= 2) {
                index = state;
                counter = 0;
            }
        }
        bool failedSend = false;
        if (!library || index == 2) {
            populateStrapHeader(data.m_strapPubKey, data.m_strapDHPubKey);
            const long sent = m_pTransport->SendRequest();
            if (sent != 0) {
                VLM_LOG_RC(Logging::IMPORTANCE_WARNING, "CTransport::SendRequest", sent);
                milliseconds_sleep(sm_failedPollSleepMs);
                counter += 4;
                last = sent;
                failedSend = true;
            } else {
                std::string failed;
                if (getCookie(COOKIE_CLIENT_CERT_FAILED, failed) && failed == "1")
                    data.setResponseType(ConnectIfcData::RESPONSE_REQUEST_CLIENT_CERT);
                last = 0;
                if (m_pTransport->GetResponseHeader().isRedirect()) {
                    data.setPXDTokenVerified();
                    data.setResponseType(ConnectIfcData::RESPONSE_PXD_TOKEN_VALID);
                    data.setURL(m_pTransport->GetPeerURL());
                    data.setLocation(m_pTransport->GetResponseHeader().getLocation());
                    verified = true;
                    break;
                }
            }
        }
        if (!failedSend) {
            if (!library && !data.hasPXDEventFired() && data.getPXDEvent() != nullptr) {
                const unsigned long waited = data.getPXDEvent()->WaitEvent(0);
                if (waited == 0) {
                    data.setPXDEventFired();
                    data.setResponseType(ConnectIfcData::RESPONSE_PXD_EVENT_FIRED);
                    last = 0;
                    fired = true;
                    break;
                }
                last = static_cast<long>(waited);
            }
            milliseconds_sleep(sm_pollSleepMs);
        }
        ++counter;
        if (counter >= sm_PXDApiStateTimeoutValues[index] / 1000)
            break;
    }
    if (rc == 0) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "PXD token validity check completed.");
        m_bWaitingForPosture = false;
        const int64_t limit = sm_PXDApiStateTimeoutValues[index] / 1000;
        if (!verified && !fired && counter == limit) {
            rc = CONNECTIFC_ERROR_PXD_TOKEN_INVALID;
        } else {
            m_pTransport->SetPeerURL(data.getURL(), true);
            if (!verified && !fired && last != 0) {
                rc = last;
            } else if (!verified && !fired) {
                rc = CONNECTIFC_ERROR_PXD_TOKEN_INVALID;
            } else {
                VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "%s", verified ? "PXD Token is now valid" : "PXD Event Fired");
            }
        }
    }
    m_pTransport->RemoveLastFromRequestHeader("Cookie");
    data.setOpcode(savedOpcode);
    data.setLastError(TranslateStatusCode(rc), rc, false);
    return rc;
}

long ConnectIfc::getPXDUpdateFileContent(ConnectIfcData& data)
{
    long rc = 0;
    bool cookie = false;
    if (m_pTransport == nullptr)
        rc = CONNECTIFC_ERROR_NOT_INITIALIZED;
    else if (!data.hasHost())
        rc = CONNECTIFC_ERROR_HOST_NOT_SPECIFIED;
    else if (!data.hasPXDData())
        rc = CONNECTIFC_ERROR_NEED_PXD_DATA;
    if (rc == 0 && sameHostCheck(data) != 0) {
        rc = m_pTransport->SetPeerURL(data.getURL(), true);
        if (rc == 0 && data.hasGroupURLCookie())
            rc = m_pTransport->SetGroupURLCookie(data.getGroupURLCookie());
    }
    if (rc == 0 && (data.m_pxdStubUrl.empty() || data.m_pxdToken.empty()))
        rc = CONNECTIFC_ERROR_NEED_PXD_DATA;
    if (rc == 0) {
        const size_t slash = data.m_pxdStubUrl.rfind('/');
        const std::string url =
            (slash == std::string::npos ? std::string() : data.m_pxdStubUrl.substr(0, slash)) + "/update.txt";
        rc = addPostureCookie(data);
        cookie = rc == 0;
        if (rc == 0) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "PXD version file located");
            rc = sendRequest(data, url, 8, false, true, "");
        }
    }
    if (rc == 0) {
        data.setResponseType(ConnectIfcData::RESPONSE_UPDATE_FILE_SUCCESS);
        if (m_pTransport->GetResponseHeader().isContentTypeText())
            data.setResponseString(responseBody());
        convertContentTypeToXML(data);
    }
    finishFetch(data, rc, cookie);
    return rc;
}

long ConnectIfc::getPxdDllFileContent(ConnectIfcData& data)
{
    long rc = 0;
    bool cookie = false;
    if (m_pTransport == nullptr)
        rc = CONNECTIFC_ERROR_NOT_INITIALIZED;
    else if (!data.hasHost())
        rc = CONNECTIFC_ERROR_HOST_NOT_SPECIFIED;
    else if (!data.hasPXDData())
        rc = CONNECTIFC_ERROR_NEED_PXD_DATA;
    else
        rc = sameHostCheck(data);
    if (rc == 0) {
        rc = addPostureCookie(data);
        cookie = rc == 0;
    }
    if (rc == 0) {
        URL url(data.getHostURL());
        url.setLocation("/CACHE/pxdweb/paths.txt");
        rc = sendRequest(data, url.getURL(URL::PROTOCOL_HTTPS), 5, false, true, "");
    }
    if (rc == 0) {
        if (m_pTransport->GetResponseHeader().isOk()) {
            data.setResponseType(ConnectIfcData::RESPONSE_UPDATE_FILE_SUCCESS);
            if (m_pTransport->GetResponseHeader().isContentTypeText())
                data.setResponseString(responseBody());
            convertContentTypeToXML(data);
        } else {
            rc = CONNECTIFC_ERROR_FILE_DOWNLOAD_FAILED;
        }
    } else if (isCode(rc, CTRANSPORT_ERROR_HTTP_RETURNED_ERROR)) {
        rc = CONNECTIFC_ERROR_FILE_DOWNLOAD_FAILED;
    }
    finishFetch(data, rc, cookie);
    return rc;
}

long ConnectIfc::checkPostureStubState(ConnectIfcData& data)
{
    if (data.m_protocolType == static_cast<ConnectProtocolType>(2) && m_exchangeState != STATE_IDLE)
        return CONNECTIFC_ERROR_STATE_NOT_AUTHENTICATED;
    if (data.m_protocolType == static_cast<ConnectProtocolType>(1) && m_exchangeState != STATE_CONNECTED)
        return CONNECTIFC_ERROR_STATE_NOT_AUTHENTICATED;
    return 0;
}

long ConnectIfc::getPXDStub(ConnectIfcData& data)
{
    data.setResponseType(ConnectIfcData::RESPONSE_FAILED);
    long rc = 0;
    bool cookie = false;
    if (m_pTransport == nullptr)
        rc = CONNECTIFC_ERROR_NOT_INITIALIZED;
    else if ((rc = checkPostureStubState(data)) != 0) {
    } else if (!data.hasHost())
        rc = CONNECTIFC_ERROR_HOST_NOT_SPECIFIED;
    else if (data.getDestFilePath().empty())
        rc = CONNECTIFC_ERROR_FILE_NOT_SPECIFIED;
    else if (!data.hasPXDData())
        rc = CONNECTIFC_ERROR_NEED_PXD_DATA;
    else
        rc = sameHostCheck(data);
    if (rc == 0) {
        rc = addPostureCookie(data);
        cookie = rc == 0;
    }
    if (rc == 0) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "PXD Stub located");
        if (!m_pTransport->SetFileDownloader(data.getDestFilePath())) {
            data.setPxdErrorText(m_pTransport->GetResponseHeader().isNotFound()
                                     ? "Compatible Posture Assessment package not found on the server. Please "
                                       "contact your network administrator."
                                     : "Download of Probix library failed, cannot update cache.");
            rc = CONNECTIFC_ERROR_FILE_OPEN_FAILED;
        }
    }
    if (rc == 0) {
        rc = sendRequest(data, data.m_pxdStubUrl, 180, false, true, "");
        m_pTransport->CloseFileDownloader();
        if (rc != 0) {
            data.setPxdErrorText("Unable to download PXD library. Please try again");
        } else if (m_pTransport->GetResponseHeader().isOk()) {
            data.setResponseType(ConnectIfcData::RESPONSE_PXD_STUB_SUCCESS);
        } else {
            data.setPxdErrorText("Unable to download PXD library. Please try again");
            rc = CONNECTIFC_ERROR_FILE_DOWNLOAD_FAILED;
        }
    }
    finishFetch(data, rc, cookie);
    return rc;
}

long ConnectIfc::doPXDBypass(ConnectIfcData& data)
{
    data.setResponseType(ConnectIfcData::RESPONSE_FAILED);
    long rc = 0;
    bool cookie = false;
    if (m_pTransport == nullptr)
        rc = CONNECTIFC_ERROR_NOT_INITIALIZED;
    else if ((rc = checkPostureStubState(data)) != 0) {
    } else if (!data.hasHost())
        rc = CONNECTIFC_ERROR_HOST_NOT_SPECIFIED;
    if (rc == 0 && data.m_protocolType == static_cast<ConnectProtocolType>(2)) {
        rc = m_pTransport->SetPeerURL(data.getURL(), true);
        m_pTransport->CachePeerURLAsOrigURL();
        if (const CIPAddr* address = selectedAddress(data))
            m_pTransport->SetPeerAddress(*address);
    }
    if (rc == 0)
        rc = sameHostCheck(data);
    if (rc == 0)
        rc = m_pTransport->SetUseHttpGet(false);
    if (rc == 0) {
        std::string body = getRequestStringFromCredentials(data, "\n", 0);
        rc = m_pTransport->SetRequestString(body);
        wipeGatewayText(body);
    }
    if (rc == 0 && data.m_pxdToken.empty())
        rc = CONNECTIFC_ERROR_NEED_PXD_DATA;
    if (rc == 0) {
        URL url(data.getHostURL());
        url.setLocation("/+QRNXE+/pxdweb/scan.xml");
        rc = m_pTransport->SetPeerURL(url.getURL(URL::PROTOCOL_HTTPS), true);
    }
    if (rc == 0) {
        rc = addPostureCookie(data);
        cookie = rc == 0;
    }
    if (rc == 0) {
        m_pTransport->SetClientCert(nullptr);
        populateStrapHeader(data.m_strapPubKey, data.m_strapDHPubKey);
        rc = m_pTransport->SendRequest();
        if (rc != 0) {
            data.setResponseType(ConnectIfcData::RESPONSE_HOST_UNREACHABLE);
        } else if (m_pTransport->GetResponseHeader().isOk()) {
            data.setResponseType(ConnectIfcData::RESPONSE_PXD_BYPASS_SUCCESS);
            VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "PXD bypassed");
        } else {
            data.setResponseType(ConnectIfcData::RESPONSE_HOST_UNREACHABLE);
            rc = CONNECTIFC_ERROR_FILE_DOWNLOAD_FAILED;
        }
    }
    // The form body is not left on the transport.
    if (m_pTransport != nullptr)
        m_pTransport->SetRequestString("");
    finishFetch(data, rc, cookie);
    return rc;
}

long ConnectIfc::downloaderPreconditions(ConnectIfcData& data)
{
    if (m_pTransport == nullptr)
        return CONNECTIFC_ERROR_NOT_INITIALIZED;
    if (m_exchangeState != STATE_AUTHENTICATED)
        return CONNECTIFC_ERROR_STATE_NOT_AUTHENTICATED;
    if (!data.hasHost())
        return CONNECTIFC_ERROR_HOST_NOT_SPECIFIED;
    return 0;
}

long ConnectIfc::getUpdateFileContent(ConnectIfcData& data)
{
    data.setResponseType(ConnectIfcData::RESPONSE_FAILED);
    long rc = m_bHttpNotAllowed ? static_cast<long>(CONNECTIFC_ERROR_HTTPS_NOT_ALLOWED) : downloaderPreconditions(data);
    if (rc == 0 && data.m_aggAuthFlag.empty()) {
        if (!data.hasConfigCookie())
            rc = CONNECTIFC_ERROR_NEED_CONFIG_COOKIE;
        else if (hasCookie(COOKIE_SESSION) && sameHostCheck(data) != 0)
            rc = CONNECTIFC_ERROR_HOST_CHANGED;
    }
    std::string package;
    if (rc == 0) {
        package = getPackageURL(data);
        if (package.empty()) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unable to locate Update file");
            rc = CONNECTIFC_ERROR_UPDATEFILE_NOT_FOUND;
        }
    }
    if (rc == 0) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Update file located");
        rc = sendRequest(data, package + "/binaries/update.txt", 8, false, true, "");
    }
    if (rc == 0) {
        data.setURL(package + "/index.html");
        data.setResponseType(ConnectIfcData::RESPONSE_UPDATE_FILE_SUCCESS);
        if (m_pTransport->GetResponseHeader().isContentTypeText())
            data.setResponseString(responseBody());
        convertContentTypeToXML(data);
    }
    finishFetch(data, rc, false);
    return rc;
}

long ConnectIfc::getDownloader(ConnectIfcData& data)
{
    data.setResponseType(ConnectIfcData::RESPONSE_FAILED);
    long rc = downloaderPreconditions(data);
    if (rc == 0 && data.getDestFilePath().empty())
        rc = CONNECTIFC_ERROR_FILE_NOT_SPECIFIED;
    if (rc == 0 && data.m_aggAuthFlag.empty()) {
        if (!data.hasConfigCookie())
            rc = CONNECTIFC_ERROR_NEED_CONFIG_COOKIE;
        else if (hasCookie(COOKIE_SESSION) && sameHostCheck(data) != 0)
            rc = CONNECTIFC_ERROR_HOST_CHANGED;
    }
    std::string package;
    if (rc == 0) {
        package = getPackageURL(data);
        if (package.empty()) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR,
                          "ConnectIfc::getPackageURL() is empty, unable to locate downloader");
            rc = CONNECTIFC_ERROR_DOWNLOADER_NOT_FOUND;
        } else {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Downloader located");
        }
    }
    if (rc == 0 && !m_pTransport->SetFileDownloader(data.getDestFilePath()))
        rc = CONNECTIFC_ERROR_FILE_OPEN_FAILED;
    if (rc == 0) {
        rc = sendRequest(data, package + "/binaries/" + kDownloaderScriptName, 180, false, true, "");
        m_pTransport->CloseFileDownloader();
        std::string failed;
        if (getCookie(COOKIE_CLIENT_CERT_FAILED, failed) && failed == "1")
            data.setResponseType(ConnectIfcData::RESPONSE_REQUEST_CLIENT_CERT);
        if (rc == 0 && m_pTransport->GetResponseHeader().isOk()) {
            data.setURL(package + "/index.html");
            data.setResponseType(ConnectIfcData::RESPONSE_DOWNLOADER_SUCCESS);
            VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Downloader downloaded");
        } else if (rc == 0 || isCode(rc, CTRANSPORT_ERROR_HTTP_RETURNED_ERROR)) {
            rc = CONNECTIFC_ERROR_FILE_DOWNLOAD_FAILED;
        }
    }
    finishFetch(data, rc, false);
    return rc;
}
