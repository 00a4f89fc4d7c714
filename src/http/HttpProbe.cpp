/*
 * Sends one GET probe to a host through a CHttpSessionCurl, optionally through a proxy with
 * credentials, and fills HTTP_PROBE_RESULTS with the parts that resultMask asks for. A failure to
 * build the URL, build the session, open the request, set the headers or send ends the probe with
 * that code. A failed option, a failed status query or a failed Location query is only logged.
 * Headers, status and Location are read only after a send that succeeded, and Location only for a
 * 3xx status.
 */
#include "HttpProbe.h"

#include <list>
#include <memory>

#include "CAppLog.h"
#include "CHttpSessionCurl.h"
#include "ReturnCodes.h"
#include "SecureString.h"
#include "SysUtils.h"
#include "URL.h"

namespace {

constexpr HTTP_SESSION_OPTIONS kOptionConnectTimeout = 4;
constexpr HTTP_SESSION_OPTIONS kOptionNoSignal = 31;
constexpr HTTP_SESSION_OPTIONS kOptionProxyUserName = 32;
constexpr HTTP_SESSION_OPTIONS kOptionProxyPassword = 33;
constexpr HTTP_CERT_TRUST_MODE kProbeTrustMode = 3;
// A GET on a connection that is not reused, redirects not followed.
constexpr HTTP_SESSION_REQUEST_FLAGS kProbeFlags = 0x3E;
constexpr unsigned int kProbeBufferSize = 16384;
constexpr unsigned int kLocationBufferSize = 512;

}  // namespace

// The proxy user name and password are wiped when the structure is destroyed, so they do not stay
// in freed memory.
PROXY_DATA::~PROXY_DATA()
{
    SecureString<std::string>::Reset(proxyUser);
    SecureString<std::string>::Reset(proxyPassword);
}

long HttpProbe::SendHttpProbe(const std::string& host, bool secure, bool ignored, unsigned short port,
                              const std::string& userAgent, unsigned int connectTimeout, const PROXY_DATA& proxy,
                              uint32_t resultMask, HTTP_PROBE_RESULTS& results)
{
    // These results are reset first, so an early failure never leaves values from an earlier probe
    // in them.
    results.elapsed = 0;
    results.status = 0;
    results.responseHeaders.clear();

    long rc = 0;
    URL url(rc, host);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "URL::URL", static_cast<unsigned int>(rc));
        return rc;
    }
    const std::string text = url.getURL(secure ? URL::PROTOCOL_HTTPS : URL::PROTOCOL_HTTP);
    std::list<std::string> proxies;
    // An empty proxy server gives an empty proxy list, so the session connects directly.
    if (!proxy.proxyServer.empty())
        proxies.push_back(proxy.proxyServer);

    std::unique_ptr<CHttpSessionCurl> session(new CHttpSessionCurl(
        rc, text, "", proxies, "", "", "", userAgent, port, secure, ignored, kProbeTrustMode, "", nullptr, nullptr,
        kProbeBufferSize, nullptr, nullptr));
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "IHttpSession", static_cast<unsigned int>(rc));
        return rc;
    }
    rc = session->OpenRequest(text, kProbeFlags, nullptr, HTTP_SESSION_VERB_GET);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "IHttpSession::OpenRequest", static_cast<unsigned int>(rc));
        return rc;
    }
    rc = session->SetRequestHeader("X-Kelvaro-Version", "1");
    if (rc == 0)
        rc = session->SetRequestHeader("Connection", "Close");
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "IHttpSession::SetRequestHeader", static_cast<unsigned int>(rc));
        return rc;
    }
    unsigned int curlError = 0;
    // A connect timeout of 0 leaves the session's own timeout and signal settings unchanged. An
    // option failure is logged and the probe goes on.
    if (connectTimeout != 0) {
        long optionRc = session->SetOption(session->m_pCurl, curlError, kOptionNoSignal, 1);
        if (optionRc == 0)
            optionRc = session->SetOption(session->m_pCurl, curlError, kOptionConnectTimeout,
                                          static_cast<int>(connectTimeout));
        if (optionRc != 0)
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "IHttpSession::SetOption", static_cast<unsigned int>(optionRc));
    }
    if (!proxy.proxyUser.empty()) {
        // libcurl copies the texts; they are handed over whole.
        long optionRc = session->SetOption(session->m_pCurl, curlError, kOptionProxyUserName, proxy.proxyUser.c_str());
        if (optionRc != 0) {
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "IHttpSession::SetOption", static_cast<unsigned int>(optionRc));
        } else if (!proxy.proxyPassword.empty()) {
            optionRc = session->SetOption(session->m_pCurl, curlError, kOptionProxyPassword,
                                          proxy.proxyPassword.c_str());
            if (optionRc != 0)
                VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "IHttpSession::SetOption", static_cast<unsigned int>(optionRc));
        }
    }

    // The time is measured only around SendRequest, so building the session and setting options
    // are not counted in elapsed.
    const uint32_t start = (resultMask & RESULT_ELAPSED) ? GetCurrentTimeMillis() : 0;
    unsigned int libraryError = 0;
    rc = session->SendRequest(libraryError, false, nullptr, 0, nullptr);
    if (resultMask & RESULT_ELAPSED)
        results.elapsed = GetCurrentTimeMillis() - start;
    if (resultMask & RESULT_LIBRARY_ERROR)
        results.libraryError = libraryError;
    if (rc != 0) {
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "IHttpSession::SendRequest", static_cast<unsigned int>(rc),
                       "Last Error: %i", static_cast<int>(libraryError));
        return rc;
    }
    if (resultMask & RESULT_HEADERS)
        session->GetResponseHeaders(curlError, results.responseHeaders);
    if (resultMask & (RESULT_STATUS | RESULT_LOCATION)) {
        unsigned int status = 0;
        long statusRc = session->GetStatusCode(curlError, &status);
        if (statusRc != 0)
            VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "IHttpSession::GetStatusCode", static_cast<unsigned int>(statusRc),
                           "Last Error: %i", static_cast<int>(curlError));
        else
            results.status = status;
        // Location is looked for only when the status query succeeded with a 3xx; a failed query
        // leaves results.status at 0, so none is read.
        if ((resultMask & RESULT_LOCATION) && results.status >= 300 && results.status <= 399) {
            // The buffer starts zeroed, and size passes its capacity of 512 bytes to
            // HttpQueryHeaders.
            char location[kLocationBufferSize] = {0};
            unsigned int size = sizeof(location);
            long queryRc = session->HttpQueryHeaders(curlError, HTTP_SESSION_QUERY_LOCATION, location, &size, nullptr);
            if (queryRc == 0)
                results.location = location;
            else
                VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "IHttpSession::HttpQueryHeaders", static_cast<unsigned int>(queryRc));
        }
    }
    return 0;
}
