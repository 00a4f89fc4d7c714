// The gateway transport's object: the libcurl handle and its set-up, and the
// request options (peer URL, time limits, user agent, method, HTTP version,
// headers, proxy, cookies, client certificate).
#include "CTransportCurlStatic.h"

#include <openssl/evp.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "CAppLog.h"
#include "CHttpLogMask.h"
#include "COpensslUtility.h"
#include "CStringUtils.h"
#include "CurlTlsLists.h"
#include "ProxyIfc.h"
#include "ReturnCodes.h"

// Shared by every instance: each new transport starts m_retriesLeft from this count of 3.
const uint32_t CTransportCurlStatic::sm_uiMaxRetries = 3;
// Shared by every instance and, unlike the retry count, not const.
uint32_t CTransportCurlStatic::sm_uiTotalRetryTime = 24000;

// Reports its outcome through result, not by throwing: the object always exists afterwards, so the
// caller must check result before using it. m_curlConnectTimeout starts at 8, matching the default
// connect limit, so a receive limit set before any connect limit still includes it.
CTransportCurlStatic::CTransportCurlStatic(long& result)
    : m_curl(nullptr),
      m_passwordError(false),
      m_signHashError(false),
      m_clientCertRequested(false),
      m_tls13SigningAllowed(true),
      m_retriesLeft(sm_uiMaxRetries),
      m_headerList(nullptr),
      m_resolveList(nullptr),
      m_body(nullptr),
      m_bodyLength(0),
      m_bodyCapacity(0),
      m_bodyWritten(0),
      m_bodyLimitReached(0),
      m_downloadWriteFailed(false),
      m_curlConnectTimeout(8),
      m_verificationResult(0),
      m_digestFormat(RSA_DIGEST_FORMAT_NOT_APPLICABLE),
      m_clientPublicKey(nullptr)
{
    // Preset so that returning early when the handle cannot be made reports CTRANSPORT_ERROR_INIT.
    result = CTRANSPORT_ERROR_INIT;
    COpensslUtility::InitOpenSSL(false);
    std::memset(m_errorBuffer, 0, sizeof(m_errorBuffer));
    // On failure m_curl stays null; the destructor checks for null before cleaning up.
    m_curl = curl_easy_init();
    if (m_curl == nullptr)
        return;
    result = configureHandle();
}

// Configures the handle in a fixed order: the first option table, then the base defaults (Expect
// line, HTTP version, timeouts), then the second table, then the policy record. The first failing
// step ends it with that step's code, and later steps are not run.
long CTransportCurlStatic::configureHandle()
{
    // One curl_easy_setopt call. kind chooses which argument is passed: LONG passes number, while
    // PTR and FUNC both pass pointer. name is used only in the log.
    struct Step {
        CURLoption option;
        const char* name;
        enum { LONG, PTR, FUNC } kind;
        long number;
        const void* pointer;
    };
    // Credentials are never forwarded to another host (no unrestricted auth),
    // and the library follows no redirect: the caller decides.
    const Step before[] = {
        {CURLOPT_WRITEFUNCTION, "CURLOPT_WRITEFUNCTION", Step::FUNC, 0, reinterpret_cast<const void*>(&CurlDataCB)},
        {CURLOPT_WRITEDATA, "CURLOPT_WRITEDATA", Step::PTR, 0, this},
        {CURLOPT_HEADERFUNCTION, "CURLOPT_HEADERFUNCTION", Step::FUNC, 0, reinterpret_cast<const void*>(&CurlHeaderCB)},
        {CURLOPT_HEADERDATA, "CURLOPT_HEADERDATA", Step::PTR, 0, this},
        {CURLOPT_SSL_CTX_FUNCTION, "CURLOPT_SSL_CTX_FUNCTION", Step::FUNC, 0, reinterpret_cast<const void*>(&SslCtxFun)},
        {CURLOPT_SSL_CTX_DATA, "CURLOPT_SSL_CTX_DATA", Step::PTR, 0, this},
        // The program's own verify callback decides on the server certificate.
        {CURLOPT_SSL_VERIFYHOST, "CURLOPT_SSL_VERIFYHOST", Step::LONG, 0, nullptr},
        {CURLOPT_SSL_VERIFYPEER, "CURLOPT_SSL_VERIFYPEER", Step::LONG, 0, nullptr},
        {CURLOPT_SSL_SESSIONID_CACHE, "CURLOPT_SSL_SESSIONID_CACHE", Step::LONG, 0, nullptr},
        {CURLOPT_CAINFO, "CURLOPT_CAINFO", Step::PTR, 0, ""},
        {CURLOPT_FOLLOWLOCATION, "CURLOPT_FOLLOWLOCATION", Step::LONG, 0, nullptr},
        {CURLOPT_COOKIESESSION, "CURLOPT_COOKIESESSION", Step::LONG, 1, nullptr},
        {CURLOPT_COOKIEFILE, "CURLOPT_COOKIEFILE", Step::PTR, 0, ""},
        {CURLOPT_DNS_CACHE_TIMEOUT, "CURLOPT_DNS_CACHE_TIMEOUT", Step::LONG, 0, nullptr},
        {CURLOPT_SSLVERSION, "CURLOPT_SSLVERSION", Step::LONG, kCurlTlsVersionRange, nullptr},
        {CURLOPT_FAILONERROR, "CURLOPT_FAILONERROR", Step::LONG, 1, nullptr},
    };
    // Applied only after the base defaults. A failure here is logged as a warning but still aborts
    // configuration.
    const Step after[] = {
        {CURLOPT_DEBUGFUNCTION, "CURLOPT_DEBUGFUNCTION", Step::FUNC, 0,
         reinterpret_cast<const void*>(&CHttpLogMask::CurlTrace)},
        {CURLOPT_VERBOSE, "CURLOPT_VERBOSE", Step::LONG, 1, nullptr},
        {CURLOPT_HEADER, "CURLOPT_HEADER", Step::LONG, 0, nullptr},
        {CURLOPT_NOPROGRESS, "CURLOPT_NOPROGRESS", Step::LONG, 1, nullptr},
        {CURLOPT_NOSIGNAL, "CURLOPT_NOSIGNAL", Step::LONG, 1, nullptr},
        {CURLOPT_AUTOREFERER, "CURLOPT_AUTOREFERER", Step::LONG, 1, nullptr},
        {CURLOPT_ACCEPT_ENCODING, "CURLOPT_ACCEPT_ENCODING", Step::PTR, 0, ""},
        {CURLOPT_UNRESTRICTED_AUTH, "CURLOPT_UNRESTRICTED_AUTH", Step::LONG, 0, nullptr},
        {CURLOPT_MAXREDIRS, "CURLOPT_MAXREDIRS", Step::LONG, 0, nullptr},
        {CURLOPT_ERRORBUFFER, "CURLOPT_ERRORBUFFER", Step::PTR, 0, m_errorBuffer},
    };
    // curl_easy_setopt takes variable arguments, so the argument must have the exact type the
    // option expects: a long for LONG steps, a pointer otherwise. The warning flag changes only
    // the log importance; the result is false either way.
    auto apply = [this](const Step& step, bool warning) -> bool {
        CURLcode code;
        if (step.kind == Step::LONG)
            code = curl_easy_setopt(m_curl, step.option, step.number);
        else
            code = curl_easy_setopt(m_curl, step.option, step.pointer);
        if (code == CURLE_OK)
            return true;
        CAppLog::LogReturnCode(__FUNCTION__, __FILE__, __LINE__,
                               warning ? Logging::IMPORTANCE_WARNING : Logging::IMPORTANCE_ERROR, "curl_easy_setopt",
                               CTRANSPORT_ERROR_CONFIG, curl_easy_strerror(code), "%s", step.name);
        return false;
    };
    for (const Step& step : before) {
        // Only a CURLOPT_FAILONERROR failure is logged as a warning, yet it still returns
        // CTRANSPORT_ERROR_CONFIG.
        if (!apply(step, step.option == CURLOPT_FAILONERROR))
            return CTRANSPORT_ERROR_CONFIG;
    }
    // A persistent "Expect:" line asks the library to send no Expect header. Being persistent, it
    // survives RemoveRequestHeader and is re-added by OnRequestHeaderRemoved.
    clearRequestHeader("Expect", true);
    // Must come before the setters below: each of them returns CTRANSPORT_ERROR_NOT_INITIALIZED
    // until this flag is set.
    setInitialized();
    // An empty version maps to CURL_HTTP_VERSION_NONE, so the library chooses the version.
    long rc = SetHttpVersion("");
    if (rc != 0)
        return rc;
    // Runs through the virtual setters below. With the constructor's connect value of 8, the
    // receive limit of 30 becomes CURLOPT_TIMEOUT 38.
    rc = setDefaultTimeouts();
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CTransport::setDefaultTimeouts", static_cast<unsigned int>(rc));
        return rc;
    }
    for (const Step& step : after) {
        if (!apply(step, true))
            return CTRANSPORT_ERROR_CONFIG;
    }
    // Fails with PREFERENCEMGR_ERROR_NO_INSTANCE when there is no preference manager, which leaves
    // the whole construction reporting failure.
    rc = InitializePolicyInfo();
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "InitializePolicyInfo", static_cast<unsigned int>(rc));
        return rc;
    }
    return 0;
}

// Secret-bearing strings (body text, group cookie) are wiped through SecureString::Reset before
// they are released. Both slists and the handle are null-checked, so this also copes with a handle
// that was never created.
CTransportCurlStatic::~CTransportCurlStatic()
{
    clearResponseHeaderList();
    if (m_resolveList != nullptr)
        curl_slist_free_all(m_resolveList);
    m_resolveList = nullptr;
    if (m_curl != nullptr)
        curl_easy_cleanup(m_curl);
    m_curl = nullptr;
    SecureString<std::string>::Reset(m_bodyText);
    clearLocalTransferBuffers();
    SecureString<std::string>::Reset(m_groupCookie);
    if (m_clientPublicKey != nullptr)
        EVP_PKEY_free(m_clientPublicKey);
}

// Frees the slist handed to libcurl as CURLOPT_HTTPHEADER and nulls it, so the next
// curl_slist_append starts a new list.
void CTransportCurlStatic::clearResponseHeaderList()
{
    if (m_headerList != nullptr)
        curl_slist_free_all(m_headerList);
    m_headerList = nullptr;
}

long CTransportCurlStatic::SetPeerURL(const std::string& url, bool cacheAsOriginal)
{
    if (!isInitialized())
        return CTRANSPORT_ERROR_NOT_INITIALIZED;
    if (url.empty())
        return CTRANSPORT_ERROR_BAD_PARAMETER;
    long rc = CTransport::SetPeerURL(url, cacheAsOriginal);
    if (rc != 0)
        return rc;
    // The base may accept text that still renders as an empty URL; that case is refused here too.
    const std::string peer = GetPeerURL();
    if (peer.empty())
        return CTRANSPORT_ERROR_BAD_PARAMETER;
    m_urlText = CStringUtils::stringReplace(peer, " ", "%20");
    CURLcode code = curl_easy_setopt(m_curl, CURLOPT_URL, m_urlText.c_str());
    if (code != CURLE_OK) {
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "curl_easy_setopt", CTRANSPORT_ERROR_SET_PEER, "%s",
                       curl_easy_strerror(code));
        return CTRANSPORT_ERROR_SET_PEER;
    }
    return 0;
}

// m_curlConnectTimeout is updated even when setopt then fails. SetReceiveTimeout adds this value,
// so the connect limit must be set before the receive limit for the sum to be right.
long CTransportCurlStatic::SetConnectTimeout(const int& seconds)
{
    if (!isInitialized())
        return CTRANSPORT_ERROR_NOT_INITIALIZED;
    m_curlConnectTimeout = seconds;
    CURLcode code = curl_easy_setopt(m_curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(seconds));
    if (code != CURLE_OK) {
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "curl_easy_setopt", CTRANSPORT_ERROR_SET_TIMEOUT, "%s",
                       curl_easy_strerror(code));
        return CTRANSPORT_ERROR_SET_TIMEOUT;
    }
    return CTransport::SetConnectTimeout(seconds);
}

// CURLOPT_TIMEOUT bounds the whole transfer, connect included, so the connect seconds are added.
// The base stores the sum: after the defaults GetReceiveTimeout returns 38, and passing that back
// in here would give 8 + 38 = 46.
long CTransportCurlStatic::SetReceiveTimeout(const int& seconds)
{
    if (!isInitialized())
        return CTRANSPORT_ERROR_NOT_INITIALIZED;
    const int total = m_curlConnectTimeout + seconds;
    CURLcode code = curl_easy_setopt(m_curl, CURLOPT_TIMEOUT, static_cast<long>(total));
    if (code != CURLE_OK) {
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "curl_easy_setopt", CTRANSPORT_ERROR_SET_TIMEOUT, "%s",
                       curl_easy_strerror(code));
        return CTRANSPORT_ERROR_SET_TIMEOUT;
    }
    return CTransport::SetReceiveTimeout(total);
}

// m_userAgentText keeps the text as a member for the handle's lifetime; an empty agent is refused
// before anything changes.
long CTransportCurlStatic::SetHttpUserAgent(const std::string& userAgent)
{
    if (!isInitialized())
        return CTRANSPORT_ERROR_NOT_INITIALIZED;
    if (userAgent.empty())
        return CTRANSPORT_ERROR_BAD_PARAMETER;
    m_userAgentText = userAgent;
    CURLcode code = curl_easy_setopt(m_curl, CURLOPT_USERAGENT, m_userAgentText.c_str());
    if (code != CURLE_OK) {
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "curl_easy_setopt", CTRANSPORT_ERROR_SET_USERAGENT, "%s",
                       curl_easy_strerror(code));
        return CTRANSPORT_ERROR_SET_USERAGENT;
    }
    return CTransport::SetHttpUserAgent(userAgent);
}

// GET sets CURLOPT_HTTPGET; anything else sets CURLOPT_POST. The error code returned names the
// method that was asked for.
long CTransportCurlStatic::SetUseHttpGet(bool useGet)
{
    if (!isInitialized())
        return CTRANSPORT_ERROR_NOT_INITIALIZED;
    CURLcode code = useGet ? curl_easy_setopt(m_curl, CURLOPT_HTTPGET, 1L) : curl_easy_setopt(m_curl, CURLOPT_POST, 1L);
    if (code != CURLE_OK) {
        const uint32_t rc = useGet ? CTRANSPORT_ERROR_SET_GETREQ : CTRANSPORT_ERROR_SET_POSTREQ;
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "curl_easy_setopt", rc, "%s", curl_easy_strerror(code));
        return rc;
    }
    return CTransport::SetUseHttpGet(useGet);
}

// Only "1.0" and "1.1" map to a fixed version; any other text, including "2", leaves the choice to
// the library. The base still stores the text exactly as given.
long CTransportCurlStatic::SetHttpVersion(const std::string& version)
{
    if (!isInitialized())
        return CTRANSPORT_ERROR_NOT_INITIALIZED;
    long value = CURL_HTTP_VERSION_NONE;
    if (version == "1.0")
        value = CURL_HTTP_VERSION_1_0;
    else if (version == "1.1")
        value = CURL_HTTP_VERSION_1_1;
    CURLcode code = curl_easy_setopt(m_curl, CURLOPT_HTTP_VERSION, value);
    if (code != CURLE_OK) {
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "curl_easy_setopt", CTRANSPORT_ERROR_SET_HTTP_VERSION, "%s",
                       curl_easy_strerror(code));
        return CTRANSPORT_ERROR_SET_HTTP_VERSION;
    }
    return CTransport::SetHttpVersion(version);
}

// Does not check isInitialized. The line goes into the libcurl list first, and the base records it
// with its persistent flag only after the list has been reattached. A failed append leaves
// m_headerList unchanged.
long CTransportCurlStatic::AddRequestHeader(const std::string& name, const std::string& value, bool persistent)
{
    if (name.empty())
        return CTRANSPORT_ERROR_BAD_PARAMETER;
    const std::string line = name + ": " + value;
    curl_slist* list = curl_slist_append(m_headerList, line.c_str());
    if (list == nullptr) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "curl_slist_append", CTRANSPORT_ERROR_ADD_HEADER);
        return CTRANSPORT_ERROR_ADD_HEADER;
    }
    m_headerList = list;
    CURLcode code = curl_easy_setopt(m_curl, CURLOPT_HTTPHEADER, m_headerList);
    if (code != CURLE_OK) {
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "curl_easy_setopt", CTRANSPORT_ERROR_ADD_HEADER, "%s",
                       curl_easy_strerror(code));
        return CTRANSPORT_ERROR_ADD_HEADER;
    }
    return CTransport::AddRequestHeader(name, value, persistent);
}

// The old list is freed and detached from the handle before the rebuild. Every remaining line,
// persistent or not, is appended from the base list in order. A failure midway leaves the handle
// holding only the lines added so far.
long CTransportCurlStatic::OnRequestHeaderRemoved()
{
    clearResponseHeaderList();
    curl_easy_setopt(m_curl, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
    for (const auto& entry : m_requestHeaders) {
        curl_slist* list = curl_slist_append(m_headerList, entry.first.c_str());
        if (list == nullptr) {
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "curl_slist_append", CTRANSPORT_ERROR_ADD_HEADER);
            return CTRANSPORT_ERROR_ADD_HEADER;
        }
        m_headerList = list;
        CURLcode code = curl_easy_setopt(m_curl, CURLOPT_HTTPHEADER, m_headerList);
        if (code != CURLE_OK) {
            VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "curl_easy_setopt", CTRANSPORT_ERROR_ADD_HEADER, "%s",
                           curl_easy_strerror(code));
            return CTRANSPORT_ERROR_ADD_HEADER;
        }
    }
    return 0;
}

// Plain prefix test with no separator: "Host" would also match "Hostname: x", so callers should
// include the colon. An empty prefix matches any entry.
bool CTransportCurlStatic::headerListHas(const char* prefix) const
{
    const size_t length = std::strlen(prefix);
    for (const curl_slist* entry = m_headerList; entry != nullptr; entry = entry->next) {
        if (std::strncmp(entry->data, prefix, length) == 0)
            return true;
    }
    return false;
}

// A null proxy or one of type PROXY_TYPE_NONE turns the proxy off before the base records it. With
// an empty host, no library option changes, but the base still keeps a copy.
long CTransportCurlStatic::SetProxy(ProxyIfc* proxy)
{
    if (!isInitialized())
        return CTRANSPORT_ERROR_NOT_INITIALIZED;
    if (proxy == nullptr || proxy->m_type == PROXY_TYPE_NONE) {
        long rc = SetNoProxy();
        if (rc != 0)
            return rc;
        return CTransport::SetProxy(proxy);
    }
    auto refuse = [](CURLcode code) {
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "curl_easy_setopt", CTRANSPORT_ERROR_SET_PROXY, "%s",
                       curl_easy_strerror(code));
        return static_cast<long>(CTRANSPORT_ERROR_SET_PROXY);
    };
    if (!proxy->m_host.empty()) {
        CURLcode code = curl_easy_setopt(m_curl, CURLOPT_PROXY, proxy->m_host.c_str());
        if (code != CURLE_OK)
            return refuse(code);
        if (!proxy->m_port.empty()) {
            // atoi yields 0 for text that is not a number, for example "abc".
            code = curl_easy_setopt(m_curl, CURLOPT_PROXYPORT, static_cast<long>(std::atoi(proxy->m_port.c_str())));
            if (code != CURLE_OK)
                return refuse(code);
        }
        // libcurl keeps its own copies; ours are wiped when they go.
        ProxyIfc::UnprotectedCredential user = proxy->getProxyUser();
        if (!user.empty()) {
            code = curl_easy_setopt(m_curl, CURLOPT_PROXYUSERNAME, user.c_str());
            if (code != CURLE_OK)
                return refuse(code);
        }
        ProxyIfc::UnprotectedCredential password = proxy->getProxyPswd();
        if (!password.empty()) {
            code = curl_easy_setopt(m_curl, CURLOPT_PROXYPASSWORD, password.c_str());
            if (code != CURLE_OK)
                return refuse(code);
        }
    }
    return CTransport::SetProxy(proxy);
}

// Setting an empty proxy string makes libcurl use no proxy at all, environment variables included.
long CTransportCurlStatic::SetNoProxy()
{
    if (!isInitialized())
        return CTRANSPORT_ERROR_NOT_INITIALIZED;
    CURLcode code = curl_easy_setopt(m_curl, CURLOPT_PROXY, "");
    if (code == CURLE_OK)
        code = curl_easy_setopt(m_curl, CURLOPT_PROXYPORT, 0L);
    if (code != CURLE_OK) {
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "curl_easy_setopt", CTRANSPORT_ERROR_SET_PROXY, "%s",
                       curl_easy_strerror(code));
        return CTRANSPORT_ERROR_SET_PROXY;
    }
    return CTransport::SetNoProxy();
}

// The lowercase host:port of the peer at this moment is recorded, so cookieForPeer can withhold
// the cookie once the peer changes. The old value is wiped before it is overwritten.
long CTransportCurlStatic::SetGroupURLCookie(const std::string& cookie)
{
    if (cookie.empty())
        return CTRANSPORT_ERROR_SET_PROXY;
    SecureString<std::string>::Reset(m_groupCookie);
    m_groupCookie = cookie;
    m_groupCookieHost = CStringUtils::toLower(m_peerURL.getHostAndPort(true));
    return 0;
}

// An empty value still yields the cookie text "gwsess=". As with the group cookie, the current
// peer is recorded for the check in cookieForPeer.
long CTransportCurlStatic::SetGwsessCookie(const std::string& value)
{
    SecureString<std::string> text(std::string("gwsess="));
    text += value;
    m_cookie = text;
    m_cookieHost = CStringUtils::toLower(m_peerURL.getHostAndPort(true));
    return 0;
}

// Returns a pointer into cookie, so that string must outlive the pointer's use. The host given
// should already be lowercase, as the setters store it. For example, a cookie stored for "gw:443"
// is withheld after the peer becomes "gw2:443".
const char* CTransportCurlStatic::cookieForPeer(const std::string& cookie, const std::string& host) const
{
    if (cookie.empty())
        return nullptr;
    if (host != CStringUtils::toLower(m_peerURL.getHostAndPort(true))) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "Cookie not sent: it belongs to another server");
        return nullptr;
    }
    return cookie.c_str();
}

long CTransportCurlStatic::Disconnect()
{
    return 1;
}

// Only the first certificate supplied after a server asked for one swaps the handle. A duplicate
// keeps the options but none of the connections or TLS sessions, so the next transfer makes a new
// handshake. If duplication fails, the certificate is not stored.
bool CTransportCurlStatic::SetClientCert(CCertificate* certificate)
{
    if (IsClientAuthCertNeeded() && certificate != nullptr && GetClientCert() == nullptr) {
        CURL* duplicate = curl_easy_duphandle(m_curl);
        if (duplicate == nullptr) {
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "curl_easy_duphandle", CTRANSPORT_ERROR_INIT);
            return false;
        }
        curl_easy_cleanup(m_curl);
        m_curl = duplicate;
        // The duplicate points its callbacks at the same object already; the
        // error buffer has to be given again.
        curl_easy_setopt(m_curl, CURLOPT_ERRORBUFFER, m_errorBuffer);
    }
    return CTransport::SetClientCert(certificate);
}

// Percent-encodes every byte other than the unreserved characters. A failure returns an empty
// string, which cannot be told apart from encoding empty text.
std::string CTransportCurlStatic::URIEncode(const std::string& text)
{
    char* encoded = curl_easy_escape(m_curl, text.c_str(), static_cast<int>(text.size()));
    if (encoded == nullptr)
        return std::string();
    std::string result(encoded);
    curl_free(encoded);
    return result;
}

// Uses the reentrant lookup with a 16 KiB buffer. When the lookup fails or finds no entry, the
// error (ENOENT for no entry) is logged and an empty name is returned. The name is copied out
// before the buffer goes away.
std::string CTransportCurlStatic::getUserName()
{
    struct passwd entry;
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    int error = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found);
    if (error != 0 || found == nullptr) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "getpwuid_r", static_cast<unsigned int>(error != 0 ? error : ENOENT));
        return std::string();
    }
    VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "PasswordEntry username is %s", found->pw_name);
    return found->pw_name;
}
