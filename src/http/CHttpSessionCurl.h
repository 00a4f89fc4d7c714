// IHttpSession on one libcurl easy handle owned by the session: its own TLS
// settings (TLS 1.2 to 1.3, no legacy renegotiation), the server certificate
// handed to the creator's verification callback and the SHA-1 thumbprint of
// the first accepted certificate pinned for the session's life, a list of
// proxies walked on connection failures, every response header recorded.
// A body that is neither buffered nor written to a file is read and
// discarded. One thread at a time; several sessions may run on different
// threads (each has its own error buffer).
#pragma once

#include <curl/curl.h>
#include <openssl/ossl_typ.h>

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "CertificateTypes.h"
#include "IHttpSession.h"

class CHttpSessionCurl : public IHttpSession {
public:
    // Decides on a server certificate: 0 trusts it; on rejection fills the
    // reason bits. Arguments: the verify context, the handshake's store
    // context, context id 1, the session host, the trust mode, the pinned
    // thumbprint, the reasons.
    typedef long (*VerifyCallback)(void*, const X509_STORE_CTX*, eCertContextID, const std::string&,
                                   HTTP_CERT_TRUST_MODE, const std::string&, unsigned int&);
    typedef int (*ProgressCallback)(void*, double, double, double, double);

    // result: 0, the URL's parse code, HTTP_SESSION_ERROR_NOT_INITIALIZED
    // (no handle), or the failing option's code. The object is destroyed
    // normally in either case. thumbprint: 40 upper-case hex digits of the
    // expected certificate's SHA-1, or empty to learn it from the first
    // accepted one. Without a verify callback or context every certificate is
    // rejected unless trustMode is 4 (no check, logged as a warning).
    CHttpSessionCurl(long& result, const std::string& url, const std::string& resolveAddress,
                     const std::list<std::string>& proxies, const std::string& proxyUser,
                     const std::string& proxyPassword, const std::string& sessionCookie, const std::string& userAgent,
                     unsigned short port, bool secure, bool ignored, HTTP_CERT_TRUST_MODE trustMode,
                     const std::string& thumbprint, void* verifyContext, VerifyCallback verifyCallback,
                     unsigned int bufferSize, ProgressCallback progress, void* progressContext);
    ~CHttpSessionCurl() override;
    CHttpSessionCurl(const CHttpSessionCurl&) = delete;
    CHttpSessionCurl& operator=(const CHttpSessionCurl&) = delete;

    // A GET or POST of url (its host must equal the session host exactly,
    // else HTTP_SESSION_ERROR_BAD_PARAMETER), with the flags' reuse and
    // redirect choices and the pinned resolution of the session host.
    long OpenRequest(const std::string& url, HTTP_SESSION_REQUEST_FLAGS flags, void* ignored,
                     HTTP_SESSION_VERB verb) override;
    // The next OpenRequest first drops the pinned name entry.
    void CloseRequest() override;
    long SetRequestHeader(const std::string& name, const std::string& value) override;
    // One-shot: the next send keeps the body for GetDownloadedFile.
    void SetDownloadToBuffer(bool toBuffer) override { m_downloadToBuffer = toBuffer; }
    // Sends the opened request (a body only with POST). With retry, a failed
    // connection moves on to the next proxy and one slow TLS failure (15 s
    // or more) is tried again. curlError: libcurl's result of the last failed
    // attempt, untouched when the first attempt succeeds.
    long SendRequest(unsigned int& curlError, bool retry, void* data, unsigned int length, void* ignored) override;
    long QueryOption(void* handle, unsigned int& curlError, HTTP_SESSION_OPTIONS option, void* buffer,
                     unsigned int* size) override;
    // Variable arguments: one int for integer options, one pointer for text,
    // pointer, function and list options, two texts for COOKIE (8).
    long SetOption(const void* handle, unsigned int& curlError, HTTP_SESSION_OPTIONS option, ...) override;
    long HttpQueryHeaders(unsigned int& curlError, HTTP_SESSION_QUERY_TYPE type, void* buffer, unsigned int* size,
                          unsigned int* ignored) override;
    long GetServerCert(unsigned int& curlError, void* buffer, unsigned int* size) override;
    long GetServerCertThumbprint(std::string& thumbprint) override;
    // Copy with terminator; size becomes length + 1; too small or null:
    // HTTP_SESSION_ERROR_INSUFFICIENT_BUFFER.
    long GetProxyServer(char* buffer, unsigned long& size) override;
    long GetProxyUser(char* buffer, unsigned long& size) override;
    long GetProxyPassword(char* buffer, unsigned long& size) override;
    long GetProxyAuthority(char* buffer, unsigned long& size) override;
    long GetStatusCode(unsigned int& curlError, unsigned int* status) override;
    long GetContentLength(unsigned int& curlError, unsigned int* length) override;
    // Every header line received by this session, in arrival order.
    long GetResponseHeaders(unsigned int& curlError, std::string& headers) override;
    bool HandleError(unsigned int curlResult, long& ignored) override;
    long ReadFile(unsigned char* buffer, unsigned int size, unsigned int* read) override;
    long WriteFile(unsigned char* buffer, unsigned int size, unsigned int* written) override;
    // file: an open FILE* owned by the caller; bodies of this and later
    // requests go there until buffer mode is used.
    long SetDestinationFileHandle(void* file) override;
    void GetDownloadedFile(std::vector<unsigned char>& body) override;

    long SetFailOnHttpError(bool fail);
    // The libcurl option for a session option and its name; 327 and
    // "!BAD OPTION!" (logged) for an unknown number.
    int TranslateSessionOptions(HTTP_SESSION_OPTIONS option, std::string& name);
    long TranslateRequestErrorToStatuscode(unsigned int curlResult);
    unsigned int TranslateQueryType(HTTP_SESSION_QUERY_TYPE type);
    long getHeader(HTTP_SESSION_QUERY_TYPE type, void* ignored, unsigned int* ignoredSize, std::string& value);
    // Takes the next non-empty proxy list entry as the current proxy (kept
    // as given) and hands libcurl the proxy it names (ProxyForLibrary).
    long setNextProxy();
    long setNoProxy();
    // The proxy libcurl reads for a proxy list entry: an entry of the form
    // "<scheme>=<proxy>" (e.g. "http=http://host:port") gives <proxy>; any
    // other text (host, host:port, a URL) is returned as it is.
    static std::string ProxyForLibrary(const std::string& entry);
    void clearCachedProxyCredentials();

    const std::string& GetPinnedThumbprint() const { return m_thumbprint; }
    unsigned int GetVerificationReasons() const { return m_verifyReasons; }
    const std::string& GetCookie() const { return m_cookie; }
    const std::string& GetCurrentProxy() const { return m_currentProxy; }

    static CURLcode CurlSslCtx(CURL* curl, void* sslContext, void* session);
    static int ServerCertVerifyCB(X509_STORE_CTX* storeCtx, void* session);
    long ServerCertVerify(X509_STORE_CTX* storeCtx);
    static int ClientCertRequestCB(SSL* ssl, X509** cert, EVP_PKEY** key);
    static size_t CurlHeader(void* data, size_t size, size_t count, void* session);
    static size_t CurlWriteBuf(void* data, size_t size, size_t count, void* session);
    static size_t CurlWrite(void* data, size_t size, size_t count, void* file);
    // Takes a body nobody asked for.
    static size_t CurlDiscard(void* data, size_t size, size_t count, void* ignored);

    // Public: callers pass it as the first argument of SetOption.
    CURL* m_pCurl;

private:
    long setOptionValue(CURL* handle, unsigned int& curlError, int curlOption, const char* name, long number,
                        const void* pointer, bool isNumber);
    static long copyOut(const std::string& text, char* buffer, unsigned long& size);

    bool m_secure;
    std::string m_host;
    std::string m_resolveAddress;
    unsigned short m_port;
    std::string m_cookie;
    std::string m_userAgent;
    std::string m_responseHeaders;
    std::map<std::string, std::string> m_responseHeaderMap;
    HTTP_SESSION_VERB m_verb;
    std::vector<unsigned char> m_requestBody;
    bool m_downloadToBuffer;
    std::vector<unsigned char> m_downloadBuffer;
    curl_slist* m_requestHeaders;
    HTTP_CERT_TRUST_MODE m_trustMode;
    std::string m_thumbprint;
    void* m_verifyContext;
    curl_slist* m_resolveList;
    std::string m_resolveRemoval;
    std::string m_currentProxy;
    std::list<std::string> m_proxyList;
    std::string m_proxyUser;
    std::string m_proxyPassword;
    VerifyCallback fpCryptoVerifyCert;
    unsigned int m_verifyReasons;
    int m_urlProtocol;
    std::string m_urlPort;
    std::string m_urlText;
    char m_errorBuffer[CURL_ERROR_SIZE];
};
