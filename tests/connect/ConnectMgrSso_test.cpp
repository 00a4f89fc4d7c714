// Browser sign-on: the session id and its digest, the login and logout
// addresses, the browser launch, the poll deadline and the sign-on logout.
#include <openssl/evp.h>

#include <cctype>
#include <string>
#include <vector>

#include "BrowserApi.h"
#include "CProcessApi.h"
#include "CTimer.h"
#include "ConnectMgrFixture.h"
#include "ReturnCodes.h"

namespace {

// Records each browser launch instead of starting anything.
class RecordingLauncher : public CProcessApi {
public:
    using CProcessApi::Launch;
    unsigned long Launch(ProcessAttributes&, const std::vector<const char*>& args) override
    {
        addresses.push_back(args.size() > 1 && args[1] != nullptr ? args[1] : "<none>");
        return 0;
    }
    // Every launch in call order; tests count launches by its size and clear it between table
    // cases.
    std::vector<std::string> addresses;
};

// Padding '=' characters count as zero bytes in the length from EVP_DecodeBlock, so the loop drops
// one byte per trailing '='. For example, 8 characters ending in "==" decode to n = 6, trimmed to
// 4. The buffer of size+3 is larger than the 3/4 of the input that decoding can yield.
std::string base64DecodeText(const std::string& text)
{
    std::vector<unsigned char> out(text.size() + 3);
    const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    std::string decoded(reinterpret_cast<const char*>(out.data()), n > 0 ? static_cast<size_t>(n) : 0);
    for (size_t i = text.size(); i > 0 && text[i - 1] == '='; --i)
        decoded.pop_back();
    return decoded;
}

// Hashes the text itself, not its hex-decoded bytes, and writes each digest byte as two uppercase
// hex digits, high nibble first (0xA7 gives "A7"). SHA-256's 32 bytes therefore give 64
// characters.
std::string upperHexDigest(const EVP_MD* md, const std::string& text)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, md, nullptr);
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

}  // namespace

// Installs the recording launcher so that no test here starts a real browser;
// launchDefaultBrowser's addresses land in m_launcher.
class ConnectMgrSsoTest : public ConnectMgrTest {
protected:
    void SetUp() override
    {
        ConnectMgrTest::SetUp();
        BrowserApiSetLauncher(&m_launcher);
    }
    void TearDown() override
    {
        // Unhooked before the base teardown so that nothing launches through m_launcher once the
        // fixture is destroyed.
        BrowserApiSetLauncher(nullptr);
        ConnectMgrTest::TearDown();
    }

    // The notice with that text (a copy kept by the fixture), or null.
    const RecordingClient::Notice* notice(const std::string& text)
    {
        // The returned pointer points into this copy, so each call replaces the copy and
        // invalidates any pointer from an earlier call.
        m_notices = m_client->noticesCopy();
        for (const auto& n : m_notices)
            if (n.text == text)
                return &n;
        return nullptr;
    }

    RecordingLauncher m_launcher;
    std::vector<RecordingClient::Notice> m_notices;
};

// The login page gets the digest of the session id; the id itself (what the
// polls carry) never appears in the address or the log.
TEST_F(ConnectMgrSsoTest, LoginAddressCarriesTheDigestOfARandomSessionId)
{
    ConnectMgr& manager = idleManager();
    ConnectIfcData& data = manager.m_connectIfcData;
    struct Case {
        eHashAlg algorithm;
        const EVP_MD* md;
    };
    // The same manager runs all three cases, so each call to getSsoLoginUrl must make a new id;
    // previousId checks that two consecutive ids differ.
    const Case cases[] = {{HASH_ALG_SHA256, EVP_sha256()}, {HASH_ALG_SHA384, EVP_sha384()},
                          {HASH_ALG_SHA512, EVP_sha512()}};
    std::string previousId;
    for (const Case& c : cases) {
        data.m_hashAlgorithm = c.algorithm;
        // The placeholder appears twice, and the expected URL shows that only the first occurrence
        // is replaced.
        data.m_ssoLoginUrl = "https://idp.example/login?s={session}&again={session}";
        ConnectPromptInfo prompt("");
        const std::string url = manager.getSsoLoginUrl(prompt);

        const std::string id = data.getSsoSessionId();
        // The id is 64 uppercase hex characters. Its base64 form is 22 four-character groups, 88
        // characters, as the next check expects.
        ASSERT_EQ(64u, id.size());
        for (char ch : id)
            EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(ch)) && !std::islower(static_cast<unsigned char>(ch)))
                << id;
        EXPECT_NE(previousId, id);
        previousId = id;
        const std::string idBase64 = data.getSsoSessionIdBase64();
        EXPECT_EQ(88u, idBase64.size());
        EXPECT_EQ(id, base64DecodeText(idBase64));
        // The digest is taken over the id's hex text, in uppercase hex, and the base64 form
        // encodes that hex text rather than the raw digest bytes.
        EXPECT_EQ(upperHexDigest(c.md, id), data.getSsoSessionIdHash());
        EXPECT_EQ(data.getSsoSessionIdHash(), base64DecodeText(data.getSsoSessionIdHashBase64()));
        // The base64 goes into a URL, so a line break from a wrapping encoder would corrupt the
        // address.
        EXPECT_EQ(std::string::npos, data.getSsoSessionIdHashBase64().find('\n'));
        EXPECT_EQ("https://idp.example/login?s=" + data.getSsoSessionIdHashBase64() + "&again={session}", url);
        EXPECT_EQ(std::string::npos, url.find(id));
        EXPECT_FALSE(m_log.contains(id));
        EXPECT_FALSE(m_log.contains(idBase64));
    }
}

TEST_F(ConnectMgrSsoTest, LoginAddressFailures)
{
    ConnectMgr& manager = idleManager();
    ConnectIfcData& data = manager.m_connectIfcData;
    ConnectPromptInfo prompt("");

    // No hash algorithm: everything of the sign-on is forgotten.
    data.m_hashAlgorithm = HASH_ALG_NONE;
    data.m_ssoLoginUrl = "https://idp.example/login/{session}";
    data.m_ssoLogoutUrl = "https://idp.example/logout";
    // With HASH_ALG_NONE the call fails and clears the whole sign-on state: id, its base64 form,
    // and both login and logout URLs.
    EXPECT_EQ("", manager.getSsoLoginUrl(prompt));
    EXPECT_TRUE(m_log.contains("Hash algorithm not set"));
    EXPECT_FALSE(data.hasSsoSessionId());
    EXPECT_FALSE(data.hasSsoSessionIdBase64());
    EXPECT_EQ("", data.m_ssoLoginUrl);
    EXPECT_EQ("", data.m_ssoLogoutUrl);

    // No placeholder in the login address.
    data.m_hashAlgorithm = HASH_ALG_SHA256;
    data.m_ssoLoginUrl = "https://idp.example/login";
    EXPECT_EQ("", manager.getSsoLoginUrl(prompt));
    EXPECT_TRUE(m_log.contains("Invalid format of the single sign-on login url."));
    // An empty address is rejected with the login-URL error before the launcher is ever reached.
    EXPECT_EQ(static_cast<long>(CONNECTMGR_ERROR_INVALID_SSO_LOGIN_URL), manager.launchDefaultBrowser(""));
    EXPECT_TRUE(m_launcher.addresses.empty());

    // No session id: no digest.
    manager.cleanupSsoData();
    // The algorithm is set again so that the failure can only come from the missing session id.
    data.m_hashAlgorithm = HASH_ALG_SHA256;
    EXPECT_EQ(static_cast<long>(CONNECTMGR_ERROR_BAD_PARAMETER), manager.generateSsoSessionIdHash());
}

TEST_F(ConnectMgrSsoTest, LogoutAddressFillsThePlaceholderWhenThereIsOne)
{
    ConnectMgr& manager = idleManager();
    ConnectIfcData& data = manager.m_connectIfcData;
    // An opaque value; the test only checks that it is inserted verbatim.
    data.setSsoSessionIdHashBase64("RElHRVNU");
    data.m_ssoLogoutUrl = "https://idp.example/logout?s={session}";
    EXPECT_EQ("https://idp.example/logout?s=RElHRVNU", manager.getSsoLogoutUrl());
    // Without a placeholder, the logout address is returned unchanged.
    data.m_ssoLogoutUrl = "https://idp.example/logout";
    EXPECT_EQ("https://idp.example/logout", manager.getSsoLogoutUrl());
}

TEST_F(ConnectMgrSsoTest, BrowserOpensWebAddressesOnlyAndNeverBeforeLogon)
{
    ConnectMgr& manager = attachedManager();
    EXPECT_EQ(0, manager.launchDefaultBrowser("https://idp.example/login?s=abc"));
    ASSERT_EQ(1u, m_launcher.addresses.size());
    EXPECT_EQ("https://idp.example/login?s=abc", m_launcher.addresses[0]);

    // Non-web schemes are refused inside the browser API, so the launcher still holds only the
    // first address.
    EXPECT_EQ(static_cast<long>(BROWSER_API_ERROR_BAD_PARAMETER), manager.launchDefaultBrowser("file:///etc/passwd"));
    EXPECT_EQ(1u, m_launcher.addresses.size());

    // In start-before-logon mode the launch is refused before the launcher. The user gets the same
    // text twice, first as an error, then as information.
    m_client->setOperatingMode(OM_START_BEFORE_LOGON);
    EXPECT_EQ(static_cast<long>(CONNECTMGR_ERROR_BROWSER_NOT_ALLOWED_AT_LOGON_SCREEN),
              manager.launchDefaultBrowser("https://idp.example/login"));
    m_client->unsetOperatingMode(OM_START_BEFORE_LOGON);
    EXPECT_EQ(1u, m_launcher.addresses.size());
    const auto notices = m_client->noticesCopy();
    ASSERT_EQ(2u, notices.size());
    const std::string text = "Web browser is needed for SSO logon but cannot be launched on logon screen. "
                             "Please select a different tunnel group.";
    EXPECT_EQ(text, notices[0].text);
    EXPECT_EQ(MsgType_Error, notices[0].type);
    EXPECT_EQ(text, notices[1].text);
    EXPECT_EQ(MsgType_Info, notices[1].type);
}

// Past the deadline a poll sends nothing: the user is told and the
// authentication is cancelled.
TEST_F(ConnectMgrSsoTest, PollAfterTheDeadlineCancelsWithoutContactingTheGateway)
{
    // An active request with connection type 2, the setup the gateway tests use. An expiry time of
    // 0 puts the deadline in the past.
    ConnectMgr& manager = attachedManager();
    manager.setConnectRequestActive(true);
    manager.m_connectionType = 2;
    manager.m_connectIfcData.setSsoAuthPollExpireTime(0);

    // The poll returns 0 even though it ends in a cancel.
    EXPECT_EQ(0, manager.resendAuthPollRequest());
    const RecordingClient::Notice* warning =
        notice("Your browser authentication was not completed in the required time. Please try to connect again.");
    ASSERT_NE(nullptr, warning);
    EXPECT_EQ(MsgType_Warn, warning->type);
    EXPECT_EQ(nullptr, notice("Checking status of browser based authentication..."));
    EXPECT_TRUE(manager.isAuthCancelled());
    // No exchange object was created and no connect was attempted, so nothing reached a gateway.
    EXPECT_EQ(nullptr, manager.m_pConnectIfc);
    EXPECT_FALSE(m_log.contains("ConnectMgr::doConnectIfcConnect"));
}

TEST_F(ConnectMgrSsoTest, PollWithinTheDeadlineChecksTheStatus)
{
    ConnectMgr& manager = attachedManager();
    // Type 0 takes no branch. The status notice is still posted within the deadline, and the
    // unknown type is only logged.
    manager.m_connectionType = 0;
    manager.m_connectIfcData.setSsoAuthPollExpireTime(120000);
    manager.resendAuthPollRequest();
    const RecordingClient::Notice* checking = notice("Checking status of browser based authentication...");
    ASSERT_NE(nullptr, checking);
    EXPECT_EQ(MsgType_Info, checking->type);
    EXPECT_TRUE(m_log.contains("Unknown Connection Type (0)"));
}

// A poll that cannot be sent leaves the attempt neither hanging nor polling
// without end: the next poll is scheduled, and the deadline ends the cycle.
TEST_F(ConnectMgrSsoTest, PollThatCannotBeSentIsRetriedUntilTheDeadline)
{
    ConnectMgr& manager = attachedManager();
    manager.setConnectRequestActive(true);
    manager.m_connectionType = 2;
    // freePort gives a port with nothing listening, so the poll's send fails.
    manager.m_connectIfcData.setHost("https://127.0.0.1:" + std::to_string(freePort()) + "/");
    manager.m_connectIfcData.setSsoAuthPollExpireTime(120000);
    manager.resendAuthPollRequest();
    bool pollScheduled = false;
    {
        // The timer is checked and stopped under m_stateLock so that a scheduled poll cannot fire
        // during the deadline step below. Either a rescheduled poll or a cancel is accepted.
        CManualLockGuard guard(manager.m_stateLock);
        pollScheduled = manager.m_pAuthPollTimer->IsRunning();
        manager.m_pAuthPollTimer->StopTimer();
    }
    EXPECT_TRUE(pollScheduled || manager.isAuthCancelled());

    // Once the deadline has passed, the next poll cancels instead of rescheduling.
    manager.m_connectIfcData.setSsoAuthPollExpireTime(0);
    manager.resendAuthPollRequest();
    EXPECT_TRUE(manager.isAuthCancelled());
}

// The end of a connection: the sign-on logout as the gateway's values and the
// disconnect reason ask, and the sign-on data forgotten in every case.
TEST_F(ConnectMgrSsoTest, SignOnLogoutAtTheEndOfAConnection)
{
    struct Case {
        uint32_t reason;
        const char* logoutFinal;
        ConnectPromptType lastType;
        size_t prompts;
        size_t browserLaunches;
    };
    // Reason 0 with a credentials prompt and no final URL opens the logout URL in the browser.
    // Reason 0 with an SSO prompt and a final URL raises a logout prompt. Reason 1, or a
    // credentials prompt with a final URL, does neither.
    const Case cases[] = {
        {0, "", ConnectPrompt_Credentials, 0, 1},               // browser logout
        {1, "", ConnectPrompt_Credentials, 0, 0},               // reason 1: none
        {0, "https://idp.example/done", ConnectPrompt_SSO, 1, 0},  // logout prompt
        {1, "https://idp.example/done", ConnectPrompt_SSO, 0, 0},
        {0, "https://idp.example/done", ConnectPrompt_Credentials, 0, 0},
    };
    ConnectMgr& manager = attachedManager();
    ConnectIfcData& data = manager.m_connectIfcData;
    for (const Case& c : cases) {
        m_client->clearRecords();
        m_launcher.addresses.clear();
        data.m_ssoLogoutUrl = "https://idp.example/logout?s={session}";
        data.m_ssoLogoutFinalUrl = c.logoutFinal;
        data.m_ssoTokenCookieName = "token";
        data.m_ssoErrorCookieName = "error";
        data.m_ssoBrowserMode = "external";
        data.m_hashAlgorithm = HASH_ALG_SHA256;
        // A well-formed 64-character id, so that only the case fields decide what handleSsoLogout
        // does.
        data.setSsoSessionId(std::string(64, 'A'));
        data.setSsoSessionIdHashBase64("SEFTSA==");
        manager.setLastConnectType(c.lastType);
        manager.setVpnDisconnectReason(static_cast<VPNDisconnectReason>(c.reason));

        manager.handleSsoLogout();
        EXPECT_EQ(c.browserLaunches, m_launcher.addresses.size()) << c.reason << c.logoutFinal;
        if (c.browserLaunches == 1) {
            // The logout placeholder is filled with the stored base64 digest.
            EXPECT_EQ("https://idp.example/logout?s=SEFTSA==", m_launcher.addresses[0]);
        }
        ASSERT_EQ(c.prompts, m_client->prompts.size()) << c.reason << c.logoutFinal;
        if (c.prompts == 1) {
            EXPECT_EQ(ConnectPrompt_SSOLogout, m_client->prompts[0].type);
            // The logout prompt has a single field named sso-token.
            EXPECT_EQ(std::list<std::string>{"sso-token"}, m_client->prompts[0].names);
            EXPECT_EQ("Single Sign-on Token:", m_client->prompts[0].firstLabel);
        }
        // Whatever the branch, the URLs, session id, algorithm and disconnect reason are reset
        // afterwards.
        EXPECT_EQ("", data.m_ssoLogoutUrl);
        EXPECT_EQ("", data.m_ssoLogoutFinalUrl);
        EXPECT_FALSE(data.hasSsoSessionId());
        EXPECT_EQ(HASH_ALG_NONE, data.m_hashAlgorithm);
        EXPECT_EQ(VPN_DISCONNECT_REASON_NONE, manager.getVpnDisconnectReason());
    }
}

TEST_F(ConnectMgrSsoTest, LogoutAddressLearnedByTheAgent)
{
    ConnectMgr& manager = idleManager();
    // An address from the agent becomes both the logout and the final logout URL, and it marks the
    // browser mode external and the last connect type SSO.
    manager.setExternalSSOLogoutUrlFromAgent("https://idp.example/bye");
    EXPECT_EQ("https://idp.example/bye", manager.m_connectIfcData.m_ssoLogoutUrl);
    EXPECT_EQ("https://idp.example/bye", manager.m_connectIfcData.m_ssoLogoutFinalUrl);
    EXPECT_TRUE(manager.m_connectIfcData.isSsoBrowserModeExternal());
    EXPECT_TRUE(manager.isLastConnectType(ConnectPrompt_SSO));
}
