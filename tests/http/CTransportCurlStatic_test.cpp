#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <sys/resource.h>
#include <sys/time.h>

#include <chrono>

#include <cstring>

#include <sstream>

#include "CAppLogCustomConfig.h"
#include "CHttpLogMask.h"
#include "CMacProxyUtility.h"
#include "CSingletonObfuscationMgr.h"
#include "lBase64.h"
#include "COpenSSLCertUtils.h"
#include "COpenSSLCertificate.h"
#include "CTransportCurlStatic.h"
#include "ITransportCB.h"
#include "ProxyIfc.h"
#include "ReturnCodes.h"
#include "config/PreferenceMgrFixture.h"
#include "http/GatewayPeer.h"

namespace {

using gwtest::Gateway;
using gwtest::loggedHeader;

class RecordingTransportCB : public ITransportCB {
public:
    long OnPeerCertVerificationError(const std::string& host, unsigned int reasons,
                                     const std::vector<unsigned char>& der) override
    {
        ++calls;
        lastHost = host;
        lastReasons = reasons;
        lastDerSize = der.size();
        return answer;
    }
    long answer = CERTIFICATE_ERROR_USER_DECLINED_UNTRUSTED_CERT_ACCEPTANCE;
    int calls = 0;
    std::string lastHost;
    unsigned int lastReasons = 0;
    size_t lastDerSize = 0;
};

// A loaded preference manager, the test CA as the only trust anchor and one
// transport set up the way the gateway exchange sets it up.
class TransportTest : public PreferenceMgrTest {
protected:
    static void SetUpTestSuite() { s_certs = new gwtest::TestCertificates(); }
    static void TearDownTestSuite()
    {
        delete s_certs;
        s_certs = nullptr;
    }
    void SetUp() override
    {
        PreferenceMgrTest::SetUp();
        ASSERT_EQ(0u, PreferenceMgr::createSingletonInstance(m_preferences, false, nullptr, VPN_TUNNEL_SCOPE_USER,
                                                             false, std::weak_ptr<IProfilesCB>()));
        const std::string ca = s_certs->path("ca.pem");
        CTransportCurlStatic::SetServerCertVerifierForTesting(
            [ca, this](X509_STORE_CTX* ctx, const std::string& host, const std::list<std::string>&, unsigned int,
                       std::string& thumbprint, unsigned int& reasons) {
                ++m_verifications;
                return gwtest::verifyAgainstCA(ca, ctx, m_nameForCheck.empty() ? host : m_nameForCheck, thumbprint,
                                               reasons);
            });
        m_transport = makeTransport();
    }
    void TearDown() override
    {
        m_transport.reset();
        CTransportCurlStatic::SetServerCertVerifierForTesting(nullptr);
        CTransportCurlStatic::sm_uiTotalRetryTime = 24000;
        if (m_preferences != nullptr)
            m_preferences->releaseInstance();
        PreferenceMgrTest::TearDown();
    }
    std::unique_ptr<CTransportCurlStatic> makeTransport()
    {
        long rc = -1;
        std::unique_ptr<CTransportCurlStatic> transport(new CTransportCurlStatic(rc));
        EXPECT_EQ(0, rc);
        transport->m_pTransportCB = &m_callback;
        EXPECT_EQ(0, transport->SetHttpUserAgent("Velmora Test 1.0"));
        EXPECT_EQ(0, transport->AddRequestHeader("X-Kelvaro-Version", "1", true));
        return transport;
    }
    long get(const std::string& url)
    {
        EXPECT_EQ(0, m_transport->SetPeerURL(url, true));
        EXPECT_EQ(0, m_transport->SetUseHttpGet(true));
        return m_transport->SendRequest();
    }
    std::string body() const
    {
        const auto& data = m_transport->GetResponseData();
        return std::string(reinterpret_cast<const char*>(data.data), data.length);
    }

    static gwtest::TestCertificates* s_certs;
    PreferenceMgr* m_preferences = nullptr;
    RecordingTransportCB m_callback;
    std::unique_ptr<CTransportCurlStatic> m_transport;
    int m_verifications = 0;
    std::string m_nameForCheck;
};
gwtest::TestCertificates* TransportTest::s_certs = nullptr;

const char kHello[] = R"({"routes": {"GET /hello": {"status": 200, "body": "hi there",
    "headers": [["Content-Type", "text/plain"], ["X-Kelvaro-Version", "1"]]}}})";

}  // namespace

TEST_F(TransportTest, ConstructionGivesTheDefaultLimitsAndAnInitializedHandle)
{
    EXPECT_TRUE(m_transport->isInitialized());
    EXPECT_EQ(8, m_transport->GetConnectTimeout());
    EXPECT_EQ(38, m_transport->GetReceiveTimeout());
    EXPECT_EQ(0, m_transport->SetConnectTimeout(10));
    EXPECT_EQ(0, m_transport->SetReceiveTimeout(30));
    EXPECT_EQ(40, m_transport->GetReceiveTimeout());
    EXPECT_EQ(1, m_transport->Disconnect());
    EXPECT_EQ(static_cast<long>(CTRANSPORT_ERROR_NOT_IMPLEMENTED),
              m_transport->PopulateDNSCache("h", 443, CIPAddr()));
}

TEST_F(TransportTest, WithoutAPreferenceManagerConstructionFails)
{
    m_transport.reset();
    m_preferences->releaseInstance();
    m_preferences = nullptr;
    long rc = 0;
    CTransportCurlStatic transport(rc);
    EXPECT_EQ(static_cast<long>(PREFERENCEMGR_ERROR_NO_INSTANCE), rc);
}

TEST_F(TransportTest, TrustedServerAnswersWithBodyAndRequestCarriesTheRequiredHeaders)
{
    Gateway gateway(*s_certs, kHello);
    m_transport->SetGwsessCookie("SESSION123");
    ASSERT_EQ(0, get(gateway.url("/hello")));
    EXPECT_EQ("200", m_transport->GetResponseHeader().getResponseCode());
    EXPECT_EQ("hi there", body());
    EXPECT_TRUE(m_transport->GetResponseHeader().hasQuarnHeader());
    EXPECT_EQ(40u, m_transport->GetPeerCertThumbprint().size());
    EXPECT_EQ(0, m_callback.calls);

    auto requests = gateway.requests();
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ("1", loggedHeader(requests[0], "X-Kelvaro-Version"));
    EXPECT_EQ("Velmora Test 1.0", loggedHeader(requests[0], "User-Agent"));
    EXPECT_EQ("gwsess=SESSION123", loggedHeader(requests[0], "Cookie"));
    EXPECT_EQ("", loggedHeader(requests[0], "Expect"));
    EXPECT_NE(std::string::npos, requests[0].find("\"tls\": \"TLSv1."));
    EXPECT_EQ(std::string::npos, requests[0].find("TLSv1.1"));
    EXPECT_EQ(std::string::npos, requests[0].find("TLSv1\""));
}

TEST_F(TransportTest, GatewaysBelowTls12AreRefusedInTheHandshakeAndTls12And13AreAccepted)
{
    for (const gwtest::TlsVersionCase& c : gwtest::kTlsVersionCases) {
        Gateway gateway(*s_certs, kHello, Gateway::Options::TlsRange(c.served, c.served));
        const long rc = get(gateway.url("/hello"));
        const auto requests = gateway.requests();
        if (c.negotiated == nullptr) {
            EXPECT_EQ(static_cast<long>(CTRANSPORT_ERROR_SSL_HANDSHAKE), rc) << c.served;
            EXPECT_TRUE(requests.empty()) << c.served;
            continue;
        }
        EXPECT_EQ(0, rc) << c.served;
        EXPECT_EQ("hi there", body()) << c.served;
        ASSERT_EQ(1u, requests.size()) << c.served;
        EXPECT_NE(std::string::npos, requests[0].find(std::string("\"tls\": \"") + c.negotiated + "\""))
            << requests[0];
    }
}

TEST_F(TransportTest, PostCarriesTheDocumentAndAnEmptyPostIsRefusedBeforeAnyTraffic)
{
    Gateway gateway(*s_certs, R"({"routes": {"POST /": {"status": 200, "body": "<ok/>"}}})");
    ASSERT_EQ(0, m_transport->SetPeerURL(gateway.url("/"), true));
    ASSERT_EQ(0, m_transport->SetUseHttpGet(false));
    EXPECT_EQ(static_cast<long>(CTRANSPORT_ERROR_BAD_PARAMETER), m_transport->SendRequest());
    EXPECT_TRUE(gateway.requests().empty());

    const std::string document(2048, 'x');
    m_transport->SetRequestString(document);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(0, m_transport->SendRequest());
    auto requests = gateway.requests();
    ASSERT_EQ(3u, requests.size());
    EXPECT_NE(std::string::npos, requests[2].find("\"body\": \"" + document + "\""));
    EXPECT_EQ("", loggedHeader(requests[2], "Expect"));
    // One suppressing line, however many requests were sent.
    int expectLines = 0;
    for (const auto& line : m_transport->GetRequestHeaderList())
        expectLines += line.first.compare(0, 7, "Expect:") == 0 ? 1 : 0;
    EXPECT_EQ(2, expectLines);  // the persistent line of construction and the one sent
    EXPECT_EQ("<ok/>", body());
}

TEST_F(TransportTest, GetWithARequestStringSendsTheQueryAndKeepsItInThePeerURL)
{
    Gateway gateway(*s_certs, R"({"routes": {"GET /q": {"status": 200}}})");
    m_transport->SetRequestString("a=1");
    ASSERT_EQ(0, get(gateway.url("/q")));
    auto requests = gateway.requests();
    ASSERT_EQ(1u, requests.size());
    EXPECT_NE(std::string::npos, requests[0].find("\"path\": \"/q?a=1\""));
    EXPECT_EQ(gateway.url("/q?a=1"), m_transport->GetPeerURL());
    EXPECT_EQ(gateway.url("/q?a=1"), m_transport->GetOriginalURL().getURL(URL::PROTOCOL_HTTPS));
}

TEST_F(TransportTest, UntrustedCertificateGoesToTheOwnerAndADeclineEndsWithoutRetry)
{
    Gateway gateway(*s_certs, kHello, Gateway::Options::Rogue());
    EXPECT_EQ(static_cast<long>(CTRANSPORT_ERROR_PEER_CERT_REJECTED), get(gateway.url("/hello")));
    EXPECT_EQ(1, m_callback.calls);
    EXPECT_EQ("localhost", m_callback.lastHost);
    EXPECT_EQ(16u, m_callback.lastReasons);
    EXPECT_GT(m_callback.lastDerSize, 100u);
    EXPECT_EQ(16u, m_transport->getCertConfirmReasons());
    EXPECT_TRUE(gateway.requests().empty());

    // The owner accepts: the same server is used.
    m_callback.answer = 0;
    EXPECT_EQ(0, get(gateway.url("/hello")));
    EXPECT_EQ("hi there", body());
    EXPECT_EQ(1u, gateway.requests().size());

    // Without an owner to ask nothing is accepted (a new transport: the
    // accepted connection of the first one would be reused).
    m_transport = makeTransport();
    m_transport->m_pTransportCB = nullptr;
    EXPECT_EQ(static_cast<long>(CTRANSPORT_ERROR_PEER_CERT), get(gateway.url("/hello")));
    EXPECT_EQ(1u, gateway.requests().size());
}

TEST_F(TransportTest, AnUnrecoverableReasonIsRefusedWithoutAskingAndTheCertificateLayerDoesNotTrustTheTestCA)
{
    Gateway gateway(*s_certs, kHello);
    CTransportCurlStatic::SetServerCertVerifierForTesting(
        [](X509_STORE_CTX*, const std::string&, const std::list<std::string>&, unsigned int, std::string&,
           unsigned int& reasons) {
            reasons = 2 | 64;  // name mismatch and revoked
            return 0L;
        });
    m_callback.answer = 0;
    // The check's own transport code is reported as a plain peer-certificate failure.
    EXPECT_EQ(static_cast<long>(CTRANSPORT_ERROR_PEER_CERT), get(gateway.url("/hello")));
    EXPECT_EQ(0, m_callback.calls);
    EXPECT_EQ(66u, m_transport->getCertConfirmReasons());
    EXPECT_TRUE(m_log.contains("An unrecoverable error has been encountered"));

    // The certificate layer itself (system CAs, the test home's keychain)
    // does not trust the test CA: refused (no keychain store in this build),
    // or the owner is asked for an untrusted source and declines.
    CTransportCurlStatic::SetServerCertVerifierForTesting(nullptr);
    m_transport = makeTransport();
    m_callback.answer = CERTIFICATE_ERROR_USER_DECLINED_UNTRUSTED_CERT_ACCEPTANCE;
    const long rc = get(gateway.url("/hello"));
    EXPECT_NE(0, rc);
    if (m_callback.calls != 0) {
        EXPECT_EQ(static_cast<long>(CTRANSPORT_ERROR_PEER_CERT_REJECTED), rc);
        EXPECT_NE(0u, m_callback.lastReasons & 16u);
    }
    EXPECT_TRUE(gateway.requests().empty());
}

TEST_F(TransportTest, RetriedAndFinalStatusCodes)
{
    struct Case {
        const char* responses;
        long result;
        size_t attempts;
    } cases[] = {
        {R"([{"status": 503}, {"status": 503}, {"status": 200, "body": "ok"}])", 0, 3},
        {R"([{"status": 503}])", static_cast<long>(CTRANSPORT_ERROR_HTTP_RETURNED_ERROR), 4},
        {R"([{"status": 502}])", static_cast<long>(CTRANSPORT_ERROR_BAD_GATEWAY), 4},
        {R"([{"status": 500}, {"status": 504}, {"status": 404}])",
         static_cast<long>(CTRANSPORT_ERROR_HTTP_RETURNED_ERROR), 3},
        {R"([{"status": 404}])", static_cast<long>(CTRANSPORT_ERROR_HTTP_RETURNED_ERROR), 1},
        {R"([{"status": 403}])", static_cast<long>(CTRANSPORT_ERROR_HTTP_RETURNED_ERROR), 1},
    };
    for (const Case& c : cases) {
        Gateway gateway(*s_certs, std::string(R"({"routes": {"GET /r": )") + c.responses + "}}");
        EXPECT_EQ(c.result, get(gateway.url("/r"))) << c.responses;
        EXPECT_EQ(c.attempts, gateway.requests().size()) << c.responses;
        if (c.result != 0) {
            EXPECT_FALSE(m_transport->GetResponseHeader().getResponseCode().empty());
        }
    }
}

TEST_F(TransportTest, ASlowServerHitsTheTimeLimitAndRetriesStopAtTheTotalTime)
{
    Gateway gateway(*s_certs, R"({"routes": {"GET /slow": {"status": 200, "delay": 3}}})");
    ASSERT_EQ(0, m_transport->SetConnectTimeout(1));
    ASSERT_EQ(0, m_transport->SetReceiveTimeout(1));
    // Each attempt ends after 2 s; retries only start within the first 2.5 s.
    CTransportCurlStatic::sm_uiTotalRetryTime = 2500;
    EXPECT_EQ(static_cast<long>(CTRANSPORT_ERROR_TIMEOUT), get(gateway.url("/slow")));
    EXPECT_EQ(2u, gateway.requests().size());
}

TEST_F(TransportTest, RedirectIsReportedNotFollowed)
{
    Gateway gateway(*s_certs, R"({"routes": {"GET /old": {"redirect": "https://elsewhere.test/new", "body": "x"}}})");
    m_transport->SetGwsessCookie("S");
    ASSERT_EQ(0, get(gateway.url("/old")));
    EXPECT_EQ("302", m_transport->GetResponseHeader().getResponseCode());
    EXPECT_EQ("https://elsewhere.test/new", m_transport->GetResponseHeader().getLocation());
    EXPECT_EQ(0u, m_transport->GetResponseData().length);
    EXPECT_EQ(1u, gateway.requests().size());
}

TEST_F(TransportTest, CookiesStayWithinTheSessionAndNeverGoToAnotherHost)
{
    Gateway gateway(*s_certs, R"({"routes": {"GET /login": {"status": 200, "headers": [["Set-Cookie", "webvpn=abc; path=/; secure"]]},
        "GET /next": {"status": 200}}})");
    Gateway other(*s_certs, R"({"routes": {"GET /next": {"status": 200}}})");
    ASSERT_EQ(0, get(gateway.url("/login")));
    m_transport->SetGwsessCookie("TOKEN");
    ASSERT_EQ(0, get(gateway.url("/next")));
    auto requests = gateway.requests();
    ASSERT_EQ(2u, requests.size());
    const std::string cookies = loggedHeader(requests[1], "Cookie");
    EXPECT_NE(std::string::npos, cookies.find("webvpn=abc"));
    EXPECT_NE(std::string::npos, cookies.find("gwsess=TOKEN"));

    // The conversation moves to another server (another port of this
    // machine, by address): neither cookie goes there.
    ASSERT_EQ(0, get(other.url("/next", "127.0.0.1")));
    auto moved = other.requests();
    ASSERT_EQ(1u, moved.size());
    EXPECT_EQ("", loggedHeader(moved[0], "Cookie"));
}

TEST_F(TransportTest, PinnedAddressReachesTheServerUnderItsNameOnce)
{
    Gateway gateway(*s_certs, kHello);
    m_nameForCheck = "localhost";  // the test certificate names localhost, the peer is called gw.invalid
    long rc = 0;
    m_transport->SetPeerAddress(CIPAddr(rc, "127.0.0.1"));
    ASSERT_EQ(0, get("https://gw.invalid:" + std::to_string(gateway.port()) + "/hello"));
    auto requests = gateway.requests();
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ("gw.invalid:" + std::to_string(gateway.port()), loggedHeader(requests[0], "Host"));
    // A literal address is never pinned and needs no Host line.
    ASSERT_EQ(0, get(gateway.url("/hello", "127.0.0.1")));
    EXPECT_EQ("127.0.0.1:" + std::to_string(gateway.port()), loggedHeader(gateway.requests().back(), "Host"));
}

TEST_F(TransportTest, ProxyFromTheEnvironmentCarriesTheTunnelAndARefusedConnectFails)
{
    Gateway gateway(*s_certs, kHello);
    struct Case {
        int proxyStatus;
        long result;
        const char* scheme;
    } cases[] = {
        {200, 0, ""},
        {407, static_cast<long>(CTRANSPORT_ERROR_HTTP_RETURNED_ERROR), "Basic"},
        {403, static_cast<long>(CTRANSPORT_ERROR_HTTP_RETURNED_ERROR), ""},
        {500, static_cast<long>(CTRANSPORT_ERROR_HTTP_RETURNED_ERROR), ""},
    };
    for (const Case& c : cases) {
        gwtest::ConnectProxy proxy(c.proxyStatus);
        setenv("https_proxy", ("http://127.0.0.1:" + std::to_string(proxy.port())).c_str(), 1);
        std::string proxyString, bypass;
        {
            CMacProxyUtility system;
            ASSERT_EQ(0u, system.GetMacSystemProxyStrings(proxyString, bypass));
        }
        unsetenv("https_proxy");
        ASSERT_EQ("https=127.0.0.1:" + std::to_string(proxy.port()) + ";", proxyString);

        ProxyIfc settings(PROXY_TYPE_BASIC, false);
        settings.m_host = "127.0.0.1";
        settings.m_port = std::to_string(proxy.port());
        std::unique_ptr<CTransportCurlStatic> transport = makeTransport();
        ASSERT_EQ(0, transport->SetProxy(&settings));
        ASSERT_EQ(0, transport->SetPeerURL(gateway.url("/hello"), true));
        EXPECT_EQ(c.result, transport->SendRequest()) << c.proxyStatus;
        EXPECT_EQ(c.scheme, transport->PickProxyAuthScheme()) << c.proxyStatus;
        EXPECT_NE(std::string::npos, proxy.log().find("CONNECT")) << c.proxyStatus;
        if (c.result == 0) {
            const auto& data = transport->GetResponseData();
            EXPECT_EQ("hi there", std::string(reinterpret_cast<const char*>(data.data), data.length));
            EXPECT_EQ("200", transport->GetResponseHeader().getResponseCode());
        }
    }
}

TEST_F(TransportTest, HeaderListRemovalLeavesPersistentLines)
{
    CTransportCurlStatic& t = *m_transport;
    ASSERT_EQ(0, t.AddRequestHeader("X", "1", true));
    ASSERT_EQ(0, t.AddRequestHeader("X", "2", false));
    ASSERT_EQ(0, t.AddRequestHeader("XY", "3", false));
    ASSERT_EQ(0, t.AddRequestHeader("Connection", "close", false));
    ASSERT_EQ(0, t.AddRequestHeader("Connection", "close", false));
    ASSERT_EQ(0, t.RemoveRequestHeader("X"));
    ASSERT_EQ(0, t.RemoveLastFromRequestHeader("Connection"));
    std::vector<std::string> lines;
    for (const auto& line : t.GetRequestHeaderList())
        lines.push_back(line.first);
    EXPECT_EQ((std::vector<std::string>{"Expect:", "X-Kelvaro-Version: 1", "X: 1", "XY: 3", "Connection: close"}),
              lines);
    EXPECT_EQ(static_cast<long>(CTRANSPORT_ERROR_BAD_PARAMETER), t.AddRequestHeader("", "v", false));
    EXPECT_EQ(static_cast<long>(CTRANSPORT_ERROR_BAD_PARAMETER), t.SetPeerURL("", true));
}

TEST_F(TransportTest, PeerUrlRewrittenToTheAddressWithAHostHeader)
{
    long rc = 0;
    ASSERT_EQ(0, m_transport->SetPeerURL("https://gw.example:8443/x", true));
    m_transport->SetPeerAddress(CIPAddr(rc, "192.0.2.7"));
    ASSERT_EQ(0, m_transport->PreparePeerUrlAndHeaderForRequest());
    EXPECT_EQ("https://192.0.2.7:8443/x", m_transport->GetPeerURL());
    EXPECT_EQ("Host: gw.example:8443", m_transport->GetRequestHeaderList().back().first);
    EXPECT_EQ("gw.example", m_transport->GetOriginalURL().m_host);
}

TEST_F(TransportTest, CertificateErrorsTranslate)
{
    const std::pair<uint32_t, uint32_t> table[] = {
        {CERTSTORE_ERROR_NSS_LIBRARIES_NOT_FOUND, CTRANSPORT_ERROR_NSS_INIT_FAILED},
        {CERTSTORE_ERROR_NO_STORE, CTRANSPORT_ERROR_NO_CERT_STORE},
        {CERTIFICATE_ERROR_NOT_FIPS_COMPLIANT, CTRANSPORT_ERROR_NON_FIPS_SERVER_CERT},
        {CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED, CTRANSPORT_ERROR_UNTRUSTED_CERT_DISALLOWED},
        {CERTIFICATE_ERROR_USER_DECLINED_UNTRUSTED_CERT_ACCEPTANCE, CTRANSPORT_ERROR_PEER_CERT_REJECTED},
        {CERTIFICATE_ERROR_VERIFY_CERT_PIN_CHECK_FAILED, CTRANSPORT_ERROR_VERIFY_CERT_PIN_CHECK_FAILED},
        {CTRANSPORT_ERROR_UNTRUSTED_CERT_DISALLOWED, CTRANSPORT_ERROR_PEER_CERT},
    };
    for (const auto& row : table)
        EXPECT_EQ(row.second, m_transport->TranslateCertificateErrors(static_cast<long>(row.first)));
    EXPECT_TRUE(m_log.contains("Translated to CTRANSPORT_ERROR_PEER_CERT_REJECTED"));
}

namespace {

// A client certificate whose private key lives in the test: it signs what
// the transport hands it, as a keychain or PEM store would.
class TestClientCertificate : public COpenSSLCertificate {
public:
    TestClientCertificate(long& result, const std::string& certFile, const std::string& keyFile)
        : COpenSSLCertificate(result)
    {
        FILE* file = fopen(certFile.c_str(), "r");
        X509* x509 = file != nullptr ? PEM_read_X509(file, nullptr, nullptr, nullptr) : nullptr;
        if (file != nullptr)
            fclose(file);
        unsigned char* der = nullptr;
        const int length = x509 != nullptr ? i2d_X509(x509, &der) : 0;
        result = length > 0 ? static_cast<long>(Open(static_cast<unsigned int>(length), der)) : -1;
        OPENSSL_free(der);
        X509_free(x509);
        file = fopen(keyFile.c_str(), "r");
        m_key = file != nullptr ? PEM_read_PrivateKey(file, nullptr, nullptr, nullptr) : nullptr;
        if (file != nullptr)
            fclose(file);
    }
    ~TestClientCertificate() override { EVP_PKEY_free(m_key); }

    unsigned long SignHash(const unsigned char* digest, unsigned int digestLength, unsigned char* signature,
                           unsigned int& signatureLength, eHashAlg, eRSAPaddingType padding) override
    {
        ++signatures;
        if (failWith != 0)
            return failWith;
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(m_key, nullptr);
        size_t length = signatureLength;
        bool ok = ctx != nullptr && EVP_PKEY_sign_init(ctx) == 1;
        const bool rsa = EVP_PKEY_get_base_id(m_key) == EVP_PKEY_RSA;
        if (ok && rsa)
            ok = padding == 0 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING) == 1;
        std::vector<unsigned char> der(256);
        size_t derLength = der.size();
        if (ok && rsa)
            ok = EVP_PKEY_sign(ctx, signature, &length, digest, digestLength) == 1;
        else if (ok)
            ok = EVP_PKEY_sign(ctx, der.data(), &derLength, digest, digestLength) == 1;
        EVP_PKEY_CTX_free(ctx);
        if (!ok)
            return CERTIFICATE_ERROR_SIGN_FAILED;
        if (!rsa) {
            der.resize(derLength);
            std::vector<unsigned char> raw;
            if (COpenSSLCertUtils::GetRawSigFromECDSASig(static_cast<unsigned int>(EVP_PKEY_get_bits(m_key)), der, raw) != 0 ||
                raw.size() > signatureLength)
                return CERTIFICATE_ERROR_SIGN_FAILED;
            std::memcpy(signature, raw.data(), raw.size());
            length = raw.size();
        }
        signatureLength = static_cast<unsigned int>(length);
        return 0;
    }

    unsigned long failWith = 0;
    int signatures = 0;

private:
    EVP_PKEY* m_key = nullptr;
};

}  // namespace

TEST_F(TransportTest, ClientCertificateSignsThroughTheCertificateObject)
{
    Gateway::Options options;
    options.clientCA = s_certs->path("ca.pem");
    Gateway gateway(*s_certs, kHello, options);

    // Without a certificate the server refuses, and the transport knows one was asked for.
    EXPECT_NE(0, get(gateway.url("/hello")));
    EXPECT_TRUE(m_transport->IsClientAuthCertNeeded());
    EXPECT_TRUE(gateway.requests().empty());

    for (const char* name : {"client", "client-ec"}) {
        long rc = -1;
        TestClientCertificate certificate(rc, s_certs->path(std::string(name) + ".pem"),
                                          s_certs->path(std::string(name) + ".key"));
        ASSERT_EQ(0, rc);
        std::unique_ptr<CTransportCurlStatic> transport = makeTransport();
        ASSERT_TRUE(transport->SetClientCert(&certificate));
        ASSERT_EQ(0, transport->SetPeerURL(gateway.url("/hello"), true));
        EXPECT_EQ(0, transport->SendRequest()) << name;
        EXPECT_EQ(1, certificate.signatures) << name;  // one handshake, the connection is reused below
        ASSERT_FALSE(gateway.requests().empty());
        EXPECT_NE(std::string::npos, gateway.requests().back().find("\"client_cert\": \"Test User " + std::string(name)))
            << name;
        // A certificate keeps the longer limits of a user who may be asked
        // for a PIN, and they do not grow from request to request.
        EXPECT_EQ(120, transport->GetConnectTimeout());
        EXPECT_EQ(240, transport->GetReceiveTimeout());
        EXPECT_EQ(0, transport->SendRequest()) << name;
        EXPECT_EQ(240, transport->GetReceiveTimeout());
    }

    // A wrong key password reported by the certificate.
    long rc = -1;
    TestClientCertificate certificate(rc, s_certs->path("client.pem"), s_certs->path("client.key"));
    certificate.failWith = CERTIFICATE_ERROR_BAD_PASSWORD;
    ASSERT_TRUE(m_transport->SetClientCert(&certificate));
    EXPECT_EQ(static_cast<long>(CTRANSPORT_ERROR_USER_CERT_PASSWORD), get(gateway.url("/hello")));
    EXPECT_EQ(1, certificate.signatures);
}

TEST_F(TransportTest, ProxyCredentialsGoWholeToTheProxyAndAreNeverLogged)
{
    CSingletonObfuscationMgr* keys = nullptr;
    ASSERT_EQ(0u, CSingletonObfuscationMgr::createSingletonInstance(keys, nullptr, 0, false));
    unsigned int keyRef = 0;
    ASSERT_EQ(0u, keys->GenerateSymmetricKey(keyRef));
    {
        Gateway gateway(*s_certs, kHello);
        gwtest::ConnectProxy proxy;
        const std::string user = "a-proxy-user-name-well-beyond-twenty-characters";
        const std::string password = "and-a-password-of-more-than-forty-characters-too";
        ProxyIfc settings(PROXY_TYPE_BASIC, false);
        settings.m_host = "127.0.0.1";
        settings.m_port = std::to_string(proxy.port());
        ASSERT_EQ(0, settings.setProxyUser(user));
        ASSERT_EQ(0, settings.setProxyPswd(password));
        ASSERT_EQ(0, m_transport->SetProxy(&settings));
        ASSERT_EQ(0, get(gateway.url("/hello")));

        const std::string log = proxy.log();
        const std::string basic = "Basic ";
        const size_t at = log.find(basic);
        ASSERT_NE(std::string::npos, at) << log;
        std::istringstream in(log.substr(at + basic.size(), log.find('"', at) - at - basic.size()));
        std::ostringstream out;
        lBase64::Decode(in, out);
        EXPECT_EQ(user + ":" + password, out.str());
        EXPECT_FALSE(m_log.contains(user));
        EXPECT_FALSE(m_log.contains(password));
        // The gateway itself never sees the proxy's credentials.
        EXPECT_EQ(std::string::npos, gateway.requests().front().find("Proxy-Authorization"));
    }
    CSingletonObfuscationMgr::releaseInstance(keys);
}

namespace {

// The process's peak resident memory so far, KiB.
long peakMemoryKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

}  // namespace

// A body may not grow past the limit of its kind of request: a gateway
// document in memory, a download on its way to its file. The limit counts
// decoded bytes: a gzip body of a few KiB can hold GiB of zeros.
TEST_F(TransportTest, ABodyPastTheLimitOfItsKindEndsTheTransferWithOneError)
{
    const uint64_t MiB = 1u << 20;
    const long tooLarge = static_cast<long>(CTRANSPORT_ERROR_PARSE_RESPONSE);
    struct Case {
        const char* name;
        std::string response;
        bool download;
        long result;
        uint64_t size;  // of the body or the file, when kept
    } cases[] = {
        {"gzip document past the document limit", R"("gzip_bomb": 5242880)", false, tooLarge, 0},
        {"gzip document within the limit", R"("gzip_bomb": 3145728)", false, 0, 3 * MiB},
        {"gzip download past the document limit", R"("gzip_bomb": 6291456)", true, 0, 6 * MiB},
        {"gzip bomb document", R"("gzip_bomb": 1342177280)", false, tooLarge, 0},
        {"endless document", R"("endless": true)", false, tooLarge, 0},
        {"gzip bomb download", R"("gzip_bomb": 1342177280)", true, tooLarge, 0},
        {"endless download", R"("endless": true)", true, tooLarge, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Gateway gateway(*s_certs, std::string(R"({"routes": {"GET /big": {"status": 200,
            "headers": [["Content-Type", "text/xml"]], )") + c.response + "}}}");
        TempFolder folder;
        const std::string file = folder / "download.bin";
        // A download limit of its own: beyond the document limit, small
        // enough for the memory check (the sanitizer keeps what the TLS
        // layer frees per record for a while).
        if (c.download) {
            ASSERT_TRUE(m_transport->SetFileDownloader(file, 16 * MiB));
        }
        m_log.clear();
        const long peakBefore = peakMemoryKiB();
        const auto began = std::chrono::steady_clock::now();
        const long rc = get(gateway.url("/big"));
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - began);
        m_transport->CloseFileDownloader();
        // The unlimited transport keeps GiB here (or ends at the time limit):
        // stop at the first case it gets wrong.
        ASSERT_EQ(c.result, rc);
        EXPECT_LT(seconds.count(), 15);
        EXPECT_LT(peakMemoryKiB() - peakBefore, 40 * 1024) << "KiB more at the peak";
        const std::string written = c.download ? TempFolder::read(file) : std::string();
        if (rc != 0) {
            EXPECT_EQ(1u, m_log.count("Response body larger than")) << m_log.text();
            EXPECT_EQ("", written) << "no partial download is left behind";
            continue;
        }
        EXPECT_EQ(0u, m_log.count("Response body larger than"));
        if (c.download) {
            EXPECT_EQ(c.size, written.size());
            EXPECT_EQ(std::string::npos, written.find_first_not_of('\0'));
            EXPECT_EQ(0u, m_transport->GetResponseData().length) << "a download is not held in memory";
        } else {
            EXPECT_EQ(c.size, m_transport->GetResponseData().length);
            EXPECT_EQ(std::string::npos, body().find_first_not_of('\0'));
        }
    }
}

namespace {

// libcurl's own text lines, as the trace of "vpn_curl" at level 2 logs them.
class CurlTraceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TempFolder::write(m_folder / "debuglogconfig.json", R"({"vpn_curl": 3})");
        chmod((m_folder / "debuglogconfig.json").c_str(), 0600);
        CAppLogCustomConfig::SetConfigurationFilePathForTesting(m_folder / "debuglogconfig.json");
        m_log.reset(new LogRecorder());
    }
    void TearDown() override
    {
        m_log.reset();
        CAppLogCustomConfig::SetConfigurationFilePathForTesting("");
    }
    std::string trace(const std::string& line)
    {
        m_log->clear();
        std::string text = line;
        CHttpLogMask::CurlTrace(nullptr, CURLINFO_TEXT, &text[0], text.size(), nullptr);
        return m_log->text();
    }

    TempFolder m_folder;
    std::unique_ptr<LogRecorder> m_log;
};

}  // namespace

TEST_F(CurlTraceTest, CookieAndAuthorizationValuesAreMaskedBeforeTheyAreLogged)
{
    struct Case {
        const char* line;
        const char* logged;
        const char* secret;
    } cases[] = {
        {"Added cookie gwsess=\"GWSESS-VALUE-1\" for domain 127.0.0.1, path /, expire 0\n",
         "Added cookie gwsess=\"****\" for domain 127.0.0.1, path /, expire 0", "GWSESS-VALUE-1"},
        {"Replaced cookie webvpn=\"WEBVPN-VALUE-2\" for domain localhost, path /, expire 1700000000\n",
         "Replaced cookie webvpn=\"****\" for domain localhost, path /, expire 1700000000", "WEBVPN-VALUE-2"},
        {"Server auth using Basic with user 'user-name-3'\n", "Server auth using Basic with user '****'",
         "user-name-3"},
        {"Proxy auth using NTLM with user 'DOMAIN\\proxy-user-4'\n", "Proxy auth using NTLM with user '****'",
         "proxy-user-4"},
        {"[HTTP/2] [1] [cookie: gwsess=TOKEN-5; webvpn=TOKEN-6]\n", "[HTTP/2] [1] [cookie: ****]", "TOKEN-"},
        {"[HTTP/2] [1] [authorization: Bearer TOKEN-7]\n", "[HTTP/2] [1] [authorization: ****]", "TOKEN-7"},
        {"Proxy-Authorization: Basic UFJPWFktU0VDUkVULTg=\n", "Proxy-Authorization: ****",
         "UFJPWFktU0VDUkVULTg="},
        {"Set-Cookie: gwsessc=CONFIG-9; path=/\n", "Set-Cookie: ****", "CONFIG-9"},
        // Lines without a value stay as they are.
        {"cookie 'gwsess' dropped, domain 'a.test' must not set cookies for 'b.test'\n",
         "cookie 'gwsess' dropped, domain 'a.test' must not set cookies for 'b.test'", nullptr},
        {"Connected to localhost (127.0.0.1) port 443 (#0)\n", "Connected to localhost (127.0.0.1) port 443 (#0)",
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string logged = trace(c.line);
        EXPECT_NE(std::string::npos, logged.find(c.logged)) << logged;
        if (c.secret != nullptr) {
            EXPECT_EQ(std::string::npos, logged.find(c.secret)) << logged;
        }
    }
}
