/*
 * Runs CHttpSessionCurl and HttpProbe against local test gateways and CONNECT proxies that log
 * every request they receive, using certificates from a test CA. The fixture initialises libcurl
 * and creates the certificates once per suite. Each test gets a VerifyContext that the
 * verification callback reads and counts into, and a log recorder, so tests can check both what
 * was written and what was kept out. A session is built through its constructor, which reports
 * failure through rc. Each request then goes OpenRequest, optional headers and buffer mode,
 * SendRequest, and only after that the status, header, length and body queries.
 */
#include <gtest/gtest.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>

#include "CAppLogCustomConfig.h"
#include "CHttpSessionCurl.h"
#include "HttpProbe.h"
#include "ReturnCodes.h"
#include "http/GatewayPeer.h"
#include "lBase64.h"
#include "support/LogRecorder.h"

namespace {

using gwtest::Gateway;
using gwtest::loggedHeader;

// The creator's verification: the test CA alone is trusted; a "pin"
// rejection when the context asks for one.
struct VerifyContext {
    // Path of the test CA, filled in by SetUp from the suite's certificates.
    std::string caFile;
    // When set, the callback fails with the pin error without looking at the chain. Tests reset it
    // after use.
    bool rejectAsPin = false;
    // Counts callback runs, so a test can tell whether a pinned thumbprint made the callback
    // unnecessary.
    int calls = 0;
};

// Callback handed to the session together with a VerifyContext as its context. It returns 0 only
// when verifyAgainstCA leaves reasons at 0; otherwise it returns the code the session reports as
// HTTP_SESSION_ERROR_UNTRUSTED_CERTIFICATE.
long verifyWithTestCA(void* context, const X509_STORE_CTX* storeCtx, eCertContextID, const std::string& host,
                      HTTP_CERT_TRUST_MODE, const std::string&, unsigned int& reasons)
{
    VerifyContext* verify = static_cast<VerifyContext*>(context);
    ++verify->calls;
    if (verify->rejectAsPin) {
        reasons = 0x00020000;
        return CERTIFICATE_ERROR_VERIFY_CERT_PIN_CHECK_FAILED;
    }
    std::string thumbprint;
    // The helper takes a non-const store context, hence the cast. The thumbprint it fills is not
    // used here.
    gwtest::verifyAgainstCA(verify->caFile, const_cast<X509_STORE_CTX*>(storeCtx), host, thumbprint, reasons);
    return reasons == 0 ? 0 : static_cast<long>(CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED_ASKUSER);
}

// The debug levels of the logger a fixture makes: the given configuration
// (JSON) in a temporary file, or, with none, the installed one.
class SessionDebugLevels {
public:
    // With null, the logger keeps the installed configuration and the destructor has nothing to
    // undo.
    explicit SessionDebugLevels(const char* json)
    {
        if (json == nullptr)
            return;
        m_folder.reset(new TempFolder());
        const std::string path = *m_folder / "debuglogconfig.json";
        TempFolder::write(path, json);
        chmod(path.c_str(), 0600);
        // Points the log configuration at the temporary file before the recorder builds its
        // logger.
        CAppLogCustomConfig::SetConfigurationFilePathForTesting(path);
    }
    // Clears the path only if this object set it, so later fixtures go back to the installed
    // configuration.
    ~SessionDebugLevels()
    {
        if (m_folder)
            CAppLogCustomConfig::SetConfigurationFilePathForTesting("");
    }

private:
    // Keeps the folder, and with it the configuration file, for the fixture's lifetime.
    std::unique_ptr<TempFolder> m_folder;
};

class HttpSessionTest : public ::testing::Test {
protected:
    // Debug levels default to none; a derived fixture passes its JSON.
    explicit HttpSessionTest(const char* debugLevels = nullptr) : m_levels(debugLevels) {}

    // libcurl is initialised once before any session exists, and the certificates are shared by
    // every test of the suite.
    static void SetUpTestSuite()
    {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        s_certs = new gwtest::TestCertificates();
    }
    static void TearDownTestSuite()
    {
        delete s_certs;
        s_certs = nullptr;
    }
    // Runs after SetUpTestSuite, so s_certs already exists.
    void SetUp() override { m_verify.caFile = s_certs->path("ca.pem"); }

    // Wraps the constructor with fixed arguments; only the URL, proxy list, cookie and thumbprint
    // vary. withCallback false passes null for both context and callback, which makes the session
    // refuse the certificate, as CertificateDecisions checks.
    std::unique_ptr<CHttpSessionCurl> open(const std::string& url, long& rc,
                                           const std::list<std::string>& proxies = {},
                                           const std::string& cookie = "", const std::string& thumbprint = "",
                                           bool withCallback = true)
    {
        return std::unique_ptr<CHttpSessionCurl>(new CHttpSessionCurl(
            rc, url, "", proxies, "", "", cookie, "Velmora Probe", 0, true, false, 3, thumbprint,
            withCallback ? &m_verify : nullptr, withCallback ? &verifyWithTestCA : nullptr, 16384, nullptr, nullptr));
    }

    static gwtest::TestCertificates* s_certs;
    // One context serves all sessions of a test, so calls accumulates across them.
    VerifyContext m_verify;
    SessionDebugLevels m_levels;  // before the recorder: its logger reads them when made
    // Collects log lines. contains() can also check the level letter, as with 'W'.
    LogRecorder m_log;
};
gwtest::TestCertificates* HttpSessionTest::s_certs = nullptr;

// libcurl's own lines logged: "vpn_curl" at level 2.
class HttpSessionCurlTraceTest : public HttpSessionTest {
protected:
    HttpSessionCurlTraceTest() : HttpSessionTest(R"({"vpn_curl": 2})") {}
};

// Copies the buffered download into a string. The result is empty when the last send was not in
// buffer mode.
std::string bodyOf(CHttpSessionCurl& session)
{
    std::vector<unsigned char> body;
    session.GetDownloadedFile(body);
    return std::string(body.begin(), body.end());
}

}  // namespace

TEST_F(HttpSessionTest, RequestsOfOneSessionKeepCookiesPinTheCertificateAndRecordHeaders)
{
    Gateway gateway(*s_certs, R"({"routes": {
        "GET /a": {"status": 200, "body": "first", "headers": [["Set-Cookie", "tg=1; path=/"], ["X-One", "  v1  "]]},
        "POST /b": {"status": 201, "body": "second", "headers": [["X-One", "v2"]]}}})");
    long rc = -1;
    // The constructor's cookie value is sent under the name gwsess, as GetCookie and the gateway's
    // log both show.
    auto session = open(gateway.url("/a"), rc, {}, "COOKIE1");
    ASSERT_EQ(0, rc);
    EXPECT_EQ("gwsess=COOKIE1", session->GetCookie());

    ASSERT_EQ(0, session->OpenRequest(gateway.url("/a"), 0x01, nullptr, HTTP_SESSION_VERB_GET));
    ASSERT_EQ(0, session->SetRequestHeader("X-Kelvaro-Version", "1"));
    session->SetDownloadToBuffer(true);
    unsigned int curlError = 99;
    // A successful send leaves curlError at 99, so the variable only carries a code after a
    // failure.
    ASSERT_EQ(0, session->SendRequest(curlError, false, nullptr, 0, nullptr));
    EXPECT_EQ(99u, curlError);
    EXPECT_EQ("first", bodyOf(*session));
    // The first handshake pins the gateway's thumbprint, a 40-character text, after a single
    // callback run.
    EXPECT_EQ(40u, session->GetPinnedThumbprint().size());
    EXPECT_EQ(1, m_verify.calls);

    std::string body = "<doc/>";
    ASSERT_EQ(0, session->OpenRequest(gateway.url("/b"), 0x01, nullptr, HTTP_SESSION_VERB_POST));
    session->SetDownloadToBuffer(true);
    // The body goes in as pointer and length. The gateway logs it, which is checked below.
    ASSERT_EQ(0, session->SendRequest(curlError, false, &body[0], static_cast<unsigned int>(body.size()), nullptr));
    EXPECT_EQ("second", bodyOf(*session));
    unsigned int status = 0;
    ASSERT_EQ(0, session->GetStatusCode(curlError, &status));
    EXPECT_EQ(201u, status);
    unsigned int length = 0;
    ASSERT_EQ(0, session->GetContentLength(curlError, &length));
    // 6 is the length of "second".
    EXPECT_EQ(6u, length);

    auto requests = gateway.requests();
    ASSERT_EQ(2u, requests.size());
    EXPECT_EQ("1", loggedHeader(requests[0], "X-Kelvaro-Version"));
    EXPECT_EQ("", loggedHeader(requests[1], "X-Kelvaro-Version"));  // headers are per request
    // The second request carries both the cookie set by /a and the one given to the constructor.
    const std::string cookies = loggedHeader(requests[1], "Cookie");
    EXPECT_NE(std::string::npos, cookies.find("tg=1"));
    EXPECT_NE(std::string::npos, cookies.find("gwsess=COOKIE1"));
    EXPECT_NE(std::string::npos, requests[1].find("\"body\": \"<doc/>\""));

    std::string headers;
    // The recorded headers accumulate, so both the 200 and the 201 status lines are present.
    session->GetResponseHeaders(curlError, headers);
    EXPECT_NE(std::string::npos, headers.find("HTTP/1.1 200"));
    EXPECT_NE(std::string::npos, headers.find("HTTP/1.1 201"));
    // Buffer mode is one-shot.
    ASSERT_EQ(0, session->SendRequest(curlError, false, &body[0], static_cast<unsigned int>(body.size()), nullptr));
    // This third send was not preceded by SetDownloadToBuffer, so nothing was captured.
    EXPECT_EQ("", bodyOf(*session));
}

TEST_F(HttpSessionTest, CertificateDecisions)
{
    Gateway gateway(*s_certs, R"({"default": {"status": 200}})");
    // A gateway whose certificate the callback refuses.
    Gateway rogue(*s_certs, R"({"default": {"status": 200}})", Gateway::Options::Rogue());
    long rc = -1;
    unsigned int curlError = 0;
    {
        // No verification functions: nothing is trusted, a pinned thumbprint does not help.
        auto session = open(gateway.url(), rc, {}, "", "", false);
        ASSERT_EQ(0, rc);
        ASSERT_EQ(0, session->OpenRequest(gateway.url(), 0, nullptr, 0));
        EXPECT_EQ(static_cast<long>(HTTP_SESSION_ERROR_UNTRUSTED_CERTIFICATE),
                  session->SendRequest(curlError, false, nullptr, 0, nullptr));
        // curlError carries libcurl's peer verification failure.
        EXPECT_EQ(static_cast<unsigned int>(CURLE_PEER_FAILED_VERIFICATION), curlError);
        EXPECT_TRUE(m_log.contains("invalid verification functions"));
    }
    {
        // An untrusted server, and the pin reason reported as a pin failure.
        auto session = open(rogue.url(), rc);
        ASSERT_EQ(0, session->OpenRequest(rogue.url(), 0, nullptr, 0));
        EXPECT_EQ(static_cast<long>(HTTP_SESSION_ERROR_UNTRUSTED_CERTIFICATE),
                  session->SendRequest(curlError, false, nullptr, 0, nullptr));
        // The same session sends again, now with the callback returning the pin error, which the
        // session reports under its own code.
        m_verify.rejectAsPin = true;
        EXPECT_EQ(static_cast<long>(HTTP_SESSION_ERROR_VERIFY_CERT_PIN_CHECK_FAILED),
                  session->SendRequest(curlError, false, nullptr, 0, nullptr));
        // Reset so that the later blocks see the normal callback.
        m_verify.rejectAsPin = false;
    }
    {
        // Trust mode 4 switches the check off, and says so in the log.
        auto session = std::unique_ptr<CHttpSessionCurl>(new CHttpSessionCurl(
            rc, rogue.url(), "", {}, "", "", "", "", 0, true, false, 4, "", nullptr, nullptr, 16384, nullptr, nullptr));
        ASSERT_EQ(0, rc);
        // The warning is checked with level 'W' right after construction, before any request is
        // made.
        EXPECT_TRUE(m_log.contains("are not checked by this session", 'W'));
        ASSERT_EQ(0, session->OpenRequest(rogue.url(), 0, nullptr, 0));
        EXPECT_EQ(0, session->SendRequest(curlError, false, nullptr, 0, nullptr));
    }
    std::string learnt;
    {
        auto session = open(gateway.url(), rc);
        ASSERT_EQ(0, session->OpenRequest(gateway.url(), 0, nullptr, 0));
        ASSERT_EQ(0, session->SendRequest(curlError, false, nullptr, 0, nullptr));
        // Thumbprint pinned by a handshake the callback accepted, used below as the constructor's
        // expected thumbprint.
        learnt = session->GetPinnedThumbprint();
    }
    {
        // The right thumbprint is accepted without asking; the same text in
        // lower case never matches.
        const int before = m_verify.calls;
        auto session = open(gateway.url(), rc, {}, "", learnt);
        ASSERT_EQ(0, session->OpenRequest(gateway.url(), 0, nullptr, 0));
        EXPECT_EQ(0, session->SendRequest(curlError, false, nullptr, 0, nullptr));
        // The callback count does not move, so a matching pin is accepted without the callback.
        EXPECT_EQ(before, m_verify.calls);
        std::string lower = learnt;
        for (char& c : lower)
            c = static_cast<char>(tolower(c));
        // The comparison is case-sensitive: the lower-cased thumbprint is a mismatch, and the
        // session logs a changed certificate.
        auto other = open(gateway.url(), rc, {}, "", lower);
        ASSERT_EQ(0, other->OpenRequest(gateway.url(), 0, nullptr, 0));
        EXPECT_EQ(static_cast<long>(HTTP_SESSION_ERROR_UNTRUSTED_CERTIFICATE),
                  other->SendRequest(curlError, false, nullptr, 0, nullptr));
        EXPECT_TRUE(m_log.contains("server certificate has changed"));
    }
}

TEST_F(HttpSessionTest, GatewaysBelowTls12AreRefusedInTheHandshakeAndTls12And13AreAccepted)
{
    // Each case serves exactly one TLS version, minimum and maximum alike. A null negotiated value
    // marks a version the session must refuse.
    for (const gwtest::TlsVersionCase& c : gwtest::kTlsVersionCases) {
        Gateway gateway(*s_certs, R"({"default": {"status": 200, "body": "ok"}})",
                        Gateway::Options::TlsRange(c.served, c.served));
        long rc = -1;
        auto session = open(gateway.url(), rc);
        ASSERT_EQ(0, rc);
        ASSERT_EQ(0, session->OpenRequest(gateway.url(), 0, nullptr, HTTP_SESSION_VERB_GET));
        session->SetDownloadToBuffer(true);
        unsigned int curlError = 0;
        // Sent with retry set; a refused handshake still fails.
        const long result = session->SendRequest(curlError, true, nullptr, 0, nullptr);
        const auto requests = gateway.requests();
        if (c.negotiated == nullptr) {
            EXPECT_EQ(static_cast<long>(HTTP_SESSION_ERROR_SEND_REQUEST), result) << c.served;
            EXPECT_EQ(static_cast<unsigned int>(CURLE_SSL_CONNECT_ERROR), curlError) << c.served;
            // No request reached the gateway, so the refusal happened during the handshake.
            EXPECT_TRUE(requests.empty()) << c.served;
            continue;
        }
        EXPECT_EQ(0, result) << c.served;
        EXPECT_EQ("ok", bodyOf(*session)) << c.served;
        ASSERT_EQ(1u, requests.size()) << c.served;
        // The gateway logs the negotiated version under "tls".
        EXPECT_NE(std::string::npos, requests[0].find(std::string("\"tls\": \"") + c.negotiated + "\""))
            << requests[0];
    }
}

TEST_F(HttpSessionTest, FollowedRedirectKeepsTheLocationAndTheCookieStaysWithItsHost)
{
    Gateway target(*s_certs, R"({"default": {"status": 200, "body": "landed"}})");
    Gateway gateway(*s_certs, "{}");
    gateway.setScript(R"({"routes": {"GET /go": {"redirect": ")" + target.url("/there", "127.0.0.1") + R"("}}})");
    long rc = -1;
    auto session = open(gateway.url("/go"), rc, {}, "SECRET");
    ASSERT_EQ(0, rc);
    ASSERT_EQ(0, session->OpenRequest(gateway.url("/go"), 0, nullptr, 0));
    session->SetDownloadToBuffer(true);
    unsigned int curlError = 0;
    // The redirect target presents the same certificate (same test CA, same
    // key): the pinned thumbprint lets it through.
    ASSERT_EQ(0, session->SendRequest(curlError, false, nullptr, 0, nullptr));
    EXPECT_EQ("landed", bodyOf(*session));
    char location[512];
    unsigned int size = 0;
    // With size 0 the query fails with INSUFFICIENT_BUFFER and sets size to the URL length plus
    // one for the terminating null.
    EXPECT_EQ(static_cast<long>(HTTP_SESSION_ERROR_INSUFFICIENT_BUFFER),
              session->HttpQueryHeaders(curlError, HTTP_SESSION_QUERY_LOCATION, location, &size, nullptr));
    const std::string expected = target.url("/there", "127.0.0.1");
    EXPECT_EQ(expected.size() + 1, size);
    // The second call, with that size, succeeds. Location holds the URL that the redirect led to.
    ASSERT_EQ(0, session->HttpQueryHeaders(curlError, HTTP_SESSION_QUERY_LOCATION, location, &size, nullptr));
    EXPECT_EQ(expected, std::string(location));

    ASSERT_EQ(1u, gateway.requests().size());
    EXPECT_EQ("gwsess=SECRET", loggedHeader(gateway.requests()[0], "Cookie"));
    ASSERT_EQ(1u, target.requests().size());
    // The constructor's cookie stayed with the first host and was not sent to 127.0.0.1.
    EXPECT_EQ("", loggedHeader(target.requests()[0], "Cookie"));
}

TEST_F(HttpSessionTest, RequestChecksAndQueries)
{
    Gateway gateway(*s_certs, R"({"default": {"status": 200, "body": "x"}})");
    long rc = -1;
    auto session = open(gateway.url(), rc);
    ASSERT_EQ(0, rc);
    unsigned int curlError = 0;
    // The same gateway addressed with the host LOCALHOST is refused with BAD_PARAMETER.
    EXPECT_EQ(static_cast<long>(HTTP_SESSION_ERROR_BAD_PARAMETER),
              session->OpenRequest(gateway.url("/", "LOCALHOST"), 0, nullptr, 0));
    ASSERT_EQ(0, session->OpenRequest(gateway.url(), 0, nullptr, HTTP_SESSION_VERB_GET));
    char data[] = "abc";
    // A body with the GET verb is refused before anything is sent.
    EXPECT_EQ(static_cast<long>(HTTP_SESSION_ERROR_BAD_PARAMETER), session->SendRequest(curlError, false, data, 3, nullptr));
    // Data of length 0 is no body.
    EXPECT_EQ(0, session->SendRequest(curlError, false, data, 0, nullptr));
    // Only the length-0 send reached the gateway.
    EXPECT_EQ(1u, gateway.requests().size());

    char buffer[64];
    unsigned int size = sizeof(buffer);
    // This response had no Location header.
    EXPECT_EQ(static_cast<long>(HTTP_SESSION_ERROR_HEADER_NOT_FOUND),
              session->HttpQueryHeaders(curlError, HTTP_SESSION_QUERY_LOCATION, buffer, &size, nullptr));
    EXPECT_EQ(static_cast<long>(HTTP_SESSION_ERROR_NOT_IMPLEMENTED),
              session->HttpQueryHeaders(curlError, HTTP_SESSION_QUERY_OTHER, buffer, &size, nullptr));
    // 7 is outside the query types; the session refuses it and logs the value.
    EXPECT_EQ(static_cast<long>(HTTP_SESSION_ERROR_BAD_PARAMETER),
              session->HttpQueryHeaders(curlError, 7, buffer, &size, nullptr));
    EXPECT_TRUE(m_log.contains("Invalid type: 7"));

    // Each of these option values is refused. The log line is checked only for the last one.
    for (HTTP_SESSION_OPTIONS bad : {3u, 34u, 41u, 47u})
        EXPECT_EQ(static_cast<long>(HTTP_SESSION_ERROR_BAD_PARAMETER), session->SetOption(session->m_pCurl, curlError, bad, 1));
    EXPECT_TRUE(m_log.contains("bad option: 47"));
    // Option 8 with two strings sets the cookie as name=value.
    ASSERT_EQ(0, session->SetOption(session->m_pCurl, curlError, 8, "a", "b"));
    EXPECT_EQ("a=b", session->GetCookie());
    // Querying option 4 is not implemented.
    EXPECT_EQ(static_cast<long>(HTTP_SESSION_ERROR_NOT_IMPLEMENTED),
              session->QueryOption(session->m_pCurl, curlError, 4, buffer, &size));
}

TEST_F(HttpSessionTest, AnUnrequestedBodyIsDroppedNotWrittenToStandardOutput)
{
    Gateway gateway(*s_certs, R"({"default": {"status": 200, "body": "SHOULD-NOT-APPEAR"}})");
    long rc = -1;
    auto session = open(gateway.url(), rc);
    ASSERT_EQ(0, session->OpenRequest(gateway.url(), 0, nullptr, 0));
    TempFolder folder;
    // stdout is flushed, and file descriptor 1 is saved before it is pointed at a file. This keeps
    // earlier output out of the file and lets the descriptor be restored. Without a write
    // callback, libcurl writes bodies to stdout.
    fflush(stdout);
    const int saved = dup(1);
    const int file = ::open((folder / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(file, 1);
    unsigned int curlError = 0;
    const long result = session->SendRequest(curlError, false, nullptr, 0, nullptr);
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    close(file);
    EXPECT_EQ(0, result);
    // The file is empty, so the session dropped the body instead of letting it reach stdout.
    EXPECT_EQ("", TempFolder::read(folder / "stdout"));

    // A destination file receives bodies until buffer mode is used.
    FILE* out = fopen((folder / "body").c_str(), "wb");
    // With a file handle set and buffer mode off, the body goes to the file.
    ASSERT_EQ(0, session->SetDestinationFileHandle(out));
    ASSERT_EQ(0, session->SendRequest(curlError, false, nullptr, 0, nullptr));
    fclose(out);
    EXPECT_EQ("SHOULD-NOT-APPEAR", TempFolder::read(folder / "body"));
}

TEST_F(HttpSessionTest, ProxyFailOverWalksTheListOnlyWithRetry)
{
    Gateway gateway(*s_certs, R"({"default": {"status": 200}})");
    gwtest::ConnectProxy proxy;
    // Port 1 on loopback: nothing listens there, so connecting fails.
    const std::string dead = "127.0.0.1:1";
    // A list entry in the "scheme=proxy" form: libcurl gets the proxy, the
    // session keeps the entry as given.
    const std::string live = "http=http://127.0.0.1:" + std::to_string(proxy.port());
    long rc = -1;
    unsigned int curlError = 0;
    {
        // The empty first entry is skipped, so the dead proxy is tried first.
        auto session = open(gateway.url(), rc, {"", dead, live});
        ASSERT_EQ(0, rc);
        ASSERT_EQ(0, session->OpenRequest(gateway.url(), 0, nullptr, 0));
        // Without retry, the session stops at the dead proxy.
        EXPECT_EQ(static_cast<long>(HTTP_SESSION_ERROR_CANNOT_CONNECT),
                  session->SendRequest(curlError, false, nullptr, 0, nullptr));
        EXPECT_EQ(static_cast<unsigned int>(CURLE_COULDNT_CONNECT), curlError);
        // The connect failure is not logged as a perform error.
        EXPECT_FALSE(m_log.contains("curl_easy_perform error"));
        // With retry the next proxy carries it; curlError keeps the failed attempt's code.
        curlError = 0;
        EXPECT_EQ(0, session->SendRequest(curlError, true, nullptr, 0, nullptr));
        EXPECT_EQ(static_cast<unsigned int>(CURLE_COULDNT_CONNECT), curlError);
        char buffer[80];
        // One byte short: room for the text but not for its terminating null.
        unsigned long size = live.size();
        EXPECT_EQ(static_cast<long>(HTTP_SESSION_ERROR_INSUFFICIENT_BUFFER), session->GetProxyServer(buffer, size));
        EXPECT_EQ(live.size() + 1, size);
        ASSERT_EQ(0, session->GetProxyServer(buffer, size));
        EXPECT_EQ(live, std::string(buffer));
    }
    // The live proxy saw a CONNECT for the gateway's localhost address.
    EXPECT_NE(std::string::npos, proxy.log().find("\"target\": \"localhost:" + std::to_string(gateway.port())));
    {
        // Only empty entries: construction fails.
        auto session = open(gateway.url(), rc, {"", ""});
        EXPECT_EQ(static_cast<long>(HTTP_SESSION_ERROR_UNEXPECTED), rc);
        EXPECT_TRUE(m_log.contains("Invalid Proxy address specified"));
    }
    {
        // Port 99999 is out of range: rc is non-zero, and the session object exists without a
        // libcurl handle.
        auto session = open("https://gw.example:99999/", rc);
        EXPECT_NE(0, rc);
        EXPECT_EQ(nullptr, session->m_pCurl);
    }
}

TEST_F(HttpSessionTest, ProbeMeasuresARoundTripAndReadsStatusAndLocation)
{
    // The gateway answers / with a redirect after a 0.2 second delay.
    Gateway plain(*s_certs, R"({"routes": {"GET /": {"redirect": "https://gw.example/next", "delay": 0.2}}})",
                  Gateway::Options::PlainHttp());
    HttpProbe::HTTP_PROBE_RESULTS results;
    PROXY_DATA none;
    ASSERT_EQ(0, HttpProbe::SendHttpProbe("127.0.0.1", false, false, static_cast<unsigned short>(plain.port()), "", 1,
                                          none, 0x1F, results));
    EXPECT_EQ(302u, results.status);
    EXPECT_EQ("https://gw.example/next", results.location);
    // elapsed is in milliseconds: at least the 200 ms delay and well under 2 seconds.
    EXPECT_GE(results.elapsed, 200u);
    EXPECT_LT(results.elapsed, 2000u);
    EXPECT_NE(std::string::npos, results.responseHeaders.find("Location: https://gw.example/next"));
    auto requests = plain.requests();
    ASSERT_EQ(1u, requests.size());
    // The probe sends X-Kelvaro-Version 1 and asks for the connection to be closed.
    EXPECT_EQ("1", loggedHeader(requests[0], "X-Kelvaro-Version"));
    EXPECT_EQ("Close", loggedHeader(requests[0], "Connection"));

    // Secure probe: no verification functions, so the handshake is the answer.
    Gateway tls(*s_certs, "{}");
    // The probe passes no verification functions, so the TLS gateway's certificate is refused and
    // no request reaches the gateway.
    ASSERT_EQ(static_cast<long>(HTTP_SESSION_ERROR_UNTRUSTED_CERTIFICATE),
              HttpProbe::SendHttpProbe("localhost", true, false, static_cast<unsigned short>(tls.port()), "", 1, none,
                                       0x0E, results));
    EXPECT_EQ(static_cast<uint32_t>(CURLE_PEER_FAILED_VERIFICATION), results.libraryError);
    EXPECT_GT(results.elapsed, 0u);
    EXPECT_TRUE(tls.requests().empty());

    // Nothing listens: a connect failure, with the time it took.
    EXPECT_EQ(static_cast<long>(HTTP_SESSION_ERROR_CANNOT_CONNECT),
              HttpProbe::SendHttpProbe("127.0.0.1", false, false, 1, "", 1, none, 0x0C, results));
    EXPECT_EQ(static_cast<uint32_t>(CURLE_COULDNT_CONNECT), results.libraryError);

    // A host text that is no URL: no session, elapsed stays 0.
    results.elapsed = 77;
    // Because elapsed was preset to 77, the 0 checked below shows that this failure writes elapsed
    // itself.
    EXPECT_NE(0, HttpProbe::SendHttpProbe("gw.example:99999", false, false, 443, "", 1, none, 0x0C, results));
    EXPECT_EQ(0u, results.elapsed);
}

TEST_F(HttpSessionTest, ProbeThroughAnAuthenticatingProxyGetsTheChallengeAndSendsWholeCredentials)
{
    Gateway plain(*s_certs, R"({"default": {"status": 200}})", Gateway::Options::PlainHttp());
    // The proxy answers with 407, so libcurl sends credentials, and the tunnel is still refused.
    gwtest::ConnectProxy proxy(407);
    PROXY_DATA data;
    data.proxyServer = "http://127.0.0.1:" + std::to_string(proxy.port());
    data.proxyUser = "a-rather-long-proxy-user-name";  // 29 characters
    data.proxyPassword = "a-password-longer-than-nineteen";
    HttpProbe::HTTP_PROBE_RESULTS results;
    // The probe tunnels (port 443 style) only for HTTPS; use it so the CONNECT is seen.
    const long rc = HttpProbe::SendHttpProbe("localhost", true, false, static_cast<unsigned short>(plain.port()), "",
                                             2, data, 0x0F, results);
    EXPECT_NE(0, rc);  // the tunnel is refused
    const std::string log = proxy.log();
    EXPECT_NE(std::string::npos, log.find("\"target\": \"localhost:" + std::to_string(plain.port()))) << log;
    // libcurl answered the challenge with the whole user name and password.
    const std::string basic = "Basic ";
    const size_t at = log.find(basic);
    ASSERT_NE(std::string::npos, at);
    // The encoded credentials run from after "Basic " to the next quote in the proxy's JSON log.
    const std::string encoded = log.substr(at + basic.size(), log.find('"', at) - at - basic.size());
    EXPECT_NE(std::string::npos, log.find("Proxy-Authorization"));
    std::istringstream in(encoded);
    std::ostringstream out;
    // Decoded, they must equal user and password in full, not cut short.
    lBase64::Decode(in, out);
    EXPECT_EQ(data.proxyUser + ":" + data.proxyPassword, out.str());
    // The application's own log never held either credential.
    EXPECT_FALSE(m_log.contains(data.proxyUser));
    EXPECT_FALSE(m_log.contains(data.proxyPassword));
}

// With vpn_curl at level 2, libcurl's trace lines reach the log, but the cookie values must not.
TEST_F(HttpSessionCurlTraceTest, CookieValuesStayOutOfTheLibraryTrace)
{
    Gateway gateway(*s_certs, R"({"default": {"status": 200, "body": "x",
        "headers": [["Set-Cookie", "webvpn=SET-COOKIE-VALUE-9; path=/"]]}})");
    long rc = -1;
    auto session = open(gateway.url(), rc, {}, "GWSESS-VALUE-8");
    ASSERT_EQ(0, rc);
    ASSERT_EQ(0, session->OpenRequest(gateway.url(), 0, nullptr, 0));
    unsigned int curlError = 0;
    ASSERT_EQ(0, session->SendRequest(curlError, false, nullptr, 0, nullptr));
    // The cookie engine's line about the stored cookie is logged, without its value.
    EXPECT_TRUE(m_log.contains("Added cookie webvpn=")) << m_log.text();
    // Neither the received cookie value nor the constructor's one appears in the log.
    EXPECT_FALSE(m_log.contains("SET-COOKIE-VALUE-9")) << m_log.text();
    EXPECT_FALSE(m_log.contains("GWSESS-VALUE-8")) << m_log.text();
}

// The probe's proxy user shows as '****' in the library trace, and the password does not appear.
TEST_F(HttpSessionCurlTraceTest, TheUserOfAProxyAuthenticationIsMaskedInTheLibraryTrace)
{
    Gateway plain(*s_certs, R"({"default": {"status": 200}})", Gateway::Options::PlainHttp());
    gwtest::ConnectProxy proxy(407);
    PROXY_DATA data;
    data.proxyServer = "http://127.0.0.1:" + std::to_string(proxy.port());
    data.proxyUser = "trace-proxy-user";
    data.proxyPassword = "trace-proxy-password";
    HttpProbe::HTTP_PROBE_RESULTS results;
    EXPECT_NE(0, HttpProbe::SendHttpProbe("localhost", true, false, static_cast<unsigned short>(plain.port()), "", 2,
                                          data, 0x0F, results));
    EXPECT_TRUE(m_log.contains("with user '****'")) << m_log.text();
    EXPECT_FALSE(m_log.contains(data.proxyUser)) << m_log.text();
    EXPECT_FALSE(m_log.contains(data.proxyPassword)) << m_log.text();
}
