// The gateway exchange against the simulated gateway (tests/peers/gateway.py
// with its aggregate-auth protocol, aggauth.py) over loopback on a free port.
#include <gtest/gtest.h>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "AggAuth.h"
#include "CIPAddr.h"
#include "ConnectIfc.h"
#include "CTransport.h"
#include "CTransportCurlStatic.h"
#include "CPublicProxies.h"
#include "ProxyIfc.h"
#include "ReturnCodes.h"
#include "XmlAggAuthMgr.h"
#include "support/LogRecorder.h"
#include "config/PreferenceMgrFixture.h"
#include "http/GatewayPeer.h"

namespace {

using boost::property_tree::ptree;

// The connection manager's side: records the calls and applies an answer
// to the record the way the manager does.
class FakeConnectCB : public IConnectIfcCB {
public:
    // Declines every certificate prompt, so a connection proceeds only when the verifier installed
    // in SetUp accepts the gateway's certificate against the test CA.
    long OnPeerCertVerificationError(const std::string&, unsigned int, const std::vector<unsigned char>&) override
    {
        return CERTIFICATE_ERROR_USER_DECLINED_UNTRUSTED_CERT_ACCEPTANCE;
    }
    // Records each host the agent is asked about, in order, and returns notifyAnswer as the
    // agent's verdict on the host change.
    long NotifyAgentOfConnectHostCB(const std::string& host, bool) override
    {
        notifiedHosts.push_back(host);
        return notifyAnswer;
    }
    // Counts the notifications and always reports success.
    long NotifyAgentOfAcceptableServerCert(const CIPAddr&) override
    {
        ++acceptableCerts;
        return 0;
    }
    std::string GetCaptivePortalDetectedMsg() override { return "Captive portal text"; }

    // Hosts in the order they were offered. It stays empty when the exchange never reaches the
    // agent, as in the cookie-redirect case.
    std::vector<std::string> notifiedHosts;
    // Zero lets a host change go ahead. ARedirectToAnotherHostAsksTheAgentFirst sets an error code
    // here, and connect then returns that same code.
    long notifyAnswer = 0;
    int acceptableCerts = 0;
};

// One logged request of the simulated gateway.
struct Request {
    std::string method;
    std::string path;
    std::string body;
    // The gateway's label for the exchange step, such as init, auth-reply or logout. It is empty
    // when the log line has no aggauth key.
    std::string aggauth;
    // Kept as ordered pairs rather than a map, so a header sent twice stays visible and
    // headerCount can count it.
    std::vector<std::pair<std::string, std::string>> headers;
    // Protocol rules the simulated gateway saw broken by this request. Every test expects this
    // list to be empty.
    std::vector<std::string> violations;

    // Compares names without regard to case, as HTTP header names are case-insensitive. It counts
    // every copy, which lets a test prove a header went out exactly once rather than merely that
    // it was present.
    int headerCount(const std::string& name) const
    {
        int count = 0;
        for (const auto& h : headers)
            if (strcasecmp(h.first.c_str(), name.c_str()) == 0)
                ++count;
        return count;
    }
    // Returns the value of the first matching header, or an empty string. An absent header and an
    // empty value look the same here, so pair it with headerCount when that matters.
    std::string header(const std::string& name) const
    {
        for (const auto& h : headers)
            if (strcasecmp(h.first.c_str(), name.c_str()) == 0)
                return h.second;
        return std::string();
    }
};

// Turns the gateway's log, one JSON object per line, into Request records in the order the
// requests arrived. read_json throws on a malformed line, and get<> throws when method, path or
// body is missing. The exception fails the test.
std::vector<Request> parseLog(const std::vector<std::string>& lines)
{
    std::vector<Request> requests;
    for (const std::string& line : lines) {
        std::istringstream in(line);
        ptree tree;
        boost::property_tree::read_json(in, tree);
        Request r;
        r.method = tree.get<std::string>("method");
        r.path = tree.get<std::string>("path");
        r.body = tree.get<std::string>("body");
        // The only optional key: requests the gateway does not classify get an empty label.
        r.aggauth = tree.get<std::string>("aggauth", "");
        // Each header is a two-element JSON array. property_tree stores array elements as unnamed
        // children, so the first child is the name and the second the value. For example,
        // ["X-Aggregate-Auth", "1"] becomes the pair (X-Aggregate-Auth, 1).
        for (const auto& pair : tree.get_child("headers")) {
            auto it = pair.second.begin();
            const std::string name = it->second.get_value<std::string>();
            ++it;
            r.headers.emplace_back(name, it->second.get_value<std::string>());
        }
        for (const auto& v : tree.get_child("violations"))
            r.violations.push_back(v.second.get_value<std::string>());
        requests.push_back(r);
    }
    return requests;
}

// Builds failure messages. Every text is followed by "; ", including the last, so {"a", "b"} gives
// "a; b; ".
std::string joined(const std::vector<std::string>& texts)
{
    std::string all;
    for (const auto& t : texts)
        all += t + "; ";
    return all;
}

// Must equal the session_token in aggScript's JSON, since the tests compare what the gateway hands
// out with this constant.
const char kToken[] = "SESSION-TOKEN-0f3c9a";
// Must equal alice's password in aggScript. It contains '&' and a space, so
// FormCredentialsArePostedNeverPutInTheQuery has characters to percent-encode.
const char kPassword[] = "s3cr3t&pass word";

std::string aggScript(const std::string& extra = "")
{
    return std::string(R"({"aggauth": {"path": "/", "version": "2", "groups": ["Staff", "Contractors"],
        "token_groups": ["Tokens"], "users": {"alice": "s3cr3t&pass word"},
        "session_token": "SESSION-TOKEN-0f3c9a", "session_id": "SID-77",
        "banner": "Welcome to the test gateway", "server_cert_hash": "ABCDEF0123456789",
        "profile": {"uri": "/CACHE/stc/profiles/test.xml", "hash": "00FF"},
        "other_host": "127.0.0.1")") +
           extra + "}}";
}

// Each test starts a fresh simulated gateway and ConnectIfc through startGateway. The exchange
// state lives in m_ifc, while m_data carries the request and reply between calls.
class ConnectIfcTest : public PreferenceMgrTest {
protected:
    // The certificates are made once for the suite and shared by every gateway and by the verifier
    // each SetUp installs.
    static void SetUpTestSuite() { s_certs = new gwtest::TestCertificates(); }
    static void TearDownTestSuite()
    {
        delete s_certs;
        s_certs = nullptr;
    }
    // Order matters here. The preference singleton is created first, then the transport's
    // certificate check is redirected to the test CA, then the poll sleeps are shortened.
    void SetUp() override
    {
        PreferenceMgrTest::SetUp();
        ASSERT_EQ(0u, PreferenceMgr::createSingletonInstance(m_preferences, false, nullptr, VPN_TUNNEL_SCOPE_USER,
                                                             false, std::weak_ptr<IProfilesCB>()));
        const std::string ca = s_certs->path("ca.pem");
        // The lambda captures the CA path by value because the verifier outlives SetUp's locals.
        // It also fills the thumbprint, which InitAuthReplyAndCompleteWithExactHeaders expects to
        // be non-empty.
        CTransportCurlStatic::SetServerCertVerifierForTesting(
            [ca](X509_STORE_CTX* ctx, const std::string& host, const std::list<std::string>&, unsigned int,
                 std::string& thumbprint, unsigned int& reasons) {
                return gwtest::verifyAgainstCA(ca, ctx, host, thumbprint, reasons);
            });
        // These sleeps are statics shared by every ConnectIfc. At 5 ms the posture wait loop
        // finishes quickly, and TearDown puts back 1000 and 5000 so no later test inherits the
        // short values.
        ConnectIfc::sm_pollSleepMs = 5;
        ConnectIfc::sm_failedPollSleepMs = 5;
    }
    void TearDown() override
    {
        // The interface is released first, then the gateway it talks to, then the verifier and
        // sleep values it used.
        m_ifc.reset();
        m_gateway.reset();
        CTransportCurlStatic::SetServerCertVerifierForTesting(nullptr);
        ConnectIfc::sm_pollSleepMs = 1000;
        ConnectIfc::sm_failedPollSleepMs = 5000;
        // m_preferences is filled by createSingletonInstance and stays null if SetUp stopped
        // before that.
        if (m_preferences != nullptr)
            m_preferences->releaseInstance();
        PreferenceMgrTest::TearDown();
    }

    // Replaces any earlier gateway and interface, so each loop case gets an empty request log and
    // a new exchange state. A port above zero means the gateway is listening.
    void startGateway(const std::string& script)
    {
        m_gateway.reset(new gwtest::Gateway(*s_certs, script));
        ASSERT_GT(m_gateway->port(), 0);
        long rc = -1;
        // The constructor reports failure through rc instead of throwing, hence the check that
        // follows.
        m_ifc.reset(new ConnectIfc(rc, static_cast<ConnectProtocolType>(1), &m_cb));
        ASSERT_EQ(0, rc);
        m_data.setHost(m_gateway->url("/"));
        // Pins the host to the loopback address the gateway listens on.
        ASSERT_EQ(0, m_data.updateHostAddresses("127.0.0.1", ""));
        // No proxy by default, so connect goes direct. The proxy tests replace this after
        // startGateway.
        m_data.setProxy(new ProxyIfc(PROXY_TYPE_NONE, false));
    }
    // Posts an "init" document as the connection manager does.
    long connectWithInit()
    {
        // The aggregate-auth flag and the init document are set together. The gateway then answers
        // with XML, which InitAuthReplyAndCompleteWithExactHeaders checks through m_contentType.
        m_data.m_aggAuthFlag = "1";
        m_data.m_aggAuthRequest = m_aggAuth.CreateInitXML(static_cast<AGGAUTH_VERSION>(2));
        return m_ifc->connect(m_data);
    }
    // Parses the record's reply; the document type.
    std::string parseReply(XmlAggAuthMgr& manager)
    {
        // EXPECT rather than ASSERT, so a parse failure is reported with the raw reply while the
        // caller still gets the document type to assert on.
        const std::string reply = m_data.getResponseString();
        EXPECT_EQ(0u, m_aggAuth.processXML(reply, manager, true)) << reply;
        return manager.getDocType();
    }
    // Builds an auth-reply document from name/value answers and sends it on the same record and
    // interface, so the exchange continues from where connect left it.
    long sendAnswers(const AggAuth::AnswerList& answers)
    {
        SecureString<std::string> document;
        m_aggAuth.CreateAuthReplyXML(answers, document, nullptr);
        m_data.m_aggAuthRequest = document;
        return m_ifc->send(m_data);
    }
    // Re-reads the gateway's whole log on each call, so counts include every request since
    // startGateway.
    std::vector<Request> requests() const { return parseLog(m_gateway->requests()); }
    void expectNoViolations()
    {
        for (const Request& r : requests())
            EXPECT_TRUE(r.violations.empty()) << r.method << " " << r.path << ": " << joined(r.violations);
    }

    static gwtest::TestCertificates* s_certs;
    PreferenceMgr* m_preferences = nullptr;
    FakeConnectCB m_cb;
    std::unique_ptr<gwtest::Gateway> m_gateway;
    std::unique_ptr<ConnectIfc> m_ifc;
    // Reused across loop cases, which is why each case calls m_data.reset() before starting its
    // gateway.
    ConnectIfcData m_data;
    AggAuth m_aggAuth;
};
gwtest::TestCertificates* ConnectIfcTest::s_certs = nullptr;

}  // namespace

TEST_F(ConnectIfcTest, InitAuthReplyAndCompleteWithExactHeaders)
{
    startGateway(aggScript());
    // Cleared after startGateway so the secret checks at the end see only what the exchange itself
    // logged.
    m_log.clear();
    ASSERT_EQ(0, connectWithInit());
    EXPECT_EQ(static_cast<uint32_t>(ConnectIfc::STATE_CONNECTED), m_ifc->m_exchangeState);
    EXPECT_EQ(ConnectIfcData::RESPONSE_CONNECTED, m_data.getResponseType());
    EXPECT_EQ(ConnectIfcData::CONTENT_XML, m_data.m_contentType);
    EXPECT_EQ("1", m_data.m_aggAuthFlag);
    // The verifier from SetUp supplies this thumbprint, so a non-empty value shows the TLS check
    // ran on the gateway's certificate.
    EXPECT_FALSE(m_data.getServerCertThumbprint().empty());
    {
        XmlAggAuthMgr form;
        ASSERT_EQ("auth-request", parseReply(form));
        ASSERT_NE(nullptr, form.getAuthPart());
        EXPECT_EQ("main", form.getAuthPart()->getAttribute("id"));
        // The default script offers the groups Staff and Contractors, so the form carries a
        // group_list select.
        EXPECT_NE(nullptr, form.getDescendant("select", "name", "group_list"));
    }
    // Choosing a group makes the reply carry it as group-select, which is checked in the body
    // below.
    ASSERT_EQ(0, sendAnswers({{"username", "alice"}, {"password", kPassword}, {"group_list", "Contractors"}}));
    XmlAggAuthMgr complete;
    ASSERT_EQ("complete", parseReply(complete));
    EXPECT_EQ(kToken, std::string(m_aggAuth.getSessionToken()));
    EXPECT_EQ("ABCDEF0123456789", complete.getDescendantValue("server-cert-hash"));
    EXPECT_EQ("/CACHE/stc/profiles/test.xml", complete.getDescendantValue("uri"));
    EXPECT_EQ("Welcome to the test gateway", complete.getDescendantValue("banner"));

    const std::vector<Request> sent = requests();
    // Exactly two requests, init then auth-reply; no extra request happens between them.
    ASSERT_EQ(2u, sent.size());
    for (const Request& r : sent) {
        EXPECT_EQ("POST", r.method);
        EXPECT_EQ("/", r.path);
        EXPECT_EQ(1, r.headerCount("X-Aggregate-Auth"));
        EXPECT_EQ("1", r.header("X-Aggregate-Auth"));
        EXPECT_EQ(1, r.headerCount("X-Kelvaro-Version"));
        // A result of zero means the header begins with this text. A missing header gives an empty
        // string, and find then returns npos.
        EXPECT_EQ(0u, r.header("User-Agent").find("Tivarel Darwin_i386 "));
        EXPECT_TRUE(r.violations.empty()) << joined(r.violations);
    }
    EXPECT_EQ("init", sent[0].aggauth);
    EXPECT_EQ("auth-reply", sent[1].aggauth);
    EXPECT_NE(std::string::npos, sent[0].body.find("type=\"init\""));
    // The password travels in the body, as the document's text.
    EXPECT_NE(std::string::npos, sent[1].body.find("<group-select>Contractors</group-select>"));
    EXPECT_NE(std::string::npos, sent[1].body.find("s3cr3t"));
    // Secrets never reach the log.
    EXPECT_FALSE(m_log.contains(kToken));
    EXPECT_FALSE(m_log.contains("s3cr3t"));
}

// Five sends after init make six requests in all. Each one must carry the aggregate-auth and
// version headers exactly once, so send does not pile copies onto the record.
TEST_F(ConnectIfcTest, RepeatedSendsCarryEachAggregateAuthHeaderOnce)
{
    // Wrong passwords keep the conversation at the login form.
    startGateway(aggScript());
    ASSERT_EQ(0, connectWithInit());
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(0, sendAnswers({{"username", "alice"}, {"password", "x"}}));
    // The keys stay on the record once set, so the last request, sent[5], must carry the two key
    // headers once each.
    m_data.m_strapPubKey = "STRAPKEY";
    m_data.m_strapDHPubKey = "DHKEY";
    ASSERT_EQ(0, sendAnswers({{"username", "alice"}, {"password", "x"}}));
    ASSERT_EQ(0, sendAnswers({{"username", "alice"}, {"password", "x"}}));
    const std::vector<Request> sent = requests();
    ASSERT_EQ(6u, sent.size());
    for (const Request& r : sent) {
        EXPECT_EQ(1, r.headerCount("X-Aggregate-Auth")) << r.body;
        EXPECT_EQ(1, r.headerCount("X-Kelvaro-Version"));
        EXPECT_TRUE(r.violations.empty()) << joined(r.violations);
    }
    EXPECT_EQ(1, sent[5].headerCount("X-Tivarel-STRAP-Pubkey"));
    EXPECT_EQ("STRAPKEY", sent[5].header("X-Tivarel-STRAP-Pubkey"));
    EXPECT_EQ(1, sent[5].headerCount("X-Tivarel-STRAP-DH-Pubkey"));
}

// One wrong password and the gateway answers with the login form again, not with a failure code.
TEST_F(ConnectIfcTest, WrongCredentialsGiveTheFormAgainWithItsError)
{
    startGateway(aggScript());
    ASSERT_EQ(0, connectWithInit());
    ASSERT_EQ(0, sendAnswers({{"username", "alice"}, {"password", "wrong"}}));
    XmlAggAuthMgr again;
    ASSERT_EQ("auth-request", parseReply(again));
    XmlHierarchicalElement* error = again.getDescendant("error", "", "");
    ASSERT_NE(nullptr, error);
    // The gateway's rejection arrives as an error element with id 9.
    EXPECT_EQ("9", error->getAttribute("id"));
}

// Every error id the connection manager acts on arrives intact, in the form
// and as a critical error at the root.
TEST_F(ConnectIfcTest, GatewayErrorIdsReachTheRecord)
{
    // Eight ids in two forms make 16 cases, each on a fresh gateway and a reset record. For id
    // "15" and critical true, the extra is `, "error": {"stage": "auth-reply", "id": "15", "text":
    // "Error text 15", "critical": true}`.
    for (const char* id : {"9", "15", "16", "86", "88", "92", "98", "112"}) {
        for (bool critical : {false, true}) {
            SCOPED_TRACE(std::string(id) + (critical ? " critical" : " form"));
            m_data.reset();
            startGateway(aggScript(std::string(R"(, "error": {"stage": "auth-reply", "id": ")") + id +
                                   R"(", "text": "Error text )" + id + R"(", "critical": )" +
                                   (critical ? "true" : "false") + "}"));
            ASSERT_EQ(0, connectWithInit());
            ASSERT_EQ(0, sendAnswers({{"username", "alice"}, {"password", kPassword}}));
            // The error is content of a successful HTTP exchange, so the response type stays
            // connected and only the parsed document shows it.
            EXPECT_EQ(ConnectIfcData::RESPONSE_CONNECTED, m_data.getResponseType());
            XmlAggAuthMgr reply;
            ASSERT_EQ("auth-request", parseReply(reply));
            // Only the critical variant sets the manager's critical-error flag; the form variant
            // carries the error inside the form alone.
            EXPECT_EQ(critical, reply.isCriticalErrorReceived());
            XmlHierarchicalElement* error = reply.getDescendant("error", "id", id);
            ASSERT_NE(nullptr, error);
            EXPECT_EQ(std::string("Error text ") + id, error->getElementValue());
        }
    }
}

TEST_F(ConnectIfcTest, RedirectChainsUpToTheLimitCompleteAndBeyondItFail)
{
    // One and nine redirects still reach the form; ten ends with the redirect-limit error.
    struct Case {
        int redirects;
        long expected;
    } cases[] = {{1, 0}, {9, 0}, {10, static_cast<long>(CONNECTIFC_ERROR_HTTP_MAX_REDIRS_EXCEEDED)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.redirects);
        m_data.reset();
        startGateway(aggScript(R"(, "misbehave": {"init": "redirects:)" + std::to_string(c.redirects) + "\"}"));
        const long rc = connectWithInit();
        EXPECT_EQ(c.expected, rc);
        const std::vector<Request> sent = requests();
        // The first request and one per followed redirect.
        EXPECT_EQ(static_cast<size_t>(1 + std::min(c.redirects, 10)), sent.size());
        for (size_t i = 1; i < sent.size(); ++i) {
            EXPECT_EQ("GET", sent[i].method) << "a redirect on the same host is a GET";
            // Redirect targets are fetched with no query string.
            EXPECT_EQ(std::string::npos, sent[i].path.find('?'));
        }
        if (rc == 0) {
            XmlAggAuthMgr form;
            EXPECT_EQ("auth-request", parseReply(form));
            // After a completed chain, the record's URL is the chain's first redirect target
            // rather than "/".
            EXPECT_EQ(m_gateway->url("/aggauth-redirect/1"), m_data.getURL());
        } else {
            EXPECT_EQ(ConnectIfcData::RESPONSE_FAILED, m_data.getResponseType());
            // The limit surfaces to the user as this generic communication error text.
            EXPECT_EQ("Connection attempt has failed due to server communication errors. Please retry the connection.",
                      m_data.m_lastErrorText);
        }
        expectNoViolations();
    }
}

TEST_F(ConnectIfcTest, AFreshSessionCookieIsNotCarriedToAnotherHost)
{
    // In the cookie-redirect misbehaviour, connect ends with HOST_CHANGED after the first request,
    // and the agent is never asked about the other host.
    startGateway(aggScript(R"(, "misbehave": {"init": "cookie-redirect"})"));
    EXPECT_EQ(static_cast<long>(CONNECTIFC_ERROR_HOST_CHANGED), connectWithInit());
    EXPECT_EQ(ConnectIfcData::RESPONSE_FAILED, m_data.getResponseType());
    EXPECT_EQ(static_cast<int64_t>(CONNECTIFC_ERROR_HOST_CHANGED), m_data.m_lastErrorCode);
    EXPECT_TRUE(m_cb.notifiedHosts.empty());
    EXPECT_EQ(1u, requests().size());
}

TEST_F(ConnectIfcTest, ARedirectToAnotherHostAsksTheAgentFirst)
{
    startGateway(aggScript());
    m_gateway->setScript(R"({"routes": {"POST /": {"status": 302, "headers": [["X-Aggregate-Auth", "1"]],
        "redirect": "https://127.0.0.1:)" + std::to_string(m_gateway->port()) + R"(/other"}},
        "aggauth": {"path": "/other"}})");
    // The agent refuses: connect returns exactly the agent's code and sends nothing more.
    m_cb.notifyAnswer = static_cast<long>(CONNECTIFC_ERROR_CONNECT_DENIED_BY_AGENT);
    EXPECT_EQ(static_cast<long>(CONNECTIFC_ERROR_CONNECT_DENIED_BY_AGENT), connectWithInit());
    ASSERT_EQ(1u, m_cb.notifiedHosts.size());
    EXPECT_EQ("127.0.0.1", m_cb.notifiedHosts[0]);
    EXPECT_EQ(1u, requests().size()) << "the redirected request is not sent";

    // Allowed: the aggregate-auth document is posted to the new host.
    m_cb.notifyAnswer = 0;
    // Second round: a fresh record and gateway with the same redirect. This time the agent allows
    // it.
    m_data.reset();
    startGateway(aggScript());
    m_gateway->setScript(R"({"routes": {"POST /": {"status": 302, "headers": [["X-Aggregate-Auth", "1"]],
        "redirect": "https://127.0.0.1:)" + std::to_string(m_gateway->port()) + R"(/other"}},
        "aggauth": {"path": "/other"}})");
    ASSERT_EQ(0, connectWithInit());
    const std::vector<Request> sent = requests();
    ASSERT_EQ(2u, sent.size());
    // The followed cross-host redirect is a POST carrying the document, unlike the same-host
    // redirects in RedirectChainsUpToTheLimitCompleteAndBeyondItFail, which are GETs.
    EXPECT_EQ("POST", sent[1].method);
    EXPECT_EQ("/other", sent[1].path);
    EXPECT_EQ(1, sent[1].headerCount("X-Aggregate-Auth"));
    EXPECT_TRUE(sent[1].violations.empty()) << joined(sent[1].violations);
}

TEST_F(ConnectIfcTest, CaptivePortalRedirectToPlainHttp)
{
    startGateway(aggScript(R"(, "misbehave": {"init": "captive-portal"})"));
    EXPECT_EQ(static_cast<long>(CONNECTIFC_ERROR_CAPTIVE_PORTAL_REDIRECT), connectWithInit());
    EXPECT_EQ(ConnectIfcData::RESPONSE_FAILED, m_data.getResponseType());
    EXPECT_EQ(static_cast<int64_t>(CONNECTIFC_ERROR_CAPTIVE_PORTAL_REDIRECT), m_data.m_lastErrorCode);
    // Unlike the other failures, this one leaves the error text empty.
    EXPECT_TRUE(m_data.m_lastErrorText.empty());
    EXPECT_EQ(1u, requests().size());
}

TEST_F(ConnectIfcTest, GatewayMisbehaviours)
{
    struct Case {
        const char* mode;
        long rc;
        ConnectIfcData::ContentType content;
        // The expected m_exchangeState, compared as a raw number.
        uint32_t state;
    } cases[] = {
        {"server-error", static_cast<long>(CTRANSPORT_ERROR_HTTP_RETURNED_ERROR), ConnectIfcData::CONTENT_UNKNOWN, 0},
        {"bad-gateway", static_cast<long>(CTRANSPORT_ERROR_BAD_GATEWAY), ConnectIfcData::CONTENT_UNKNOWN, 0},
        {"no-aggauth-header", static_cast<long>(CTRANSPORT_ERROR_NON_QUARN_GATEWAY), ConnectIfcData::CONTENT_UNKNOWN,
         0},
        {"wrong-content-type", 0, ConnectIfcData::CONTENT_UNKNOWN, 1},
        {"malformed-xml", 0, ConnectIfcData::CONTENT_XML, 1},
    };
    // The first three modes fail inside connect. Wrong content type and malformed XML return 0
    // from connect, and the problem shows only when the reply is read.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        m_data.reset();
        startGateway(aggScript(std::string(R"(, "misbehave": {"init": ")") + c.mode + "\"}"));
        EXPECT_EQ(c.rc, connectWithInit());
        EXPECT_EQ(c.state, m_ifc->m_exchangeState);
        EXPECT_EQ(c.content, m_data.m_contentType);
        if (std::string(c.mode) == "no-aggauth-header") {
            EXPECT_EQ("Cannot connect to this gateway. Please choose another gateway and try again",
                      m_data.m_lastErrorText);
        }
        if (std::string(c.mode) == "wrong-content-type") {
            // A body that is not of the expected type is not handed on as response text.
            EXPECT_EQ(0u, m_data.getResponseString().length()) << "a body of another type is not response text";
        }
        if (std::string(c.mode) == "malformed-xml") {
            XmlAggAuthMgr manager;
            // The malformed body reaches the record unchanged, so it is the aggregate-auth parser
            // that rejects it.
            EXPECT_EQ(static_cast<unsigned long>(AGGAUTH_ERROR_FAILED_TO_PARSE_XML),
                      m_aggAuth.processXML(m_data.getResponseString(), manager, true));
        }
    }
}

TEST_F(ConnectIfcTest, FormCredentialsArePostedNeverPutInTheQuery)
{
    // Aggregate auth is moved to another path, so "/login" answers plain HTML to any method ('*').
    startGateway(R"({"aggauth": {"path": "/aggauth-only"}, "routes": {"* /login": {"status": 200,
        "headers": [["Content-Type", "text/html"], ["X-Kelvaro-Version", "1"]], "body": "<form></form>"}}})");
    m_data.setURL(m_gateway->url("/login"));
    m_data.addCredential("username", "alice");
    m_data.addCredential("password", kPassword);
    // Connect fetches the page with GET. The follow-up send must still POST the credentials and
    // never append them to the URL.
    m_data.setOpcode(ConnectIfcData::OPERATION_GET);
    ASSERT_EQ(0, m_ifc->connect(m_data));
    ASSERT_EQ(0, m_ifc->send(m_data));
    const std::vector<Request> sent = requests();
    ASSERT_EQ(2u, sent.size());
    for (const Request& r : sent) {
        EXPECT_EQ("/login", r.path) << "no query";
        EXPECT_TRUE(r.violations.empty()) << joined(r.violations);
    }
    EXPECT_EQ("POST", sent[1].method);
    // The fields appear as password then username, not in the order they were added.
    // Percent-encoding turns '&' into %26 and the space into %20, so "s3cr3t&pass word" becomes
    // "s3cr3t%26pass%20word".
    EXPECT_EQ("password=s3cr3t%26pass%20word&username=alice", sent[1].body);
}

TEST_F(ConnectIfcTest, LogoutSendsTheConfigCookieToTheLogoutPage)
{
    // No aggregate-auth exchange here: "/" returns HTML and two cookies. gwsess becomes the auth
    // cookie and gwsessc the config cookie.
    startGateway(R"({"aggauth": {"path": "/aggauth-only", "logout": {"config_cookie": "bu:/CACHE/stc&iu:1"}},
        "routes": {"* /": {"status": 200, "headers": [["Content-Type", "text/html"], ["X-Kelvaro-Version", "1"],
        ["Set-Cookie", "gwsess=SESSION123; path=/; secure"], ["Set-Cookie", "gwsessc=bu:/CACHE/stc&iu:1; secure"]],
        "body": "<html>in</html>"}}})");
    m_log.clear();
    ASSERT_EQ(0, m_ifc->connect(m_data));
    // A plain page that sets the session cookies counts as authenticated.
    EXPECT_EQ(ConnectIfcData::RESPONSE_USER_AUTHENTICATED, m_data.getResponseType());
    EXPECT_EQ(static_cast<uint32_t>(ConnectIfc::STATE_AUTHENTICATED), m_ifc->m_exchangeState);
    EXPECT_EQ("SESSION123", std::string(m_data.getAuthCookie()));
    EXPECT_EQ("bu:/CACHE/stc&iu:1", m_data.getConfigCookie());
    ASSERT_EQ(0, m_ifc->requestLogout(m_data));
    const std::vector<Request> sent = requests();
    ASSERT_EQ(2u, sent.size());
    EXPECT_EQ("GET", sent[1].method);
    // The expected path is the config cookie's bu: value, /CACHE/stc, followed by /logout.
    EXPECT_EQ("/CACHE/stc/logout", sent[1].path);
    EXPECT_EQ("logout", sent[1].aggauth);
    EXPECT_TRUE(sent[1].violations.empty()) << joined(sent[1].violations);
    EXPECT_TRUE(m_log.contains("Auth Cookie acquired"));
    // The log records that a cookie was acquired but never its value.
    EXPECT_FALSE(m_log.contains("SESSION123"));

    // A record with a host but no config cookie. Logout fails before any request, so the count
    // below stays at two.
    ConnectIfcData empty;
    empty.setHost(m_data.getURL());
    EXPECT_EQ(static_cast<long>(CONNECTIFC_ERROR_NEED_CONFIG_COOKIE), m_ifc->requestLogout(empty));
    EXPECT_EQ("Internal Error (missing config cookie).", empty.m_lastErrorText);
    EXPECT_EQ(2u, requests().size());
}

TEST_F(ConnectIfcTest, TokenPagesFollowTheLoginUntilComplete)
{
    // The Tokens group sends the user through three extra pages in the listed order before
    // complete.
    startGateway(aggScript(R"(, "token_pages": ["next_passcode", "next_tokencode", "userpin"])"));
    ASSERT_EQ(0, connectWithInit());
    ASSERT_EQ(0, sendAnswers({{"username", "alice"}, {"password", kPassword}, {"group_list", "Tokens"}}));
    for (const char* page : {"next_passcode", "next_tokencode", "userpin"}) {
        SCOPED_TRACE(page);
        XmlAggAuthMgr form;
        ASSERT_EQ("auth-request", parseReply(form));
        ASSERT_NE(nullptr, form.getAuthPart());
        EXPECT_EQ(page, form.getAuthPart()->getAttribute("id"));
        // The userpin page expects its answer under "pin"; the other two expect "password".
        const std::string answer = std::string(page) == "userpin" ? "pin" : "password";
        ASSERT_EQ(0, sendAnswers({{answer, "246810"}, {"verify_pin", "246810"}}));
    }
    XmlAggAuthMgr complete;
    EXPECT_EQ("complete", parseReply(complete));
    expectNoViolations();
}

TEST_F(ConnectIfcTest, PostureTokenWaitPollsWithoutResendingTheDocument)
{
    // pending_polls 2 means the gateway reports the token as pending twice before verifying it;
    // stub, version and modules feed the downloads later in the test.
    startGateway(aggScript(R"(, "posture": {"token": "PXDTOKEN42", "pending_polls": 2, "verified_location": "/",
        "stub_url": "/CACHE/pxdweb/install/binaries/stub.bin", "version": "4.3.0", "modules": "mod1\nmod2\n",
        "stub": "STUB-BYTES"})"));
    // The token rides in the URL fragment. Together with the ticket and the stub and start URLs it
    // makes hasPXDData true, which the next assertion checks before connecting.
    m_data.setHost(m_gateway->url("/") + "#pxdtoken=PXDTOKEN42");
    m_data.m_pxdTicket = "ticket";
    m_data.m_pxdStubUrl = m_gateway->url("/CACHE/pxdweb/install/binaries/stub.bin");
    m_data.m_pxdStartUrl = m_gateway->url("/CACHE/pxdweb/start.html");
    ASSERT_TRUE(m_data.hasPXDData());
    m_data.addCredential("password", kPassword);
    ASSERT_EQ(0, connectWithInit());
    EXPECT_TRUE(m_data.isPXDTokenVerified());
    std::vector<Request> sent = requests();
    // Two pending polls plus the verifying one make three GETs, followed by the init POST: four
    // requests.
    ASSERT_EQ(4u, sent.size());
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ("GET", sent[i].method);
        EXPECT_EQ("/+QRNXE+/pxdweb/wait.html", sent[i].path);
        // Polling repeats only the wait page, with an empty body; the init document goes out once,
        // after verification.
        EXPECT_TRUE(sent[i].body.empty());
        EXPECT_EQ(1, sent[i].headerCount("X-Aggregate-Auth"));
    }
    EXPECT_EQ("init", sent[3].aggauth);
    expectNoViolations();

    ASSERT_EQ(0, m_ifc->getPXDUpdateFileContent(m_data));
    EXPECT_EQ(ConnectIfcData::RESPONSE_UPDATE_FILE_SUCCESS, m_data.getResponseType());
    // The version from the script comes back as the response string.
    EXPECT_EQ("4.3.0", std::string(m_data.getResponseString()));
    ASSERT_EQ(0, m_ifc->getPxdDllFileContent(m_data));
    EXPECT_EQ("mod1\nmod2\n", std::string(m_data.getResponseString()));

    TempFolder folder;
    m_data.setDestFilePath(folder / "stub.bin");
    ASSERT_EQ(0, m_ifc->getPXDStub(m_data));
    EXPECT_EQ(ConnectIfcData::RESPONSE_PXD_STUB_SUCCESS, m_data.getResponseType());
    EXPECT_EQ("STUB-BYTES", TempFolder::read(folder / "stub.bin"));
    sent = requests();
    // The three downloads follow the four connect requests in the log, at indices 4 to 6.
    EXPECT_EQ("/CACHE/pxdweb/install/binaries/update.txt", sent[4].path);
    EXPECT_EQ("/CACHE/pxdweb/paths.txt", sent[5].path);
    EXPECT_EQ("/CACHE/pxdweb/install/binaries/stub.bin", sent[6].path);
    expectNoViolations();
}

TEST_F(ConnectIfcTest, PostureModuleListMissingIsADownloadFailure)
{
    // The script has no modules entry, so the module list download must fail.
    startGateway(aggScript(R"(, "posture": {"token": "PXDTOKEN42", "pending_polls": 0})"));
    m_data.setHost(m_gateway->url("/") + "#pxdtoken=PXDTOKEN42");
    m_data.m_pxdTicket = "t";
    m_data.m_pxdStubUrl = m_gateway->url("/CACHE/pxdweb/install/binaries/stub.bin");
    m_data.m_pxdStartUrl = "s";
    ASSERT_EQ(0, connectWithInit());
    // The failure is reported as a download failure with its own text, not as a transport code.
    EXPECT_EQ(static_cast<long>(CONNECTIFC_ERROR_FILE_DOWNLOAD_FAILED), m_ifc->getPxdDllFileContent(m_data));
    EXPECT_EQ("Connection attempt has failed (download failed).", m_data.m_lastErrorText);
}

TEST_F(ConnectIfcTest, DownloaderFilesFromThePackageSlot)
{
    // The package sits in slot 2 under /CACHE/stc. The config cookie carries the same base as its
    // bu: value.
    startGateway(R"({"aggauth": {"path": "/aggauth-only", "package": {"base": "/CACHE/stc", "slots": [2],
        "version": "5.1.0.1", "downloader": "#!/bin/sh\necho downloader\n"}},
        "routes": {"* /": {"status": 200, "headers": [["Content-Type", "text/html"], ["X-Kelvaro-Version", "1"],
        ["Set-Cookie", "gwsess=SESSION123; path=/"], ["Set-Cookie", "gwsessc=bu:/CACHE/stc&iu:1"]],
        "body": "<html>in</html>"}}})");
    ASSERT_EQ(0, m_ifc->connect(m_data));
    ASSERT_EQ(0, m_ifc->getUpdateFileContent(m_data));
    EXPECT_EQ(ConnectIfcData::RESPONSE_UPDATE_FILE_SUCCESS, m_data.getResponseType());
    EXPECT_EQ("5.1.0.1", std::string(m_data.getResponseString()));
    // Finding the update file also moves the record's URL to the slot's index page.
    EXPECT_EQ(m_gateway->url("/CACHE/stc/2/index.html"), m_data.getURL());

    TempFolder folder;
    m_data.setDestFilePath(folder / "dl.sh");
    ASSERT_EQ(0, m_ifc->getDownloader(m_data));
    EXPECT_EQ(ConnectIfcData::RESPONSE_DOWNLOADER_SUCCESS, m_data.getResponseType());
    EXPECT_EQ("#!/bin/sh\necho downloader\n", TempFolder::read(folder / "dl.sh"));
    const std::vector<Request> sent = requests();
    bool sawDownloader = false;
    for (const Request& r : sent) {
        EXPECT_TRUE(r.violations.empty()) << r.path << ": " << joined(r.violations);
        // The downloader is searched for by path among all requests, since how many lookups come
        // before it is not fixed.
        sawDownloader |= r.path == "/CACHE/stc/2/binaries/vlmdownloader.sh";
    }
    EXPECT_TRUE(sawDownloader);
}

// The posture library and the downloader stop at the download limit as
// they arrive, with the download's usual failure: no file is left half
// written.
TEST_F(ConnectIfcTest, DownloadsPastTheirLimitFailWithoutAPartialFile)
{
    const struct {
        const char* fault;
        bool posture;
    } cases[] = {{"gzip-bomb", false}, {"endless-body", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.fault) + (c.posture ? " posture library" : " downloader"));
        m_data.reset();
        TempFolder folder;
        m_data.setDestFilePath(folder / "download.bin");
        long rc = -1;
        if (c.posture) {
            startGateway(aggScript(std::string(R"(, "posture": {"token": "PXDTOKEN42", "pending_polls": 0,
                "stub_url": "/CACHE/pxdweb/install/binaries/stub.bin", "stub_fault": ")") + c.fault + "\"}"));
            m_data.setHost(m_gateway->url("/") + "#pxdtoken=PXDTOKEN42");
            m_data.m_pxdTicket = "ticket";
            m_data.m_pxdStubUrl = m_gateway->url("/CACHE/pxdweb/install/binaries/stub.bin");
            m_data.m_pxdStartUrl = m_gateway->url("/CACHE/pxdweb/start.html");
            ASSERT_EQ(0, connectWithInit());
            // No polls are pending, so connect reaches init at once and the stub download starts
            // right after.
            rc = m_ifc->getPXDStub(m_data);
        } else {
            startGateway(std::string(R"({"aggauth": {"path": "/aggauth-only", "package": {"base": "/CACHE/stc",
                "slots": [2], "version": "5.1.0.1", "downloader": "#!/bin/sh\n", "downloader_fault": ")") +
                         c.fault + R"("}}, "routes": {"* /": {"status": 200, "headers": [["Content-Type",
                "text/html"], ["X-Kelvaro-Version", "1"], ["Set-Cookie", "gwsess=SESSION123; path=/"],
                ["Set-Cookie", "gwsessc=bu:/CACHE/stc&iu:1"]], "body": "<html>in</html>"}}})");
            ASSERT_EQ(0, m_ifc->connect(m_data));
            // Runs before getDownloader, in the same order as DownloaderFilesFromThePackageSlot.
            ASSERT_EQ(0, m_ifc->getUpdateFileContent(m_data));
            rc = m_ifc->getDownloader(m_data);
        }
        // Without a limit a case holds GiB: stop at the first wrong answer.
        ASSERT_EQ(static_cast<long>(CTRANSPORT_ERROR_PARSE_RESPONSE), rc);
        EXPECT_TRUE(m_log.contains("Response body larger than 67108864 bytes")) << "the download limit";
        EXPECT_EQ(ConnectIfcData::RESPONSE_FAILED, m_data.getResponseType());
        EXPECT_EQ("Connection attempt failed.  Please try again.", m_data.m_lastErrorText);
        // The destination file reads back empty after the failed download.
        EXPECT_EQ("", TempFolder::read(folder / "download.bin"));
    }
}

TEST_F(ConnectIfcTest, PackageSearchWithoutASlotIndexIsBounded)
{
    // The config cookie here has only its bu: part, and the package is in slot 7.
    startGateway(R"({"aggauth": {"path": "/aggauth-only", "package": {"base": "/CACHE/stc", "slots": [7]}},
        "routes": {"* /": {"status": 200, "headers": [["Content-Type", "text/html"], ["X-Kelvaro-Version", "1"],
        ["Set-Cookie", "gwsess=SESSION123; path=/"], ["Set-Cookie", "gwsessc=bu:/CACHE/stc"]],
        "body": "<html>in</html>"}}})");
    ASSERT_EQ(0, m_ifc->connect(m_data));
    // An empty URL with a non-zero error code means no package was found.
    EXPECT_EQ("", m_ifc->getPackageURL(m_data));
    EXPECT_NE(0, m_data.m_lastErrorCode);
    // Six requests cap the search, including the connect request.
    EXPECT_LE(requests().size(), 6u) << "the same base URL is not asked for again and again";
    // Without a package URL, the update file lookup reports not-found instead of searching again.
    EXPECT_EQ(static_cast<long>(CONNECTIFC_ERROR_UPDATEFILE_NOT_FOUND), m_ifc->getUpdateFileContent(m_data));
}

TEST_F(ConnectIfcTest, ThroughTheConfiguredProxy)
{
    startGateway(aggScript());
    {
        // The proxy answers 407 and is stopped at the end of this block, before the second proxy
        // starts.
        gwtest::ConnectProxy proxy(407);
        ProxyIfc* configured = new ProxyIfc(PROXY_TYPE_BASIC, false);
        configured->m_host = "127.0.0.1";
        configured->m_port = std::to_string(proxy.port());
        m_data.setProxy(configured);
        EXPECT_EQ(static_cast<long>(CONNECTIFC_ERROR_PROXY_AUTH_REQUIRED), connectWithInit());
        // The proxy's challenge becomes a request for proxy credentials. The record's proxy keeps
        // the basic type and picks up the realm from the challenge.
        EXPECT_EQ(ConnectIfcData::RESPONSE_REQUEST_PROXY_AUTH, m_data.getResponseType());
        ASSERT_TRUE(m_data.hasProxy());
        EXPECT_EQ(PROXY_TYPE_BASIC, m_data.getProxy()->m_type);
        EXPECT_NE(std::string::npos, m_data.getProxy()->m_realm.find("testrealm"));
        EXPECT_EQ(static_cast<uint32_t>(ConnectIfc::STATE_IDLE), m_ifc->m_exchangeState);
        // The gateway log stays empty: the failed proxy attempt is not retried directly.
        EXPECT_TRUE(requests().empty()) << "no direct attempt";
    }
    // This proxy answers 200, so the exchange continues through it to the gateway.
    gwtest::ConnectProxy proxy(200);
    ProxyIfc* configured = new ProxyIfc(PROXY_TYPE_BASIC, false);
    configured->m_host = "127.0.0.1";
    configured->m_port = std::to_string(proxy.port());
    m_data.setProxy(configured);
    ASSERT_EQ(0, connectWithInit());
    XmlAggAuthMgr form;
    EXPECT_EQ("auth-request", parseReply(form));
    // The proxy's log names the gateway's port, so the connection went through the proxy.
    EXPECT_NE(std::string::npos, proxy.log().find(std::to_string(m_gateway->port())));

    // Connected already: a second connect is refused.
    EXPECT_EQ(static_cast<long>(CONNECTIFC_ERROR_ALREADY_CONNECTED), m_ifc->connect(m_data));
    EXPECT_EQ("Internal Error (state: not idle).", m_data.m_lastErrorText);
}

// Without a proxy of its own the record walks the public proxies: a proxy
// that cannot be reached is passed over, and when none answers the connect
// goes direct.
TEST_F(ConnectIfcTest, PublicProxyWalkFallsBackToDirect)
{
    startGateway(aggScript());
    CPublicProxies* proxies = nullptr;
    // CPublicProxies is a singleton, released at the end of the test so later tests start without
    // this list.
    ASSERT_EQ(0u, CPublicProxies::CreateSingletonInstance(proxies, nullptr));
    const int deadPort = gwtest::Gateway(*s_certs, "{}").port();  // stopped again at once
    {
        gwtest::ConnectProxy live(200);
        // Two proxies separated by ';': the dead port first, then the live proxy, so the walk must
        // pass over the first.
        ASSERT_EQ(0u, proxies->AddProxyServersToList("127.0.0.1:" + std::to_string(deadPort) + ";127.0.0.1:" +
                                                         std::to_string(live.port()),
                                                     false));
        // The list state is checked before and after the connect to show the walk leaves it
        // unchanged.
        ASSERT_EQ(static_cast<uint32_t>(CProxyCommonInfo::PROXY_STATE_SERVERS_LISTED), proxies->m_proxyState);
        // With no proxy of its own, the record falls back to the public list.
        m_data.clearProxy();
        ASSERT_EQ(0, connectWithInit());
        ASSERT_TRUE(m_data.hasProxy());
        // The record ends up holding the live proxy, identified by its port.
        EXPECT_EQ(std::to_string(live.port()), m_data.getProxy()->m_port);
        EXPECT_NE(std::string::npos, live.log().find(std::to_string(m_gateway->port())));
        EXPECT_EQ(static_cast<uint32_t>(CProxyCommonInfo::PROXY_STATE_SERVERS_LISTED), proxies->m_proxyState);
    }
    // Every proxy gone: direct, with the fallback logged.
    m_log.clear();
    long rc = -1;
    // A new interface is needed because the previous one is connected and would refuse another
    // connect.
    m_ifc.reset(new ConnectIfc(rc, static_cast<ConnectProtocolType>(1), &m_cb));
    m_data.clearProxy();
    ASSERT_EQ(0, connectWithInit());
    // With every listed proxy now unreachable, the record is given a proxy of type none, meaning
    // direct.
    EXPECT_EQ(PROXY_TYPE_NONE, m_data.getProxy()->m_type);
    EXPECT_TRUE(m_log.contains("Falling back to direct connect to localhost"));
    proxies->releaseInstance();
}
