// The connect road: profile keys, retry delay, protocol choice, and whole
// connects against the simulated agent service and gateway on loopback.
#include <chrono>
#include <ctime>
#include <thread>

#include "support/AgentPeer.h"
#include "../http/GatewayPeer.h"
#include "CTransportCurlStatic.h"
#include "PromptEntry.h"
#include "ProxyIfc.h"
#include "ConnectMgrFixture.h"
#include "ReturnCodes.h"
#include "support/Eventually.h"

// The host part of a profile address, its port cut away (ConnectMgrRoad.cpp).
std::string ConnectMgrRoadHostWithoutPort(const std::string& address);

namespace {


// The text as the inside of a JSON string.
std::string escaped(const std::string& text)
{
    // Puts a backslash before each quote and backslash, and turns a newline into backslash-n, so
    // say "hi" becomes say \"hi\"; other characters pass through unchanged.
    std::string out;
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c == '\n' ? std::string("\\n") : std::string(1, c);
    }
    return out;
}

// Gateway script for a full login: one group, user alice with password pass, the session values
// handed out and a banner. The whole-road test inserts misbehaviour keys just before "path".
const char kLoginScript[] = R"({"aggauth": {"path": "/", "version": "2", "groups": ["Staff"],
    "users": {"alice": "pass"}, "session_token": "TOKEN-77", "session_id": "SID-77",
    "server_cert_hash": "0123456789ABCDEF0123456789ABCDEF01234567", "banner": "Authorised use only."}})";

// An application of the event model that answers every form with one user's
// credentials and accepts banners, as the command-line program does.
class AnsweringClient : public EventModelClient {
public:
    // Records the prompt first, fills only the username and password entries that exist, then
    // submits at once, so the road never waits for a person.
    void UserPromptCB(ConnectPromptInfo& prompt) override
    {
        RecordingClient::UserPromptCB(prompt);
        if (PromptEntry* user = prompt.getPromptEntry(PromptEntry::Username))
            user->setValue("alice");
        if (PromptEntry* password = prompt.getPromptEntry(PromptEntry::Password))
            password->setValue("pass");
        UserSubmit();
    }
    // Every banner is accepted.
    void BannerCB(const std::string&) override { setBannerResponse(true); }
};

}  // namespace

class ConnectMgrRoadTest : public ConnectMgrTest {
protected:
    // The certificates are made once and shared by every test in the suite.
    static void SetUpTestSuite() { s_certs = new gwtest::TestCertificates(); }
    static void TearDownTestSuite()
    {
        delete s_certs;
        s_certs = nullptr;
    }
    void TearDown() override
    {
        // Drops the client and removes the test verifier, so the next test starts with the default
        // certificate check.
        dropClient();
        CTransportCurlStatic::SetServerCertVerifierForTesting(nullptr);
        ConnectMgrTest::TearDown();
    }

    // An attached command-line client (no event model: the road runs on the
    // calling thread) whose agent reports Disconnected.
    ConnectMgr& managerWithAgent()
    {
        // Starts a simulated agent that reports Disconnected. Its port goes to ApiIpc before the
        // client attaches, so the client talks to this agent.
        m_agent.reset(new AgentPeer({"--state", "disconnected"}));
        EXPECT_NE(0, m_agent->port());
        ApiIpc::SetAgentPortForTest(m_agent->port());
        m_client = attachedClient();
        // Polls until the agent's Disconnected state has reached the client.
        EXPECT_TRUE(eventually([&] { return agent().getCurrentState() == STATE_DISCONNECTED; }));
        ConnectMgr& manager = *m_client->core().getConnectMgr();
        // Straight to 127.0.0.1, as the agent's answer to the connect-host
        // notification decides for a loopback gateway without proxy.
        manager.setProxyCredentials(ProxyIfc(PROXY_TYPE_NONE, false));
        // A zero return confirms the record now resolves to loopback.
        EXPECT_EQ(0, manager.m_connectIfcData.updateHostAddresses("127.0.0.1", ""));
        return manager;
    }
    // The gateway's certificate is checked against the test CA alone.
    void trustTestCA()
    {
        // The CA file path is captured by value in the verifier.
        const std::string ca = s_certs->path("ca.pem");
        // Replaces the transport's server certificate check until TearDown clears it.
        // verifyAgainstCA decides the result and fills in the thumbprint and reasons.
        CTransportCurlStatic::SetServerCertVerifierForTesting(
            [ca](X509_STORE_CTX* ctx, const std::string& host, const std::list<std::string>&, unsigned int,
                 std::string& thumbprint, unsigned int& reasons) {
                return gwtest::verifyAgainstCA(ca, ctx, host, thumbprint, reasons);
            });
    }
    // True when any notice so far has exactly this text.
    bool noticed(const std::string& text)
    {
        for (const auto& notice : m_client->noticesCopy())
            if (notice.text == text)
                return true;
        return false;
    }

    static gwtest::TestCertificates* s_certs;
    std::unique_ptr<AgentPeer> m_agent;
};

// The suite pointer stays null outside SetUpTestSuite and TearDownTestSuite.
gwtest::TestCertificates* ConnectMgrRoadTest::s_certs = nullptr;

TEST_F(ConnectMgrTest, ProfileKeyOfTheRecordsUrl)
{
    ConnectMgr& manager = idleManager();
    struct Case {
        const char* host;
        const char* key;
    };
    const Case cases[] = {
        {"vpn.example.test", "vpn.example.test"},
        {"vpn.example.test:8443/staff", "vpn.example.test:8443/staff"},
        {"https://vpn.example.test/", "vpn.example.test"},
        {"[2001:db8::1]:443/group", "[2001:db8::1]:443/group"},
    };
    for (const Case& c : cases) {
        // The URL is cleared before each case, so every case starts from an empty URL.
        manager.m_connectIfcData.m_url.clear();
        manager.m_connectIfcData.setHost(c.host);
        std::string key;
        manager.getConvertedHost(key);
        EXPECT_EQ(c.key, key) << c.host;
    }
}

TEST_F(ConnectMgrTest, RedirectComparesHostsWithoutThePort)
{
    struct Case {
        const char* address;
        const char* host;
    };
    // The port is cut only after the host. Bracketed IPv6 keeps its brackets and inner colons, so
    // [2001:db8::1]:8443 gives [2001:db8::1].
    const Case cases[] = {
        {"[2001:db8::1]:8443", "[2001:db8::1]"}, {"[2001:db8::1]", "[2001:db8::1]"},
        {"vpn.example.test:443", "vpn.example.test"}, {"vpn.example.test", "vpn.example.test"},
        {"127.0.0.1:8443", "127.0.0.1"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.host, ConnectMgrRoadHostWithoutPort(c.address)) << c.address;
}

TEST_F(ConnectMgrTest, RecentFailureToTheSameHostDelaysTheNextAttempt)
{
    ConnectMgr& manager = idleManager();
    // The time is read once, so each case's failure time is an exact number of seconds before it.
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    struct Case {
        const char* failedHost;
        int64_t secondsAgo;
        bool delayed;
    };
    // Only a recent failure of the same host delays: 0 and 2 seconds ago delay, 10 seconds ago
    // does not, and another host never does.
    const Case cases[] = {
        {"vpn.example.test", 0, true},
        {"vpn.example.test", 2, true},
        {"vpn.example.test", 10, false},
        {"other.example.test", 0, false},
    };
    for (const Case& c : cases) {
        manager.m_lastFailedConnectHost = c.failedHost;
        manager.m_lastConnectFailureTime = now - c.secondsAgo;
        EXPECT_EQ(c.delayed, manager.connectNeedsDelay("vpn.example.test")) << c.failedHost << " " << c.secondsAgo;
    }
}

TEST_F(ConnectMgrTest, ProtocolAndIkeMethodFromTheProfile)
{
    // Three host entries: one with no protocol block, one IPsec with IKE-RSA, and one IPsec with
    // EAP-MD5 plus an identity.
    writeProfile("road.xml", "",
                 hostEntry("Tls", "tls.example.test") +
                     hostEntry("Rsa", "rsa.example.test",
                               "<PrimaryProtocol>IPsec<AuthMethodDuringIKENegotiation>IKE-RSA"
                               "</AuthMethodDuringIKENegotiation></PrimaryProtocol>") +
                     hostEntry("Eap", "eap.example.test",
                               "<PrimaryProtocol>IPsec<AuthMethodDuringIKENegotiation>EAP-MD5"
                               "</AuthMethodDuringIKENegotiation><IKEIdentity>id@example.test</IKEIdentity>"
                               "</PrimaryProtocol>"));
    ConnectMgr& manager = idleManager();
    struct Case {
        const char* host;
        ConnectProtocolType protocol;
        USER_AUTH_METHOD method;
        const char* identity;
    };
    // An unknown host falls back to SSL with no method. EAP-MD5 leaves the method at NONE but
    // copies the identity.
    const Case cases[] = {
        {"Tls", PROTOCOL_TYPE_SSL, USER_AUTH_METHOD_NONE, ""},
        {"Unknown", PROTOCOL_TYPE_SSL, USER_AUTH_METHOD_NONE, ""},
        {"Rsa", PROTOCOL_TYPE_IPSEC, USER_AUTH_METHOD_IKE_RSA, ""},
        {"Eap", PROTOCOL_TYPE_IPSEC, USER_AUTH_METHOD_NONE, "id@example.test"},
    };
    for (const Case& c : cases) {
        // The IKE fields are reset for each case, so a value left by an earlier case cannot pass a
        // check.
        manager.m_connectIfcData.m_ikeAuthMethod = USER_AUTH_METHOD_NONE;
        manager.m_connectIfcData.m_ikeIdentity.clear();
        manager.setProtocolSettings(c.host);
        EXPECT_EQ(c.protocol, manager.m_connectIfcData.m_protocolType) << c.host;
        EXPECT_EQ(c.method, manager.m_connectIfcData.m_ikeAuthMethod) << c.host;
        EXPECT_EQ(c.identity, manager.m_connectIfcData.m_ikeIdentity) << c.host;
    }
}

TEST_F(ConnectMgrRoadTest, RoadReachesTheGatewaysLoginForm)
{
    gwtest::Gateway gateway(*s_certs, kLoginScript);
    ASSERT_GT(gateway.port(), 0);
    trustTestCA();
    ConnectMgr& manager = managerWithAgent();
    const std::string host = "127.0.0.1:" + std::to_string(gateway.port());

    // The client answers nothing, so the road stops at the first login form with the request still
    // active.
    ASSERT_TRUE(manager.connectRequest(host, false, true)) << m_log.text();
    EXPECT_TRUE(noticed("Contacting " + host + "."));
    ASSERT_EQ(1u, m_client->prompts.size());
    // The prompt's field names appear in form order.
    EXPECT_EQ((std::list<std::string>{"group_list", "username", "password"}), m_client->prompts[0].names);
    EXPECT_TRUE(manager.isConnectRequestActive());
    EXPECT_EQ(2u, manager.m_connectionType);

    // The gateway got one init document, and nothing it objects to.
    const auto requests = gateway.requests();
    ASSERT_EQ(1u, requests.size());
    // Requests are recorded as JSON, so the init document's quotes appear escaped. The gateway's
    // violations list must be empty.
    EXPECT_NE(std::string::npos, requests[0].find("type=\\\"init\\\"")) << requests[0];
    EXPECT_NE(std::string::npos, requests[0].find("\"violations\": []")) << requests[0];

    // A second request while this one is active is refused.
    EXPECT_FALSE(manager.connectRequest(host, false, true));
    EXPECT_TRUE(m_log.contains("Connection already in progress"));
}

TEST_F(ConnectMgrRoadTest, UnreachableGatewayEndsTheRequestDisconnected)
{
    ConnectMgr& manager = managerWithAgent();
    // Nothing listens on a free port, so contacting the gateway fails.
    const std::string host = "127.0.0.1:" + std::to_string(freePort());
    EXPECT_FALSE(manager.connectRequest(host, false, true));
    EXPECT_FALSE(manager.isConnectRequestActive());
    // The failed host is remembered, which feeds the delay check tested above.
    EXPECT_EQ(host, manager.m_lastFailedConnectHost);
    EXPECT_TRUE(m_log.contains("Connection failed."));
    // The user learns why (the exchange's reason, through the dispatch).
    EXPECT_TRUE(noticed("Unable to contact 127.0.0.1.")) << m_log.text();
    const auto states = m_client->statesCopy();
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(DISCONNECTED, states.back().state);

    // An attempt right after waits before contacting the gateway again.
    EXPECT_FALSE(manager.connectRequest(host, false, true));
    EXPECT_TRUE(m_log.contains("Delaying the connection initiation"));
}

TEST_F(ConnectMgrRoadTest, GatewayThatKeepsAskingForANewConnectIsGivenUp)
{
    // Every answer asks for a client certificate in the document only (the
    // TLS handshake never asks for one): each asks for a new connect.
    const std::string body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<config-auth client=\"vpn\" "
                             "type=\"auth-request\" aggregate-auth-version=\"2\"><client-cert-request/></config-auth>";
    // One default answer for every path: the auth-request body escaped into the JSON script, plus
    // the response headers.
    gwtest::Gateway gateway(*s_certs, R"({"default": {"status": 200, "headers": [["Content-Type", "text/xml"],
        ["X-Aggregate-Auth", "1"], ["X-Kelvaro-Version", "1"]], "body": ")" + escaped(body) + "\"}}");
    ASSERT_GT(gateway.port(), 0);
    trustTestCA();
    ConnectMgr& manager = managerWithAgent();
    const std::string host = "127.0.0.1:" + std::to_string(gateway.port());

    EXPECT_FALSE(manager.connectRequest(host, false, true));
    EXPECT_TRUE(m_log.contains("asked for a new connection")) << m_log.text();
    EXPECT_TRUE(noticed("Connection attempt has failed."));
    EXPECT_FALSE(manager.isConnectRequestActive());
    // Exactly 17 requests are expected before the road gives up; a change in that count shows up
    // here.
    EXPECT_EQ(17u, gateway.requests().size());
}

TEST_F(ConnectMgrRoadTest, WholeRoadEndsAtTheAgentsAnswer)
{
    struct Case {
        // Each case gives a trace name, extra agent options, text inserted into the gateway
        // script, whether the agent ends Connected, the stages the gateway should see in order,
        // and the expected notice, empty for none.
        const char* name;
        std::vector<std::string> agentOptions;
        const char* gatewayMisbehaviour;
        bool connected;
        std::vector<std::string> stages;
        const char* notice;
    };
    const char* kNoTunnel = "Quarn Velmora was not able to establish a connection to the specified secure gateway. "
                            "Please try connecting again.";
    const Case cases[] = {
        {"tunnel up", {}, "", true, {"init", "auth-reply"}, ""},
        // The agent takes the start parameters and reports Disconnected: a failure.
        {"agent reports Disconnected", {"--misbehave", "fail-start=1"}, "", false, {"init", "auth-reply", "logout"},
         kNoTunnel},
        // The answer to the credentials fails: the attempt ends, it does not wait.
        {"server error after the credentials", {}, R"("misbehave": {"auth-reply": "server-error"}, )", false,
         {"init", "auth-reply"}, "Connection attempt has failed."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string script = kLoginScript;
        // The text is inserted before the "path" key, so it becomes another member of the aggauth
        // object; an empty string leaves the script unchanged.
        script.insert(script.find("\"path\""), c.gatewayMisbehaviour);
        gwtest::Gateway gateway(*s_certs, script);
        ASSERT_GT(gateway.port(), 0);
        trustTestCA();
        // The same policy, with the downloader bypassed, is written for every case.
        writePolicy("<BypassDownloader>true</BypassDownloader>");
        std::vector<std::string> options = {"--state", "disconnected", "--connect-delay", "0"};
        options.insert(options.end(), c.agentOptions.begin(), c.agentOptions.end());
        m_agent.reset(new AgentPeer(options));
        ASSERT_NE(0, m_agent->port());
        ApiIpc::SetAgentPortForTest(m_agent->port());
        // The answering client fills the form and accepts the banner, so the road can go past the
        // login form.
        m_client.reset(new AnsweringClient());
        ASSERT_TRUE(m_client->attach(ClientType_CLI, true, true, false));
        ASSERT_TRUE(eventually([&] {
            // Each poll pumps ProcessEvents so the client's queued callbacks run.
            m_client->ProcessEvents();
            return agent().getCurrentState() == STATE_DISCONNECTED;
        }));
        m_client->clearRecords();
        ConnectMgr& manager = *m_client->core().getConnectMgr();
        const std::string host = "127.0.0.1:" + std::to_string(gateway.port());

        // Unlike the other road tests, the second argument is true here; the request is then
        // awaited for up to 30 seconds.
        ASSERT_TRUE(manager.connectRequest(host, true, true));
        EXPECT_TRUE(eventually(
            [&] {
                m_client->ProcessEvents();
                return !manager.isConnectRequestActive();
            },
            std::chrono::milliseconds(30000)))
            << m_log.text();
        // One more pump after the request ends delivers anything still queued.
        m_client->ProcessEvents();
        EXPECT_EQ(c.connected, agent().getCurrentState() == STATE_CONNECTED) << m_log.text();
        bool sawConnecting = false;
        // CONNECTING appears in the tunnel-up and agent-Disconnected cases, but not after the
        // server error.
        for (const auto& state : m_client->statesCopy())
            sawConnecting = sawConnecting || state.state == CONNECTING;
        // Connecting is reported once the gateway authenticated the user.
        EXPECT_EQ(c.connected || c.notice == kNoTunnel, sawConnecting);
        // The request ends before its last notices and states are delivered.
        if (!c.connected) {
            EXPECT_TRUE(eventually([&] {
                m_client->ProcessEvents();
                const auto states = m_client->statesCopy();
                return !states.empty() && states.back().state == DISCONNECTED;
            }));
        }
        // An empty notice means no notice is checked.
        if (*c.notice != '\0') {
            EXPECT_TRUE(eventually([&] {
                m_client->ProcessEvents();
                return noticed(c.notice);
            }));
        }
        // What the gateway saw, repeats of one request (the transport's own
        // retries) counted once; a logout is sent after the request ended.
        std::vector<std::string> stages;
        // Polled because the logout can arrive after the request ends. A stage is recorded only
        // when it differs from the last one recorded, so init, init, auth-reply gives init,
        // auth-reply.
        eventually([&] {
            stages.clear();
            for (const std::string& line : gateway.requests()) {
                for (const char* stage : {"init", "auth-reply", "logout"})
                    if (line.find(std::string("\"aggauth\": \"") + stage + "\"") != std::string::npos &&
                        (stages.empty() || stages.back() != stage))
                        stages.push_back(stage);
            }
            return stages == c.stages;
        });
        EXPECT_EQ(c.stages, stages) << m_log.text();
        // Client and agent are dropped after each case, so the next case attaches afresh.
        dropClient();
        m_agent.reset();
    }
}
