// Token pages: the simulated gateway's login with a token group followed by
// its next-passcode, next-token-code and new-PIN pages, each labelled by
// SDIMgr and answered through the prompt entries.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "AggAuth.h"
#include "ConnectIfc.h"
#include "ConnectPromptInfo.h"
#include "CTransportCurlStatic.h"
#include "PromptEntry.h"
#include "ProxyIfc.h"
#include "ReturnCodes.h"
#include "SDIMgr.h"
#include "UserPreferences.h"
#include "XmlAggAuthMgr.h"
#include "support/AgentPeer.h"
#include "api/ClientIfcCoreFixture.h"
#include "http/GatewayPeer.h"

namespace {

// A callback with no agent behind it: it declines every untrusted certificate and answers 0 to
// both agent notifications. The gateway's certificate is accepted through the verifier that SetUp
// installs instead.
class NoAgentCB : public IConnectIfcCB {
public:
    long OnPeerCertVerificationError(const std::string&, unsigned int, const std::vector<unsigned char>&) override
    {
        return CERTIFICATE_ERROR_USER_DECLINED_UNTRUSTED_CERT_ACCEPTANCE;
    }
    long NotifyAgentOfConnectHostCB(const std::string&, bool) override { return 0; }
    long NotifyAgentOfAcceptableServerCert(const CIPAddr&) override { return 0; }
    std::string GetCaptivePortalDetectedMsg() override { return std::string(); }
};

class SDIMgrTest : public ClientIfcCoreTest {
protected:
    // The certificates are built once per suite and shared by every gateway in it;
    // TearDownTestSuite deletes them and resets the pointer.
    static void SetUpTestSuite() { s_certs = new gwtest::TestCertificates(); }
    static void TearDownTestSuite()
    {
        delete s_certs;
        s_certs = nullptr;
    }
    void SetUp() override
    {
        ClientIfcCoreTest::SetUp();
        const std::string ca = s_certs->path("ca.pem");
        // This replaces the curl transport's server-certificate check with verification against
        // the test CA, so the simulated gateway's certificate passes. TearDown removes the
        // verifier before the base teardown runs.
        CTransportCurlStatic::SetServerCertVerifierForTesting(
            [ca](X509_STORE_CTX* ctx, const std::string& host, const std::list<std::string>&, unsigned int,
                 std::string& thumbprint, unsigned int& reasons) {
                return gwtest::verifyAgainstCA(ca, ctx, host, thumbprint, reasons);
            });
    }
    void TearDown() override
    {
        CTransportCurlStatic::SetServerCertVerifierForTesting(nullptr);
        ClientIfcCoreTest::TearDown();
    }
    // Reads the token type that SDIMgr stored in the user preference file through the preference
    // manager singleton. If the singleton or the parsed user file is unavailable, it returns a
    // value cast from 99 instead of reading preferences.
    static SDITokenType storedTokenType()
    {
        CInstanceSmartPtr<PreferenceMgr> store(PreferenceMgr::acquireInstance());
        UserPreferences* preferences = nullptr;
        if (store.get() == nullptr || store->getParsedPreferenceFile(PreferenceScopeUser, preferences) != 0)
            return static_cast<SDITokenType>(99);
        return preferences->getSDITokenType();
    }
    // Builds a combo entry offering Staff and Tokens, where only Tokens has tokenAuthentication
    // set, and flags it as the entry group. UpdateSDIState on it stores the hardware token type
    // for Tokens and none for Staff, as the second test shows. The entry is allocated with new.
    static PromptEntry* groupEntry(const std::string& selected)
    {
        std::map<std::string, std::string> options = {{"Staff", "Staff"}, {"Tokens", "Tokens"}};
        PromptEntry* entry = new PromptEntry("group_list", "Group:", Prompt_Combo, selected, options);
        PromptEntryBase::GroupAttributes token;
        token.tokenAuthentication = true;
        entry->setGroupAttributesMap({{"Staff", PromptEntryBase::GroupAttributes()}, {"Tokens", token}});
        entry->setEntryGroup(true);
        return entry;
    }

    static gwtest::TestCertificates* s_certs;
};
gwtest::TestCertificates* SDIMgrTest::s_certs = nullptr;

}  // namespace

TEST_F(SDIMgrTest, TokenPagesAreLabelledAndAnsweredThroughPrompts)
{
    RecordingClient client;
    // The gateway has one plain group and one token group, and user alice, whose value is the
    // first answer sent. It serves the three token pages after the login in this order, and the
    // pages table below follows the same order.
    gwtest::Gateway gateway(*s_certs, R"({"aggauth": {"path": "/", "groups": ["Staff"], "token_groups": ["Tokens"],
        "users": {"alice": "135790"}, "session_token": "TOKEN-1", "session_id": "SID-1",
        "token_pages": ["next_passcode", "next_tokencode", "userpin"]}})");
    NoAgentCB cb;
    long rc = -1;
    // The constructor reports through rc, and 0 means the interface is usable.
    ConnectIfc ifc(rc, static_cast<ConnectProtocolType>(1), &cb);
    ASSERT_EQ(0, rc);
    ConnectIfcData data;
    data.setHost(gateway.url("/"));
    ASSERT_EQ(0, data.updateHostAddresses("127.0.0.1", ""));
    data.setProxy(new ProxyIfc(PROXY_TYPE_NONE, false));
    AggAuth aggAuth;
    data.m_aggAuthFlag = "1";
    // The first request is a version-2 aggregate-auth init document, and the gateway answers it
    // with the login form.
    data.m_aggAuthRequest = aggAuth.CreateInitXML(static_cast<AGGAUTH_VERSION>(2));
    ASSERT_EQ(0, ifc.connect(data));

    SDIMgr sdi(client);
    {
        XmlAggAuthMgr form;
        // The login form must contain an option whose auth-type is sdi, or the token group could
        // not be recognised.
        ASSERT_EQ(0u, aggAuth.processXML(data.getResponseString(), form, true));
        ASSERT_NE(nullptr, form.getDescendant("option", "auth-type", "sdi"));
    }
    // The login form with the token group chosen.
    ConnectPromptInfo prompt("Connect");
    PromptEntry* group = groupEntry("Tokens");
    PromptEntry* user = new PromptEntry("username", "Username:", Prompt_Input, "alice", PromptEntryBase::EmptyLabelValues);
    PromptEntry* answer =
        new PromptEntry("password", "Password:", Prompt_Password, "", PromptEntryBase::EmptyLabelValues);
    prompt.addPromptEntry(group);
    prompt.addPromptEntry(user);
    prompt.addPromptEntry(answer);
    std::string message;
    // Choosing Tokens starts a challenge in SDIMgr. It relabels the password entry "Passcode:",
    // sets the awaiting-input message and stores the hardware token type.
    ASSERT_EQ(0, sdi.ProcessPromptData(false, *group, user, answer, message, prompt));
    EXPECT_TRUE(sdi.isChallengeActive());
    EXPECT_EQ("Passcode:", answer->getPromptLabel());
    EXPECT_EQ("Awaiting user input.", message);
    EXPECT_EQ(SDITokenTypeHardware, storedTokenType());

    // Builds an auth reply from the answers, makes it the next request and sends it on the same
    // connection; each answer is then read back with data.getResponseString().
    auto submit = [&](const AggAuth::AnswerList& answers) {
        SecureString<std::string> document;
        aggAuth.CreateAuthReplyXML(answers, document, nullptr);
        data.m_aggAuthRequest = document;
        return ifc.send(data);
    };
    // The login reply carries the user, the passcode and the group; on success the gateway answers
    // with its first token page.
    answer->setValue("135790");
    ASSERT_EQ(0, submit({{"username", user->getValue()}, {"password", answer->getValue()},
                         {"group_list", group->getValue()}}));

    // Each row gives the page id the gateway must send, the page state SDIMgr must then report,
    // the label the answer entry must carry, and the value typed in. The new-PIN row expects
    // "Token code:" because it keeps the label of the page before it.
    struct Page {
        const char* id;
        uint32_t state;
        const char* label;
        const char* value;
    } pages[] = {
        {"next_passcode", SDIMgr::PAGE_NEXT_PASSCODE, "Passcode:", "246801"},
        {"next_tokencode", SDIMgr::PAGE_NEXT_TOKENCODE, "Token code:", "112233"},
        {"userpin", SDIMgr::PAGE_USER_PIN, "Token code:", "4321"},
    };
    for (const Page& page : pages) {
        SCOPED_TRACE(page.id);
        XmlAggAuthMgr reply;
        ASSERT_EQ(0u, aggAuth.processXML(data.getResponseString(), reply, true));
        ASSERT_EQ("auth-request", reply.getDocType());
        ASSERT_NE(nullptr, reply.getAuthPart());
        const std::string id = reply.getAuthPart()->getAttribute("id");
        EXPECT_EQ(page.id, id);
        message = reply.getDescendantValue("message");
        // The page id from the reply, together with auth type "sdi", selects the page handling;
        // message carries the gateway's own text for the page.
        ASSERT_EQ(0, sdi.ProcessPromptData(false, id, "sdi", user, answer, message, prompt));
        EXPECT_EQ(page.state, sdi.getPageState());
        EXPECT_EQ(page.label, answer->getPromptLabel()) << "the new-PIN page keeps the label it had";
        answer->setValue(page.value);
        ASSERT_EQ(0, sdi.ProcessInputData(answer, nullptr, user));
        // The new-PIN page is answered under "pin" and the other pages under "password"; every
        // reply repeats the same value as verify_pin.
        const std::string name = id == "userpin" ? "pin" : "password";
        ASSERT_EQ(0, submit({{name, answer->getValue()}, {"verify_pin", answer->getValue()}}));
    }
    // After the third page the gateway completes the login, and the stored token type is still
    // hardware.
    XmlAggAuthMgr complete;
    ASSERT_EQ(0u, aggAuth.processXML(data.getResponseString(), complete, true));
    EXPECT_EQ("complete", complete.getDocType());
    EXPECT_EQ(SDITokenTypeHardware, storedTokenType());
    // Every request logged by the gateway must show an empty violations list.
    for (const std::string& line : gateway.requests())
        EXPECT_NE(std::string::npos, line.find("\"violations\": []")) << line;
}

TEST_F(SDIMgrTest, PagesOutsideAChallengeAndTheSystemPin)
{
    // An agent peer reporting the disconnected state lets the client attach as a CLI client on the
    // peer's port.
    AgentPeer peer({"--state", "disconnected"});
    ASSERT_NE(0, peer.port());
    ApiIpc::SetAgentPortForTest(peer.port());
    RecordingClient client;
    ASSERT_TRUE(client.attach(ClientType_CLI, true, true, false));
    SDIMgr sdi(client);
    ConnectPromptInfo prompt("Connect");
    PromptEntry* answer =
        new PromptEntry("password", "Password:", Prompt_Password, "", PromptEntryBase::EmptyLabelValues);
    prompt.addPromptEntry(answer);
    std::string message;

    // A token page without a challenge: no token authentication.
    EXPECT_EQ(0, sdi.ProcessPromptData(false, "next_tokencode", "sdi", nullptr, answer, message, prompt));
    EXPECT_EQ(SDITokenTypeNone, storedTokenType());
    EXPECT_FALSE(sdi.isChallengeActive());
    // "SDI" in upper case is not a token type.
    EXPECT_EQ(0, sdi.ProcessPromptData(false, "main", "SDI", nullptr, answer, message, prompt));
    EXPECT_FALSE(sdi.isChallengeActive());
    // A null answer entry is rejected with the bad-parameter code.
    EXPECT_EQ(static_cast<long>(SDIMGR_ERROR_BAD_PARAMETER),
              sdi.ProcessPromptData(false, "main", "sdi", nullptr, nullptr, message, prompt));

    // A main page with "sdi" comes before the system PIN page. The message passed with syspin
    // reaches the client as a sensitive alert with exactly the same text.
    ASSERT_EQ(0, sdi.ProcessPromptData(false, "main", "sdi", nullptr, answer, message, prompt));
    message = "Your new PIN is 8642.";
    ASSERT_EQ(0, sdi.ProcessPromptData(false, "syspin", "sdi", nullptr, answer, message, prompt));
    EXPECT_EQ(static_cast<uint32_t>(SDIMgr::PAGE_SYSTEM_PIN), sdi.getPageState());
    const auto notices = client.noticesCopy();
    ASSERT_FALSE(notices.empty());
    EXPECT_EQ(MsgType_Alert, notices.back().type);
    EXPECT_TRUE(notices.back().sensitive);
    EXPECT_EQ("Your new PIN is 8642.", notices.back().text);
    EXPECT_FALSE(m_log.contains("8642")) << "the PIN is shown, never logged";

    // Group changes.
    std::unique_ptr<PromptEntry> tokens(groupEntry("Tokens"));
    std::unique_ptr<PromptEntry> staff(groupEntry("Staff"));
    // UpdateSDIState follows the chosen group: Tokens stores the hardware type, Staff stores none
    // and leaves no challenge active.
    EXPECT_EQ(0, sdi.UpdateSDIState(*tokens));
    EXPECT_EQ(SDITokenTypeHardware, storedTokenType());
    EXPECT_EQ(0, sdi.UpdateSDIState(*staff));
    EXPECT_EQ(SDITokenTypeNone, storedTokenType());
    EXPECT_FALSE(sdi.isChallengeActive());
    // IsAuthTypeSDI accepts the via-proxy form, while the upper-case "SDI" above started no
    // challenge.
    EXPECT_TRUE(SDIMgr::IsAuthTypeSDI("sdi-via-proxy"));
    EXPECT_FALSE(sdi.IsSDIActive());
    client.detach();
}
