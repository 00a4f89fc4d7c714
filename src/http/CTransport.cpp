/*
 * Holds the state one HTTP(S) exchange needs: the peer URL and the original URL, peer address,
 * timeouts, user agent, request text and headers, a private proxy copy, a client certificate
 * pointer and the local policy. It also holds the response buffers and an optional download file.
 * Most setters only store a value, while PreparePeerUrlAndHeaderForRequest combines URL, peer
 * address and proxy before a request. The header helpers call OnRequestHeaderRemoved whenever an
 * entry is dropped. The response body and request text are zeroed before release, and certificate
 * error codes are mapped to transport codes and logged by name.
 */
#include "CTransport.h"

#include <cstring>

#include "CAppLog.h"
#include "CCertificate.h"
#include "CInstanceSmartPtr.h"
#include "CStringUtils.h"
#include "LocalTQPolicyInfo.h"
#include "PreferenceBase.h"
#include "PreferenceMgr.h"
#include "ProxyIfc.h"
#include "ReturnCodeTable.h"
#include "ReturnCodes.h"
#include "SecureString.h"

namespace {

// Overwrites the text through SecureString before the string is reused or destroyed.
void wipeTransportText(std::string& text)
{
    SecureString<std::string>::Reset(text);
}

// The name of a code from the return-code table, without its explanation.
std::string codeName(uint32_t code)
{
    // A code is read this way: a top byte of 0xFE marks a table code, bits 16-23 pick the module
    // table, and the low 16 bits pick the entry, so 0xFE030005 is entry 5 of table 3. Anything
    // else, or an index past a table's end, gives "unknown".
    const uint32_t module = (code >> 16) & 0xFFu;
    const uint32_t index = code & 0xFFFFu;
    if ((code & 0xFF000000u) != 0xFE000000u || module >= g_errorTablesCount ||
        index >= g_errorTables[module].count)
        return "unknown";
    std::string name = g_errorTables[module].names[index];
    // Table entries read "name: explanation"; the text before the first colon is kept, or the
    // whole entry when it has no colon.
    return name.substr(0, name.find(':'));
}

}  // namespace

CTransport::CTransport()
    : m_pTransportCB(nullptr),
      m_connectTimeout(0),
      m_receiveTimeout(0),
      m_sendTimeout(0),
      m_certConfirmReasons(0),
      m_initialized(false),
      m_useGet(true),
      m_clientCert(nullptr),
      m_downloadLimit(kDownloadBodyLimit),
      m_wipeResponseOnDestroy(true)
{
}

CTransport::~CTransport()
{
    // By default the body is zeroed and freed; after a hand-over the pointer is only dropped, so
    // the receiver owns that buffer.
    if (m_wipeResponseOnDestroy) {
        clearResponseData();
    } else {
        // The body was handed over to a receiver.
        m_responseData.data = nullptr;
        m_responseData.length = 0;
    }
    clearRequestBuffers();
    m_serverCert.reset();
    m_userAgent.clear();
    m_httpVersion.clear();
    m_requestHeaders.clear();
    // The request text is overwritten before the string is destroyed.
    wipeTransportText(m_requestString);
    // The client certificate is not owned here and is only forgotten.
    m_clientCert = nullptr;
    m_policyInfo.reset();
    m_proxy.reset();
    m_certificatePins.clear();
}

long CTransport::SetPeerURL(const std::string& url, bool cacheAsOriginal)
{
    // An empty URL is refused and leaves both the peer URL and the original URL as they were.
    if (url.empty())
        return CTRANSPORT_ERROR_BAD_PARAMETER;
    m_peerURL = url;
    if (cacheAsOriginal)
        m_origURL = m_peerURL;
    return 0;
}

void CTransport::SetPeerAddress(const CIPAddr& address)
{
    m_peerAddress = address;
}

long CTransport::SetConnectTimeout(const int& seconds)
{
    m_connectTimeout = seconds;
    return 0;
}

long CTransport::SetReceiveTimeout(const int& seconds)
{
    m_receiveTimeout = seconds;
    return 0;
}

long CTransport::SetSendTimeout(const int& seconds)
{
    m_sendTimeout = seconds;
    return 0;
}

long CTransport::SetHttpUserAgent(const std::string& userAgent)
{
    m_userAgent = userAgent;
    return 0;
}

long CTransport::SetRequestString(const std::string& request)
{
    wipeTransportText(m_requestString);
    m_requestString = request;
    return 0;
}

long CTransport::SetUseHttpGet(bool useGet)
{
    m_useGet = useGet;
    return 0;
}

long CTransport::SetHttpVersion(const std::string& version)
{
    m_httpVersion = version;
    return 0;
}

long CTransport::AddRequestHeader(const std::string& name, const std::string& value, bool persistent)
{
    // Each header is kept as one "Name: value" text with a persistence flag; adding never
    // replaces, so the same name can occur more than once.
    m_requestHeaders.emplace_back(name + ": " + value, persistent);
    return 0;
}

long CTransport::RemoveRequestHeader(const std::string& name)
{
    const std::string prefix = name + ": ";
    bool removed = false;
    for (auto it = m_requestHeaders.begin(); it != m_requestHeaders.end();) {
        // Only non-persistent entries whose text starts exactly with "Name: " (case-sensitive) are
        // removed; persistent headers stay, and so do entries from clearRequestHeader, which lack
        // the blank.
        if (!it->second && it->first.compare(0, prefix.size(), prefix) == 0) {
            it = m_requestHeaders.erase(it);
            removed = true;
        } else {
            ++it;
        }
    }
    // The hook runs once per call, and only when something was removed.
    if (!removed)
        return 0;
    long rc = OnRequestHeaderRemoved();
    if (rc != 0)
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CTransport::OnRequestHeaderRemoved", static_cast<unsigned int>(rc));
    return rc;
}

long CTransport::ReplaceRequestHeader(const std::string& name, const std::string& value)
{
    // The removal's result is ignored, and a persistent header of the same name survives it, so
    // the request can end up carrying both.
    RemoveRequestHeader(name);
    long rc = AddRequestHeader(name, value, false);
    if (rc != 0)
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CTransport::AddRequestHeader", static_cast<unsigned int>(rc));
    return rc;
}

long CTransport::PreparePeerUrlAndHeaderForRequest()
{
    long rc = RemoveRequestHeader("Host");
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CTransport::RemoveRequestHeader", static_cast<unsigned int>(rc));
        return rc;
    }
    // Through a proxy, or without a known peer address, the URL keeps its host name; the
    // non-persistent Host header has been removed in every case.
    if (m_proxy && m_proxy->m_type != PROXY_TYPE_NONE)
        return 0;
    if (m_peerAddress.isZero())
        return 0;
    URL url(GetPeerURL());
    if (url.m_host.empty())
        return CTRANSPORT_ERROR_NOT_INITIALIZED;
    const std::string host = url.m_host;
    const std::string hostAndPort = url.getHostAndPort(false);
    url.m_host = m_peerAddress.getIPAddrStr();
    // Passing false keeps m_origURL on the host name rather than the address.
    rc = SetPeerURL(url.getURL(URL::PROTOCOL_HTTPS), false);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CTransport::SetPeerURL", static_cast<unsigned int>(rc));
        return rc;
    }
    // When the URL already held an IPv4 or IPv6 literal, no Host header is added.
    if (!CIPAddr::IsIPv6Address(host.c_str()) && !CIPAddr::IsIPv4Address(host.c_str())) {
        rc = AddRequestHeader("Host", hostAndPort, false);
        if (rc != 0) {
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CTransport::AddRequestHeader", static_cast<unsigned int>(rc));
            return rc;
        }
    }
    return 0;
}

long CTransport::RemoveLastFromRequestHeader(const std::string& name)
{
    const std::string prefix = name + ": ";
    for (auto it = m_requestHeaders.rbegin(); it != m_requestHeaders.rend(); ++it) {
        if (!it->second && it->first.compare(0, prefix.size(), prefix) == 0) {
            // std::next(it).base() is the forward iterator for the element it points at; only the
            // last matching non-persistent entry is removed.
            m_requestHeaders.erase(std::next(it).base());
            long rc = OnRequestHeaderRemoved();
            if (rc != 0)
                VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CTransport::OnRequestHeaderRemoved",
                           static_cast<unsigned int>(rc));
            return rc;
        }
    }
    return 0;
}

long CTransport::SetProxy(ProxyIfc* proxy)
{
    if (proxy == nullptr)
        m_proxy.reset();
    else
        m_proxy.reset(new ProxyIfc(*proxy));
    return 0;
}

long CTransport::SetNoProxy()
{
    // This only changes an existing copy; without one nothing is set, and the transport still has
    // no proxy.
    if (m_proxy)
        m_proxy->m_type = PROXY_TYPE_NONE;
    return 0;
}

long CTransport::clearRequestHeader(const std::string& name, bool persistent)
{
    // Stored as "Name:" with no blank or value, so RemoveRequestHeader and
    // RemoveLastFromRequestHeader, which look for "Name: ", never match it.
    m_requestHeaders.emplace_back(name + ":", persistent);
    return 0;
}

long CTransport::SetGroupURLCookie(const std::string&)
{
    return 0;
}

bool CTransport::IsInternetConnected()
{
    return false;
}

bool CTransport::SetClientCert(CCertificate* certificate)
{
    m_clientCert = certificate;
    return true;
}

void CTransport::SetClientAuthCertNeeded() {}

bool CTransport::IsClientAuthCertNeeded()
{
    return false;
}

bool CTransport::GetUserCertSelectPrompt()
{
    return false;
}

void CTransport::SetUserCertSelectPrompt(bool) {}

long CTransport::PopulateDNSCache(const std::string&, unsigned short, const CIPAddr&)
{
    return CTRANSPORT_ERROR_NOT_IMPLEMENTED;
}

long CTransport::InitializePolicyInfo()
{
    CInstanceSmartPtr<PreferenceMgr> preferences(PreferenceMgr::acquireInstance());
    if (preferences.get() == nullptr) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CInstanceSmartPtr<PreferenceMgr>", PREFERENCEMGR_ERROR_NO_INSTANCE);
        return PREFERENCEMGR_ERROR_NO_INSTANCE;
    }
    // The previous policy object is replaced before the read, so m_policyInfo is still set after a
    // failed read.
    m_policyInfo.reset(new LocalTQPolicyInfo());
    long rc = static_cast<long>(preferences->getLocalPolicyInfo(*m_policyInfo));
    if (rc != 0)
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "PreferenceMgr::getLocalPolicyInfo", static_cast<unsigned int>(rc));
    return rc;
}

void CTransport::CachePeerURLAsOrigURL()
{
    m_origURL = m_peerURL;
}

std::string CTransport::GetPeerURL() const
{
    return m_peerURL.getURL(URL::PROTOCOL_HTTPS);
}

std::string CTransport::GetHost() const
{
    return m_peerURL.m_host;
}

std::string CTransport::GetLocation() const
{
    return m_peerURL.m_location;
}

long CTransport::setDefaultTimeouts()
{
    // Sets connect 8 s, receive 30 s and send 8 s, stopping at the first setter that fails.
    long rc = SetConnectTimeout(8);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CTransport::setConnectTimeout", static_cast<unsigned int>(rc));
        return rc;
    }
    rc = SetReceiveTimeout(30);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CTransport::setReceiveTimeout", static_cast<unsigned int>(rc));
        return rc;
    }
    rc = SetSendTimeout(8);
    if (rc != 0)
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CTransport::setSendTimeout", static_cast<unsigned int>(rc));
    return rc;
}

void CTransport::clearResponseData()
{
    if (m_responseData.data != nullptr) {
        // The body is zeroed before delete[], so length has to match the allocation.
        SecureZeroBytes(m_responseData.data, m_responseData.length);
        delete[] m_responseData.data;
    }
    m_responseData.data = nullptr;
    m_responseData.length = 0;
}

void CTransport::clearResponseBuffers()
{
    m_responseHeader.clear();
    m_rawResponseHeader.clear();
    clearResponseData();
}

void CTransport::clearRequestBuffers()
{
    m_requestBuffer.reset();
}

bool CTransport::SetFileDownloader(const std::string& path, uint32_t limit)
{
    // Refused while a download file is open; clear() resets failure flags left by an earlier
    // attempt so that open can succeed.
    if (m_downloadFile.is_open())
        return false;
    m_downloadPath = path;
    m_downloadLimit = limit;
    m_downloadFile.clear();
    // trunc discards any earlier content at path.
    m_downloadFile.open(path, std::ios::binary | std::ios::out | std::ios::trunc);
    return m_downloadFile.is_open();
}

bool CTransport::restartFileDownload()
{
    // Reopening with trunc at the same path throws away whatever was written so far.
    m_downloadFile.close();
    m_downloadFile.clear();
    m_downloadFile.open(m_downloadPath, std::ios::binary | std::ios::out | std::ios::trunc);
    return m_downloadFile.is_open();
}

void CTransport::CloseFileDownloader()
{
    if (m_downloadFile.is_open())
        m_downloadFile.close();
    m_downloadFile.clear();
}

bool CTransport::IsAlwaysOnEnabled()
{
    // Both AutomaticVPNPolicy and AlwaysOn have to read as enabled; an invalid preference, a
    // missing manager or any read error gives false.
    if (!PreferenceBase::isValidPreference(AutomaticVPNPolicy))
        return false;
    CInstanceSmartPtr<PreferenceMgr> preferences(PreferenceMgr::acquireInstance());
    if (preferences.get() == nullptr) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CInstanceSmartPtr<PreferenceMgr>", PREFERENCEMGR_ERROR_NO_INSTANCE);
        return false;
    }
    std::string value;
    unsigned long rc = preferences->getPreferenceValue(AutomaticVPNPolicy, value);
    if (rc != 0) {
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "PreferenceMgr::getPreferenceValue", static_cast<unsigned int>(rc),
                       "%s", "AutomaticVPNPolicy");
        return false;
    }
    if (value != PreferenceBase::PreferenceEnabled)
        return false;
    rc = preferences->getPreferenceValue(AlwaysOn, value);
    if (rc != 0) {
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "PreferenceMgr::getPreferenceValue", static_cast<unsigned int>(rc),
                       "%s", "Always On");
        return false;
    }
    return value == PreferenceBase::PreferenceEnabled;
}

std::string CTransport::PickProxyAuthScheme() const
{
    bool basic = false;
    // NTLM wins over Basic whatever the order, matched case-insensitively: Negotiate, Basic, NTLM
    // gives "NTLM"; Negotiate and basic give "Basic"; neither gives "".
    for (const std::string& scheme : m_responseHeader.getProxyAuthSchemes()) {
        const std::string lower = CStringUtils::toLower(scheme);
        if (lower == "ntlm")
            return "NTLM";
        if (lower == "basic")
            basic = true;
    }
    return basic ? "Basic" : "";
}

uint32_t CTransport::TranslateCertificateErrors(long code) const
{
    uint32_t result;
    switch (static_cast<uint32_t>(code)) {
    case CERTSTORE_ERROR_NSS_LIBRARIES_NOT_FOUND:
    case CERTSTORE_ERROR_NSS_INIT_FAILED:
        result = CTRANSPORT_ERROR_NSS_INIT_FAILED;
        break;
    case CERTSTORE_ERROR_NO_STORE:
        result = CTRANSPORT_ERROR_NO_CERT_STORE;
        break;
    case CERTIFICATE_ERROR_NOT_FIPS_COMPLIANT:
        result = CTRANSPORT_ERROR_NON_FIPS_SERVER_CERT;
        break;
    case CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED:
        result = CTRANSPORT_ERROR_UNTRUSTED_CERT_DISALLOWED;
        break;
    case CERTIFICATE_ERROR_SECURITY_THREAT_DETECTED:
        result = CTRANSPORT_ERROR_CERTIFICATE_SECURITY_THREAT_DETECTED;
        break;
    case CERTIFICATE_ERROR_USER_DECLINED_UNTRUSTED_CERT_ACCEPTANCE:
        result = CTRANSPORT_ERROR_PEER_CERT_REJECTED;
        break;
    case CERTIFICATE_ERROR_VERIFY_CERT_PIN_CHECK_FAILED:
        result = CTRANSPORT_ERROR_VERIFY_CERT_PIN_CHECK_FAILED;
        break;
    // Any other certificate code becomes the general peer-certificate error.
    default:
        result = CTRANSPORT_ERROR_PEER_CERT;
        break;
    }
    // The incoming code is logged together with the name of the code it was translated to.
    CAppLog::LogReturnCode(__FUNCTION__, __FILE__, __LINE__, Logging::IMPORTANCE_ERROR, "Certificate Error",
                           static_cast<unsigned int>(code), nullptr, "Translated to %s", codeName(result).c_str());
    return result;
}
