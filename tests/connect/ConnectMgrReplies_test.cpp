// Gateway replies: the aggregate-auth documents read into decisions, and the
// dispatch of each exchange's outcome (retry, prompt, notice, failure).
#include <climits>

#include "CSingletonObfuscationMgr.h"
#include "CTimer.h"
#include "ConnectMgrFixture.h"
#include "PromptEntry.h"
#include "ProxyIfc.h"
#include "ReturnCodes.h"

namespace {

// Builds a version-2 config-auth document of the given type around inner; every reply in these
// tests is made with it.
std::string document(const std::string& type, const std::string& inner)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<config-auth client=\"vpn\" type=\"" + type +
           "\" aggregate-auth-version=\"2\">\n" + inner + "</config-auth>\n";
}

// A login form with a text field and a password field; the tests expect the prompt names in that
// order, "username" then "password".
const char kLoginAuth[] =
    "<auth id=\"main\"><message>Please enter your username and password.</message>"
    "<form><input type=\"text\" name=\"username\" label=\"Username:\"></input>"
    "<input type=\"password\" name=\"password\" label=\"Password:\"></input></form></auth>";

// Holds everything a complete reply needs here: session token, a success auth element, and a
// private config with base-package-uri and server-cert-hash. The test of the complete reply
// expects the token to become the auth cookie.
const char kCompleteInner[] =
    "<session-id>32768</session-id><session-token>5E8C7B1D@32768@F00D</session-token>"
    "<auth id=\"success\"><message>Success</message></auth>"
    "<config client=\"vpn\" type=\"private\"><base-package-uri>/CACHE/stc/pkg</base-package-uri>"
    "<vpn-base-config><server-cert-hash>AB</server-cert-hash></vpn-base-config></config>";

// Declines every banner it is shown.
class BannerDecliningClient : public RecordingClient {
public:
    // Answering no to the banner makes the manager end the attempt, which
    // DeclinedBannerEndsTheAttemptWithoutATunnel checks.
    void BannerCB(const std::string&) override { setBannerResponse(false); }
};

}  // namespace

class ConnectMgrRepliesTest : public ConnectMgrTest {
protected:
    // Sets up the starting point every reply test assumes: aggregate auth on, connection type 2,
    // SSL, and a connected response type. Cases change these fields from here.
    ConnectMgr& manager()
    {
        ConnectMgr& m = attachedManager();
        m.m_aggAuth.m_aggAuthFlag = "1";
        m.m_connectionType = 2;
        m.m_connectIfcData.m_protocolType = PROTOCOL_TYPE_SSL;
        m.m_connectIfcData.setResponseType(ConnectIfcData::RESPONSE_CONNECTED);
        return m;
    }
    // The manager of a new client with these operating modes set.
    ConnectMgr& freshManager(uint32_t modes)
    {
        dropClient();
        ConnectMgr& m = manager();
        if (modes != 0)
            m_client->setOperatingMode(static_cast<OperatingMode>(modes));
        return m;
    }
    // One reply through processResponseStringFromSG.
    bool read(ConnectMgr& m, const std::string& reply, ConnectPromptInfo& prompt, std::string& request)
    {
        // Both flags start as true; the reply reader must clear second for every reply here, which
        // the helper checks each time.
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
    // Matches the exact text and the message type.
    bool noticed(const std::string& text, MessageType type)
    {
        for (const auto& notice : m_client->noticesCopy())
            if (notice.text == text && notice.type == type)
                return true;
        return false;
    }
    // Every notice as "type:text" lines, for the failure messages.
    std::string notices()
    {
        std::string all;
        for (const auto& notice : m_client->noticesCopy())
            all += std::to_string(static_cast<int>(notice.type)) + ":" + notice.text + "\n";
        return all;
    }
    // Stops the poll timer under m_stateLock after noting whether it ran, so a timer from one case
    // cannot fire during the next.
    bool pollScheduled(ConnectMgr& m)
    {
        CManualLockGuard guard(m.m_stateLock);
        const bool running = m.m_pAuthPollTimer->IsRunning();
        m.m_pAuthPollTimer->StopTimer();
        return running;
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
    // Reading the table: a hello is answered with an init document, and a login form gives two
    // entries and no request. auth-pending changes the response type to 27, and complete is
    // acknowledged with ack. A complete without config or auth fails, and a type with a trailing
    // blank is not recognised. Each certificate request asks for a restart and builds no document.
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
        // Preset to "stale" so the cases that expect "" show that the reader empties request when
        // it builds no document.
        std::string request = "stale";
        EXPECT_EQ(c.result, read(m, c.reply, prompt, request)) << c.name;
        // An empty requestType means no document; otherwise only the document's type attribute is
        // searched for.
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
    // A complete reply without config fails and leaves the old cookie in place, so a session is
    // taken only from a complete reply that passes.
    ASSERT_FALSE(read(m, document("complete", "<session-token>T</session-token><auth id=\"success\"></auth>"),
                      prompt, request));
    EXPECT_STREQ("old", m.m_connectIfcData.getAuthCookie().c_str());

    // A complete reply that passes sets the token as the auth cookie and keeps base-package-uri.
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
    // Each number is read from its leading part: "abc" gives 0, leading blanks and trailing
    // letters are skipped, and a sign is allowed. Values past the 32-bit range are held at
    // INT32_MAX or INT32_MIN rather than wrapped.
    const Case cases[] = {
        {"45", 45},          {"abc", 0},           {"  12x", 12},
        {"-5", -5},          {"+7", 7},            {"99999999999999", INT32_MAX},
        {"-99999999999999", INT32_MIN},
    };
    for (const Case& c : cases) {
        ConnectMgr& m = manager();
        // Preset to 99 so that reading "abc" as 0 shows a real overwrite rather than an untouched
        // field.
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
    // Only the exact text "86" marks a timeout: "086", "8" and "860" do not. A timeout makes the
    // read return false; every other id returns true.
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
    // When a client certificate is already known to be needed, the request is answered in place:
    // no restart, the response type REQUEST_CLIENT_CERT, and no document.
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
    // A hello that comes after the exchange has started ends the attempt with a failure notice,
    // without a restart or a prompt.
    EXPECT_FALSE(dispatch(m, ConnectIfcData::CONTENT_XML, 1, document("hello", "")));
    EXPECT_TRUE(noticed("Connection attempt has failed."));
    EXPECT_FALSE(m.m_connectIfcData.m_bRestartConnect);
    EXPECT_TRUE(m_client->prompts.empty());
}

TEST_F(ConnectMgrRepliesTest, LoginFormIsHandedToTheApplication)
{
    ConnectMgr& m = manager();
    // The form reaches the application as one prompt with both field names, is marked as
    // displayed, and produces no notice.
    EXPECT_TRUE(dispatch(m, ConnectIfcData::CONTENT_XML, 1, document("auth-request", kLoginAuth)));
    ASSERT_EQ(1u, m_client->prompts.size());
    EXPECT_EQ((std::list<std::string>{"username", "password"}), m_client->prompts[0].names);
    EXPECT_TRUE(m.m_connectIfcData.getUserPromptDisplayed());
    EXPECT_TRUE(m_client->noticesCopy().empty());
}

TEST_F(ConnectMgrRepliesTest, RefusedLoginWithUnknownErrorStaysAForm)
{
    ConnectMgr& m = manager();
    // Error 51 is put just before the form; the reply still yields a credentials prompt rather
    // than a failure.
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
    // Parse error 98 under version 2 asks for a restart, drops to version 1 and prepares a new
    // request.
    EXPECT_TRUE(dispatch(m, ConnectIfcData::CONTENT_XML, 1, document("auth-request", inner)));
    EXPECT_TRUE(m.m_connectIfcData.m_bRestartConnect);
    EXPECT_EQ(AGGAUTH_VERSION(1), m.m_aggAuth.GetAggAuthVersion());
    EXPECT_NE(0u, m.m_connectIfcData.m_aggAuthRequest.length());

    // The same error under version 1 asks for no restart, so the fallback happens only once.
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
    // HTML is accepted only with response type 3; other HTML fails with a notice. An unrequested
    // PKCS#12 fails and is logged. An empty reply restarts, while the next error code fails.
    // Response types 18 and 15 fail, and only 15 shows a notice.
    const Case cases[] = {
        {"empty XML body", ConnectIfcData::CONTENT_XML, 1, 0, false, true, false, ""},
        {"HTML of a certificate-pin reply", ConnectIfcData::CONTENT_HTML, 3, 0, false, true, false, ""},
        {"HTML otherwise", ConnectIfcData::CONTENT_HTML, 1, 0, false, false, false, "Connection attempt has failed."},
        {"PKCS#12 nobody asked for", ConnectIfcData::CONTENT_PKCS12, 1, 0, false, false, false, ""},
        // The certificate is forgotten and the next candidate asked for: with
        // no candidate left, certificate authentication has failed.
        {"failed with a certificate", ConnectIfcData::CONTENT_UNKNOWN, 0, CTRANSPORT_ERROR_EMPTY_REPLY, true, true,
         true, "No valid certificates available for authentication."},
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
        // The certificate is stored only for the case that uses it; every case then expects
        // hasClientAuthCert to be false.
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
    // The gateway has a secondary address, so response type 13 restarts on it and clears both
    // use-primary flags.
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
    // With no secondary address and no backup left, the attempt fails and shows both the
    // unreachable host and the last error text.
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
    // The body and the error text both contain printf directives. They must come out verbatim in
    // the notices and in the log.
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
    // The authenticated reply first reports CONNECTING. Without an agent the tunnel start then
    // fails with two notices, clears the active request and drops the session cookie.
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

// A request that only lists the groups and meets a sign-on that asks for
// nothing ends there: no Connecting, no banner, no tunnel start (which
// without an agent would fail with its notices), and the record says why.
TEST_F(ConnectMgrRepliesTest, GroupListRequestEndsAtASignOnThatAskedForNothing)
{
    std::string withBanner = kCompleteInner;
    // The banner is inserted before the success message inside the auth element.
    withBanner.insert(withBanner.find("<message>"), "<banner>Authorised use only.</banner>");
    const struct {
        const char* name;
        std::string inner;
    } cases[] = {{"complete", kCompleteInner}, {"complete with a banner", withBanner}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectMgr& m = freshManager(0);
        m.setConnectRequestActive(true);
        {
            CManualLockGuard guard(m.m_stateLock);
            m.m_bGroupListOnly = true;
        }
        // A group-list-only request ends successfully at the sign-on. It records SignedOn, clears
        // the request, keeps no cookie or banner, shows no notices, never reports CONNECTING and
        // ends DISCONNECTED.
        EXPECT_TRUE(dispatch(m, ConnectIfcData::CONTENT_XML, 1, document("complete", c.inner)));
        EXPECT_EQ(ClientIfcBase::GroupListEnd::SignedOn, m.getGroupListRequestEnd());
        EXPECT_FALSE(m.isConnectRequestActive());
        EXPECT_FALSE(m.m_connectIfcData.hasAuthCookie());
        EXPECT_EQ(0u, m.m_postAuthBanner.length());
        EXPECT_EQ("", notices());
        const auto states = m_client->statesCopy();
        ASSERT_FALSE(states.empty());
        EXPECT_EQ(DISCONNECTED, states.back().state);
        for (const auto& state : states)
            EXPECT_NE(CONNECTING, state.state);
    }
}

TEST_F(ConnectMgrRepliesTest, DeclinedBannerEndsTheAttemptWithoutATunnel)
{
    // This client's banner callback answers no.
    m_client = attachedClient<BannerDecliningClient>();
    ConnectMgr& m = manager();
    m.setConnectRequestActive(true);
    std::string inner = kCompleteInner;
    inner.insert(inner.find("<message>"), "<banner>Authorised use only.</banner>");
    // Declining ends the attempt with two notices and failure kind 2. The banner text is cleared,
    // and CONNECTING is never reported.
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
    // A failed exchange with a stored error text shows that text once, and nothing else, and sets
    // failure kind 1.
    EXPECT_FALSE(dispatch(m, ConnectIfcData::CONTENT_UNKNOWN, 0, ""));
    const auto notices = m_client->noticesCopy();
    ASSERT_EQ(1u, notices.size());
    EXPECT_EQ("Gateway refused the request.", notices[0].text);
    EXPECT_EQ(1u, m.m_connectFailureKind);
}

// The notices a failed exchange ends with, each of the weight it carries:
// the gateway's own text with its flag, the captive portal's, or ours.
TEST_F(ConnectMgrRepliesTest, FailureTextsAndTheirWeight)
{
    const std::string timedOut = std::string("<error id=\"86\">Certificate timed out.</error>") + kLoginAuth;
    const char kPortal[] = "<captive portal>";  // stands for the core's captive-portal text
    struct Case {
        const char* name;
        ConnectIfcData::ContentType content;
        int responseType;
        std::string body;
        long lastError;
        const char* lastText;
        bool lastFlag;
        bool captivePortal;
        bool result;
        uint32_t failureKind;
        std::vector<std::pair<std::string, MessageType>> shown;  // in order; "" clears the last one
    };
    // The table traces these rules. A certificate timeout shows a warning then a generic failure.
    // An unusable reply behind a portal warns, then shows the portal text as Critical. In the
    // posture case an empty Info notice comes first, then the posture text. A refused server
    // certificate whose flag is set is Critical, while a portal response whose flag is clear shows
    // as Error. For a redirect, the portal text is shown only when a portal was detected;
    // otherwise the generic failure replaces the gateway text. A proxy request without a proxy
    // returns true with a programming-error notice.
    const Case cases[] = {
        {"certificate authentication timed out", ConnectIfcData::CONTENT_XML, ConnectIfcData::RESPONSE_CONNECTED,
         document("auth-request", timedOut), 0, "", false, false, false, 0,
         {{"Connection attempt timed out. Please try again.", MsgType_Warn},
          {"Connection attempt has failed.", MsgType_Error}}},
        {"unusable reply behind a captive portal", ConnectIfcData::CONTENT_XML, ConnectIfcData::RESPONSE_CONNECTED,
         document("hello", ""), 0, "", false, true, false, 0,
         {{"Connection attempt has failed.", MsgType_Warn}, {kPortal, MsgType_Critical}}},
        {"posture failed", ConnectIfcData::CONTENT_UNKNOWN, ConnectIfcData::RESPONSE_PXD_FAILED, "", 0, "", false,
         false, false, 1, {{"", MsgType_Info}, {"Posture Assessment Failed: Library missing.", MsgType_Error}}},
        {"server certificate refused", ConnectIfcData::CONTENT_UNKNOWN, ConnectIfcData::RESPONSE_SERVER_CERT_ERROR, "",
         0, "Untrusted server.", true, false, false, 1, {{"Untrusted server.", MsgType_Critical}}},
        {"captive portal", ConnectIfcData::CONTENT_UNKNOWN, ConnectIfcData::RESPONSE_CAPTIVE_PORTAL, "", 0,
         "Portal in the way.", false, false, false, 1, {{"Portal in the way.", MsgType_Error}}},
        {"redirect to a captive portal", ConnectIfcData::CONTENT_UNKNOWN, ConnectIfcData::RESPONSE_FAILED, "",
         CONNECTIFC_ERROR_CAPTIVE_PORTAL_REDIRECT, "Redirected.", false, true, false, 1,
         {{kPortal, MsgType_Critical}}},
        {"redirect nobody found a portal for", ConnectIfcData::CONTENT_UNKNOWN, ConnectIfcData::RESPONSE_FAILED, "",
         CONNECTIFC_ERROR_CAPTIVE_PORTAL_REDIRECT, "Redirected.", true, false, false, 1,
         {{"Connection attempt has failed.", MsgType_Error}}},
        {"proxy authentication without a proxy", ConnectIfcData::CONTENT_UNKNOWN,
         ConnectIfcData::RESPONSE_REQUEST_PROXY_AUTH, "", CTRANSPORT_ERROR_EMPTY_REPLY, "", false, false, true, 0,
         {{"Programming Error: Proxy Authentication failed.", MsgType_Error}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectMgr& m = freshManager(0);
        // Makes the client report a captive portal, for the cases whose expected notices include
        // the portal text.
        if (c.captivePortal)
            m_client->setNetworkStates(NETENV_CAPTIVE_PORTAL, static_cast<NETCTRL_STATE>(0),
                                       static_cast<NETWORK_TYPE>(1), false, false);
        m_client->clearRecords();
        ConnectIfcData& data = m.m_connectIfcData;
        data.m_lastErrorCode = c.lastError;
        data.m_lastErrorText = c.lastText;
        data.m_bLastErrorFlag = c.lastFlag;
        // Set in every case, but only the posture failure shows it.
        data.setPxdErrorText("Library missing.");
        m.m_connectFailureKind = 0;
        EXPECT_EQ(c.result, dispatch(m, c.content, c.responseType, c.body));
        EXPECT_EQ(c.failureKind, m.m_connectFailureKind);
        std::string expected;
        for (const auto& shown : c.shown)
            expected += std::to_string(static_cast<int>(shown.second)) + ":" +
                        (shown.first == kPortal ? m_client->getCaptivePortalDetectedMsg() : shown.first) + "\n";
        EXPECT_EQ(expected, notices());
        EXPECT_TRUE(m_client->prompts.empty());
    }
}

TEST_F(ConnectMgrRepliesTest, ProxyAuthenticationAsksForTheProxyCredentials)
{
    ConnectMgr& m = manager();
    // With a proxy configured, the same response type asks for proxy credentials with no notice,
    // unlike the last row of the failure table.
    m.m_connectIfcData.setProxy(new ProxyIfc(PROXY_TYPE_BASIC, false));
    m.m_connectIfcData.m_lastErrorCode = CTRANSPORT_ERROR_EMPTY_REPLY;
    EXPECT_TRUE(dispatch(m, ConnectIfcData::CONTENT_UNKNOWN, ConnectIfcData::RESPONSE_REQUEST_PROXY_AUTH, ""));
    EXPECT_EQ("", notices());
    ASSERT_EQ(1u, m_client->prompts.size());
    EXPECT_EQ(ConnectPrompt_Proxy, m_client->prompts[0].type);
}

// A failed status check of a browser sign-on is retried: the next poll is
// scheduled, the retry shown, and errors are kept quiet only for the check.
TEST_F(ConnectMgrRepliesTest, FailedSignOnPollIsRetried)
{
    struct Case {
        const char* name;
        int responseType;
        bool quietBefore;
    };
    const Case cases[] = {
        {"gateway unreachable", ConnectIfcData::RESPONSE_HOST_UNREACHABLE, false},
        {"exchange failed", ConnectIfcData::RESPONSE_FAILED, false},
        {"exchange failed, errors already quiet", ConnectIfcData::RESPONSE_FAILED, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectMgr& m = freshManager(c.quietBefore ? uint32_t{OM_ERROR_SUPPRESSED} : 0u);
        // The last connect type marks this exchange as a status check of a browser sign-on, which
        // makes a failure schedule a retry rather than end the attempt.
        m.setLastConnectType(ConnectPrompt_SSODefaultBrowser);
        ConnectIfcData& data = m.m_connectIfcData;
        data.setHost("127.0.0.1");
        ASSERT_EQ(0, data.updateHostAddresses("127.0.0.1", "127.0.0.2"));
        data.m_lastErrorCode = CTRANSPORT_ERROR_EMPTY_REPLY + 1;
        data.m_lastErrorText = "Refused.";
        // A secondary address and a backup server are both available, so the expectations below
        // can show that a retry takes neither.
        m.m_backupHostList = {"127.0.0.3"};
        m.m_connectFailureKind = 0;
        // Each case returns false, yet schedules a poll and shows only the retry notice. The
        // error-suppressed mode ends as it started, with no restart, the primary address still in
        // use, the backup list untouched and failure kind 0.
        EXPECT_FALSE(dispatch(m, ConnectIfcData::CONTENT_UNKNOWN, c.responseType, ""));
        EXPECT_TRUE(pollScheduled(m));
        EXPECT_EQ("2:Authentication status check failed, retrying...\n", notices());
        EXPECT_EQ(c.quietBefore, m_client->isOperatingMode(OM_ERROR_SUPPRESSED));
        EXPECT_FALSE(data.m_bRestartConnect);
        EXPECT_TRUE(data.m_bUsePrimaryIPAddress);
        EXPECT_EQ(1u, m.m_backupHostList.size());
        EXPECT_EQ(0u, m.m_connectFailureKind);
    }
}

// Replies without a failure text and without a session: what the response
// type asks for next.
TEST_F(ConnectMgrRepliesTest, ResponseTypesThatAskForMore)
{
    CertObj* cert = reinterpret_cast<CertObj*>(0x1);  // never dereferenced
    struct Case {
        const char* name;
        ConnectIfcData::ContentType content;
        int responseType;
        bool certAuthTimedOut;
        bool managementTunnel;
        bool withCert;
        bool certAccepted;
        bool result;
        bool restart;
        bool certKept;
        size_t prompts;
        bool poll;
        const char* notices;
    };
    // The table traces these rules. Connected returns true, while a certificate timeout fails. A
    // certificate PIN request gives one prompt and keeps the certificate, but in the management
    // tunnel it restarts without a prompt and drops the certificate. Waiting for the sign-on
    // schedules a poll. A request for a second certificate restarts with the no-certificate
    // notice, whether no first certificate exists or the only one was already accepted.
    const Case cases[] = {
        {"connected", ConnectIfcData::CONTENT_XML, ConnectIfcData::RESPONSE_CONNECTED, false, false, false, false,
         true, false, false, 0, false, ""},
        {"certificate authentication timed out", ConnectIfcData::CONTENT_XML, ConnectIfcData::RESPONSE_CONNECTED, true,
         false, false, false, false, false, false, 0, false, ""},
        {"certificate password", ConnectIfcData::CONTENT_HTML, ConnectIfcData::RESPONSE_REQUEST_CLIENT_CERT_PIN, false,
         false, true, false, true, false, true, 1, false, ""},
        {"certificate password in the management tunnel", ConnectIfcData::CONTENT_HTML,
         ConnectIfcData::RESPONSE_REQUEST_CLIENT_CERT_PIN, false, true, true, false, true, true, false, 0, false, ""},
        {"waiting for the sign-on", ConnectIfcData::CONTENT_XML, ConnectIfcData::RESPONSE_WAITING_FOR_AUTH, false,
         false, false, false, true, false, false, 0, true, ""},
        {"second certificate before a first", ConnectIfcData::CONTENT_XML,
         ConnectIfcData::RESPONSE_MULTI_CERT_REQUESTED, false, false, false, false, true, true, false, 0, false,
         "2:No valid certificates available for authentication.\n"},
        {"second certificate, none left", ConnectIfcData::CONTENT_XML, ConnectIfcData::RESPONSE_MULTI_CERT_REQUESTED,
         false, false, true, true, true, true, false, 0, false,
         "2:No valid certificates available for authentication.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectMgr& m = freshManager(c.managementTunnel ? uint32_t{OM_MGMT_TUNNEL_CLIENT} : 0u);
        ConnectIfcData& data = m.m_connectIfcData;
        data.m_bCertAuthTimedOut = c.certAuthTimedOut;
        if (c.withCert)
            data.setClientAuthCert(cert);
        data.m_bClientAuthCertAccepted = c.certAccepted;
        EXPECT_EQ(c.result, dispatch(m, c.content, c.responseType, ""));
        EXPECT_EQ(c.restart, data.m_bRestartConnect);
        EXPECT_EQ(c.certKept, data.hasClientAuthCert());
        EXPECT_EQ(c.prompts, m_client->prompts.size());
        EXPECT_EQ(c.poll, pollScheduled(m));
        EXPECT_EQ(std::string(c.notices), notices());
        // Only the timed-out attempt starts over with a clean record.
        EXPECT_FALSE(data.isCertAuthTimedOut());
        // Clears the stored certificate so no case ends with it still held in the connect data.
        data.clearClientAuthCert();
    }
}

// Posture asked for by the exchange itself: refused behind an authenticating
// proxy; a start that fails ends the attempt.
TEST_F(ConnectMgrRepliesTest, PostureAskedForByTheExchange)
{
    for (const bool authenticatingProxy : {true, false}) {
        SCOPED_TRACE(authenticatingProxy ? "authenticating proxy" : "no proxy");
        ConnectMgr& m = freshManager(0);
        ConnectIfcData& data = m.m_connectIfcData;
        data.setHost("127.0.0.1");
        data.m_pxdToken = "TOKEN";
        data.m_pxdTicket = "TICKET";
        data.m_pxdStubUrl = "https://127.0.0.1:" + std::to_string(freePort()) + "/CACHE/pxdweb/install/binaries/";
        data.m_pxdStartUrl = "/CACHE/pxdweb/install/result.htm";
        // The proxy keeps its credentials enciphered with a session key.
        CSingletonObfuscationMgr* keys = nullptr;
        // Uses the existing singleton if creating one fails. The unique_ptr releases it on every
        // exit from the loop body, including an ASSERT failure.
        if (CSingletonObfuscationMgr::createSingletonInstance(keys, nullptr, 0, false) != 0)
            keys = CSingletonObfuscationMgr::acquireInstance();
        ASSERT_NE(nullptr, keys);
        std::unique_ptr<CSingletonObfuscationMgr, unsigned long (*)(CSingletonObfuscationMgr*)> release(
            keys, &CSingletonObfuscationMgr::releaseInstance);
        unsigned int keyRef = 0;
        ASSERT_EQ(0u, keys->GenerateSymmetricKey(keyRef));
        if (authenticatingProxy) {
            ProxyIfc* proxy = new ProxyIfc(PROXY_TYPE_BASIC, false);
            data.setProxy(proxy);
            // The crypto object is created before the user name is set, since setProxyUser stores
            // the name in that enciphered form.
            proxy->createCrypto();
            ASSERT_EQ(0, proxy->setProxyUser("proxy-user"));
        }
        // Both variants end the attempt. Only the proxy case shows the error notice and only the
        // direct case logs the failed start. Neither leaves posture data processed, a restart, the
        // posture interface in use or a prompt.
        EXPECT_FALSE(dispatch(m, ConnectIfcData::CONTENT_XML, ConnectIfcData::RESPONSE_CONNECTED, ""));
        EXPECT_EQ(authenticatingProxy,
                  noticed("Posture assessment with authenticating proxy is not implemented.", MsgType_Error));
        EXPECT_EQ(!authenticatingProxy, m_log.contains("Probix Processing Failed"));
        EXPECT_EQ(0, data.getProcessedPXDData());
        EXPECT_FALSE(data.m_bRestartConnect);
        EXPECT_FALSE(data.getUsePxdApi());
        EXPECT_TRUE(m_client->prompts.empty());
        m_log.clear();
    }
}

// A form that carries an error: what the application is shown.
TEST_F(ConnectMgrRepliesTest, FormErrorsDecideWhatThePromptShows)
{
    const std::string textField = "<input type=\"text\" name=\"username\" label=\"Username:\"></input>";
    const std::string passwordField = "<input type=\"password\" name=\"password\" label=\"Password:\"></input>";
    const std::string ssoForm = "<sso-v2-login>https://idp.example/login</sso-v2-login>"
                                "<form><input type=\"sso\" name=\"sso-token\"></input></form>";
    // Builds an auth element with a message, the given error, and a form of the given fields.
    auto form = [](const std::string& error, const std::string& fields) {
        return "<auth id=\"main\"><message>Please log in.</message>" + error + "<form>" + fields + "</form></auth>";
    };
    auto error = [](const char* id, const char* text) {
        return std::string("<error id=\"") + id + "\">" + text + "</error>";
    };
    struct Case {
        const char* name;
        std::string auth;
        bool lastSignOn;
        uint32_t modes;
        bool result;
        ConnectPromptType type;
        std::list<std::string> names;
        VPNError lastVpnError;
        const char* notices;
    };
    // The table traces these rules. Error 91 keeps the credentials prompt and records an
    // authentication error. Error 9 is fatal and becomes a status message. Error 51 with only a
    // text field fails, but with only a password field the credentials prompt stays. An SSO form
    // fails after an earlier SSO sign-on, with no operating mode set, and before logon, each with
    // its own notice of type 0.
    const Case cases[] = {
        {"error kept as the last VPN error", form(error("91", "Password expired."), textField + passwordField), false,
         0, true, ConnectPrompt_Credentials, {"username", "password"}, VPNErrorAuthentication,
         "0:Password expired.\n"},
        {"fatal error", form(error("9", "Account locked."), textField + passwordField), false, 0, false,
         ConnectPrompt_StatusMessage, {"username", "password"}, VPNErrorNone, "0:Account locked.\n"},
        {"error with a single text field", form(error("51", "Login failed."), textField), false, 0, false,
         ConnectPrompt_StatusMessage, {"username"}, VPNErrorNone, "0:Login failed.\n"},
        {"error with a single password field", form(error("51", "Login failed."), passwordField), false, 0, true,
         ConnectPrompt_Credentials, {"password"}, VPNErrorNone, "0:Login failed.\n"},
        {"failed sign-on", "<auth id=\"main\">" + error("51", "Sign-on refused.") + ssoForm + "</auth>", true, 0,
         false, ConnectPrompt_StatusMessage, {}, VPNErrorNone, "0:Sign-on refused.\n"},
        {"sign-on in the command-line client", "<auth id=\"main\">" + ssoForm + "</auth>", false, 0, false,
         ConnectPrompt_StatusMessage, {}, VPNErrorNone,
         "0:The requested authentication type is not supported in Tivarel CLI.\n"},
        {"sign-on before logon", "<auth id=\"main\">" + ssoForm + "</auth>", false, OM_START_BEFORE_LOGON, false,
         ConnectPrompt_StatusMessage, {}, VPNErrorNone,
         "0:The requested authentication type is not supported during Start Before Logon.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectMgr& m = freshManager(c.modes);
        if (c.lastSignOn)
            m.setLastConnectType(ConnectPrompt_SSO);
        // Reset in every case so a recorded authentication error can only come from this reply.
        m_client->setLastVpnError(VPNErrorNone);
        EXPECT_EQ(c.result, dispatch(m, ConnectIfcData::CONTENT_XML, ConnectIfcData::RESPONSE_CONNECTED,
                                     document("auth-request", c.auth)));
        // Every case shows exactly one prompt, including the refused ones, which become a status
        // message.
        ASSERT_EQ(1u, m_client->prompts.size());
        EXPECT_EQ(c.type, m_client->prompts[0].type);
        EXPECT_EQ(c.names, m_client->prompts[0].names);
        EXPECT_EQ(c.lastVpnError, m_client->getLastVpnError());
        EXPECT_EQ(std::string(c.notices), notices());
    }
}

// Without aggregate authentication a reply is a plain form page.
TEST_F(ConnectMgrRepliesTest, PlainFormPages)
{
    struct Case {
        const char* name;
        std::string reply;
        bool result;
        std::list<std::string> names;
    };
    const Case cases[] = {
        {"login form",
         form("<form><input type=\"text\" name=\"username\" label=\"Username:\"></input>"
              "<input type=\"password\" name=\"password\" label=\"Password:\"></input></form>"),
         true, {"username", "password"}},
        {"empty reply", "", false, {}},
        {"not XML", "<auth id=\"main\"><form>", false, {}},
        {"form refused", form("<form><input type=\"sso\" name=\"sso-token\"></input></form>"), false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectMgr& m = freshManager(0);
        // With the aggregate flag cleared, the reply is read as a plain form page.
        m.m_aggAuth.m_aggAuthFlag.clear();
        ConnectPromptInfo prompt("");
        std::string request = "stale";
        EXPECT_EQ(c.result, read(m, c.reply, prompt, request));
        // No case builds a request document, and request is emptied each time even though it
        // starts as "stale".
        EXPECT_EQ("", request);
        EXPECT_EQ(c.names, names(prompt));
    }
}

// Posture asked for in an auth-request: refused where the gateway's policy
// forbids HTTP access; a start that fails ends the attempt.
TEST_F(ConnectMgrRepliesTest, PostureAskedForInAnAuthRequest)
{
    const std::string inner = "<probix-base-uri>https://127.0.0.1:" + std::to_string(freePort()) +
                              "</probix-base-uri><probix-token>TOKEN</probix-token>"
                              "<probix-ticket>TICKET</probix-ticket><probix-wait-uri>/wait</probix-wait-uri>" +
                              kLoginAuth;
    for (const bool httpNotAllowed : {true, false}) {
        SCOPED_TRACE(httpNotAllowed ? "HTTP not allowed" : "HTTP allowed");
        ConnectMgr& m = freshManager(0);
        ConnectIfcData& data = m.m_connectIfcData;
        data.setHost("127.0.0.1");
        ASSERT_NE(nullptr, m.getConnectIfc());
        // When HTTP is not allowed, the reply sets HTTPS_NOT_ALLOWED, marks the posture data
        // processed and clears the token. When it is allowed, the token is kept and the start
        // fails with a log line. Both return false and leave the prompt with no entries, despite
        // the login form.
        m.m_pConnectIfc->m_bHttpNotAllowed = httpNotAllowed;
        ConnectPromptInfo prompt("");
        std::string request;
        EXPECT_FALSE(read(m, document("auth-request", inner), prompt, request));
        EXPECT_EQ(httpNotAllowed, data.getResponseType() == ConnectIfcData::RESPONSE_HTTPS_NOT_ALLOWED);
        EXPECT_EQ(httpNotAllowed, data.getProcessedPXDData() != 0);
        EXPECT_EQ(httpNotAllowed ? "" : "TOKEN", data.m_pxdToken);
        EXPECT_EQ(!httpNotAllowed, m_log.contains("Probix Processing Failed"));
        EXPECT_FALSE(data.getUsePxdApi());
        EXPECT_EQ(0u, prompt.countPromptEntry());
        m_log.clear();
    }
}
