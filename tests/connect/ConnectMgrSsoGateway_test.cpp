// Browser sign-on and client certificates against the simulated gateway:
// the manager's documents go through the gateway exchange, the test plays
// the browser (through the launcher seam) and checks what the gateway saw.
#include <curl/curl.h>
#include <openssl/pem.h>

#include <sys/stat.h>

#include <cstdio>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "AggAuthXml.h"
#include "BrowserApi.h"
#include "CFileCertificate.h"
#include "CProcessApi.h"
#include "CTransportCurlStatic.h"
#include "CertObj.h"
#include "ConnectMgrFixture.h"
#include "ProxyIfc.h"
#include "ReturnCodes.h"
#include "XmlAggAuthMgr.h"
#include "XmlIfcMgr.h"
#include "http/GatewayPeer.h"
#include "support/AgentPeer.h"
#include "support/Eventually.h"
#include "support/TestCertificates.h"

namespace {

// The default browser: keeps the address it is asked to open; visit() then
// fetches it from the simulated gateway, as the user's browser would.
class TestBrowser : public CProcessApi {
public:
    using CProcessApi::Launch;
    unsigned long Launch(ProcessAttributes&, const std::vector<const char*>& args) override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        opened.push_back(args.size() > 1 && args[1] != nullptr ? args[1] : "");
        return 0;
    }
    // The addresses opened so far (the manager's thread may open one).
    std::vector<std::string> openedCopy()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return opened;
    }

    long visit(const std::string& url, const std::string& caFile, int port)
    {
        CURL* curl = curl_easy_init();
        if (curl == nullptr)
            return -1;
        const std::string resolve = "localhost:" + std::to_string(port) + ":127.0.0.1";
        curl_slist* hosts = curl_slist_append(nullptr, resolve.c_str());
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_RESOLVE, hosts);
        curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t count, void*) {
            return size * count;
        });
        const CURLcode rc = curl_easy_perform(curl);
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        curl_slist_free_all(hosts);
        curl_easy_cleanup(curl);
        return rc == CURLE_OK ? status : -1;
    }

    std::vector<std::string> opened;

private:
    std::mutex m_mutex;
};


std::string ssoScript(bool completes)
{
    return std::string(R"({"aggauth": {"path": "/", "version": "2", "session_token": "SSO-TOKEN-7c1d",
        "session_id": "SSO-SID-1", "sso": {"hash": "sha256", "complete": )") +
           (completes ? "true" : "false") + "}}}";
}

}  // namespace

class ConnectMgrGatewayTest : public ConnectMgrTest {
protected:
    static void SetUpTestSuite() { s_certs = new gwtest::TestCertificates(); }
    static void TearDownTestSuite()
    {
        delete s_certs;
        s_certs = nullptr;
    }
    void SetUp() override
    {
        ConnectMgrTest::SetUp();
        const std::string ca = s_certs->path("ca.pem");
        CTransportCurlStatic::SetServerCertVerifierForTesting(
            [ca](X509_STORE_CTX* ctx, const std::string& host, const std::list<std::string>&, unsigned int,
                 std::string& thumbprint, unsigned int& reasons) {
                return gwtest::verifyAgainstCA(ca, ctx, host, thumbprint, reasons);
            });
        BrowserApiSetLauncher(&m_browser);
    }
    void TearDown() override
    {
        BrowserApiSetLauncher(nullptr);
        CTransportCurlStatic::SetServerCertVerifierForTesting(nullptr);
        ConnectMgrTest::TearDown();
        m_gateway.reset();
    }

    // The manager with its record pointed at the gateway, the exchange made.
    ConnectMgr& managerFor(const std::string& script, gwtest::Gateway::Options options = gwtest::Gateway::Options())
    {
        m_gateway.reset(new gwtest::Gateway(*s_certs, script, options));
        EXPECT_GT(m_gateway->port(), 0);
        ConnectMgr& manager = attachedManager();
        ConnectIfcData& data = manager.m_connectIfcData;
        data.m_protocolType = PROTOCOL_TYPE_SSL;
        data.setHost(m_gateway->url("/"));
        EXPECT_EQ(0, data.updateHostAddresses("127.0.0.1", ""));
        data.setProxy(new ProxyIfc(PROXY_TYPE_NONE, false));
        manager.m_connectionType = 2;
        return manager;
    }
    // An application of the event model attached to the agent service of
    // peer, the manager's thread running, as the command-line program runs
    // it; the manager ready to reach the gateway on loopback. Null (with a
    // test failure) when the attach or the agent's first state did not come.
    ConnectMgr* attachThroughThreads(AgentPeer& peer)
    {
        EXPECT_NE(0, peer.port());
        ApiIpc::SetAgentPortForTest(peer.port());
        m_client.reset(new EventModelClient());
        if (!m_client->attach(ClientType_CLI, true, true, false)) {
            ADD_FAILURE() << "attach failed";
            return nullptr;
        }
        const bool ready = eventually(
            [&] {
                m_client->ProcessEvents();
                return agent().getCurrentState() == STATE_DISCONNECTED;
            },
            std::chrono::milliseconds(10000));
        if (!ready) {
            ADD_FAILURE() << "no Disconnected state from the agent";
            return nullptr;
        }
        ConnectMgr& manager = *m_client->core().getConnectMgr();
        manager.setProxyCredentials(ProxyIfc(PROXY_TYPE_NONE, false));
        EXPECT_EQ(0, manager.m_connectIfcData.updateHostAddresses("127.0.0.1", ""));
        return &manager;
    }
    // Posts the "init" document; the exchange's code.
    long sendInit(ConnectMgr& manager)
    {
        manager.m_aggAuth.m_aggAuthFlag = "1";
        manager.m_connectIfcData.m_aggAuthFlag = "1";
        manager.m_connectIfcData.m_aggAuthRequest = manager.m_aggAuth.CreateInitXML(AGGAUTH_VERSION_2);
        ConnectIfc* exchange = manager.getConnectIfc();
        return exchange != nullptr ? exchange->connect(manager.m_connectIfcData) : -1;
    }
    // The reply in the record parsed; its document type. A form goes into prompt.
    std::string readReply(ConnectMgr& manager, ConnectPromptInfo& prompt)
    {
        XmlAggAuthMgr parsed;
        const std::string reply = manager.m_connectIfcData.getResponseString();
        EXPECT_EQ(0u, manager.m_aggAuth.processXML(reply, parsed, true)) << reply;
        if (parsed.getDocType() == "auth-request" && parsed.getAuthPart() != nullptr) {
            XmlIfcMgr form;
            ElemToFlatList(*parsed.getAuthPart(), form);
            manager.setPromptAttributes(form, prompt);
        }
        return parsed.getDocType();
    }
    // The gateway's log lines of that aggregate-auth stage.
    size_t logged(const std::string& stage)
    {
        size_t count = 0;
        for (const std::string& line : m_gateway->requests())
            if (line.find("\"aggauth\": \"" + stage + "\"") != std::string::npos)
                ++count;
        return count;
    }
    void expectNoViolations()
    {
        for (const std::string& line : m_gateway->requests())
            EXPECT_NE(std::string::npos, line.find("\"violations\": []")) << line;
    }

    static gwtest::TestCertificates* s_certs;
    TestBrowser m_browser;
    std::unique_ptr<gwtest::Gateway> m_gateway;
};
gwtest::TestCertificates* ConnectMgrGatewayTest::s_certs = nullptr;

// The gateway offers browser sign-on: the answer opens the login page with
// the digest of a fresh session id; the polls stay pending until the browser
// has signed on, then the gateway completes.
TEST_F(ConnectMgrGatewayTest, BrowserSignOnCompletes)
{
    ConnectMgr& manager = managerFor(ssoScript(true));
    ConnectIfcData& data = manager.m_connectIfcData;
    ASSERT_EQ(0, sendInit(manager));
    ConnectPromptInfo prompt("");
    ASSERT_EQ("auth-request", readReply(manager, prompt));
    EXPECT_EQ(ConnectPrompt_SSODefaultBrowser, prompt.getConnectPromptType());
    EXPECT_EQ(HASH_ALG_SHA256, data.m_hashAlgorithm);

    manager.setConnectRequestActive(true);
    manager.sendResponse(prompt, false);
    ASSERT_EQ(1u, m_browser.opened.size());
    const std::string login = m_browser.opened[0];
    EXPECT_EQ(0u, login.find(m_gateway->url("/sso/login?s="))) << login;
    EXPECT_NE(std::string::npos, login.find(data.getSsoSessionIdHashBase64()));
    EXPECT_NE(std::string::npos, std::string(data.m_aggAuthRequest).find("<sso-session>"));
    EXPECT_FALSE(data.isSsoAuthPollTimeExpired());

    // Before the browser signed on: pending.
    ConnectIfc* exchange = manager.getConnectIfc();
    ASSERT_NE(nullptr, exchange);
    ASSERT_EQ(0, exchange->send(data));
    EXPECT_EQ("auth-pending", readReply(manager, prompt));

    EXPECT_EQ(200, m_browser.visit(login, s_certs->path("ca.pem"), m_gateway->port()));
    ASSERT_EQ(0, exchange->send(data));
    EXPECT_EQ("complete", readReply(manager, prompt));
    EXPECT_EQ("SSO-TOKEN-7c1d", std::string(manager.m_aggAuth.getSessionToken()));

    EXPECT_EQ(2u, logged("auth-poll"));
    expectNoViolations();
    EXPECT_FALSE(m_log.contains(data.getSsoSessionId()));
    EXPECT_FALSE(m_log.contains(data.getSsoSessionIdBase64()));
}

// The browser never completes the sign-on: the polls stay pending until the
// deadline, after which nothing more goes to the gateway.
TEST_F(ConnectMgrGatewayTest, BrowserSignOnTimesOut)
{
    ConnectMgr& manager = managerFor(ssoScript(false));
    ConnectIfcData& data = manager.m_connectIfcData;
    ASSERT_EQ(0, sendInit(manager));
    ConnectPromptInfo prompt("");
    ASSERT_EQ("auth-request", readReply(manager, prompt));
    manager.setConnectRequestActive(true);
    manager.sendResponse(prompt, false);
    ASSERT_EQ(1u, m_browser.opened.size());
    EXPECT_EQ(200, m_browser.visit(m_browser.opened[0], s_certs->path("ca.pem"), m_gateway->port()));

    ConnectIfc* exchange = manager.getConnectIfc();
    ASSERT_NE(nullptr, exchange);
    for (int poll = 0; poll < 2; ++poll) {
        ASSERT_EQ(0, exchange->send(data));
        EXPECT_EQ("auth-pending", readReply(manager, prompt));
    }
    data.setSsoAuthPollExpireTime(0);
    m_client->clearRecords();
    EXPECT_EQ(0, manager.resendAuthPollRequest());
    bool warned = false;
    for (const auto& notice : m_client->noticesCopy())
        warned = warned || notice.text ==
                               "Your browser authentication was not completed in the required time. Please try to "
                               "connect again.";
    EXPECT_TRUE(warned);
    EXPECT_TRUE(manager.isAuthCancelled());
    EXPECT_EQ(2u, logged("auth-poll"));
    expectNoViolations();
}

namespace {

// A client certificate with its key file, wrapped as the manager sees it.
struct ClientCandidate {
    std::unique_ptr<CFileCertificate> certificate;
    std::unique_ptr<CertObj> object;

    ClientCandidate(X509* cert, const std::string& certPath, const std::string& keyPath)
    {
        long rc = 0;
        certificate.reset(new CFileCertificate(rc, 0x400, cert, certPath, keyPath));
        EXPECT_EQ(0, rc);
        object.reset(new CertObj(certificate.get(), CertTypeClient, false));
    }
};

CertPtr readPem(const std::string& path)
{
    FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr)
        return CertPtr();
    X509* cert = PEM_read_X509(file, nullptr, nullptr, nullptr);
    std::fclose(file);
    return CertPtr(cert);
}

}  // namespace

// The gateway asks for a client certificate (TLS client authentication): the
// first candidate, from a CA the gateway does not know, is refused in the
// handshake; the next candidate is tried and accepted.
TEST_F(ConnectMgrGatewayTest, RefusedClientCertificateGivesWayToTheNextCandidate)
{
    gwtest::Gateway::Options options;
    options.clientCA = s_certs->path("ca.pem");
    ConnectMgr& manager = managerFor(R"({"aggauth": {"path": "/", "version": "2", "groups": ["Staff"]}})", options);
    ConnectIfcData& data = manager.m_connectIfcData;

    TempFolder keys;
    const TestPki& pki = TestPki::get();
    TempFolder::write(keys / "other.key", KeyToPem(pki.clientKey.get()));
    ClientCandidate unknown(pki.client.get(), keys / "other.pem", keys / "other.key");
    CertPtr accepted = readPem(s_certs->path("client.pem"));
    ASSERT_TRUE(accepted);
    ClientCandidate known(accepted.get(), s_certs->path("client.pem"), s_certs->path("client.key"));

    manager.setClientCertList({unknown.object.get(), known.object.get()});
    data.setClientAuthCert(manager.getNextClientCert());
    ASSERT_EQ(unknown.object.get(), data.getClientAuthCert());
    EXPECT_NE(0, sendInit(manager));

    ConnectPromptInfo prompt("");
    manager.getCertForSslProtocol(prompt);
    EXPECT_EQ(VPNErrorCertificate, m_client->getLastVpnError());
    EXPECT_TRUE(data.m_bRestartConnect);
    ASSERT_EQ(known.object.get(), data.getClientAuthCert());

    // The connect is made again with the next certificate.
    delete manager.m_pConnectIfc;
    manager.m_pConnectIfc = nullptr;
    ASSERT_EQ(0, sendInit(manager));
    EXPECT_EQ("auth-request", readReply(manager, prompt));
    bool presented = false;
    for (const std::string& line : m_gateway->requests())
        presented = presented || line.find("\"client_cert\": \"Test User client\"") != std::string::npos;
    EXPECT_TRUE(presented);
    EXPECT_TRUE(manager.m_clientCertList.empty());
}

// Multiple-certificate authentication: the handshake's certificate is
// accepted, the gateway asks for a second one; the reply signs the gateway's
// request with a user-store certificate by the strongest offered hash, and
// the gateway verifies that signature.
TEST_F(ConnectMgrGatewayTest, MultipleCertificateAuthenticationCompletes)
{
    gwtest::Gateway::Options options;
    options.clientCA = s_certs->path("ca.pem");
    ConnectMgr& manager = managerFor(R"({"aggauth": {"path": "/", "version": "2", "session_token": "MCA-TOKEN",
        "session_id": "MCA-SID", "mca": {"hash_algorithms": ["sha256", "SHA512"], "cert_store": "1U"}}})",
                                     options);
    ConnectIfcData& data = manager.m_connectIfcData;

    // The handshake's certificate, issued by the gateway's CA.
    CertPtr handshakeCert = readPem(s_certs->path("client.pem"));
    ASSERT_TRUE(handshakeCert);
    ClientCandidate handshake(handshakeCert.get(), s_certs->path("client.pem"), s_certs->path("client.key"));
    data.setClientAuthCert(handshake.object.get());

    // The second certificate, in the user's PEM store.
    const TestPki& pki = TestPki::get();
    const std::string store = m_home / ".quarn/certificates";
    for (const std::string& folder : {std::string(m_home / ".quarn"), store, store + "/ca", store + "/client",
                                      store + "/client/private"})
        mkdir(folder.c_str(), 0700);
    TempFolder::write(store + "/ca/root.pem", ToPem(pki.root.get()) + ToPem(pki.inter.get()));
    TempFolder::write(store + "/client/second.pem", ToPem(pki.client.get()));
    TempFolder::write(store + "/client/private/second.key", KeyToPem(pki.clientKey.get()));
    CertObj second(gwtest::sha1Thumbprint(pki.client.get()), CertTypeClient, false);
    ASSERT_EQ(0, second.GetLastResult());

    ASSERT_EQ(0, sendInit(manager));
    const std::string request = data.getResponseString();
    XmlAggAuthMgr parsed;
    ASSERT_EQ(0u, manager.m_aggAuth.processXML(request, parsed, true)) << request;
    ASSERT_TRUE(parsed.isMultiCertAuthRequired());
    ASSERT_TRUE(manager.setMultiClientCertRequestMessageData(request, parsed));
    EXPECT_EQ(HASH_ALG_SHA512, data.m_hashAlgorithm);

    manager.m_clientCertList = {&second};
    ASSERT_EQ(&second, manager.getNextAggAuthClientCert());
    std::string reply;
    ASSERT_EQ(0, manager.createMultiCertAuthReplyXML(&second, reply));
    data.m_aggAuthRequest = reply;
    ASSERT_EQ(0, manager.getConnectIfc()->send(data));
    ConnectPromptInfo prompt("");
    EXPECT_EQ("complete", readReply(manager, prompt));
    EXPECT_EQ("MCA-TOKEN", std::string(manager.m_aggAuth.getSessionToken()));
    expectNoViolations();
}

// The whole road on the manager's thread, as the command-line program runs
// it: the connect reaches the sign-on form, the browser is opened, the poll
// timer polls while the gateway answers pending, and once the browser has
// signed on the gateway completes and the manager reports Connecting.
TEST_F(ConnectMgrGatewayTest, SignOnThroughTheManagersPollCycle)
{
    m_gateway.reset(new gwtest::Gateway(*s_certs, ssoScript(true)));
    ASSERT_GT(m_gateway->port(), 0);
    AgentPeer peer({"--state", "disconnected"});
    ConnectMgr* attached = attachThroughThreads(peer);
    ASSERT_NE(nullptr, attached);
    ConnectMgr& manager = *attached;

    const std::string host = "127.0.0.1:" + std::to_string(m_gateway->port());
    ASSERT_TRUE(manager.connectRequest(host, true, true));
    ASSERT_TRUE(eventually([&] { return !m_browser.openedCopy().empty(); }, std::chrono::milliseconds(20000)))
        << m_log.text();
    const std::string login = m_browser.openedCopy()[0];
    EXPECT_EQ(0u, login.find("https://" + host + "/sso/login?s=")) << login;
    // Pending first: the browser has not signed on yet.
    ASSERT_TRUE(eventually([&] { return logged("auth-poll") >= 1; }, std::chrono::milliseconds(20000)));
    EXPECT_EQ(200, m_browser.visit(login, s_certs->path("ca.pem"), m_gateway->port()));

    const auto connecting = [&] {
        m_client->ProcessEvents();
        for (const auto& state : m_client->statesCopy())
            if (state.state == CONNECTING)
                return true;
        return false;
    };
    EXPECT_TRUE(eventually(connecting, std::chrono::milliseconds(20000))) << m_log.text();
    EXPECT_GE(logged("auth-poll"), 2u);
    // The login page was opened once. The attempt goes on past Connecting
    // (no tunnel here) and may already have failed, opening the logout page.
    const std::vector<std::string> opened = m_browser.openedCopy();
    EXPECT_EQ(1, std::count_if(opened.begin(), opened.end(), [&](const std::string& url) {
                  return url.find("https://" + host + "/sso/login?") == 0;
              }));
    expectNoViolations();

    manager.stopEventLoop();
    m_client->detach();
}

// The agent service leaves while a page is shown (a login form the user has
// not answered yet, or the browser sign-on the manager polls for), and the
// reattach that follows fails: the attempt cannot reach a tunnel, so it ends
// as a cancel does. The gateway's session is logged out, the request ends
// with the Disconnected state, and an answer given after the loss is not
// sent on.
TEST_F(ConnectMgrGatewayTest, PageShownWhenTheAgentLeavesEndsTheAttempt)
{
    struct Case {
        const char* page;
        std::string script;
        bool browser;
    };
    const Case cases[] = {
        {"login form",
         R"({"aggauth": {"path": "/", "version": "2", "groups": ["Staff"], "users": {"u": "p"},
             "session_token": "FORM-TOKEN-3e1", "session_id": "FORM-SID-1"}})",
         false},
        {"browser sign-on", ssoScript(false), true},
    };
    // The reattach after the loss is tried at once (and fails: nothing listens).
    ApiIpc::SetBackoffTableForTest({100});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        m_gateway.reset(new gwtest::Gateway(*s_certs, c.script));
        ASSERT_GT(m_gateway->port(), 0);
        AgentPeer peer({"--state", "disconnected"});
        ConnectMgr* attached = attachThroughThreads(peer);
        ASSERT_NE(nullptr, attached);
        ConnectMgr& manager = *attached;

        ASSERT_TRUE(manager.connectRequest("127.0.0.1:" + std::to_string(m_gateway->port()), true, true));
        const auto pageShown = [&] {
            m_client->ProcessEvents();
            if (c.browser)
                return logged("auth-poll") >= 1;
            std::lock_guard<std::mutex> guard(m_client->m_mutex);
            return !m_client->prompts.empty();
        };
        ASSERT_TRUE(eventually(pageShown, std::chrono::milliseconds(20000))) << m_log.text();

        peer.stop();
        ASSERT_TRUE(eventually([&] { return !agent().isConnectedToAgent(); }, std::chrono::milliseconds(10000)));
        const size_t statesBefore = m_client->statesCopy().size();
        if (!c.browser)
            m_client->UserSubmit();

        EXPECT_TRUE(eventually([&] { return !manager.isConnectRequestActive(); }, std::chrono::milliseconds(5000)))
            << m_log.text();
        EXPECT_TRUE(eventually([&] { return logged("logout") == 1; }, std::chrono::milliseconds(5000)));
        EXPECT_TRUE(eventually(
            [&] {
                m_client->ProcessEvents();
                const auto states = m_client->statesCopy();
                return states.size() > statesBefore && states.back().state == DISCONNECTED;
            },
            std::chrono::milliseconds(5000)));
        // Nothing of the attempt goes out after its end.
        const size_t polls = logged("auth-poll");
        std::this_thread::sleep_for(std::chrono::milliseconds(c.browser ? 3000 : 500));
        EXPECT_EQ(0u, logged("auth-reply"));
        EXPECT_EQ(polls, logged("auth-poll"));
        EXPECT_EQ(1u, logged("logout"));
        expectNoViolations();

        manager.stopEventLoop();
        m_client->detach();
        m_client.reset();
    }
    ApiIpc::SetBackoffTableForTest({});
}
