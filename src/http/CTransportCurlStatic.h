// The gateway transport on one libcurl easy handle (OpenSSL back end): the
// client's own TLS settings for every connection (TLS 1.2 to 1.3, fixed
// cipher lists and signature algorithms, no legacy renegotiation), server
// certificates judged by the certificate layer and, for reasons the user may
// override, by the owner's ITransportCB; requests with retries, cookies,
// proxies and address pinning; responses copied out of libcurl at once.
//
// One thread at a time (the connection-manager thread); SendRequest blocks
// it for the transfer, its retries and the certificate callbacks.
#pragma once

#include <curl/curl.h>
#include <openssl/ec.h>
#include <openssl/ossl_typ.h>

#include <cstdint>
#include <functional>
#include <list>
#include <string>
#include <utility>

#include "CTransport.h"
#include "CertificateTypes.h"
#include "SecureString.h"

class CTransportCurlStatic : public CTransport {
public:
    // The certificate layer's judgement of a server chain presented in
    // storeCtx for host (pins: the chain must hold one of them when any are
    // given; storeSelection: the certificate stores to trust). Fills the
    // leaf's thumbprint and the confirm-reason bits; 0 with no reasons means
    // trusted, a questionable code or reason bits let the user decide, any
    // other code rejects.
    typedef std::function<long(X509_STORE_CTX* storeCtx, const std::string& host,
                                const std::list<std::string>& pins, unsigned int storeSelection,
                                std::string& thumbprint, unsigned int& confirmReasons)>
        ServerCertVerifier;

    // result: 0, CTRANSPORT_ERROR_INIT (no handle), CTRANSPORT_ERROR_CONFIG
    // (an option refused) or the policy load's failure. Any other result than
    // 0 leaves the object unusable: delete it.
    explicit CTransportCurlStatic(long& result);
    ~CTransportCurlStatic() override;

    long SetPeerURL(const std::string& url, bool cacheAsOriginal) override;
    long SetConnectTimeout(const int& seconds) override;
    // The total transfer limit becomes connect + seconds; that sum is stored.
    long SetReceiveTimeout(const int& seconds) override;
    long SetHttpUserAgent(const std::string& userAgent) override;
    long SetUseHttpGet(bool useGet) override;
    // "1.0", "1.1", anything else the library default.
    long SetHttpVersion(const std::string& version) override;
    long AddRequestHeader(const std::string& name, const std::string& value, bool persistent) override;
    long OnRequestHeaderRemoved() override;
    // Host, port and the decrypted credentials (whole, wiped once handed to
    // libcurl); a type-3 proxy or a null pointer means a direct connection.
    long SetProxy(ProxyIfc* proxy) override;
    // Direct connection; proxy environment variables are ignored.
    long SetNoProxy() override;
    // Sent only to the host of the peer URL at the time of this call.
    long SetGroupURLCookie(const std::string& cookie) override;
    // "gwsess=" + value, sent only to the host of the peer URL at the time
    // of this call. Always 0.
    long SetGwsessCookie(const std::string& value) override;
    // One request with up to 3 retries (HTTP 500, 502, 503, 504 and
    // time-outs) started within the first 24 s. 0 for any status below 400
    // (redirects are not followed); CTRANSPORT_ERROR_BAD_GATEWAY for 502,
    // CTRANSPORT_ERROR_HTTP_RETURNED_ERROR for other statuses of 400 and up
    // and for a proxy CONNECT that was not answered with 2xx; a translated
    // certificate code for a rejected server certificate; else the mapped
    // libcurl failure.
    long SendRequest() override;
    // Does nothing; 1.
    long Disconnect() override;
    // With a server that already asked for a certificate, the handle is
    // duplicated so that the next request presents it on a new connection.
    bool SetClientCert(CCertificate* certificate) override;
    void SetClientAuthCertNeeded() override { m_clientCertRequested = true; }
    bool IsClientAuthCertNeeded() override { return m_clientCertRequested; }

    void setCertPasswordError(bool error) { m_passwordError = error; }
    // Percent-encoded text; empty when encoding fails.
    std::string URIEncode(const std::string& text);
    long mapCurlError(CURLcode code);
    // The process user's login name; empty (logged) when unknown.
    static std::string getUserName();

    // libcurl and OpenSSL callbacks; run inside curl_easy_perform.
    // CurlDataCB sees the decoded body; past the body's limit it answers a
    // short count, which ends the transfer.
    static size_t CurlDataCB(void* data, size_t size, size_t count, void* transport);
    static size_t CurlHeaderCB(void* data, size_t size, size_t count, void* transport);
    static CURLcode SslCtxFun(CURL* curl, void* sslctx, void* transport);
    static int PeerCertVerifyCB(X509_STORE_CTX* storeCtx, void* transport);
    static int ClientCertRequestCB(SSL* ssl, X509** cert, EVP_PKEY** key);
    // Signing methods of the client certificate's key object: they hand the
    // signature to the certificate, whose private key stays in its store.
    static int RSASignCB(int type, const unsigned char* digest, unsigned int digestLength, unsigned char* signature,
                         unsigned int* signatureLength, const RSA* rsa);
    static int RSAPrivEncCB(int length, const unsigned char* from, unsigned char* to, RSA* rsa, int padding);
    static ECDSA_SIG* ECSignSigCB(const unsigned char* digest, int digestLength, const BIGNUM* kinv, const BIGNUM* r,
                                  EC_KEY* ec);
    static int ECSignCB(int type, const unsigned char* digest, int digestLength, unsigned char* signature,
                        unsigned int* signatureLength, const BIGNUM* kinv, const BIGNUM* r, EC_KEY* ec);

    // Test seam: replaces the certificate layer's judgement (null restores
    // it), so that tests trust only their own CA.
    static void SetServerCertVerifierForTesting(ServerCertVerifier verifier);

    static const uint32_t sm_uiMaxRetries;
    // Retries start only within this many milliseconds of the request's start
    // (a setting so that tests can shorten it).
    static uint32_t sm_uiTotalRetryTime;

    // Read access for tests and diagnostics.
    CURL* GetCurlHandle() const { return m_curl; }
    long GetVerificationResult() const { return m_verificationResult; }

private:
    long setResponseHeaders(std::string& code);
    long setResponseData();
    // Takes n body bytes of the attempt: to the download file (answers of
    // 2xx while one is open) or to the body buffer. False when the body
    // would pass its limit or the file refuses them.
    bool takeBody(const unsigned char* data, size_t n);
    void clearLocalTransferBuffers();
    void clearResponseHeaderList();
    long configureHandle();
    bool headerListHas(const char* prefix) const;
    // The cookie text for the next request: empty when it belongs to another host.
    const char* cookieForPeer(const std::string& cookie, const std::string& host) const;
    // The steps of SendRequest. Pins the address known for a peer named by
    // host name (pinned: an entry was given, to be withdrawn after the transfer).
    long pinPeerAddress(const URL& peer, const std::string& hostAndPort, const std::string& context, bool& pinned);
    // The request string as a GET's query or a POST's body (m_bodyText, which
    // the caller wipes).
    long placeRequestString(bool useGet, const std::string& context);
    // With a client certificate: the longer limits of a user who may be asked
    // for a PIN or password.
    void extendLimitsForClientCert();
    // Set anew for each request: the cookie that belongs to the peer, the
    // Expect suppression and libcurl's trace switch.
    long setRequestOptions();
    // The request's result from the last attempt's libcurl code.
    long requestResult(CURLcode code, const std::string& context);
    long verifyServerCertificate(X509_STORE_CTX* storeCtx);
    // A key object for the client certificate's public key whose signing
    // goes to the certificate; null (logged) for other key types.
    EVP_PKEY* makeSigningKey(EVP_PKEY* publicKey);
    long signWithClientCert(const unsigned char* digest, unsigned int digestLength, unsigned char* signature,
                            unsigned int& signatureLength, eHashAlg algorithm, eRSAPaddingType padding);
    // The certificate layer's judgement (CCertHelper); opens the server
    // certificate object on the way.
    long certLayerVerify(X509_STORE_CTX* storeCtx, X509* leaf, const std::string& host, unsigned int stores,
                         std::string& thumbprint, unsigned int& reasons);

    CURL* m_curl;
    std::string m_urlText;
    std::string m_userAgentText;
    std::string m_bodyText;
    bool m_passwordError;
    bool m_signHashError;
    bool m_clientCertRequested;
    bool m_tls13SigningAllowed;
    uint32_t m_retriesLeft;
    curl_slist* m_headerList;
    curl_slist* m_resolveList;
    std::list<std::pair<unsigned char*, int32_t>> m_headerChunks;
    // The body of the attempt in memory: one buffer, grown by doubling (the
    // old one wiped), that becomes the response body as it is.
    unsigned char* m_body;
    size_t m_bodyLength;
    size_t m_bodyCapacity;
    // Body bytes of the attempt written to the download file.
    uint64_t m_bodyWritten;
    // The limit the attempt's body reached (0: none).
    uint32_t m_bodyLimitReached;
    bool m_downloadWriteFailed;
    int m_curlConnectTimeout;
    long m_verificationResult;
    SecureString<std::string> m_cookie;
    std::string m_cookieHost;
    std::string m_groupCookie;
    std::string m_groupCookieHost;
    eRSADigestFormat m_digestFormat;
    EVP_PKEY* m_clientPublicKey;
    char m_errorBuffer[CURL_ERROR_SIZE];
};
