// Gateway replies: the aggregate-auth documents read into decisions, and the
// dispatch of each exchange's outcome (retry, prompt, notice, failure).
#include <climits>

#include "ConnectMgrFixture.h"
#include "PromptEntry.h"
#include "ReturnCodes.h"

namespace {

std::string document(const std::string& type, const std::string& inner)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<config-auth client=\"vpn\" type=\"" + type +
           "\" aggregate-auth-version=\"2\">\n" + inner + "</config-auth>\n";
}

const char kLoginAuth[] =
    "<auth id=\"main\"><message>Please enter your username and password.</message>"
    "<form><input type=\"text\" name=\"username\" label=\"Username:\"></input>"
    "<input type=\"password\" name=\"password\" label=\"Password:\"></input></form></auth>";

const char kCompleteInner[] =
    "<session-id>32768</session-id><session-token>5E8C7B1D@32768@F00D</session-token>"
    "<auth id=\"success\"><message>Success</message></auth>"
    "<config client=\"vpn\" type=\"private\"><base-package-uri>/CACHE/stc/pkg</base-package-uri>"
    "<vpn-base-config><server-cert-hash>AB</server-cert-hash></vpn-base-config></config>";

// Declines every banner it is shown.
class BannerDecliningClient : public RecordingClient {
public:
    void BannerCB(const std::string&) override { setBannerResponse(false); }
};

}  // namespace

class ConnectMgrRepliesTest : public ConnectMgrTest {
protected:
    ConnectMgr& manager()
    {
        ConnectMgr& m = attachedManager();
        m.m_aggAuth.m_aggAuthFlag = "1";
        m.m_connectionType = 2;
        m.m_connectIfcData.m_protocolType = PROTOCOL_TYPE_SSL;
        m.m_connectIfcData.setResponseType(ConnectIfcData::RESPONSE_CONNECTED);
        return m;
    }
    // One reply through processResponseStringFromSG.
    bool read(ConnectMgr& m, const std::string& reply, ConnectPromptInfo& prompt, std::string& request)
    {
        bool attach = true;
        bool second = true;
        const bool result = m.processResponseStringFromSG(reply, prompt, request, attach, second);
        EXPECT_FALSE(second);
        return result;
    }
    // One exchange outcome through processIfcData.
    bool dispatch(ConnectMgr& m, ConnectIfcData::ContentType content, int responseType, const std::string& body)
    {
        ConnectIfcData& data = m.m_connectIfcData;
        data.m_contentType = content;
        data.setResponseType(static_cast<ConnectIfcData::ResponseType>(responseType));
        data.m_aggAuthFlag = "1";
        data.m_responseString = body;
        return m.processIfcData();
    }
    bool noticed(const std::string& text)
    {
        for (const auto& notice : m_client->noticesCopy())
            if (notice.text == text)
                return true;
        return false;
    }
};

TEST_F(ConnectMgrRepliesTest, ReplyDocumentsToDecisions)
{
    struct Case {
        const char* name;
        std::string reply;
        bool result;
        const char* requestType;  // type of the document in request; "" for none
        size_t entries;
        int responseType;
        bool restart;
    };
    const Case cases[] = {
        {"hello", document("hello", ""), true, "init", 0, 1, false},
        {"login form", document("auth-request", kLoginAuth), true, "", 2, 1, false},
        {"auth-pending", document("auth-pending", ""), true, "", 0, 27, false},
        {"complete", document("complete", kCompleteInner), true, "ack", 0, 1, false},
        {"complete without config",
         document("complete", "<session-token>T</session-token><auth id=\"success\"></auth>"), false, "", 0, 1, false},
        {"complete without auth", document("complete", "<config></config>"), false, "", 0, 1, false},
        {"type with a trailing blank", document("complete ", kCompleteInner), false, "", 0, 1, false},
        {"unknown type", document("goodbye", ""), false, "", 0, 1, false},
        {"not aggregate auth", "<html><body>hi</body></html>", false, "", 0, 1, false},
        {"auth-request without form", document("auth-request", "<opaque is-for=\"sg\"></opaque>"), false, "", 0, 1,
         false},
        // On the SSL road a certificate request builds no document.
        {"client certificate asked", document("auth-request", "<client-cert-request></client-cert-request>"), true,
         "", 0, 1, true},
        {"both certificate requests take the single branch",
         document("auth-request", "<client-cert-request/><multiple-client-cert-request/>"), true, "", 0, 1, true},
    };
    for (const Case& c : cases) {
        dropClient();
        ConnectMgr& m = manager();
        ConnectPromptInfo prompt("");
        std::string request = "stale";
        EXPECT_EQ(c.result, read(m, c.reply, prompt, request)) << c.name;
        if (*c.requestType == '\0') {
            EXPECT_EQ("", request) << c.name;
        } else {
            EXPECT_NE(std::string::npos, request.find(std::string("type=\"") + c.requestType + "\""))
                << c.name << ": " << request;
        }
        EXPECT_EQ(c.entries, prompt.countPromptEntry()) << c.name;
        EXPECT_EQ(c.responseType, static_cast<int>(m.m_connectIfcData.getResponseType())) << c.name;
        EXPECT_EQ(c.restart, m.m_connectIfcData.m_bRestartConnect) << c.name;
    }
}

TEST_F(ConnectMgrRepliesTest, CompleteHandsOverTheSessionAndItsPackageArea)
{
    ConnectMgr& m = manager();
    m.m_connectIfcData.setAuthCookie("old");
    ConnectPromptInfo prompt("");
    std::string request;
    ASSERT_FALSE(read(m, document("complete", "<session-token>T</session-token><auth id=\"success\"></auth>"),
                      prompt, request));
    EXPECT_STREQ("old", m.m_connectIfcData.getAuthCookie().c_str());

    ASSERT_TRUE(read(m, document("complete", kCompleteInner), prompt, request));
    EXPECT_STREQ("5E8C7B1D@32768@F00D", m.m_connectIfcData.getAuthCookie().c_str());
    EXPECT_EQ("/CACHE/stc/pkg", m.m_connectIfcData.m_basePackageUri);

    // A critical error at the root still answers "ack" and shows the error.
    ConnectPromptInfo errorPrompt("");
    ASSERT_TRUE(read(m, document("complete", "<error id=\"13\">Session limit reached.</error>"), errorPrompt, request));
    EXPECT_NE(std::string::npos, request.find("type=\"ack\""));
}

TEST_F(ConnectMgrRepliesTest, IdleTimeoutIsReadAsA32BitNumber)
{
    struct Case {
        const char* text;
        int32_t stored;
    };
    const Case cases[] = {
        {"45", 45},          {"abc", 0},           {"  12x", 12},
        {"-5", -5},          {"+7", 7},            {"99999999999999", INT32_MAX},
        {"-99999999999999", INT32_MIN},
    };
    for (const Case& c : cases) {
        ConnectMgr& m = manager();
        m.m_connectIfcData.m_authIdleTimeout = 99;
        ConnectPromptInfo prompt("");
        std::string request;
        const std::string inner = std::string("<auth-idle-timeout>") + c.text + "</auth-idle-timeout>" + kLoginAuth;
        EXPECT_TRUE(read(m, document("auth-request", inner), prompt, request)) << c.text;
        EXPECT_EQ(c.stored, m.m_connectIfcData.m_authIdleTimeout) << c.text;
    }
    // Without the element the stored value stays.
    ConnectMgr& m = manager();
    m.m_connectIfcData.m_authIdleTimeout = 99;
    ConnectPromptInfo prompt("");
    std::string request;
    EXPECT_TRUE(read(m, document("auth-request", kLoginAuth), prompt, request));
    EXPECT_EQ(99, m.m_connectIfcData.m_authIdleTimeout);
}

TEST_F(ConnectMgrRepliesTest, OnlyErrorIdEightySixIsACertificateTimeOut)
{
    for (const char* id : {"86", "086", "8", "860"}) {
        dropClient();
        ConnectMgr& m = manager();
        ConnectPromptInfo prompt("");
        std::string request;
        const std::string inner = std::string("<error id=\"") + id + "\">Certificate timed out.</error>" + kLoginAuth;
        const bool timedOut = std::string(id) == "86";
        EXPECT_EQ(!timedOut, read(m, document("auth-request", inner), prompt, request)) << id;
        EXPECT_EQ(timedOut, m.m_connectIfcData.m_bCertAuthTimedOut) << id;
    }
}

TEST_F(ConnectMgrRepliesTest, CertificateRequestOnTheSslRoad)
{
    ConnectMgr& m = manager();
    m.m_connectIfcData.m_bClientAuthCertNeeded = true;
    ConnectPromptInfo prompt("");
    std::string request;
    EXPECT_TRUE(read(m, document("auth-request", "<client-cert-request/>"), prompt, request));
    EXPECT_FALSE(m.m_connectIfcData.m_bRestartConnect);
    EXPECT_EQ(ConnectIfcData::RESPONSE_REQUEST_CLIENT_CERT, m.m_connectIfcData.getResponseType());
    EXPECT_EQ("", request);
}

TEST_F(ConnectMgrRepliesTest, UnexpectedHelloEndsTheAttemptInsteadOfWaiting)
{
    ConnectMgr& m = manager();
    EXPECT_FALSE(dispatch(m, ConnectIfcData::CONTENT_XML, 1, document("hello", "")));
    EXPECT_TRUE(noticed("Connection attempt has failed."));
    EXPECT_FALSE(m.m_connectIfcData.m_bRestartConnect);
    EXPECT_TRUE(m_client->prompts.empty());
}

TEST_F(ConnectMgrRepliesTest, LoginFormIsHandedToTheApplication)
{
    ConnectMgr& m = manager();
    EXPECT_TRUE(dispatch(m, ConnectIfcData::CONTENT_XML, 1, document("auth-request", kLoginAuth)));
    ASSERT_EQ(1u, m_client->prompts.size());
    EXPECT_EQ((std::list<std::string>{"username", "password"}), m_client->prompts[0].names);
    EXPECT_TRUE(m.m_connectIfcData.getUserPromptDisplayed());
    EXPECT_TRUE(m_client->noticesCopy().empty());
}

TEST_F(ConnectMgrRepliesTest, RefusedLoginWithUnknownErrorStaysAForm)
{
    ConnectMgr& m = manager();
    const std::string inner = std::string(kLoginAuth).insert(std::string(kLoginAuth).find("<form>"),
                                                             "<error id=\"51\">Login failed.</error>");
    EXPECT_TRUE(dispatch(m, ConnectIfcData::CONTENT_XML, 1, document("auth-request", inner)));
    ASSERT_EQ(1u, m_client->prompts.size());
    EXPECT_EQ(ConnectPrompt_Credentials, m_client->prompts[0].type);
}

TEST_F(ConnectMgrRepliesTest, VersionTwoParseErrorFallsBackToVersionOneOnce)
{
    const std::string inner = std::string(kLoginAuth).insert(std::string(kLoginAuth).find("<form>"),
                                                             "<error id=\"98\">Parse error.</error>");
    ConnectMgr& m = manager();
    m.m_aggAuth.SetAggAuthVersion(AGGAUTH_VERSION(2));
    EXPECT_TRUE(dispatch(m, ConnectIfcData::CONTENT_XML, 1, document("auth-request", inner)));
    EXPECT_TRUE(m.m_connectIfcData.m_bRestartConnect);
    EXPECT_EQ(AGGAUTH_VERSION(1), m.m_aggAuth.GetAggAuthVersion());
    EXPECT_NE(0u, m.m_connectIfcData.m_aggAuthRequest.length());

    m.m_connectIfcData.m_bRestartConnect = false;
    dispatch(m, ConnectIfcData::CONTENT_XML, 1, document("auth-request", inner));
    EXPECT_FALSE(m.m_connectIfcData.m_bRestartConnect);
}

TEST_F(ConnectMgrRepliesTest, ExchangeOutcomes)
{
    struct Case {
        const char* name;
        ConnectIfcData::ContentType content;
        int responseType;
        long lastError;
        bool withCert;
        bool result;
        bool restart;
        const char* notice;  // "" for no notice
    };
    CertObj* cert = reinterpret_cast<CertObj*>(0x1);  // never dereferenced
    const Case cases[] = {
        {"empty XML body", ConnectIfcData::CONTENT_XML, 1, 0, false, true, false, ""},
        {"HTML of a certificate-pin reply", ConnectIfcData::CONTENT_HTML, 3, 0, false, true, false, ""},
        {"HTML otherwise", ConnectIfcData::CONTENT_HTML, 1, 0, false, false, false, "Connection attempt has failed."},
        {"PKCS#12 nobody asked for", ConnectIfcData::CONTENT_PKCS12, 1, 0, false, false, false, ""},
        {"failed with a certificate", ConnectIfcData::CONTENT_UNKNOWN, 0, CTRANSPORT_ERROR_EMPTY_REPLY, true, true,
         true, ""},
        {"empty reply", ConnectIfcData::CONTENT_UNKNOWN, 0, CTRANSPORT_ERROR_EMPTY_REPLY, false, true, true, ""},
        {"failed without text", ConnectIfcData::CONTENT_UNKNOWN, 0, CTRANSPORT_ERROR_EMPTY_REPLY + 1, false, false,
         false, "Connection attempt has failed."},
        {"peer certificate rejected", ConnectIfcData::CONTENT_XML, 18, 0, false, false, false, ""},
        {"server error", ConnectIfcData::CONTENT_XML, 15, 0, false, false, false,
         "Error processing data received from secure gateway."},
    };
    for (const Case& c : cases) {
        dropClient();
        ConnectMgr& m = manager();
        m.m_connectIfcData.m_lastErrorCode = c.lastError;
        m.m_connectIfcData.m_lastErrorText.clear();
        if (c.withCert)
            m.m_connectIfcData.setClientAuthCert(cert);
        EXPECT_EQ(c.result, dispatch(m, c.content, c.responseType, "")) << c.name;
        EXPECT_EQ(c.restart, m.m_connectIfcData.m_bRestartConnect) << c.name;
        if (*c.notice != '\0')
            EXPECT_TRUE(noticed(c.notice)) << c.name;
        else
            EXPECT_TRUE(m_client->noticesCopy().empty()) << c.name << ": " << m_client->noticesCopy()[0].text;
        EXPECT_FALSE(m.m_connectIfcData.hasClientAuthCert()) << c.name;
    }
    EXPECT_TRUE(m_log.contains("Unexpected PKCS12 Cert received."));
}

TEST_F(ConnectMgrRepliesTest, UnreachableGatewayTriesSecondaryAddressThenBackupThenGivesUp)
{
    ConnectMgr& m = manager();
    ConnectIfcData& data = m.m_connectIfcData;
    data.setHost("127.0.0.1");
    ASSERT_EQ(0, data.updateHostAddresses("127.0.0.1", "127.0.0.2"));
    EXPECT_TRUE(dispatch(m, ConnectIfcData::CONTENT_UNKNOWN, 13, ""));
    EXPECT_TRUE(data.m_bRestartConnect);
    EXPECT_FALSE(data.m_bUsePrimaryIPAddress);
    EXPECT_FALSE(m.m_bUsePrimaryIPAddress);

    // No network at all never moves to a backup server.
    m.m_backupHostList = {"127.0.0.3"};
    EXPECT_FALSE(dispatch(m, ConnectIfcData::CONTENT_UNKNOWN, 23, ""));
    EXPECT_EQ(1u, m.m_backupHostList.size());
    EXPECT_EQ(1u, m.m_connectFailureKind);

    EXPECT_TRUE(dispatch(m, ConnectIfcData::CONTENT_UNKNOWN, 13, ""));
    EXPECT_TRUE(data.m_bRestartConnect);
    EXPECT_EQ("127.0.0.3", data.getHost());
    EXPECT_EQ("127.0.0.3", m.GetConnectHostCurrent());
    EXPECT_TRUE(m.m_backupHostList.empty());

    m_client->clearRecords();
    data.m_secondaryIPAddress.clearIPAddress();
    data.m_lastErrorText = "Could not connect to server.";
    EXPECT_FALSE(dispatch(m, ConnectIfcData::CONTENT_UNKNOWN, 13, ""));
    EXPECT_FALSE(data.m_bRestartConnect);
    EXPECT_TRUE(noticed("Unable to contact 127.0.0.3."));
    EXPECT_TRUE(noticed("Could not connect to server."));
}

TEST_F(ConnectMgrRepliesTest, GatewayTextsAreArgumentsNeverFormats)
{
    ConnectMgr& m = manager();
    ConnectIfcData& data = m.m_connectIfcData;
    data.setHost("127.0.0.1");
    data.m_lastErrorText = "%s%n%x refused";
    EXPECT_FALSE(dispatch(m, ConnectIfcData::CONTENT_HTML, 1, "%s%s%n <p>%1$s</p>"));
    EXPECT_FALSE(dispatch(m, ConnectIfcData::CONTENT_UNKNOWN, 13, "%s%s%n"));
    EXPECT_TRUE(noticed("Unable to contact 127.0.0.1."));
    EXPECT_TRUE(noticed("%s%n%x refused"));
    EXPECT_TRUE(m_log.contains("%s%s%n <p>%1$s</p>"));
}

TEST_F(ConnectMgrRepliesTest, AuthenticatedExchangeReportsConnectingThenAFailedTunnelStart)
{
    ConnectMgr& m = manager();
    m.setConnectRequestActive(true);
    EXPECT_FALSE(dispatch(m, ConnectIfcData::CONTENT_XML, 1, document("complete", kCompleteInner)));
    const auto states = m_client->statesCopy();
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(CONNECTING, states.front().state);
    // Without an agent the tunnel start fails.
    EXPECT_TRUE(noticed("Connection attempt has failed."));
    EXPECT_TRUE(noticed("Quarn Velmora was not able to establish a connection to the specified secure gateway. "
                        "Please try connecting again."));
    EXPECT_FALSE(m.isConnectRequestActive());
    EXPECT_FALSE(m.m_connectIfcData.hasAuthCookie());
}

TEST_F(ConnectMgrRepliesTest, DeclinedBannerEndsTheAttemptWithoutATunnel)
{
    m_client = attachedClient<BannerDecliningClient>();
    ConnectMgr& m = manager();
    m.setConnectRequestActive(true);
    std::string inner = kCompleteInner;
    inner.insert(inner.find("<message>"), "<banner>Authorised use only.</banner>");
    EXPECT_FALSE(dispatch(m, ConnectIfcData::CONTENT_XML, 1, document("complete", inner)));
    EXPECT_TRUE(noticed("Please respond to banner."));
    EXPECT_TRUE(noticed("Connection attempt terminated."));
    EXPECT_EQ(2u, m.m_connectFailureKind);
    EXPECT_EQ(0u, m.m_postAuthBanner.length());
    for (const auto& state : m_client->statesCopy())
        EXPECT_NE(CONNECTING, state.state);
}

TEST_F(ConnectMgrRepliesTest, FailedExchangeIsReportedOnce)
{
    ConnectMgr& m = manager();
    m.m_connectIfcData.m_lastErrorCode = CTRANSPORT_ERROR_EMPTY_REPLY + 1;
    m.m_connectIfcData.m_lastErrorText = "Gateway refused the request.";
    EXPECT_FALSE(dispatch(m, ConnectIfcData::CONTENT_UNKNOWN, 0, ""));
    const auto notices = m_client->noticesCopy();
    ASSERT_EQ(1u, notices.size());
    EXPECT_EQ("Gateway refused the request.", notices[0].text);
    EXPECT_EQ(1u, m.m_connectFailureKind);
}
