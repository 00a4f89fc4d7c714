// The gateway exchange's object: its construction and lifecycle, the
// helpers the other parts share (proxy, address, reply status and body,
// STRAP headers) and the preparation of the transport for a request.
#include "ConnectIfc.h"

#include <cstdlib>
#include <list>
#include <memory>

#include "CAppLog.h"
#include "CInstanceSmartPtr.h"
#include "CTransportCurlStatic.h"
#include "CURIUtility.h"
#include "CertObj.h"
#include "ConnectIfcPrivate.h"
#include "PreferenceMgr.h"
#include "ProxyIfc.h"
#include "ReturnCodes.h"
#include "TQUserAgent.h"

int64_t ConnectIfc::sm_PXDApiStateTimeoutValues[4] = {300000, 14400000, 1200000, 540000};
unsigned int ConnectIfc::sm_pollSleepMs = 1000;
unsigned int ConnectIfc::sm_failedPollSleepMs = 5000;
// The CookieType value is the index, so this order must follow that enum: session 0, config 1,
// client-cert failure 2.
const char* const ConnectIfc::sm_cookieStrs[3] = {"gwsess=", "gwsessc=", "ClientCertAuthFailed"};
const char ConnectIfc::kDownloaderScriptName[] = "vlmdownloader.sh";

using ConnectIfcPrivate::kAggAuthHeader;
using ConnectIfcPrivate::wipeGatewayText;

namespace {

const char kVersionHeader[] = "X-Kelvaro-Version";
// Both STRAP headers are replaced, not added to, on each request by populateStrapHeader.
const char kStrapHeader[] = "X-Tivarel-STRAP-Pubkey";
const char kStrapDHHeader[] = "X-Tivarel-STRAP-DH-Pubkey";

}  // namespace

// ---------------------------------------------------------------- construction

ConnectIfc::ConnectIfc(long& rc, ConnectProtocolType, IConnectIfcCB* cb)
    : m_pTransport(nullptr),
      m_exchangeState(STATE_IDLE),
      m_bWaitingForPosture(false),
      m_bHttpNotAllowed(false),
      m_pCallback(cb)
{
    // Preset to a failure code and handed to the transport's constructor; the check below tests
    // whatever value it holds afterwards.
    rc = CONNECTIFC_ERROR_TRANSPORT_INIT;
    CTransportCurlStatic* transport = new CTransportCurlStatic(rc);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CTransportCurlStatic::CTransportCurlStatic", rc);
        // On failure the object stays without a transport, and the methods that test m_pTransport
        // then answer CONNECTIFC_ERROR_NOT_INITIALIZED.
        delete transport;
        return;
    }
    m_pTransport = transport;
    // The same callback serves the transport, since IConnectIfcCB derives from ITransportCB.
    if (cb != nullptr)
        m_pTransport->m_pTransportCB = cb;
    rc = m_pTransport->SetHttpUserAgent(TQUserAgent::GenerateUserAgent(TQ_USERAGENT_GATEWAY));
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CTransport::SetHttpUserAgent", rc);
        // A user-agent failure is returned before the persistent headers are added; the transport
        // is kept.
        return;
    }
    rc = AddPersistentHeaders();
    // Only logged here, but rc still carries the failure to the caller.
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
    // Passed true, unlike the per-request STRAP and aggregate-auth headers, which pass false.
    return m_pTransport->AddRequestHeader(kVersionHeader, "1", true);
}

void ConnectIfc::setHttpNotAllowed(bool notAllowed)
{
    m_bHttpNotAllowed = notAllowed;
    // Once HTTP is refused the transport is destroyed, so later calls that test m_pTransport fail
    // with CONNECTIFC_ERROR_NOT_INITIALIZED; passing false does not build a new one.
    if (notAllowed) {
        delete m_pTransport;
        m_pTransport = nullptr;
    }
}

// ---------------------------------------------------------------- helpers

bool ConnectIfc::usesProxy(const ConnectIfcData& data) const
{
    // A proxy object of type PROXY_TYPE_NONE counts as no proxy.
    return data.m_pProxy != nullptr && data.m_pProxy->m_type != PROXY_TYPE_NONE;
}

const CIPAddr* ConnectIfc::selectedAddress(const ConnectIfcData& data) const
{
    // m_bUsePrimaryIPAddress picks the primary or the secondary address; an address for which
    // isZero holds counts as unset and yields null.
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
    // atoi reads a missing or non-numeric status as 0, the same answer as having no transport.
    return std::atoi(m_pTransport->GetResponseHeader().getResponseCode().c_str());
}

std::string ConnectIfc::responseBody() const
{
    // Needs a transport: m_pTransport is dereferenced here without a test.
    const CTransport::ResponseData& body = m_pTransport->GetResponseData();
    // Null data or zero length give an empty string, not a failure.
    if (body.data == nullptr || body.length == 0)
        return std::string();
    return std::string(reinterpret_cast<const char*>(body.data), body.length);
}

void ConnectIfc::populateStrapHeader(const std::string& pubKey, const std::string& dhPubKey)
{
    if (m_pTransport == nullptr)
        return;
    // One table for the two STRAP headers, so both go through the same replace-and-log steps.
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
        // An empty key is only logged at trace level, and no header is touched.
        if (item.key.empty()) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_TRACE, "%s", item.missing);
            continue;
        }
        VLM_LOG_DEBUG(Logging::IMPORTANCE_TRACE, item.sending, item.key.c_str());
        // Removing the last instance first keeps a single header of each kind when requests
        // repeat.
        m_pTransport->RemoveLastFromRequestHeader(item.header);
        const long rc = m_pTransport->AddRequestHeader(item.header, item.key, false);
        if (rc != 0)
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CTransport::AddRequestHeader", rc);
    }
}

// ---------------------------------------------------------------- transport preparation

long ConnectIfc::initTransportData(ConnectIfcData& data, unsigned int& timeoutSeconds)
{
    // 30 s is set before any early return so the out value is always defined; it stays when
    // authenticated or when the profile value is out of range.
    timeoutSeconds = 30;
    if (m_pTransport == nullptr)
        return CONNECTIFC_ERROR_NOT_INITIALIZED;
    long rc = m_pTransport->SetPeerURL(data.getURL(), true);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CTransport::SetPeerURL", rc);
        return rc;
    }
    // The URL just set is cached as the original URL.
    m_pTransport->CachePeerURLAsOrigURL();
    // The connection is pinned to an address only when the record holds one.
    if (const CIPAddr* address = selectedAddress(data))
        m_pTransport->SetPeerAddress(*address);
    if (data.hasGroupURLCookie()) {
        rc = m_pTransport->SetGroupURLCookie(data.getGroupURLCookie());
        if (rc != 0) {
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CTransport::SetGroupURLCookie", rc);
            return rc;
        }
    }
    // No certificate prompt: the record's certificate is set, or any earlier one is cleared.
    m_pTransport->SetUserCertSelectPrompt(false);
    if (data.hasClientAuthCert())
        m_pTransport->SetClientCert(data.getClientAuthCert()->getClientCertificate());
    else
        m_pTransport->ClearClientCert();
    // Once authenticated the profile timeout is not consulted and 30 s stays.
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
        // Accepted only from 10 to 120 inclusive: 45 is used, while 5, 200 or a non-number (atoi
        // gives 0) fall back to 30.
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
        // With credentials this is getRequestString's text with '&' and encoding on, e.g.
        // pin=1234&user=jo in the order getCredentialNames gives; when the aggregate-auth document
        // and flag are both set it is the document instead.
        std::string text = data.hasCredentials() ? getRequestString(data, "&", 1) : std::string();
        // Form answers are secrets: they go in the body of a POST, never in
        // the URL's query.
        rc = m_pTransport->SetUseHttpGet(text.empty());
        if (rc == 0)
            rc = m_pTransport->SetRequestString(text);
        // The local copy holds secrets and is wiped once the transport has it.
        wipeGatewayText(text);
        // Clearing the flag makes later getRequestString calls return the form text rather than
        // the aggregate-auth document.
        data.m_aggAuthFlag.clear();
        return rc;
    }
    rc = m_pTransport->SetUseHttpGet(false);
    if (rc != 0)
        return rc;
    rc = m_pTransport->SetRequestString(data.m_aggAuthRequest);
    if (rc != 0)
        return rc;
    // From now on getRequestString returns the aggregate-auth document, as long as that document
    // is not empty.
    data.m_aggAuthFlag = "1";
    // One field per request, whatever was sent before.
    m_pTransport->RemoveLastFromRequestHeader(kAggAuthHeader);
    return m_pTransport->AddRequestHeader(kAggAuthHeader, data.m_aggAuthFlag, false);
}

std::string ConnectIfc::getRequestString(ConnectIfcData& data, const char* separator, int encode)
{
    const std::string& document = data.m_aggAuthRequest;
    // Both a document and the flag are needed; either one empty falls back to the credentials
    // form.
    if (!document.empty() && !data.m_aggAuthFlag.empty())
        return document;
    return getRequestStringFromCredentials(data, separator, encode);
}

std::string ConnectIfc::getRequestStringFromCredentials(ConnectIfcData& data, const char* separator, int encode)
{
    std::string text;
    // No credentials give an empty text, which sendRequest and changeHttpRequestType turn into a
    // plain GET.
    if (!data.hasCredentials())
        return text;
    std::list<std::string> names;
    data.getCredentialNames(names);
    // The separator goes before every pair but the first.
    bool first = true;
    for (const std::string& name : names) {
        std::string value = data.getCredentialValue(name);
        if (!first)
            text += separator;
        first = false;
        // A non-zero encode URI-encodes both name and value; zero joins them raw.
        if (encode != 0) {
            std::string encoded = CURIUtility::URIEncoder(value);
            text += CURIUtility::URIEncoder(name) + "=" + encoded;
            wipeGatewayText(encoded);
        } else {
            text += name + "=" + value;
        }
        // Each value copy is wiped per pass; the built text still holds the secrets and is the
        // caller's to wipe.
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
    // Without a proxy the request must go to a known address and the transport is told to use no
    // proxy; with one, the proxy settings stay as they are.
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
    // False removes any client certificate; true with a record certificate sets it; true without
    // one leaves the transport's current certificate in place.
    if (!useClientCert)
        m_pTransport->SetClientCert(nullptr);
    else if (data.hasClientAuthCert())
        m_pTransport->SetClientCert(data.getClientAuthCert()->getClientCertificate());
    // STRAP headers are refreshed from the record's keys before every send.
    populateStrapHeader(data.m_strapPubKey, data.m_strapDHPubKey);
    rc = m_pTransport->SendRequest();
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CTransport::SendRequest", rc);
        return rc;
    }
    // The server certificate's thumbprint is recorded only after a successful send.
    data.setServerCertThumbprint(m_pTransport->GetPeerCertThumbprint());
    return 0;
}
