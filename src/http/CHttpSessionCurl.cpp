/*
 * Runs HTTP requests to one host over a libcurl easy handle, with TLS settings and server
 * certificate checks done through OpenSSL callbacks. The constructor creates the handle and sets
 * its standing options through SetOption, which maps the session's option numbers to libcurl
 * options by table and reads each value according to its row's kind. A request is OpenRequest
 * (URL, verb, redirects, resolve pinning), then optional SetRequestHeader calls, then SendRequest.
 * SendRequest performs the transfer, retries over further proxies and resets the per-request
 * options; CloseRequest queues removal of the pinned address. Response headers arrive through
 * CurlHeader and bodies through the discard, buffer or file writers, and the query methods read
 * them afterwards.
 */
#include "CHttpSessionCurl.h"

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "CAppLog.h"
#include "CBinHex.h"
#include "CHttpLogMask.h"
#include "CIPAddr.h"
#include "CStringUtils.h"
#include "CurlTlsLists.h"
#include "ReturnCodes.h"
#include "SafeStringFunctions.h"
#include "SecureString.h"
#include "URL.h"

namespace {

// TranslateSessionOptions returns this for an unknown option, and SetOption checks for it.
constexpr int kBadOption = 327;

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
constexpr int kProgressFunction = CURLOPT_PROGRESSFUNCTION;
#pragma GCC diagnostic pop

// Tells SetOption how to read the variadic value: INTEGER as int, POINTER as const void*,
// COOKIE_PAIR as two C strings, name then value.
enum Kind { INTEGER, POINTER, COOKIE_PAIR };
// Row i describes session option i + 4; a null name marks a number that is no option.
struct OptionRow {
    const char* name;
    int curlOption;
    Kind kind;
};
// Options 4 to 46; 34 and 41 are not options.
const OptionRow kOptions[] = {
    {"CONNECTTIMEOUT", CURLOPT_CONNECTTIMEOUT, INTEGER},
    {"FOLLOWLOCATION", CURLOPT_FOLLOWLOCATION, INTEGER},
    {"FORBID_REUSE", CURLOPT_FORBID_REUSE, INTEGER},
    {"COOKIEFILE", CURLOPT_COOKIEFILE, POINTER},
    {"COOKIE", CURLOPT_COOKIE, COOKIE_PAIR},
    {"WRITEFUNCTION", CURLOPT_WRITEFUNCTION, POINTER},
    {"WRITEDATA", CURLOPT_WRITEDATA, POINTER},
    {"HEADERFUNCTION", CURLOPT_HEADERFUNCTION, POINTER},
    {"HEADERDATA", CURLOPT_HEADERDATA, POINTER},
    // The progress callback takes the older form with double counts.
    {"PROGRESSFUNCTION", kProgressFunction, POINTER},
    {"PROGRESSDATA", CURLOPT_PROGRESSDATA, POINTER},
    {"NOPROGRESS", CURLOPT_NOPROGRESS, INTEGER},
    {"SSL_CTX_FUNCTION", CURLOPT_SSL_CTX_FUNCTION, POINTER},
    {"SSL_CTX_DATA", CURLOPT_SSL_CTX_DATA, POINTER},
    {"USERAGENT", CURLOPT_USERAGENT, POINTER},
    {"BUFFERSIZE", CURLOPT_BUFFERSIZE, INTEGER},
    {"PROXY", CURLOPT_PROXY, POINTER},
    {"PROXYPORT", CURLOPT_PROXYPORT, INTEGER},
    {"PORT", CURLOPT_PORT, INTEGER},
    {"SSL_VERIFYPEER", CURLOPT_SSL_VERIFYPEER, INTEGER},
    {"SSL_VERIFYHOST", CURLOPT_SSL_VERIFYHOST, INTEGER},
    {"URL", CURLOPT_URL, POINTER},
    {"HTTPHEADER", CURLOPT_HTTPHEADER, POINTER},
    {"SSLVERSION", CURLOPT_SSLVERSION, INTEGER},
    {"ERRORBUFFER", CURLOPT_ERRORBUFFER, POINTER},
    {"VERBOSE", CURLOPT_VERBOSE, INTEGER},
    {"STDERR", CURLOPT_STDERR, POINTER},
    {"NOSIGNAL", CURLOPT_NOSIGNAL, INTEGER},
    {"PROXYUSERNAME", CURLOPT_PROXYUSERNAME, POINTER},
    {"PROXYPASSWORD", CURLOPT_PROXYPASSWORD, POINTER},
    {nullptr, 0, INTEGER},
    {"HTTPGET", CURLOPT_HTTPGET, INTEGER},
    {"POST", CURLOPT_POST, INTEGER},
    // libcurl keeps the pointer: the session keeps the copy alive.
    {"COPYPOSTFIELDS", CURLOPT_POSTFIELDS, POINTER},
    {"POSTFIELDSIZE", CURLOPT_POSTFIELDSIZE, INTEGER},
    {"LOW_SPEED_LIMIT", CURLOPT_LOW_SPEED_LIMIT, INTEGER},
    {"LOW_SPEED_TIME", CURLOPT_LOW_SPEED_TIME, INTEGER},
    {nullptr, 0, INTEGER},
    {"FAILONERROR", CURLOPT_FAILONERROR, INTEGER},
    {"DEBUGFUNCTION", CURLOPT_DEBUGFUNCTION, POINTER},
    {"RESOLVE", CURLOPT_RESOLVE, POINTER},
    {"TLS12_CIPHERS", CURLOPT_SSL_CIPHER_LIST, POINTER},
    {"TLS13_CIPHERS", CURLOPT_TLS13_CIPHERS, POINTER},
};
// The table has 43 rows for options 4 to 46, so option - kFirstOption is a valid row index once
// the range check passes.
constexpr HTTP_SESSION_OPTIONS kFirstOption = 4;
constexpr HTTP_SESSION_OPTIONS kLastOption = 46;

// Session option numbers as passed to SetOption; each equals its row index plus kFirstOption.
enum : HTTP_SESSION_OPTIONS {
    OPT_CONNECTTIMEOUT = 4, OPT_FOLLOWLOCATION = 5, OPT_FORBID_REUSE = 6, OPT_COOKIEFILE = 7, OPT_COOKIE = 8,
    OPT_WRITEFUNCTION = 9, OPT_WRITEDATA = 10, OPT_HEADERFUNCTION = 11, OPT_HEADERDATA = 12,
    OPT_PROGRESSFUNCTION = 13, OPT_PROGRESSDATA = 14, OPT_NOPROGRESS = 15, OPT_SSL_CTX_FUNCTION = 16,
    OPT_SSL_CTX_DATA = 17, OPT_USERAGENT = 18, OPT_BUFFERSIZE = 19, OPT_PROXY = 20, OPT_PROXYPORT = 21,
    OPT_PORT = 22, OPT_SSL_VERIFYPEER = 23, OPT_SSL_VERIFYHOST = 24, OPT_URL = 25, OPT_HTTPHEADER = 26,
    OPT_SSLVERSION = 27, OPT_ERRORBUFFER = 28, OPT_VERBOSE = 29, OPT_NOSIGNAL = 31, OPT_PROXYUSERNAME = 32,
    OPT_PROXYPASSWORD = 33, OPT_HTTPGET = 35, OPT_POST = 36, OPT_COPYPOSTFIELDS = 37, OPT_POSTFIELDSIZE = 38,
    OPT_LOW_SPEED_LIMIT = 39, OPT_LOW_SPEED_TIME = 40, OPT_FAILONERROR = 42, OPT_DEBUGFUNCTION = 43,
    OPT_RESOLVE = 44, OPT_TLS13_CIPHERS = 46,
};

// Every cookie and credential text of the session is cleared through SecureString's Reset.
void wipeSessionText(std::string& text)
{
    SecureString<std::string>::Reset(text);
}

// A literal address needs no resolve pinning, so OpenRequest and CloseRequest skip such hosts.
bool isLiteral(const std::string& host)
{
    return CIPAddr::IsIPv6Address(host.c_str()) || CIPAddr::IsIPv4Address(host.c_str());
}

}  // namespace

// On any failure, result holds a nonzero code and construction stops early, leaving later options
// unset, so result must be checked before the session is used. The unnamed bool parameter is
// ignored.
CHttpSessionCurl::CHttpSessionCurl(long& result, const std::string& url, const std::string& resolveAddress,
                                   const std::list<std::string>& proxies, const std::string& proxyUser,
                                   const std::string& proxyPassword, const std::string& sessionCookie,
                                   const std::string& userAgent, unsigned short port, bool secure, bool,
                                   HTTP_CERT_TRUST_MODE trustMode, const std::string& thumbprint,
                                   void* verifyContext, VerifyCallback verifyCallback, unsigned int bufferSize,
                                   ProgressCallback progress, void* progressContext)
    : m_pCurl(nullptr),
      m_secure(secure),
      m_resolveAddress(resolveAddress),
      m_port(port),
      m_verb(HTTP_SESSION_VERB_GET),
      m_downloadToBuffer(false),
      m_requestHeaders(nullptr),
      m_trustMode(trustMode),
      m_thumbprint(thumbprint),
      m_verifyContext(verifyContext),
      m_resolveList(nullptr),
      m_proxyList(proxies),
      m_proxyUser(proxyUser.c_str()),
      m_proxyPassword(proxyPassword.c_str()),
      fpCryptoVerifyCert(verifyCallback),
      m_verifyReasons(0),
      m_urlProtocol(URL::PROTOCOL_NONE)
{
    // Zeroed first, so the buffer libcurl writes its error text into starts as an empty string.
    std::memset(m_errorBuffer, 0, sizeof(m_errorBuffer));
    URL parsed(result, url);
    if (result != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "URL::URL", static_cast<unsigned int>(result));
        return;
    }
    // The host is fixed for the session's life. OpenRequest refuses URLs of any other host, and
    // the cookie line and the certificate check use it.
    m_host = parsed.m_host;
    m_pCurl = curl_easy_init();
    if (m_pCurl == nullptr) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "curl_easy_init", HTTP_SESSION_ERROR_UNEXPECTED);
        result = HTTP_SESSION_ERROR_NOT_INITIALIZED;
        return;
    }
    unsigned int curlError = 0;
    // Logs a nonzero code, stores it in result and reports true, so each chain of || stops at the
    // first failing option.
    auto failed = [&result](long rc, Logging::DebugImportance importance, const char* callee) {
        if (rc == 0)
            return false;
        VLM_LOG_RC(importance, callee, static_cast<unsigned int>(rc));
        result = rc;
        return true;
    };
    const char* setOption = "CHttpSessionCurl::SetOption";
    const Logging::DebugImportance E = Logging::IMPORTANCE_ERROR;
    // The trace callback together with VERBOSE routes libcurl's informational text through
    // CHttpLogMask::CurlTrace. An empty COOKIEFILE turns on libcurl's cookie engine without
    // reading a file, and the COOKIE_PAIR path relies on that engine.
    if (failed(SetOption(m_pCurl, curlError, OPT_DEBUGFUNCTION, &CHttpLogMask::CurlTrace), E, setOption) ||
        failed(SetOption(m_pCurl, curlError, OPT_VERBOSE, 1), E, setOption) ||
        failed(SetOption(m_pCurl, curlError, OPT_ERRORBUFFER, m_errorBuffer), E, setOption) ||
        failed(SetOption(m_pCurl, curlError, OPT_COOKIEFILE, ""), E, setOption))
        return;
    // The session cookie is named "gwsess". When the host is known, SetOption places it in the
    // cookie engine for that host alone.
    if (!sessionCookie.empty() &&
        failed(SetOption(m_pCurl, curlError, OPT_COOKIE, "gwsess", sessionCookie.c_str()), E, setOption))
        return;
    // HEADERDATA and SSL_CTX_DATA pass this, so the static callbacks CurlHeader and CurlSslCtx
    // reach this session's members. Progress reporting is off when no progress callback is given.
    if (failed(SetOption(m_pCurl, curlError, OPT_HEADERFUNCTION, &CurlHeader), E, setOption) ||
        failed(SetOption(m_pCurl, curlError, OPT_HEADERDATA, this), E, setOption) ||
        // Bodies nobody asked for are read and dropped, never written to standard output.
        failed(SetOption(m_pCurl, curlError, OPT_WRITEFUNCTION, &CurlDiscard), E, setOption) ||
        failed(SetOption(m_pCurl, curlError, OPT_PROGRESSFUNCTION, progress), E, setOption) ||
        failed(SetOption(m_pCurl, curlError, OPT_PROGRESSDATA, progressContext), E, setOption) ||
        failed(SetOption(m_pCurl, curlError, OPT_NOPROGRESS, progress == nullptr ? 1 : 0), E, setOption) ||
        failed(SetOption(m_pCurl, curlError, OPT_SSL_CTX_FUNCTION, &CurlSslCtx), E, setOption) ||
        failed(SetOption(m_pCurl, curlError, OPT_SSL_CTX_DATA, this), E, setOption))
        return;
    // Held as a member, so the pointer passed to USERAGENT refers to a string that lives as long
    // as the session.
    m_userAgent = userAgent.c_str();
    if (failed(SetOption(m_pCurl, curlError, OPT_USERAGENT, m_userAgent.c_str()), E, setOption) ||
        failed(SetOption(m_pCurl, curlError, OPT_SSLVERSION, static_cast<int>(kCurlTlsVersionRange)), E, setOption) ||
        failed(SetOption(m_pCurl, curlError, OPT_TLS13_CIPHERS, kTls13Suites), E, setOption) ||
        failed(SetOption(m_pCurl, curlError, OPT_BUFFERSIZE, static_cast<int>(bufferSize)), E, setOption))
        return;
    // The first non-empty proxy of the list is taken now, and HandleError moves on to later ones.
    // Without proxies, setNoProxy switches proxy use off explicitly.
    if (!m_proxyList.empty()) {
        if (failed(setNextProxy(), E, "CHttpSessionCurl::setNextProxy"))
            return;
        if (!m_proxyUser.empty() &&
            failed(SetOption(m_pCurl, curlError, OPT_PROXYUSERNAME, m_proxyUser.c_str()), E, setOption))
            return;
        if (!m_proxyPassword.empty() &&
            failed(SetOption(m_pCurl, curlError, OPT_PROXYPASSWORD, m_proxyPassword.c_str()), E, setOption))
            return;
    } else if (failed(setNoProxy(), E, "CHttpSessionCurl::setNoProxy")) {
        return;
    }
    // Port 0 leaves the URL's own port in effect.
    if (m_port != 0 && failed(SetOption(m_pCurl, curlError, OPT_PORT, static_cast<int>(m_port)), E, setOption))
        return;
    // libcurl's own checks are off: the session's callback decides.
    long rc = SetOption(m_pCurl, curlError, OPT_SSL_VERIFYPEER, 0);
    if (rc != 0)
        VLM_LOG_RC(Logging::IMPORTANCE_WARNING, setOption, static_cast<unsigned int>(rc));
    rc = SetOption(m_pCurl, curlError, OPT_SSL_VERIFYHOST, 0);
    if (rc != 0)
        VLM_LOG_RC(Logging::IMPORTANCE_WARNING, setOption, static_cast<unsigned int>(rc));
    // result keeps only the SSL_VERIFYHOST outcome. A failed SSL_VERIFYPEER is logged as a warning
    // and does not fail construction.
    result = rc;
    if (m_trustMode == HTTP_CERT_TRUST_MODE_NO_CHECK)
        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "Server certificates of %s are not checked by this session",
                      m_host.c_str());
}

// The handle is cleaned up first, since it may still point at the resolve and header lists, the
// request body and the error buffer. Only then are the body, credentials, cookie and downloaded
// data wiped.
CHttpSessionCurl::~CHttpSessionCurl()
{
    if (m_pCurl != nullptr)
        curl_easy_cleanup(m_pCurl);
    m_pCurl = nullptr;
    if (!m_requestBody.empty())
        SecureZeroBytes(m_requestBody.data(), m_requestBody.size());
    if (m_resolveList != nullptr)
        curl_slist_free_all(m_resolveList);
    if (m_requestHeaders != nullptr)
        curl_slist_free_all(m_requestHeaders);
    clearCachedProxyCredentials();
    wipeSessionText(m_cookie);
    if (!m_downloadBuffer.empty())
        SecureZeroBytes(m_downloadBuffer.data(), m_downloadBuffer.size());
}

// Example: option 8 maps to row 4, "COOKIE". Options 34 and 41, and any number outside 4 to 46,
// are logged and give kBadOption.
int CHttpSessionCurl::TranslateSessionOptions(HTTP_SESSION_OPTIONS option, std::string& name)
{
    if (option >= kFirstOption && option <= kLastOption && kOptions[option - kFirstOption].name != nullptr) {
        name = kOptions[option - kFirstOption].name;
        return kOptions[option - kFirstOption].curlOption;
    }
    CAppLog::LogReturnCode(__FUNCTION__, __FILE__, __LINE__, Logging::IMPORTANCE_ERROR, "TranslateSessionOptions", 0,
                           nullptr, "Invalid option: %d", static_cast<int>(option));
    name = "!BAD OPTION!";
    return kBadOption;
}

// Passes either the number or the pointer to curl_easy_setopt. On failure the libcurl code goes to
// curlError and HTTP_SESSION_ERROR_SET_OPTION is returned.
long CHttpSessionCurl::setOptionValue(CURL* handle, unsigned int& curlError, int curlOption, const char* name,
                                      long number, const void* pointer, bool isNumber)
{
    CURLcode code = isNumber ? curl_easy_setopt(handle, static_cast<CURLoption>(curlOption), number)
                             : curl_easy_setopt(handle, static_cast<CURLoption>(curlOption), pointer);
    if (code == CURLE_OK)
        return 0;
    CAppLog::LogReturnCode(__FUNCTION__, __FILE__, __LINE__, Logging::IMPORTANCE_ERROR, "curl_easy_setopt",
                           static_cast<unsigned int>(code), curl_easy_strerror(code), "%s", name);
    curlError = static_cast<unsigned int>(code);
    return HTTP_SESSION_ERROR_SET_OPTION;
}

// Callers must pass an int for INTEGER rows and a pointer for POINTER rows, since va_arg reads
// exactly those types; for this reason a null value is passed cast to a pointer type.
long CHttpSessionCurl::SetOption(const void* handle, unsigned int& curlError, HTTP_SESSION_OPTIONS option, ...)
{
    std::string name;
    const int curlOption = TranslateSessionOptions(option, name);
    if (curlOption == kBadOption) {
        CAppLog::LogReturnCode(__FUNCTION__, __FILE__, __LINE__, Logging::IMPORTANCE_ERROR, "TranslateSessionOptions",
                               0, nullptr, "bad option: %d", static_cast<int>(option));
        return HTTP_SESSION_ERROR_BAD_PARAMETER;
    }
    const Kind kind = kOptions[option - kFirstOption].kind;
    CURL* curl = static_cast<CURL*>(const_cast<void*>(handle));
    va_list args;
    va_start(args, option);
    long rc;
    if (kind == INTEGER) {
        // Read as int and widened to long, the type curl_easy_setopt expects for numeric options.
        const int value = va_arg(args, int);
        rc = setOptionValue(curl, curlError, curlOption, name.c_str(), value, nullptr, true);
    } else if (kind == POINTER) {
        const void* value = va_arg(args, const void*);
        rc = setOptionValue(curl, curlError, curlOption, name.c_str(), 0, value, false);
    } else {
        const char* cookieName = va_arg(args, const char*);
        const char* cookieValue = va_arg(args, const char*);
        wipeSessionText(m_cookie);
        // m_cookie holds "name=value" whichever way the cookie is set, and the old text is wiped
        // before it is replaced.
        m_cookie = std::string(cookieName != nullptr ? cookieName : "") + "=" + (cookieValue != nullptr ? cookieValue : "");
        if (curl == m_pCurl && !m_host.empty()) {
            // Into the cookie engine as a cookie of the session host alone, so
            // that a followed redirect never carries it to another host.
            std::string line = m_host + "\tFALSE\t/\tFALSE\t0\t" + (cookieName != nullptr ? cookieName : "") + "\t" +
                               (cookieValue != nullptr ? cookieValue : "");
            // Instead of the row's option, this uses COOKIELIST with a tab-separated Netscape
            // cookie-file line. Its fields are the domain, the subdomain flag FALSE, path "/", the
            // secure flag FALSE, expiry 0 (a session cookie), the name and the value. The line is
            // wiped after the call returns.
            rc = setOptionValue(curl, curlError, CURLOPT_COOKIELIST, name.c_str(), 0, line.c_str(), false);
            wipeSessionText(line);
        } else {
            // Other handles, or a session without a host, get a plain "name=value" Cookie value
            // from m_cookie.
            rc = setOptionValue(curl, curlError, curlOption, name.c_str(), 0, m_cookie.c_str(), false);
        }
    }
    va_end(args);
    return rc;
}

long CHttpSessionCurl::QueryOption(void*, unsigned int&, HTTP_SESSION_OPTIONS, void*, unsigned int*)
{
    return HTTP_SESSION_ERROR_NOT_IMPLEMENTED;
}

// size is always set to the required size, the text length plus one. Example: for text "proxy1" (6
// characters), a given size of 6 fails and 7 copies.
long CHttpSessionCurl::copyOut(const std::string& text, char* buffer, unsigned long& size)
{
    const unsigned long given = size;
    size = text.size() + 1;
    if (buffer == nullptr || given <= text.size())
        return HTTP_SESSION_ERROR_INSUFFICIENT_BUFFER;
    safe_strlcpyA(buffer, text.c_str(), given);
    return 0;
}

long CHttpSessionCurl::GetProxyServer(char* buffer, unsigned long& size)
{
    return copyOut(m_currentProxy, buffer, size);
}

long CHttpSessionCurl::GetProxyUser(char* buffer, unsigned long& size)
{
    return copyOut(m_proxyUser, buffer, size);
}

long CHttpSessionCurl::GetProxyPassword(char* buffer, unsigned long& size)
{
    return copyOut(m_proxyPassword, buffer, size);
}

long CHttpSessionCurl::GetProxyAuthority(char*, unsigned long&)
{
    return HTTP_SESSION_ERROR_NOT_IMPLEMENTED;
}

long CHttpSessionCurl::GetServerCert(unsigned int&, void*, unsigned int*)
{
    return HTTP_SESSION_ERROR_NOT_IMPLEMENTED;
}

long CHttpSessionCurl::GetServerCertThumbprint(std::string&)
{
    return HTTP_SESSION_ERROR_NOT_IMPLEMENTED;
}

long CHttpSessionCurl::ReadFile(unsigned char*, unsigned int, unsigned int*)
{
    return 0;
}

long CHttpSessionCurl::WriteFile(unsigned char*, unsigned int, unsigned int*)
{
    return HTTP_SESSION_ERROR_NOT_IMPLEMENTED;
}

// Consumes entries from the front and skips empty ones, so each call moves past the proxy used
// before; a popped entry is not put back here.
long CHttpSessionCurl::setNextProxy()
{
    if (m_proxyList.empty() || m_pCurl == nullptr)
        return HTTP_SESSION_ERROR_UNEXPECTED;
    m_currentProxy.clear();
    while (!m_proxyList.empty() && m_currentProxy.empty()) {
        m_currentProxy = m_proxyList.front();
        m_proxyList.pop_front();
    }
    if (m_currentProxy.empty()) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Invalid Proxy address specified");
        return HTTP_SESSION_ERROR_UNEXPECTED;
    }
    unsigned int curlError = 0;
    // m_currentProxy keeps the entry as given, for GetProxyServer, while libcurl gets it without
    // any "scheme=" prefix.
    const std::string proxy = ProxyForLibrary(m_currentProxy);
    long rc = SetOption(m_pCurl, curlError, OPT_PROXY, proxy.c_str());
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CHttpSessionCurl::SetOption", static_cast<unsigned int>(rc));
        return HTTP_SESSION_ERROR_SET_OPTION;
    }
    return 0;
}

std::string CHttpSessionCurl::ProxyForLibrary(const std::string& entry)
{
    // libcurl refuses the "scheme=" prefix of a proxy list entry ("Unsupported
    // proxy syntax"); a scheme name is letters, digits, '+', '-' and '.'.
    const size_t equals = entry.find('=');
    // Example: "https=p:8080" becomes "p:8080". "=p" and "a b=p" stay as they are: the first has
    // no scheme, and the second has a blank in it.
    if (equals == 0 || equals == std::string::npos)
        return entry;
    for (size_t i = 0; i < equals; ++i) {
        const unsigned char c = static_cast<unsigned char>(entry[i]);
        if (!isalnum(c) && c != '+' && c != '-' && c != '.')
            return entry;
    }
    return entry.substr(equals + 1);
}

long CHttpSessionCurl::setNoProxy()
{
    if (m_pCurl == nullptr)
        return HTTP_SESSION_ERROR_UNEXPECTED;
    unsigned int curlError = 0;
    // An empty proxy string makes libcurl use no proxy at all, settings from the environment
    // included.
    long rc = SetOption(m_pCurl, curlError, OPT_PROXY, "");
    if (rc == 0)
        rc = SetOption(m_pCurl, curlError, OPT_PROXYPORT, 0);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CHttpSessionCurl::SetOption", static_cast<unsigned int>(rc));
        return HTTP_SESSION_ERROR_SET_OPTION;
    }
    return 0;
}

void CHttpSessionCurl::clearCachedProxyCredentials()
{
    wipeSessionText(m_proxyUser);
    wipeSessionText(m_proxyPassword);
}

// libcurl calls this with the OpenSSL context before the TLS handshake, passing the session as
// SSL_CTX_DATA. A return other than CURLE_OK aborts the connection.
CURLcode CHttpSessionCurl::CurlSslCtx(CURL*, void* sslContext, void* object)
{
    CHttpSessionCurl* session = static_cast<CHttpSessionCurl*>(object);
    SSL_CTX* ctx = static_cast<SSL_CTX*>(sslContext);
    if (session == nullptr) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Received NULL curl session");
        return CURLE_FAILED_INIT;
    }
    if (ctx == nullptr) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Received NULL SSL context");
        return CURLE_FAILED_INIT;
    }
    // Every client certificate request goes to ClientCertRequestCB.
    SSL_CTX_set_client_cert_cb(ctx, ClientCertRequestCB);
    if (session->m_trustMode != HTTP_CERT_TRUST_MODE_NO_CHECK) {
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
        // The verify callback replaces OpenSSL's own chain check entirely, so ServerCertVerify
        // alone decides. With NO_CHECK nothing is set here, and libcurl's checks are already off.
        SSL_CTX_set_cert_verify_callback(ctx, ServerCertVerifyCB, session);
    }
    // The usual workarounds, but never a legacy (unsafe) renegotiation.
    SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET);
    SSL_CTX_set_options(ctx, SSL_OP_ALL & ~SSL_OP_LEGACY_SERVER_CONNECT);
    // Cleared again after the broad set, so neither legacy option stays on, whatever SSL_OP_ALL or
    // earlier settings contain.
    SSL_CTX_clear_options(ctx, SSL_OP_LEGACY_SERVER_CONNECT | SSL_OP_ALLOW_UNSAFE_LEGACY_RENEGOTIATION);
    // A failure to set the version range or the TLS 1.2 cipher list aborts the handshake; failures
    // for the TLS 1.3 suites and the signature algorithms are only logged.
    if (SSL_CTX_set_min_proto_version(ctx, kTlsMinVersion) != 1) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Failed to set minimum SSL protocol version");
        return CURLE_SSL_CIPHER;
    }
    if (SSL_CTX_set_max_proto_version(ctx, kTlsMaxVersion) != 1) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Failed to set maximum SSL protocol version");
        return CURLE_SSL_CIPHER;
    }
    if (SSL_CTX_set_cipher_list(ctx, kTls12Ciphers) != 1)
        return CURLE_SSL_CIPHER;
    if (SSL_CTX_set_ciphersuites(ctx, kTls13Suites) != 1)
        VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Failed to set ciphersuite list");
    VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Calling SSL_CTX_set1_sigalgs_list(ctx, %s)", kSigAlgs);
    if (SSL_CTX_set1_sigalgs_list(ctx, kSigAlgs) != 1)
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "SSL_CTX_set1_sigalgs_list failed");
    return CURLE_OK;
}

// Returning 0 tells OpenSSL that no client certificate is available.
int CHttpSessionCurl::ClientCertRequestCB(SSL*, X509**, EVP_PKEY**)
{
    return 0;
}

// Follows OpenSSL's convention: 1 accepts the chain, and 0 rejects it and fails the handshake.
int CHttpSessionCurl::ServerCertVerifyCB(X509_STORE_CTX* storeCtx, void* object)
{
    CHttpSessionCurl* session = static_cast<CHttpSessionCurl*>(object);
    if (storeCtx == nullptr || session == nullptr) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "Unable to verify server certificate due to invalid NULL parameter.");
        return 0;
    }
    long rc = session->ServerCertVerify(storeCtx);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_WARNING, "CHttpSessionCurl::ServerCertVerify", static_cast<unsigned int>(rc));
        return 0;
    }
    return 1;
}

long CHttpSessionCurl::ServerCertVerify(X509_STORE_CTX* storeCtx)
{
    if (storeCtx == nullptr) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "Unable to verify server certificate due to invalid NULL parameter.");
        return HTTP_SESSION_ERROR_UNTRUSTED_CERTIFICATE;
    }
    if (m_verifyContext == nullptr || fpCryptoVerifyCert == nullptr) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING,
                      "Unable to verify server certificate due to invalid verification functions.");
        return HTTP_SESSION_ERROR_UNTRUSTED_CERTIFICATE;
    }
    // The SHA-1 digest of the leaf is 20 bytes, 40 characters in hex, well inside a buffer sized
    // for any digest.
    X509* leaf = X509_STORE_CTX_get0_cert(storeCtx);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // A missing leaf or a failed digest is reported as an unexpected error, not as an untrusted
    // certificate.
    if (leaf == nullptr || X509_digest(leaf, EVP_sha1(), digest, &length) != 1) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "X509_digest failed");
        return HTTP_SESSION_ERROR_UNEXPECTED;
    }
    char hex[2 * EVP_MAX_MD_SIZE + 1];
    unsigned int capacity = sizeof(hex);
    unsigned long rc = CBinHex::bin2hex(digest, length, hex, capacity);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CBinHex::bin2hex", static_cast<unsigned int>(rc));
        return static_cast<long>(rc);
    }
    const std::string text(hex);
    // A stored thumbprint pins the session: the leaf's hex text must equal it exactly, and the
    // verify function is not consulted.
    if (!m_thumbprint.empty()) {
        if (text == m_thumbprint)
            return 0;
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR,
                      "Terminating connection because the server certificate has changed. This is unexpected and a "
                      "possible security threat.");
        return HTTP_SESSION_ERROR_UNTRUSTED_CERTIFICATE;
    }
    unsigned int reasons = 0;
    // The reasons of each failed check are ORed into m_verifyReasons, which
    // TranslateRequestErrorToStatuscode reads to tell a pin failure apart.
    long verified = fpCryptoVerifyCert(m_verifyContext, storeCtx, CERT_CONTEXT_SSL_SERVER, m_host, m_trustMode,
                                       m_thumbprint, reasons);
    if (verified != 0) {
        m_verifyReasons |= reasons;
        VLM_LOG_RC(Logging::IMPORTANCE_WARNING, "CHttpSessionCurl::fpCryptoVerifyCert", static_cast<unsigned int>(verified));
        return verified;
    }
    // Once a certificate has been accepted, its thumbprint is stored, so every later handshake of
    // this session, such as a reconnect or a redirect, must present the same certificate.
    m_thumbprint = text;
    return 0;
}

long CHttpSessionCurl::OpenRequest(const std::string& url, HTTP_SESSION_REQUEST_FLAGS flags, void*,
                                   HTTP_SESSION_VERB verb)
{
    URL parsed(url);
    // The session serves one host, and a URL naming another is refused before any option changes.
    if (parsed.m_host != m_host) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "OpenRequest server mismatch, got %s, expected %s",
                      CStringUtils::removeUserInfo(url).c_str(), m_host.c_str());
        return HTTP_SESSION_ERROR_BAD_PARAMETER;
    }
    unsigned int curlError = 0;
    auto set = [this, &curlError](HTTP_SESSION_OPTIONS option, int value) {
        long rc = SetOption(m_pCurl, curlError, option, value);
        if (rc != 0)
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CHttpSessionCurl::SetOption", static_cast<unsigned int>(rc));
        return rc;
    };
    // m_urlText keeps the URL text whose pointer the handle was given.
    m_urlText = url;
    long rc = SetOption(m_pCurl, curlError, OPT_URL, m_urlText.c_str());
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CHttpSessionCurl::SetOption", static_cast<unsigned int>(rc));
        return rc;
    }
    // Without KEEP_ALIVE, each connection is closed after use; redirects are followed unless
    // NO_REDIRECT is set.
    if ((rc = set(OPT_FORBID_REUSE, (flags & HTTP_SESSION_REQUEST_FLAG_KEEP_ALIVE) ? 0 : 1)) != 0 ||
        (rc = set(OPT_FOLLOWLOCATION, (flags & HTTP_SESSION_REQUEST_FLAG_NO_REDIRECT) ? 0 : 1)) != 0)
        return rc;
    rc = verb == HTTP_SESSION_VERB_POST ? set(OPT_POST, 1) : set(OPT_HTTPGET, 1);
    if (rc != 0)
        return rc;
    m_verb = verb;
    // libcurl aborts a transfer that stays below 1 byte per second for 60 seconds, reporting a
    // timeout, which HandleError treats like a failed connection.
    if ((rc = set(OPT_LOW_SPEED_LIMIT, 1)) != 0 || (rc = set(OPT_LOW_SPEED_TIME, 60)) != 0)
        return rc;

    const std::string verbose = CAppLog::IsLogVerboseMessage(kCurlComponent, 1);
    // Pinning applies only to a host name with a resolve address; otherwise libcurl resolves the
    // name itself.
    if (isLiteral(m_host) || m_resolveAddress.empty()) {
        if (!verbose.empty())
            CAppLog::LogVerboseMessage(__FUNCTION__, __FILE__, __LINE__, Logging::IMPORTANCE_INFO, verbose, 1,
                                       "Not populating resolve cache for host: %s", m_host.c_str());
        return 0;
    }
    std::string port;
    // The port is chosen in order: the session port, the URL's port, then 80 or 443 by scheme; for
    // any other scheme the entry gets an empty port. Example: host "gw", no ports, HTTPS and
    // resolve address A give the entry "gw:443:A".
    if (m_port != 0)
        port = std::to_string(m_port);
    else if (!parsed.m_port.empty())
        port = parsed.m_port;
    else if (parsed.m_protocol == URL::PROTOCOL_HTTP)
        port = "80";
    else if (parsed.m_protocol == URL::PROTOCOL_HTTPS)
        port = "443";
    else
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "No port specified for curl resolve");
    // If the append fails, m_resolveList keeps its previous value.
    curl_slist* list = curl_slist_append(m_resolveList, (m_host + ":" + port + ":" + m_resolveAddress).c_str());
    if (list != nullptr)
        m_resolveList = list;
    // "-host:port" is libcurl's form for removing a cached resolve entry; CloseRequest puts it in
    // place for the next OpenRequest.
    m_resolveRemoval = "-" + m_host + ":" + (m_port != 0 ? std::to_string(m_port) : parsed.m_port);
    if (!verbose.empty()) {
        for (curl_slist* entry = m_resolveList; entry != nullptr; entry = entry->next)
            CAppLog::LogVerboseMessage(__FUNCTION__, __FILE__, __LINE__, Logging::IMPORTANCE_INFO, verbose, 1,
                                       "Populating resolve cache for next request with entry: %s", entry->data);
    }
    rc = SetOption(m_pCurl, curlError, OPT_RESOLVE, m_resolveList);
    if (rc != 0)
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CHttpSessionCurl::SetOption", static_cast<unsigned int>(rc));
    return rc;
}

// Replaces the pin list with one removal entry, so the next OpenRequest hands libcurl the removal
// followed by its new pin.
void CHttpSessionCurl::CloseRequest()
{
    if (isLiteral(m_host) || m_resolveAddress.empty())
        return;
    if (m_resolveList != nullptr)
        curl_slist_free_all(m_resolveList);
    m_resolveList = curl_slist_append(nullptr, m_resolveRemoval.c_str());
    m_resolveRemoval.clear();
}

long CHttpSessionCurl::SetRequestHeader(const std::string& name, const std::string& value)
{
    // Headers collect until SendRequest, which applies and then frees them. A failed append drops
    // every header collected so far.
    curl_slist* list = curl_slist_append(m_requestHeaders, (name + ": " + value).c_str());
    if (list == nullptr) {
        if (m_requestHeaders != nullptr)
            curl_slist_free_all(m_requestHeaders);
        m_requestHeaders = nullptr;
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "curl_slist_append", HTTP_SESSION_ERROR_NULL_POINTER);
        return HTTP_SESSION_ERROR_NULL_POINTER;
    }
    m_requestHeaders = list;
    return 0;
}

long CHttpSessionCurl::SendRequest(unsigned int& curlError, bool retry, void* data, unsigned int length, void*)
{
    unsigned int optionError = 0;
    auto logged = [](long rc) {
        if (rc != 0)
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CHttpSessionCurl::SetOption", static_cast<unsigned int>(rc));
        return rc;
    };
    long rc;
    if (m_requestHeaders != nullptr && (rc = logged(SetOption(m_pCurl, optionError, OPT_HTTPHEADER, m_requestHeaders))) != 0)
        return rc;
    // A body counts only when both data and length are given, and it is refused for a GET.
    const bool withBody = data != nullptr && length != 0;
    m_downloadBuffer.clear();
    if (withBody) {
        if (m_verb != HTTP_SESSION_VERB_POST) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Cannot send data with HTTP GET");
            return HTTP_SESSION_ERROR_BAD_PARAMETER;
        }
        if (!m_requestBody.empty())
            SecureZeroBytes(m_requestBody.data(), m_requestBody.size());
        // The old body is wiped before reuse, and the copy is zero-terminated. Because
        // POSTFIELDSIZE is set to the given length, the terminator is not sent.
        m_requestBody.assign(static_cast<unsigned char*>(data), static_cast<unsigned char*>(data) + length);
        m_requestBody.push_back(0);
        if ((rc = logged(SetOption(m_pCurl, optionError, OPT_POSTFIELDSIZE, static_cast<int>(length)))) != 0 ||
            (rc = logged(SetOption(m_pCurl, optionError, OPT_COPYPOSTFIELDS, m_requestBody.data()))) != 0)
            return rc;
    }
    // Bodies go to m_downloadBuffer for this one request only, and the flag is reset after it.
    if (m_downloadToBuffer) {
        if ((rc = logged(SetOption(m_pCurl, optionError, OPT_WRITEFUNCTION, &CurlWriteBuf))) != 0)
            return rc;
        logged(SetOption(m_pCurl, optionError, OPT_WRITEDATA, this));
    }

    bool tlsRetried = false;
    long result = 0;
    // Each pass is one curl_easy_perform. Without retry, the first failure ends the loop. With
    // retry, HandleError may switch proxy and run again, and a TLS connect error that took at
    // least 15 seconds is run once more.
    for (;;) {
        const time_t before = time(nullptr);
        // time() around the call measures the attempt in whole seconds for the TLS retry test.
        CURLcode code = curl_easy_perform(m_pCurl);
        const time_t after = time(nullptr);
        if (code == CURLE_OK) {
            result = 0;
            break;
        }
        // curlError keeps the code of the latest failed pass.
        curlError = static_cast<unsigned int>(code);
        result = TranslateRequestErrorToStatuscode(static_cast<unsigned int>(code));
        if (!retry)
            break;
        long ignored = 0;
        if (HandleError(static_cast<unsigned int>(code), ignored))
            continue;
        VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "curl_easy_perform error - %i %s", static_cast<int>(code),
                      curl_easy_strerror(code));
        if (code == CURLE_SSL_CONNECT_ERROR && after - before >= 15 && !tlsRetried) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "SSL/TLS handshake error possibly due to timeout. Retrying...");
            tlsRetried = true;
            continue;
        }
        break;
    }

    // Per-request settings are undone whatever the outcome, so the next request starts with the
    // discard writer, no custom headers and no POST fields.
    if (m_downloadToBuffer) {
        // Back to dropping bodies nobody asked for.
        SetOption(m_pCurl, optionError, OPT_WRITEFUNCTION, &CurlDiscard);
        // The null pointer is cast, so va_arg in SetOption reads a real pointer.
        SetOption(m_pCurl, optionError, OPT_WRITEDATA, static_cast<void*>(nullptr));
        m_downloadToBuffer = false;
    }
    if (m_requestHeaders != nullptr) {
        logged(SetOption(m_pCurl, optionError, OPT_HTTPHEADER, static_cast<curl_slist*>(nullptr)));
        curl_slist_free_all(m_requestHeaders);
        m_requestHeaders = nullptr;
    }
    // m_verb comes from OpenRequest, so a POST request clears its body settings after each send.
    if (m_verb == HTTP_SESSION_VERB_POST) {
        logged(SetOption(m_pCurl, optionError, OPT_POSTFIELDSIZE, 0));
        logged(SetOption(m_pCurl, optionError, OPT_COPYPOSTFIELDS, static_cast<void*>(nullptr)));
    }
    return result;
}

// True means the caller retries, and this happens only for a resolve-proxy, connect or timeout
// error while another proxy remains and can be set. Example: with proxies [a, b], the constructor
// takes a; a connect failure on a switches to b and retries, and a second failure, on b, finds the
// list empty and ends the loop.
bool CHttpSessionCurl::HandleError(unsigned int curlResult, long&)
{
    switch (curlResult) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
        if (!m_proxyList.empty()) {
            long rc = setNextProxy();
            if (rc != 0) {
                VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CHttpSessionCurl::setNextProxy", static_cast<unsigned int>(rc));
                return false;
            }
            return true;
        }
        break;
    case CURLE_OK:
    // Certificate failures end the attempt without an error log here.
    case CURLE_PEER_FAILED_VERIFICATION:
        return false;
    default:
        break;
    }
    VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "CHttpSessionCurl::HandleError", curlResult, "%s",
                   curl_easy_strerror(static_cast<CURLcode>(curlResult)));
    return false;
}

long CHttpSessionCurl::TranslateRequestErrorToStatuscode(unsigned int curlResult)
{
    switch (curlResult) {
    case CURLE_OK:
        return 0;
    case CURLE_COULDNT_RESOLVE_HOST:
        return HTTP_SESSION_ERROR_DNS_RESOLUTION;
    case CURLE_COULDNT_CONNECT:
        return HTTP_SESSION_ERROR_CANNOT_CONNECT;
    case CURLE_OPERATION_TIMEDOUT:
        return HTTP_SESSION_ERROR_TIMEOUT;
    case CURLE_GOT_NOTHING:
        return HTTP_SESSION_ERROR_INVALID_SERVER_RESPONSE;
    case CURLE_SSL_CERTPROBLEM:
        return HTTP_SESSION_ERROR_CLIENT_AUTH_CERT_NEEDED;
    case CURLE_PEER_FAILED_VERIFICATION:
        // Chosen by the reasons collected in ServerCertVerify.
        return (m_verifyReasons & CERT_CONFIRM_PIN_FAILED) != 0 ? HTTP_SESSION_ERROR_VERIFY_CERT_PIN_CHECK_FAILED
                                                   : HTTP_SESSION_ERROR_UNTRUSTED_CERTIFICATE;
    default:
        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "Unexpected curl error: %d", static_cast<int>(curlResult));
        return HTTP_SESSION_ERROR_SEND_REQUEST;
    }
}

// libcurl calls this once per received header line, the status line and blank line included. The
// text is appended raw, and each line with a colon is stored under its trimmed name, a later line
// of the same name replacing the earlier value. Returning anything but n would abort the transfer.
size_t CHttpSessionCurl::CurlHeader(void* data, size_t size, size_t count, void* object)
{
    CHttpSessionCurl* session = static_cast<CHttpSessionCurl*>(object);
    const size_t n = size * count;
    if (n == 0 || session == nullptr)
        return 0;
    std::string text(static_cast<const char*>(data), n);
    // Cut at the first NUL, so no embedded zero reaches the stored text.
    text = text.substr(0, text.find('\0'));
    session->m_responseHeaders += text;
    const size_t colon = text.find(':');
    if (colon != std::string::npos) {
        const std::string name = CStringUtils::removeLeadingAndTrailingWhitespaces(text.substr(0, colon));
        session->m_responseHeaderMap[name] = CStringUtils::removeLeadingAndTrailingWhitespaces(text.substr(colon + 1));
    }
    return n;
}

size_t CHttpSessionCurl::CurlWriteBuf(void* data, size_t size, size_t count, void* object)
{
    CHttpSessionCurl* session = static_cast<CHttpSessionCurl*>(object);
    const size_t n = size * count;
    // Returning 0 for a missing session makes libcurl stop with a write error.
    if (session == nullptr)
        return 0;
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    session->m_downloadBuffer.insert(session->m_downloadBuffer.end(), bytes, bytes + n);
    return n;
}

size_t CHttpSessionCurl::CurlWrite(void* data, size_t size, size_t count, void* file)
{
    const size_t n = size * count;
    // When there is nothing to write or no file, the data is still reported as taken.
    if (n == 0 || file == nullptr)
        return n;
    // A short write ends the transfer with a write error.
    return fwrite(data, 1, n, static_cast<FILE*>(file));
}

size_t CHttpSessionCurl::CurlDiscard(void*, size_t size, size_t count, void*)
{
    return size * count;
}

long CHttpSessionCurl::SetDestinationFileHandle(void* file)
{
    // A null handle leaves the current writer in place and still returns success.
    if (file == nullptr) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "SetDestinationFileHandle NULL parameter.");
        return 0;
    }
    unsigned int curlError = 0;
    long rc = SetOption(m_pCurl, curlError, OPT_WRITEFUNCTION, &CurlWrite);
    if (rc == 0)
        rc = SetOption(m_pCurl, curlError, OPT_WRITEDATA, file);
    if (rc != 0)
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CHttpSessionCurl::SetOption", static_cast<unsigned int>(rc));
    return rc;
}

void CHttpSessionCurl::GetDownloadedFile(std::vector<unsigned char>& body)
{
    // Guards against self-assignment when the caller passes the session's own buffer.
    if (&body != &m_downloadBuffer)
        body = m_downloadBuffer;
}

// Types 0 and 1 map to curl_easy_getinfo items. Types 2 to 4 are answered from stored headers or
// not at all, so 0 here means no getinfo item.
unsigned int CHttpSessionCurl::TranslateQueryType(HTTP_SESSION_QUERY_TYPE type)
{
    switch (type) {
    case HTTP_SESSION_QUERY_STATUS_CODE:
        return CURLINFO_RESPONSE_CODE;
    case HTTP_SESSION_QUERY_CONTENT_LENGTH:
        return CURLINFO_CONTENT_LENGTH_DOWNLOAD_T;
    case 2:
    case 3:
    case 4:
        return 0;
    default:
        CAppLog::LogReturnCode(__FUNCTION__, __FILE__, __LINE__, Logging::IMPORTANCE_ERROR, "TranslateQueryType", 0,
                               nullptr, "Invalid type: %d", static_cast<int>(type));
        return 0;
    }
}

long CHttpSessionCurl::getHeader(HTTP_SESSION_QUERY_TYPE type, void*, unsigned int*, std::string& value)
{
    value.clear();
    const char* name = nullptr;
    // Type 3 returns the whole raw header text; types 1 and 2 look up a single name in the stored
    // map.
    switch (type) {
    case 1:
        name = "Content-Length";
        break;
    case 2:
        name = "Location";
        break;
    case 3:
        value = m_responseHeaders;
        return 0;
    case 0:
    case 4:
        return HTTP_SESSION_ERROR_NOT_IMPLEMENTED;
    default:
        return HTTP_SESSION_ERROR_BAD_PARAMETER;
    }
    auto found = m_responseHeaderMap.find(name);
    if (found == m_responseHeaderMap.end())
        return HTTP_SESSION_ERROR_HEADER_NOT_FOUND;
    value = found->second;
    return 0;
}

long CHttpSessionCurl::HttpQueryHeaders(unsigned int& curlError, HTTP_SESSION_QUERY_TYPE type, void* buffer,
                                        unsigned int* size, unsigned int*)
{
    const unsigned int info = TranslateQueryType(type);
    std::string value;
    unsigned int required;
    if (type == 2 || type == 3) {
        long rc = getHeader(type, nullptr, nullptr, value);
        if (rc != 0) {
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CHttpSessionCurl::getHeader", static_cast<unsigned int>(rc));
            return rc;
        }
        // The terminating zero counts, so that a buffer of the reported size holds the whole value.
        required = static_cast<unsigned int>(value.size() + 1);
    } else if (type == 0 || type == 1) {
        // Numeric answers are always written as an 8-byte int64_t, whatever width libcurl fills.
        required = 8;
    } else if (type == 4) {
        return HTTP_SESSION_ERROR_NOT_IMPLEMENTED;
    } else {
        return HTTP_SESSION_ERROR_BAD_PARAMETER;
    }
    // On a short or missing buffer, the required size is reported back, so a caller can ask with
    // size 0 and call again. Example: a Location of "/a" needs 3.
    if (size == nullptr || buffer == nullptr || *size < required) {
        if (size != nullptr)
            *size = required;
        return HTTP_SESSION_ERROR_INSUFFICIENT_BUFFER;
    }
    if (type == 0 || type == 1) {
        CURLcode code;
        if (type == 0) {
            long status = 0;
            // The status is read as long and the length as curl_off_t, the types these getinfo
            // items fill.
            code = curl_easy_getinfo(m_pCurl, static_cast<CURLINFO>(info), &status);
            const int64_t wide = status;
            std::memcpy(buffer, &wide, sizeof(wide));
        } else {
            curl_off_t length = -1;
            code = curl_easy_getinfo(m_pCurl, static_cast<CURLINFO>(info), &length);
            const int64_t wide = length;
            std::memcpy(buffer, &wide, sizeof(wide));
        }
        if (code != CURLE_OK) {
            curlError = static_cast<unsigned int>(code);
            return HTTP_SESSION_ERROR_QUERY_INFO;
        }
        return 0;
    }
    safe_strlcpyA(static_cast<char*>(buffer), value.c_str(), *size);
    return 0;
}

long CHttpSessionCurl::GetStatusCode(unsigned int& curlError, unsigned int* status)
{
    curlError = 0;
    if (status == nullptr)
        return HTTP_SESSION_ERROR_BAD_PARAMETER;
    *status = 0;
    int64_t value = 0;
    unsigned int size = sizeof(value);
    long rc = HttpQueryHeaders(curlError, HTTP_SESSION_QUERY_STATUS_CODE, &value, &size, nullptr);
    if (rc != 0)
        return rc;
    // A value that needs more than 32 bits is refused rather than truncated.
    if ((static_cast<uint64_t>(value) >> 32) != 0)
        return HTTP_SESSION_ERROR_INSUFFICIENT_BUFFER;
    *status = static_cast<unsigned int>(value);
    return 0;
}

long CHttpSessionCurl::GetContentLength(unsigned int& curlError, unsigned int* length)
{
    curlError = 0;
    if (length == nullptr)
        return HTTP_SESSION_ERROR_BAD_PARAMETER;
    *length = 0;
    int64_t value = 0;
    unsigned int size = sizeof(value);
    long rc = HttpQueryHeaders(curlError, HTTP_SESSION_QUERY_CONTENT_LENGTH, &value, &size, nullptr);
    if (rc != 0)
        return rc;
    // A content length that libcurl reports as -1 (unknown) fails here too, since all its high
    // bits are set.
    if ((static_cast<uint64_t>(value) >> 32) != 0)
        return HTTP_SESSION_ERROR_INSUFFICIENT_BUFFER;
    *length = static_cast<unsigned int>(value);
    return 0;
}

long CHttpSessionCurl::GetResponseHeaders(unsigned int&, std::string& headers)
{
    // Returns the raw text CurlHeader has appended, status lines included.
    headers = m_responseHeaders;
    return 0;
}

long CHttpSessionCurl::SetFailOnHttpError(bool fail)
{
    unsigned int curlError = 0;
    // With the option on, libcurl ends a transfer that gets an HTTP status of 400 or above with an
    // error, which TranslateRequestErrorToStatuscode maps to HTTP_SESSION_ERROR_SEND_REQUEST.
    long rc = SetOption(m_pCurl, curlError, OPT_FAILONERROR, fail ? 1 : 0);
    if (rc != 0)
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "SetOption", static_cast<unsigned int>(rc));
    return rc;
}
