#include "CTransportCurlStatic.h"

#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/rsa.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "CAppLog.h"
#include "CCertHelper.h"
#include "CCertPKCS7.h"
#include "COpenSSLCertUtils.h"
#include "CCertificate.h"
#include "CHttpLogMask.h"
#include "CInstanceSmartPtr.h"
#include "COpensslUtility.h"
#include "CStringUtils.h"
#include "ITransportCB.h"
#include "LocalTQPolicyInfo.h"
#include "Preference.h"
#include "PreferenceBase.h"
#include "PreferenceMgr.h"
#include "ProxyIfc.h"
#include "ReturnCodes.h"
#include "SysUtils.h"

namespace {


const char kTls12Ciphers[] =
    "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-SHA384:ECDHE-ECDSA-AES256-SHA384:"
    "DHE-RSA-AES256-GCM-SHA384:DHE-RSA-AES256-SHA256:AES256-GCM-SHA384:AES256-SHA256:AES256-SHA:"
    "ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-SHA256:ECDHE-ECDSA-AES128-SHA256:"
    "DHE-RSA-AES128-GCM-SHA256:DHE-RSA-AES128-SHA256:DHE-RSA-AES128-SHA:AES128-GCM-SHA256:AES128-SHA256:AES128-SHA:"
    "!ECDHE-ECDSA-AES256-SHA:!ECDHE-RSA-AES256-SHA:!DHE-RSA-AES256-SHA:!ECDHE-ECDSA-AES128-SHA:!ECDHE-RSA-AES128-SHA";
const char kTls13Suites[] = "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384";
const char kSigAlgs[] =
    "ECDSA+SHA256:ECDSA+SHA384:ECDSA+SHA512:RSA-PSS+SHA256:RSA-PSS+SHA384:RSA-PSS+SHA512:RSA+SHA256:RSA+SHA384:"
    "RSA+SHA512:RSA+SHA1";

// Questionable verification results: the user may be asked.
const uint32_t kAskUserCodes[] = {
    CERTIFICATE_ERROR_VERIFY_REVOKED_ASKUSER,          CERTIFICATE_ERROR_VERIFY_CHAIN_POLICY_FAILED_ASKUSER,
    CERTIFICATE_ERROR_VERIFY_NAME_FAILED,              CERTIFICATE_ERROR_VERIFY_KEYUSAGE_FAILED,
    CERTIFICATE_ERROR_VERIFY_KEYUSAGE_NOT_FOUND,       CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_FAILED,
    CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_NOT_FOUND,    CERTIFICATE_ERROR_VERIFY_POLICY_FAILED,
    CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED_ASKUSER, CERTIFICATE_ERROR_VERIFY_OCSP_RESPONDER_TIMEOUT,
    CERTIFICATE_ERROR_VERIFY_OCSP_REQUEST_ERROR,       CERTIFICATE_ERROR_VERIFY_CONFIRM_NO_REVOKE_INFO,
    CERTIFICATE_ERROR_VERIFY_OCSP_PARSING_URL,         CERTIFICATE_ERROR_VERIFY_OCSP_CERTIFICATE_NOT_FOUND,
    CERTIFICATE_ERROR_VERIFY_OCSP_CERT_VERIFY_ERROR,   CERTIFICATE_ERROR_VERIFY_OCSP_CLIENT_ERROR,
};
// The collective store selection of server-certificate checks.
constexpr unsigned int kServerCertStores = CERT_STORE_MAC;

int g_sslCtxIndex = -1;
CTransportCurlStatic::ServerCertVerifier g_verifierForTesting;

bool isAskUserCode(long code)
{
    for (uint32_t candidate : kAskUserCodes) {
        if (static_cast<uint32_t>(code) == candidate)
            return true;
    }
    return false;
}

void freeChunks(std::list<std::pair<unsigned char*, int32_t>>& chunks, bool wipe)
{
    for (auto& chunk : chunks) {
        if (wipe)
            SecureZeroBytes(chunk.first, static_cast<size_t>(chunk.second));
        delete[] chunk.first;
    }
    chunks.clear();
}

}  // namespace

const uint32_t CTransportCurlStatic::sm_uiMaxRetries = 3;
uint32_t CTransportCurlStatic::sm_uiTotalRetryTime = 24000;

void CTransportCurlStatic::SetServerCertVerifierForTesting(ServerCertVerifier verifier)
{
    g_verifierForTesting = std::move(verifier);
}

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
    result = CTRANSPORT_ERROR_INIT;
    COpensslUtility::InitOpenSSL(false);
    std::memset(m_errorBuffer, 0, sizeof(m_errorBuffer));
    m_curl = curl_easy_init();
    if (m_curl == nullptr)
        return;
    result = configureHandle();
}

long CTransportCurlStatic::configureHandle()
{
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
        {CURLOPT_SSLVERSION, "CURLOPT_SSLVERSION", Step::LONG,
         static_cast<long>(CURL_SSLVERSION_TLSv1_2 | CURL_SSLVERSION_MAX_TLSv1_3), nullptr},
        {CURLOPT_FAILONERROR, "CURLOPT_FAILONERROR", Step::LONG, 1, nullptr},
    };
    const Step after[] = {
        {CURLOPT_DEBUGFUNCTION, "CURLOPT_DEBUGFUNCTION", Step::FUNC, 0, reinterpret_cast<const void*>(&curl_trace_cb)},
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
        if (!apply(step, step.option == CURLOPT_FAILONERROR))
            return CTRANSPORT_ERROR_CONFIG;
    }
    clearRequestHeader("Expect", true);
    setInitialized();
    long rc = SetHttpVersion("");
    if (rc != 0)
        return rc;
    rc = setDefaultTimeouts();
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CTransport::setDefaultTimeouts", static_cast<unsigned int>(rc));
        return rc;
    }
    for (const Step& step : after) {
        if (!apply(step, true))
            return CTRANSPORT_ERROR_CONFIG;
    }
    rc = InitializePolicyInfo();
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "InitializePolicyInfo", static_cast<unsigned int>(rc));
        return rc;
    }
    return 0;
}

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

bool CTransportCurlStatic::headerListHas(const char* prefix) const
{
    const size_t length = std::strlen(prefix);
    for (const curl_slist* entry = m_headerList; entry != nullptr; entry = entry->next) {
        if (std::strncmp(entry->data, prefix, length) == 0)
            return true;
    }
    return false;
}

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

long CTransportCurlStatic::SetGroupURLCookie(const std::string& cookie)
{
    if (cookie.empty())
        return CTRANSPORT_ERROR_SET_PROXY;
    SecureString<std::string>::Reset(m_groupCookie);
    m_groupCookie = cookie;
    m_groupCookieHost = CStringUtils::toLower(m_peerURL.getHostAndPort(true));
    return 0;
}

long CTransportCurlStatic::SetGwsessCookie(const std::string& value)
{
    SecureString<std::string> text(std::string("gwsess="));
    text += value;
    m_cookie = text;
    m_cookieHost = CStringUtils::toLower(m_peerURL.getHostAndPort(true));
    return 0;
}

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

std::string CTransportCurlStatic::URIEncode(const std::string& text)
{
    char* encoded = curl_easy_escape(m_curl, text.c_str(), static_cast<int>(text.size()));
    if (encoded == nullptr)
        return std::string();
    std::string result(encoded);
    curl_free(encoded);
    return result;
}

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

long CTransportCurlStatic::mapCurlError(CURLcode code)
{
    switch (code) {
    case CURLE_OK:
        return 0;
    case CURLE_FAILED_INIT:
        return CTRANSPORT_ERROR_INIT;
    case CURLE_URL_MALFORMAT:
        return CTRANSPORT_ERROR_INVALID_URL;
    case CURLE_COULDNT_RESOLVE_HOST:
        return CTRANSPORT_ERROR_HOST_RESOLUTION;
    case CURLE_COULDNT_CONNECT:
        return CTRANSPORT_ERROR_CONNECT_FAILED;
    case CURLE_PARTIAL_FILE:
        return CTRANSPORT_ERROR_PARTIAL_DATA;
    case CURLE_WRITE_ERROR:
        return CTRANSPORT_ERROR_PARSE_RESPONSE;
    case CURLE_OPERATION_TIMEDOUT:
        return CTRANSPORT_ERROR_TIMEOUT;
    case CURLE_SSL_CONNECT_ERROR:
        if (m_signHashError) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "user cert SignHash error");
            return CTRANSPORT_ERROR_USER_CERT_SIGNHASH;
        }
        if (m_passwordError) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "user cert password error");
            return CTRANSPORT_ERROR_USER_CERT_PASSWORD;
        }
        return CTRANSPORT_ERROR_SSL_HANDSHAKE;
    case CURLE_GOT_NOTHING:
        return CTRANSPORT_ERROR_EMPTY_REPLY;
    case CURLE_SEND_ERROR:
        return CTRANSPORT_ERROR_SEND_FAILED;
    case CURLE_RECV_ERROR:
        return CTRANSPORT_ERROR_RECV;
    case CURLE_SSL_CERTPROBLEM:
        return CTRANSPORT_ERROR_USER_CERT;
    case CURLE_SSL_CIPHER:
        return CTRANSPORT_ERROR_CIPHER_LIST;
    case CURLE_PEER_FAILED_VERIFICATION:
        return CTRANSPORT_ERROR_PEER_CERT;
    default:
        return CTRANSPORT_ERROR_CONN_UNKNOWN;
    }
}

size_t CTransportCurlStatic::CurlDataCB(void* data, size_t size, size_t count, void* object)
{
    CTransportCurlStatic* transport = static_cast<CTransportCurlStatic*>(object);
    if (transport == nullptr)
        return 0;
    const size_t n = size * count;
    if (n == 0)
        return 0;
    const bool taken = transport->takeBody(static_cast<const unsigned char*>(data), n);
    // No response byte stays in library memory.
    SecureZeroBytes(data, n);
    return taken ? n : 0;
}

bool CTransportCurlStatic::takeBody(const unsigned char* data, size_t n)
{
    long status = 0;
    const bool toFile = m_downloadFile.is_open() &&
                        curl_easy_getinfo(m_curl, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status >= 200 &&
                        status <= 299;
    const uint32_t limit = toFile ? m_downloadLimit : kDocumentBodyLimit;
    const uint64_t held = toFile ? m_bodyWritten : m_bodyLength;
    if (held + n > limit) {
        m_bodyLimitReached = limit;
        return false;
    }
    if (toFile) {
        m_downloadFile.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(n));
        m_bodyWritten += n;
        if (!m_downloadFile) {
            m_downloadWriteFailed = true;
            return false;
        }
        return true;
    }
    if (m_bodyLength + n > m_bodyCapacity) {
        size_t capacity = m_bodyCapacity < 16384 ? 16384 : m_bodyCapacity * 2;
        if (capacity > limit)
            capacity = static_cast<size_t>(limit);
        if (capacity < m_bodyLength + n)
            capacity = m_bodyLength + n;
        unsigned char* grown = new (std::nothrow) unsigned char[capacity];
        if (grown == nullptr)
            return false;
        if (m_body != nullptr) {
            std::memcpy(grown, m_body, m_bodyLength);
            SecureZeroBytes(m_body, m_bodyLength);
            delete[] m_body;
        }
        m_body = grown;
        m_bodyCapacity = capacity;
    }
    std::memcpy(m_body + m_bodyLength, data, n);
    m_bodyLength += n;
    return true;
}

size_t CTransportCurlStatic::CurlHeaderCB(void* data, size_t size, size_t count, void* object)
{
    CTransportCurlStatic* transport = static_cast<CTransportCurlStatic*>(object);
    if (transport == nullptr)
        return 0;
    const size_t n = size * count;
    unsigned char* copy = new unsigned char[n + 1];
    std::memcpy(copy, data, n);
    copy[n] = 0;
    // Behind a proxy only the last header block (the gateway's, not the
    // proxy's CONNECT answer) is kept.
    if (!transport->m_headerChunks.empty() && transport->m_proxy &&
        transport->m_proxy->m_type != PROXY_TYPE_NONE) {
        const auto& last = transport->m_headerChunks.back();
        if (last.second == 2 && last.first[0] == '\r' && last.first[1] == '\n')
            freeChunks(transport->m_headerChunks, false);
    }
    transport->m_headerChunks.emplace_back(copy, static_cast<int32_t>(n));
    return n;
}

void CTransportCurlStatic::clearLocalTransferBuffers()
{
    freeChunks(m_headerChunks, false);
    if (m_body != nullptr) {
        SecureZeroBytes(m_body, m_bodyLength);
        delete[] m_body;
    }
    m_body = nullptr;
    m_bodyLength = 0;
    m_bodyCapacity = 0;
    m_bodyWritten = 0;
    m_bodyLimitReached = 0;
    m_downloadWriteFailed = false;
}

long CTransportCurlStatic::setResponseHeaders(std::string& code)
{
    for (auto& chunk : m_headerChunks) {
        std::string text(reinterpret_cast<const char*>(chunk.first), static_cast<size_t>(chunk.second));
        m_rawResponseHeader += text.substr(0, text.find('\0'));
    }
    freeChunks(m_headerChunks, false);
    if (!m_responseHeader.set(m_rawResponseHeader))
        return CTRANSPORT_ERROR_UNKNOWN;
    code = m_responseHeader.getResponseCode();
    return 0;
}

long CTransportCurlStatic::setResponseData()
{
    // A download went to its file as it arrived.
    if (m_downloadFile.is_open() && m_bodyWritten != 0) {
        m_downloadFile.flush();
        return m_downloadFile ? 0 : static_cast<long>(CTRANSPORT_ERROR_WRITE_TO_FILE_FAILED);
    }
    if (m_bodyLength == 0)
        return 0;
    // The attempt's buffer becomes the response body: no second copy.
    clearResponseData();
    m_responseData.data = m_body;
    m_responseData.length = static_cast<uint32_t>(m_bodyLength);
    m_body = nullptr;
    m_bodyLength = 0;
    m_bodyCapacity = 0;
    if (m_downloadFile.is_open()) {
        m_downloadFile.write(reinterpret_cast<const char*>(m_responseData.data), m_responseData.length);
        if (!m_downloadFile)
            return CTRANSPORT_ERROR_WRITE_TO_FILE_FAILED;
    } else if (m_responseHeader.isContentTypePKCS12()) {
        // The receiver takes the body over.
        m_wipeResponseOnDestroy = false;
    }
    return 0;
}

long CTransportCurlStatic::SendRequest()
{
    const URL peer(GetPeerURL());
    if (!isInitialized())
        return CTRANSPORT_ERROR_NOT_INITIALIZED;
    if (peer.m_host.empty())
        return CTRANSPORT_ERROR_PEER_NOT_SPECIFIED;

    const std::string context = "Send Request URL '" + CStringUtils::removeUserInfo(peer.getNetworkLocation()) + "'";
    const std::string hostAndPort = peer.getHostAndPort(true);

    // Address pinning for a name whose address is already known.
    bool pinned = false;
    const std::string verbose = CAppLog::IsLogVerboseMessage(kCurlComponent, 1);
    if (!CIPAddr::IsIPv6Address(peer.m_host.c_str()) && !CIPAddr::IsIPv4Address(peer.m_host.c_str()) &&
        !m_peerAddress.isZero()) {
        const std::string entry = hostAndPort + ":" + m_peerAddress.getIPAddrStr();
        curl_slist* list = curl_slist_append(m_resolveList, entry.c_str());
        if (list != nullptr)
            m_resolveList = list;
        if (!verbose.empty()) {
            for (curl_slist* item = m_resolveList; item != nullptr; item = item->next)
                CAppLog::LogVerboseMessage(__FUNCTION__, __FILE__, __LINE__, Logging::IMPORTANCE_INFO, verbose, 1,
                                           "Populating resolve cache for next request with entry '%s'. %s.",
                                           item->data, context.c_str());
        }
        CURLcode code = curl_easy_setopt(m_curl, CURLOPT_RESOLVE, list != nullptr ? m_resolveList : nullptr);
        if (code != CURLE_OK) {
            VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "curl_easy_setopt", CTRANSPORT_ERROR_SET_RESOLVE_LIST,
                           "CURL error '%d' is '%s'. %s.", code, curl_easy_strerror(code), context.c_str());
            return CTRANSPORT_ERROR_SET_RESOLVE_LIST;
        }
        pinned = true;
    } else if (!verbose.empty()) {
        CAppLog::LogVerboseMessage(__FUNCTION__, __FILE__, __LINE__, Logging::IMPORTANCE_INFO, verbose, 1,
                                   "Not populating resolve cache for host '%s'. %s.", peer.m_host.c_str(),
                                   context.c_str());
    }

    // Method and body.
    const bool useGet = GetUseHttpGet();
    if (!useGet && m_requestString.empty())
        return CTRANSPORT_ERROR_BAD_PARAMETER;
    struct BodyWipe {
        std::string& text;
        ~BodyWipe()
        {
            if (!text.empty())
                SecureZeroBytes(&text[0], text.size());
        }
    } bodyWipe{m_bodyText};
    if (useGet && !m_requestString.empty()) {
        std::string withQuery = GetPeerURL() + "?" + m_requestString;
        long rc = SetPeerURL(withQuery, true);
        SecureString<std::string>::Reset(withQuery);
        if (rc != 0)
            return rc;
    } else if (!useGet) {
        SecureString<std::string>::Reset(m_bodyText);
        m_bodyText = m_requestString;
        CURLcode code = curl_easy_setopt(m_curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(m_bodyText.size()));
        if (code == CURLE_OK)
            code = curl_easy_setopt(m_curl, CURLOPT_POSTFIELDS, m_bodyText.c_str());
        if (code != CURLE_OK) {
            VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "curl_easy_setopt", CTRANSPORT_ERROR_SET_POSTREQ,
                           "CURL error '%d' is '%s'. %s.", code, curl_easy_strerror(code), context.c_str());
            return CTRANSPORT_ERROR_SET_POSTREQ;
        }
    }

    // A client certificate may wait for the user (PIN, password): longer limits.
    if (GetClientCert() != nullptr) {
        if (GetConnectTimeout() <= 119)
            SetConnectTimeout(120);
        CInstanceSmartPtr<PreferenceMgr> preferences(PreferenceMgr::acquireInstance());
        if (preferences.get() == nullptr) {
            VLM_LOG_RC(Logging::IMPORTANCE_WARNING, "CInstanceSmartPtr<PreferenceMgr>", PREFERENCEMGR_ERROR_NO_INSTANCE);
        } else {
            Preference* preference = nullptr;
            unsigned long rc = preferences->getPreference(AuthenticationTimeout, preference);
            if (rc != 0 || preference == nullptr) {
                VLM_LOG_RC_MSG(Logging::IMPORTANCE_WARNING, "PreferenceMgr::getPreference",
                               static_cast<unsigned int>(rc), "%s", "AuthenticationTimeout");
            } else if (!preference->getPreferenceAttribute(Available)) {
                // The stored receive timeout already holds the connect time:
                // compare its own part, so that repeated requests do not add
                // the connect time again and again.
                const int receivePart = GetReceiveTimeout() - m_curlConnectTimeout;
                SetReceiveTimeout(receivePart > 120 ? receivePart : 120);
            }
        }
    }

    clearLocalTransferBuffers();
    // A cookie given before any peer belongs to the first server it goes to.
    const std::string peerHost = CStringUtils::toLower(m_peerURL.getHostAndPort(true));
    if (m_cookie.length() != 0 && m_cookieHost.empty())
        m_cookieHost = peerHost;
    if (!m_groupCookie.empty() && m_groupCookieHost.empty())
        m_groupCookieHost = peerHost;
    const char* cookie = cookieForPeer(m_cookie, m_cookieHost);
    if (cookie == nullptr)
        cookie = cookieForPeer(m_groupCookie, m_groupCookieHost);
    curl_easy_setopt(m_curl, CURLOPT_COOKIE, cookie);
    // libcurl sends no Expect header; one suppressing line is enough.
    if (!headerListHas("Expect:")) {
        long rc = AddRequestHeader("Expect", "", false);
        if (rc != 0)
            return rc;
    }

    // libcurl formats its trace only while somebody logs it.
    curl_easy_setopt(m_curl, CURLOPT_VERBOSE, CAppLog::IsLogVerboseMessage(kCurlComponent, 2).empty() ? 0L : 1L);

    m_retriesLeft = sm_uiMaxRetries;
    const uint32_t start = GetCurrentTimeMillis();
    CURLcode code;
    long httpStatus = 0;
    for (;;) {
        // Each attempt parses only its own header block, and writes its own
        // download from the start.
        if (m_bodyWritten != 0 && !restartFileDownload())
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CTransport::restartFileDownload",
                       CTRANSPORT_ERROR_WRITE_TO_FILE_FAILED);
        clearLocalTransferBuffers();
        code = curl_easy_perform(m_curl);
        // A body stopped at its limit is reported below, once.
        if (code != CURLE_OK && m_errorBuffer[0] != '\0' && m_bodyLimitReached == 0) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "CURL error '%d' is '%s'. %s.", code, m_errorBuffer,
                          context.c_str());
            std::memset(m_errorBuffer, 0, sizeof(m_errorBuffer));
        }
        if (m_verificationResult != 0) {
            const long translated = static_cast<long>(TranslateCertificateErrors(m_verificationResult));
            m_verificationResult = 0;
            return translated;
        }
        if (m_retriesLeft == 0 || GetCurrentTimeMillis() - start >= sm_uiTotalRetryTime)
            break;
        bool retry = false;
        if (code == CURLE_HTTP_RETURNED_ERROR) {
            CURLcode info = curl_easy_getinfo(m_curl, CURLINFO_RESPONSE_CODE, &httpStatus);
            if (info != CURLE_OK) {
                VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "curl_easy_getinfo", static_cast<unsigned int>(mapCurlError(info)));
                return mapCurlError(info);
            }
            retry = httpStatus == 500 || httpStatus == 502 || httpStatus == 503 || httpStatus == 504;
        } else if (code == CURLE_OPERATION_TIMEDOUT) {
            retry = true;
        }
        if (!retry)
            break;
        --m_retriesLeft;
    }

    // A failed download leaves no part of the file behind.
    if (code != CURLE_OK && m_bodyWritten != 0 && !restartFileDownload())
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CTransport::restartFileDownload",
                   CTRANSPORT_ERROR_WRITE_TO_FILE_FAILED);

    if (pinned) {
        curl_slist_free_all(m_resolveList);
        m_resolveList = curl_slist_append(nullptr, ("-" + hostAndPort).c_str());
        CURLcode set = curl_easy_setopt(m_curl, CURLOPT_RESOLVE, m_resolveList);
        if (set != CURLE_OK) {
            VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "curl_easy_setopt", CTRANSPORT_ERROR_SET_RESOLVE_LIST,
                           "CURL error '%d' is '%s'. %s.", set, curl_easy_strerror(set), context.c_str());
            return CTRANSPORT_ERROR_SET_RESOLVE_LIST;
        }
    }

    // A proxy that refused the tunnel fails the request whatever its status
    // and whatever libcurl made of it; its header stays readable.
    long connectStatus = 0;
    if (m_proxy && m_proxy->m_type != PROXY_TYPE_NONE &&
        curl_easy_getinfo(m_curl, CURLINFO_HTTP_CONNECTCODE, &connectStatus) == CURLE_OK && connectStatus != 0 &&
        (connectStatus < 200 || connectStatus > 299)) {
        clearResponseBuffers();
        std::string status;
        setResponseHeaders(status);
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "curl_easy_perform", CTRANSPORT_ERROR_HTTP_RETURNED_ERROR,
                       "Proxy CONNECT status received '%ld'. %s.", connectStatus, context.c_str());
        return CTRANSPORT_ERROR_HTTP_RETURNED_ERROR;
    }

    if (code == CURLE_OK) {
        clearResponseBuffers();
        std::string status;
        if (setResponseHeaders(status) != 0)
            return CTRANSPORT_ERROR_SET_RESPONSE_HEADER;
        const int number = std::atoi(status.c_str());
        if (number >= 200 && number <= 299 && setResponseData() != 0)
            return CTRANSPORT_ERROR_SET_RESPONSE_DATA;
        return 0;
    }
    if (code == CURLE_HTTP_RETURNED_ERROR) {
        CURLcode info = curl_easy_getinfo(m_curl, CURLINFO_RESPONSE_CODE, &httpStatus);
        if (info != CURLE_OK) {
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "curl_easy_getinfo", static_cast<unsigned int>(mapCurlError(info)));
            return mapCurlError(info);
        }
        m_responseHeader.setResponseCode(std::to_string(httpStatus));
        const uint32_t rc = httpStatus == 502 ? CTRANSPORT_ERROR_BAD_GATEWAY : CTRANSPORT_ERROR_HTTP_RETURNED_ERROR;
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "curl_easy_perform", rc, "HTTP status code received '%d'. %s.",
                       static_cast<int>(httpStatus), context.c_str());
        return rc;
    }
    if (code == CURLE_WRITE_ERROR && m_bodyLimitReached != 0) {
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "curl_easy_perform", CTRANSPORT_ERROR_PARSE_RESPONSE,
                       "Response body larger than %u bytes, transfer stopped. %s.", m_bodyLimitReached,
                       context.c_str());
        return CTRANSPORT_ERROR_PARSE_RESPONSE;
    }
    if (code == CURLE_WRITE_ERROR && m_downloadWriteFailed) {
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "std::ofstream::write", CTRANSPORT_ERROR_WRITE_TO_FILE_FAILED,
                       "%s.", context.c_str());
        return CTRANSPORT_ERROR_WRITE_TO_FILE_FAILED;
    }
    const long rc = mapCurlError(code);
    VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "curl_easy_perform", static_cast<unsigned int>(rc),
                   "CURL error '%d' is '%s'. %s.", code, curl_easy_strerror(code), context.c_str());
    return rc;
}

CURLcode CTransportCurlStatic::SslCtxFun(CURL*, void* sslctx, void* object)
{
    SSL_CTX* ctx = static_cast<SSL_CTX*>(sslctx);
    CTransportCurlStatic* transport = static_cast<CTransportCurlStatic*>(object);
    if (ctx == nullptr || transport == nullptr)
        return CURLE_FAILED_INIT;
    // libcurl creates the context with TLS_client_method already; the
    // version range below narrows it.
    // TLS 1.2 at least; never a legacy (unsafe) renegotiation.
    if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Failed to set minimum TLS protocol version");
        return CURLE_FAILED_INIT;
    }
    SSL_CTX_clear_options(ctx, SSL_OP_LEGACY_SERVER_CONNECT | SSL_OP_ALLOW_UNSAFE_LEGACY_RENEGOTIATION);
    std::string clientSigAlgs;
    bool tls13 = true;
    if (transport->GetClientCert() != nullptr) {
        eRSADigestFormat format = RSA_DIGEST_FORMAT_NOT_APPLICABLE;
        unsigned long rc = transport->GetClientCert()->GetClientSignCapabilities(clientSigAlgs, tls13, format);
        transport->m_digestFormat = format;
        if (rc != 0 || clientSigAlgs.empty())
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CCertificate::GetClientSignCapabilities",
                       static_cast<unsigned int>(rc));
    }
    transport->m_tls13SigningAllowed = tls13;
    if (SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION) != 1) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Failed to set maximum TLS protocol version");
        return CURLE_FAILED_INIT;
    }
    if (SSL_CTX_set_ciphersuites(ctx, kTls13Suites) != 1)
        VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Failed to set ciphersuite list");
    if (SSL_CTX_set_cipher_list(ctx, kTls12Ciphers) != 1)
        return CURLE_SSL_CIPHER;
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_cert_verify_callback(ctx, PeerCertVerifyCB, transport);
    if (g_sslCtxIndex == -1)
        g_sslCtxIndex = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    if (g_sslCtxIndex == -1) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "SSL_CTX_get_ex_new_index failed");
        return CURLE_FAILED_INIT;
    }
    SSL_CTX_set_ex_data(ctx, g_sslCtxIndex, transport);
    SSL_CTX_set_client_cert_cb(ctx, ClientCertRequestCB);
    VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Calling SSL_CTX_set1_sigalgs_list(ctx, %s)", kSigAlgs);
    if (SSL_CTX_set1_sigalgs_list(ctx, kSigAlgs) != 1)
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "SSL_CTX_set1_sigalgs_list failed");
    if (!clientSigAlgs.empty()) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Calling SSL_CTX_set1_client_sigalgs_list(ctx, %s)",
                      clientSigAlgs.c_str());
        if (SSL_CTX_set1_client_sigalgs_list(ctx, clientSigAlgs.c_str()) != 1)
            VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "SSL_CTX_set1_client_sigalgs_list failed");
    }
    return CURLE_OK;
}

long CTransportCurlStatic::certLayerVerify(X509_STORE_CTX* storeCtx, X509* leaf, const std::string& host,
                                           unsigned int stores, std::string& thumbprint, unsigned int& reasons)
{
    long rc = 0;
    CCertHelper helper(rc, stores, getUserName());
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CCertHelper", static_cast<unsigned int>(rc));
        return rc;
    }
    unsigned int length = 0;
    unsigned char* der = nullptr;
    rc = static_cast<long>(CCertHelper::X509ToDER(leaf, length, der));
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CCertHelper::X509ToDER", static_cast<unsigned int>(rc));
        return rc;
    }
    m_serverCert.reset();
    CCertificate* opened = nullptr;
    rc = static_cast<long>(helper.OpenCertificate(length, der, opened));
    delete[] der;
    if (rc != 0 || opened == nullptr) {
        delete opened;
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CCertStore::OpenCertificate", static_cast<unsigned int>(rc));
        return rc != 0 ? rc : static_cast<long>(CTRANSPORT_ERROR_NULL_POINTER);
    }
    m_serverCert.reset(opened);
    rc = static_cast<long>(helper.SetCertificatePinList(m_certificatePins));
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CCertHelper::SetCertificatePinList", static_cast<unsigned int>(rc));
        return rc;
    }
    return static_cast<long>(helper.VerifyServerCertificate(storeCtx, CERT_CONTEXT_SSL_SERVER, host.c_str(),
                                                            thumbprint, reasons, eCertVerifyRevocationType(2), true,
                                                            kServerCertStores));
}

int CTransportCurlStatic::PeerCertVerifyCB(X509_STORE_CTX* storeCtx, void* object)
{
    CTransportCurlStatic* transport = static_cast<CTransportCurlStatic*>(object);
    if (storeCtx == nullptr || transport == nullptr)
        return 0;
    const long rc = transport->verifyServerCertificate(storeCtx);
    transport->m_verificationResult = rc;
    return rc == 0 ? 1 : 0;
}

long CTransportCurlStatic::verifyServerCertificate(X509_STORE_CTX* storeCtx)
{
    X509* leaf = X509_STORE_CTX_get0_cert(storeCtx);
    if (leaf == nullptr)
        return CTRANSPORT_ERROR_UNKNOWN;
    unsigned char* derBytes = nullptr;
    const int derLength = i2d_X509(leaf, &derBytes);
    if (derLength <= 0)
        return CTRANSPORT_ERROR_UNKNOWN;
    std::vector<unsigned char> der(derBytes, derBytes + derLength);
    OPENSSL_free(derBytes);

    unsigned int stores = kServerCertStores;
    if (m_policyInfo)
        stores &= ~m_policyInfo->ExcludeCertStores();
    const std::string host = m_origURL.m_host;
    std::string thumbprint;
    unsigned int reasons = 0;
    long rc = g_verifierForTesting ? g_verifierForTesting(storeCtx, host, m_certificatePins, stores, thumbprint, reasons)
                                   : certLayerVerify(storeCtx, leaf, host, stores, thumbprint, reasons);
    if (!thumbprint.empty())
        m_peerCertThumbprint = thumbprint;
    if (rc == 0 && reasons == 0) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Return success from VerifyServerCertificate");
        return 0;
    }
    setCertConfirmReasons(reasons);
    if (rc != 0 && !isAskUserCode(rc)) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CCertHelper::VerifyServerCertificate", static_cast<unsigned int>(rc));
        return rc;
    }
    if ((reasons & CERT_CONFIRM_ASK_USER_MASK) == 0 || (reasons & CERT_CONFIRM_REFUSE_MASK) != 0) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR,
                      "An unrecoverable error has been encountered with the received server certificate");
        return CTRANSPORT_ERROR_UNTRUSTED_CERT_DISALLOWED;
    }
    if (IsAlwaysOnEnabled())
        return CTRANSPORT_ERROR_UNTRUSTED_CERT_DISALLOWED_WITH_ALWAYS_ON;
    if (m_policyInfo && m_policyInfo->StrictCertTrustMode())
        return CTRANSPORT_ERROR_UNTRUSTED_CERT_DISALLOWED;
    if (m_pTransportCB == nullptr)
        return CTRANSPORT_ERROR_PEER_CERT;
    rc = m_pTransportCB->OnPeerCertVerificationError(host, reasons, der);
    if (rc != 0)
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "ITransportCB::OnPeerCertVerificationError",
                   static_cast<unsigned int>(rc));
    return rc;
}

int CTransportCurlStatic::ClientCertRequestCB(SSL* ssl, X509** cert, EVP_PKEY** key)
{
    VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Client certificate requested by peer");
    if (ssl == nullptr || cert == nullptr || key == nullptr) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "All parameters are NULL.");
        return -1;
    }
    SSL_CTX* ctx = SSL_get_SSL_CTX(ssl);
    if (ctx == nullptr) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "SSL_get_SSL_CTX", CTRANSPORT_ERROR_NULL_POINTER);
        return -1;
    }
    CTransportCurlStatic* transport =
        g_sslCtxIndex == -1 ? nullptr : static_cast<CTransportCurlStatic*>(SSL_CTX_get_ex_data(ctx, g_sslCtxIndex));
    if (transport == nullptr) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unexpected NULL pointer");
        return -1;
    }
    transport->SetClientAuthCertNeeded();
    if (transport->GetClientCert() == nullptr) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "No client certificate.");
        return 0;
    }
    if (SSL_version(ssl) >= TLS1_3_VERSION && !transport->m_tls13SigningAllowed) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Not signing due to TLS 1.3 unsupported for this client cert");
        return 0;
    }
    CCertificate* certificate = transport->GetClientCert();
    unsigned int derLength = 0;
    unsigned char* der = nullptr;
    unsigned long rc = certificate->GetCertDERAlloc(derLength, der);
    if (rc != 0 || der == nullptr) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CCertificate::GetCertDERAlloc", static_cast<unsigned int>(rc));
        return -1;
    }
    const unsigned char* cursor = der;
    X509* x509 = d2i_X509(nullptr, &cursor, static_cast<long>(derLength));
    delete[] der;
    if (x509 == nullptr) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "d2i_X509 failed");
        return -1;
    }
    EVP_PKEY* publicKey = X509_get_pubkey(x509);
    if (publicKey == nullptr) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "X509_get_pubkey failed");
        X509_free(x509);
        return -1;
    }
    EVP_PKEY* signingKey = transport->makeSigningKey(publicKey);
    EVP_PKEY_free(publicKey);
    if (signingKey == nullptr) {
        X509_free(x509);
        return -1;
    }
    char subject[512] = {0};
    X509_NAME_oneline(X509_get_subject_name(x509), subject, sizeof(subject));
    VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Using client cert: %s", subject);

    // The issuing chain from the certificate stores; without it the
    // certificate goes alone.
    STACK_OF(X509)* chain = nullptr;
    {
        long result = 0;
        CCertPKCS7 pkcs7(result);
        if (result != 0) {
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CCertPKCS7::CCertPKCS7", static_cast<unsigned int>(result));
        } else {
            unsigned int stores = CERT_STORE_ALL;
            if (transport->m_policyInfo)
                stores &= ~transport->m_policyInfo->ExcludeCertStores();
            CCertHelper helper(result, stores, getUserName());
            if (result != 0) {
                VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CCertHelper", static_cast<unsigned int>(result));
            } else if ((rc = helper.GetCertPKCS7(certificate, pkcs7)) != 0) {
                VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CCertPKCS7::GetPKCS7", static_cast<unsigned int>(rc));
            } else if ((rc = pkcs7.GetX509StackAlloc(chain)) != 0) {
                VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CCertPKCS7::GetX509Stack", static_cast<unsigned int>(rc));
                chain = nullptr;
            }
        }
    }
    STACK_OF(X509_NAME)* caNames = SSL_get_client_CA_list(ssl);
    if (caNames == nullptr || sk_X509_NAME_num(caNames) == 0) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "SSL_get_client_CA_list returned NULL");
    } else {
        bool issuerFound = false;
        auto matches = [caNames](X509* candidate) {
            for (int i = 0; i < sk_X509_NAME_num(caNames); ++i) {
                if (X509_NAME_cmp(X509_get_issuer_name(candidate), sk_X509_NAME_value(caNames, i)) == 0)
                    return true;
            }
            return false;
        };
        issuerFound = matches(x509);
        for (int i = 0; chain != nullptr && !issuerFound && i < sk_X509_num(chain); ++i)
            issuerFound = sk_X509_value(chain, i) != nullptr && matches(sk_X509_value(chain, i));
        if (!issuerFound) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Issuer not found in CA Names from server for cert: %s", subject);
            COpenSSLCertUtils::FreeX509Stack(chain);
            EVP_PKEY_free(signingKey);
            X509_free(x509);
            return 0;
        }
    }
    // Element 0 is the certificate itself; the others go along as the chain.
    for (int i = 1; chain != nullptr && i < sk_X509_num(chain); ++i) {
        X509* extra = sk_X509_value(chain, i);
        if (extra == nullptr) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "unexpected null pointer in X509 stack");
            break;
        }
        X509_up_ref(extra);
        if (SSL_CTX_add_extra_chain_cert(ctx, extra) != 1) {
            X509_free(extra);
            VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "SSL_CTX_add_extra_chain_cert %s",
                          COpensslUtility::GetLastOpenSSLError().c_str());
            break;
        }
    }
    COpenSSLCertUtils::FreeX509Stack(chain);
    *cert = x509;
    *key = signingKey;
    return 1;
}

// ---- signing with a client certificate whose private key stays in its store
//
// OpenSSL signs the handshake with a key object built from the certificate's
// public key whose RSA or EC method hands the signature to the certificate
// object. Such a key is "foreign" to OpenSSL 3, which therefore calls its
// method instead of a provider.

namespace {

int g_rsaIndex = -1;
int g_ecIndex = -1;

eHashAlg hashFromLength(unsigned int length)
{
    switch (length) {
    case 16:
        return HASH_ALG_MD5;
    case 20:
        return HASH_ALG_SHA1;
    case 32:
        return HASH_ALG_SHA256;
    case 36:
        return HASH_ALG_MD5SHA1;
    case 48:
        return HASH_ALG_SHA384;
    case 64:
        return HASH_ALG_SHA512;
    default:
        return HASH_ALG_NONE;
    }
}

}  // namespace

long CTransportCurlStatic::signWithClientCert(const unsigned char* digest, unsigned int digestLength,
                                              unsigned char* signature, unsigned int& signatureLength,
                                              eHashAlg algorithm, eRSAPaddingType padding)
{
    CCertificate* certificate = GetClientCert();
    if (certificate == nullptr) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unable to retrieve certificate data");
        return CTRANSPORT_ERROR_NULL_POINTER;
    }
    unsigned long rc = certificate->SignHash(digest, digestLength, signature, signatureLength, algorithm, padding);
    if (rc == CERTIFICATE_ERROR_BAD_PASSWORD) {
        CAppLog::LogReturnCode(__FUNCTION__, __FILE__, __LINE__, Logging::IMPORTANCE_ERROR, "CCertificate::SignHash",
                               static_cast<unsigned int>(rc), "Bad password", nullptr);
        m_passwordError = true;
    } else if (rc == CERTIFICATE_ERROR_PROVIDER_ERROR || rc == CERTIFICATE_ERROR_SIGN_FAILED) {
        CAppLog::LogReturnCode(__FUNCTION__, __FILE__, __LINE__, Logging::IMPORTANCE_ERROR, "CCertificate::SignHash",
                               static_cast<unsigned int>(rc), "SignHash failed", nullptr);
        m_signHashError = true;
    } else if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CCertificate::SignHash", static_cast<unsigned int>(rc));
    }
    return static_cast<long>(rc);
}

// PKCS#1 v1.5 signature of a digest (TLS 1.2 "RSA+SHA..."): the
// certificate pads it itself, or receives the padded block.
int CTransportCurlStatic::RSASignCB(int type, const unsigned char* digest, unsigned int digestLength,
                                    unsigned char* signature, unsigned int* signatureLength, const RSA* rsa)
{
    CTransportCurlStatic* transport =
        g_rsaIndex == -1 ? nullptr : static_cast<CTransportCurlStatic*>(RSA_get_ex_data(rsa, g_rsaIndex));
    if (transport == nullptr || digest == nullptr || signature == nullptr || signatureLength == nullptr) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unexpected NULL parameter");
        return 0;
    }
    const eHashAlg algorithm = hashFromLength(digestLength);
    if (algorithm == HASH_ALG_NONE) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unsupported digest length %d bits", static_cast<int>(digestLength * 8));
        return 0;
    }
    const EVP_MD* md = COpenSSLCertUtils::HashEnumToOpenSSLMD(algorithm, CERT_KEY_TYPE_RSA);
    if (md == nullptr || (type != NID_md5_sha1 && EVP_MD_get_type(md) != type)) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Digest type does not match");
        return 0;
    }
    const unsigned int size = static_cast<unsigned int>(RSA_size(rsa));
    unsigned int length = size;
    long rc;
    if (transport->m_digestFormat == RSA_DIGEST_FORMAT_PADDED) {
        std::vector<unsigned char> block(digest, digest + digestLength);
        rc = static_cast<long>(
            COpenSSLCertUtils::AddRSAPaddingToDigest(block, transport->m_clientPublicKey, algorithm, RSA_PADDING_PKCS1));
        if (rc != 0) {
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "COpenSSLCertUtils::AddRSAPaddingToDigest", static_cast<unsigned int>(rc));
            return 0;
        }
        rc = transport->signWithClientCert(block.data(), static_cast<unsigned int>(block.size()), signature, length,
                                           algorithm, eRSAPaddingType(0));
    } else {
        rc = transport->signWithClientCert(digest, digestLength, signature, length, algorithm, RSA_PADDING_PKCS1);
    }
    if (rc != 0)
        return 0;
    *signatureLength = size;
    return 1;
}

// The raw private-key operation on a block OpenSSL already padded (PSS).
int CTransportCurlStatic::RSAPrivEncCB(int length, const unsigned char* from, unsigned char* to, RSA* rsa, int padding)
{
    CTransportCurlStatic* transport =
        g_rsaIndex == -1 ? nullptr : static_cast<CTransportCurlStatic*>(RSA_get_ex_data(rsa, g_rsaIndex));
    const int size = RSA_size(rsa);
    if (transport == nullptr || from == nullptr || to == nullptr) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unexpected NULL parameter");
        return -1;
    }
    std::vector<unsigned char> block;
    if (padding == RSA_NO_PADDING && length == size) {
        block.assign(from, from + length);
    } else if (padding == RSA_PKCS1_PADDING) {
        block.resize(static_cast<size_t>(size));
        if (RSA_padding_add_PKCS1_type_1(block.data(), size, from, length) != 1)
            return -1;
    } else {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unexpected RSA padding type");
        return -1;
    }
    if (transport->m_digestFormat != RSA_DIGEST_FORMAT_PADDED) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unexpected RSA padding type");
        return -1;
    }
    unsigned int signatureLength = static_cast<unsigned int>(size);
    if (transport->signWithClientCert(block.data(), static_cast<unsigned int>(block.size()), to, signatureLength,
                                      HASH_ALG_NONE, eRSAPaddingType(0)) != 0)
        return -1;
    return size;
}

ECDSA_SIG* CTransportCurlStatic::ECSignSigCB(const unsigned char* digest, int digestLength, const BIGNUM*,
                                             const BIGNUM*, EC_KEY* ec)
{
    CTransportCurlStatic* transport =
        g_ecIndex == -1 ? nullptr : static_cast<CTransportCurlStatic*>(EC_KEY_get_ex_data(ec, g_ecIndex));
    if (transport == nullptr || digest == nullptr) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unexpected NULL parameter");
        return nullptr;
    }
    const eHashAlg algorithm = hashFromLength(static_cast<unsigned int>(digestLength));
    if (algorithm == HASH_ALG_NONE || algorithm == HASH_ALG_MD5SHA1 || algorithm == HASH_ALG_MD5) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unsupported digest length %d bits", digestLength * 8);
        return nullptr;
    }
    std::vector<unsigned char> raw(256);
    unsigned int length = static_cast<unsigned int>(raw.size());
    if (transport->signWithClientCert(digest, static_cast<unsigned int>(digestLength), raw.data(), length, algorithm,
                                      eRSAPaddingType(0)) != 0 ||
        length == 0 || length % 2 != 0 || length > raw.size())
        return nullptr;
    BIGNUM* r = BN_bin2bn(raw.data(), static_cast<int>(length / 2), nullptr);
    BIGNUM* s = BN_bin2bn(raw.data() + length / 2, static_cast<int>(length / 2), nullptr);
    ECDSA_SIG* sig = ECDSA_SIG_new();
    if (r == nullptr || s == nullptr || sig == nullptr || ECDSA_SIG_set0(sig, r, s) != 1) {
        BN_free(r);
        BN_free(s);
        ECDSA_SIG_free(sig);
        return nullptr;
    }
    return sig;
}

int CTransportCurlStatic::ECSignCB(int, const unsigned char* digest, int digestLength, unsigned char* signature,
                                   unsigned int* signatureLength, const BIGNUM* kinv, const BIGNUM* r, EC_KEY* ec)
{
    ECDSA_SIG* sig = ECSignSigCB(digest, digestLength, kinv, r, ec);
    if (sig == nullptr || signature == nullptr || signatureLength == nullptr) {
        ECDSA_SIG_free(sig);
        return 0;
    }
    unsigned char* out = signature;
    const int length = i2d_ECDSA_SIG(sig, &out);
    ECDSA_SIG_free(sig);
    if (length <= 0)
        return 0;
    *signatureLength = static_cast<unsigned int>(length);
    return 1;
}

EVP_PKEY* CTransportCurlStatic::makeSigningKey(EVP_PKEY* publicKey)
{
    static RSA_METHOD* rsaMethod = [] {
        RSA_METHOD* method = RSA_meth_dup(RSA_PKCS1_OpenSSL());
        if (method != nullptr) {
            RSA_meth_set1_name(method, "velmora client certificate");
            RSA_meth_set_sign(method, &RSASignCB);
            RSA_meth_set_priv_enc(method, &RSAPrivEncCB);
        }
        return method;
    }();
    static EC_KEY_METHOD* ecMethod = [] {
        EC_KEY_METHOD* method = EC_KEY_METHOD_new(EC_KEY_OpenSSL());
        if (method != nullptr) {
            int (*setup)(EC_KEY*, BN_CTX*, BIGNUM**, BIGNUM**) = nullptr;
            EC_KEY_METHOD_get_sign(method, nullptr, &setup, nullptr);
            EC_KEY_METHOD_set_sign(method, &ECSignCB, setup, &ECSignSigCB);
        }
        return method;
    }();
    if (m_clientPublicKey != nullptr)
        EVP_PKEY_free(m_clientPublicKey);
    m_clientPublicKey = publicKey;
    EVP_PKEY_up_ref(publicKey);
    EVP_PKEY* key = EVP_PKEY_new();
    if (key == nullptr)
        return nullptr;
    const int type = EVP_PKEY_get_base_id(publicKey);
    if (type == EVP_PKEY_RSA) {
        if (g_rsaIndex == -1)
            g_rsaIndex = RSA_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
        RSA* rsa = EVP_PKEY_get1_RSA(publicKey);
        if (g_rsaIndex == -1 || rsa == nullptr || rsaMethod == nullptr || RSA_set_method(rsa, rsaMethod) != 1 ||
            RSA_set_ex_data(rsa, g_rsaIndex, this) != 1 || EVP_PKEY_assign_RSA(key, rsa) != 1) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "RSA_set_ex_data failed");
            RSA_free(rsa);
            EVP_PKEY_free(key);
            return nullptr;
        }
        return key;
    }
    if (type == EVP_PKEY_EC) {
        if (g_ecIndex == -1)
            g_ecIndex = EC_KEY_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
        EC_KEY* ec = EVP_PKEY_get1_EC_KEY(publicKey);
        if (g_ecIndex == -1 || ec == nullptr || ecMethod == nullptr || EC_KEY_set_method(ec, ecMethod) != 1 ||
            EC_KEY_set_ex_data(ec, g_ecIndex, this) != 1 || EVP_PKEY_assign_EC_KEY(key, ec) != 1) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "EC_KEY_set_ex_data failed");
            EC_KEY_free(ec);
            EVP_PKEY_free(key);
            return nullptr;
        }
        return key;
    }
    VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unsupported key type");
    EVP_PKEY_free(key);
    return nullptr;
}

int CTransportCurlStatic::curl_trace_cb(CURL*, curl_infotype type, char* text, size_t size, void*)
{
    if (type != CURLINFO_TEXT || text == nullptr)
        return 0;
    const std::string component = CAppLog::IsLogVerboseMessage(kCurlComponent, 2);
    if (component.empty())
        return 0;
    std::string line(text, size);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    // libcurl names the cookies it stores with their values, and the user of
    // an authentication: masked, as the logged headers are.
    CAppLog::LogVerboseMessage(__FUNCTION__, __FILE__, __LINE__, Logging::IMPORTANCE_INFO, component, 2, "%s",
                               CStringUtils::removeUserInfo(CHttpLogMask::CurlText(line)).c_str());
    return 0;
}
