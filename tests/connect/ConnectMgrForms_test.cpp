// Gateway forms to prompt sets, and the remembered user names and group.
#include <unordered_set>

#include "AggAuthXml.h"
#include "ConnectMgrFixture.h"
#include "PromptEntry.h"
#include "UserPreferences.h"
#include "XmlAggAuthMgr.h"

namespace {

const char kLoginForm[] =
    "<form method=\"post\" action=\"/+webvpn+/index.html\">"
    "<input type=\"text\" name=\"username\"></input>"
    "<input type=\"password\" name=\"password\"></input>"
    "<select name=\"group_list\"><option value=\"staff-url\">Staff</option>"
    "<option selected=\"true\">Guests</option></select>"
    "<input type=\"hidden\" name=\"tgcookieset\" value=\"abc\"></input>"
    "</form>";

}  // namespace

// Builds the prompt set from kLoginForm on an idle manager. It checks the order of the entries,
// the labels the manager supplies, that the hidden field is kept apart, the form's method and
// action, and the group remembered from the selected option.
TEST_F(ConnectMgrTest, LoginFormWithUserPasswordAndGroups)
{
    ConnectMgr& manager = idleManager();
    ConnectPromptInfo prompt("");
    // Asserted rather than expected because the lookups below dereference entries, and those exist
    // only when setPromptAttributes accepted the form.
    ASSERT_TRUE(buildPrompt(manager, form(kLoginForm), prompt));

    // The group list goes first; the hidden field only into the manager's copy.
    EXPECT_EQ((std::list<std::string>{"group_list", "username", "password"}), names(prompt));
    // The form has a username and a password field, so the whole prompt is expected to be of the
    // credentials kind.
    EXPECT_EQ(ConnectPrompt_Credentials, prompt.getConnectPromptType());
    const PromptEntry* groups = prompt.getPromptEntry("group_list");
    ASSERT_NE(nullptr, groups);
    EXPECT_EQ(Prompt_Combo, groups->getPromptType());
    EXPECT_TRUE(groups->isEntryGroup());
    // "Guests" is the option marked selected. It carries no value attribute, so its text is both
    // what is shown and what is expected as the value.
    EXPECT_EQ("Guests", groups->getValue());
    // The select has no label in the form, so both "Group:" here and "Username:" below come from
    // the manager, not from the gateway.
    EXPECT_EQ("Group:", groups->getPromptLabel());
    // One group attribute record per option: Staff and Guests give 2.
    EXPECT_EQ(2u, groups->GetGroupAttributesCount());
    EXPECT_EQ("Username:", prompt.getPromptEntry("username")->getPromptLabel());
    EXPECT_EQ(Prompt_Password, prompt.getPromptEntry("password")->getPromptType());
    // The hidden tgcookieset field never reaches the caller's prompt, but the manager's own
    // m_connectPromptInfo holds it with its value, checked next.
    EXPECT_EQ(nullptr, prompt.getPromptEntry("tgcookieset"));
    ASSERT_NE(nullptr, manager.m_connectPromptInfo.getPromptEntry("tgcookieset"));
    EXPECT_EQ("abc", value(manager.m_connectPromptInfo, "tgcookieset"));

    // method="post" is expected as OPERATION_POST, and the form's action is kept verbatim as the
    // location.
    EXPECT_EQ(ConnectIfcData::OPERATION_POST, manager.m_connectIfcData.getOpcode());
    EXPECT_EQ("/+webvpn+/index.html", manager.m_connectIfcData.getLocation());
    // The selected option without a value is remembered as the default group.
    UserPreferences* preferences = manager.getUserPreferences();
    ASSERT_NE(nullptr, preferences);
    EXPECT_EQ("Guests", preferences->getDefaultGroup());
}

// Group options can carry their own attributes for second authentication, a preset user name and
// whether it may be edited. Fields marked second-auth get labels of their own.
TEST_F(ConnectMgrTest, SecondaryPasswordFormAndGroupAttributes)
{
    ConnectMgr& manager = idleManager();
    ConnectPromptInfo prompt("");
    ASSERT_TRUE(buildPrompt(
        manager,
        form("<form method=\"post\"><select name=\"group_list\">"
             "<option second-auth=\"1\" username=\"ops\" username_editable=\"false\" noaaa=\"0\">Ops</option>"
             "<option secondary_username=\"ops2\" secondary_username_editable=\"false\">Night</option>"
             "</select><input type=\"text\" name=\"username\"></input><input type=\"password\" name=\"password\"/>"
             "<input type=\"text\" name=\"secondary_username\" second-auth=\"1\"></input>"
             "<input type=\"password\" name=\"secondary_password\" second-auth=\"1\"></input></form>"),
        prompt));
    // The group list is expected first, and the other fields follow in form order, including the
    // two secondary ones.
    EXPECT_EQ((std::list<std::string>{"group_list", "username", "password", "secondary_username",
                                      "secondary_password"}),
              names(prompt));
    EXPECT_EQ("Second Username:", prompt.getPromptEntry("secondary_username")->getPromptLabel());
    EXPECT_EQ("Second Password:", prompt.getPromptEntry("secondary_password")->getPromptLabel());
    EXPECT_TRUE(prompt.getPromptEntry("secondary_password")->getSingleAttributes().secondAuthenticationField);
    // Ops has second-auth="1" and noaaa="0", so secondAuthentication and usesCredentials are both
    // true. username_editable="false" locks the preset "ops". It has no
    // secondary_username_editable attribute, so that flag is expected to stay true.
    const PromptEntryBase::GroupAttributes& ops = prompt.getPromptEntry("group_list")->getGroupAttributes("Ops");
    EXPECT_TRUE(ops.secondAuthentication);
    EXPECT_TRUE(ops.usesCredentials);
    EXPECT_FALSE(ops.userNameEditable);
    EXPECT_EQ("ops", ops.userName);
    EXPECT_TRUE(ops.secondaryUserNameEditable);
    // Night has no second-auth, so secondAuthentication is false. Its own
    // secondary_username_editable="false" locks the preset "ops2".
    const PromptEntryBase::GroupAttributes& night = prompt.getPromptEntry("group_list")->getGroupAttributes("Night");
    EXPECT_FALSE(night.secondAuthentication);
    EXPECT_EQ("ops2", night.secondaryUserName);
    EXPECT_FALSE(night.secondaryUserNameEditable);
}

// For the auth ids next_tokencode, challenge and userpin, the gateway message becomes a banner
// entry and the prompt message becomes a single space. For main it stays the plain message and no
// banner entry appears.
TEST_F(ConnectMgrTest, TokenPagesShowTheGatewayMessageAsABanner)
{
    ConnectMgr& manager = idleManager();
    struct Case {
        const char* authId;
        bool banner;
    };
    for (const Case& c : {Case{"next_tokencode", true}, Case{"challenge", true}, Case{"userpin", true},
                          Case{"main", false}}) {
        // Each pass uses a fresh prompt, so a banner left by one id cannot satisfy the check for
        // the next.
        ConnectPromptInfo prompt("");
        // The page is written out by hand instead of through form(), because form() always uses
        // the id "main".
        ASSERT_TRUE(buildPrompt(manager,
                                std::string("<auth id=\"") + c.authId +
                                    "\"><message>Wait for the token to change, then enter the new code</message>"
                                    "<form method=\"post\"><input type=\"password\" name=\"answer\"/></form></auth>",
                                prompt))
            << c.authId;
        if (c.banner) {
            EXPECT_EQ(" ", prompt.getMessage()) << c.authId;
            ASSERT_NE(nullptr, prompt.getPromptEntry("banner")) << c.authId;
            EXPECT_EQ("Authentication Message", prompt.getPromptEntry("banner")->getPromptLabel());
            EXPECT_EQ("Wait for the token to change, then enter the new code", value(prompt, "banner"));
        } else {
            EXPECT_EQ("Wait for the token to change, then enter the new code", prompt.getMessage());
            EXPECT_EQ(nullptr, prompt.getPromptEntry("banner"));
        }
        // Expected on both kinds of page: the answer field gets a label derived by the manager,
        // since the form gives none.
        EXPECT_EQ("Answer:", prompt.getPromptEntry("answer")->getPromptLabel());
    }
}

// The auth id picks the banner's label and where it goes. A success page shows "Connection Banner"
// and keeps a post-authentication copy. A syspin page makes the text the message. A
// password_expiring page shows "Change Password".
TEST_F(ConnectMgrTest, BannersByAuthenticationStep)
{
    ConnectMgr& manager = idleManager();
    ConnectPromptInfo prompt("");
    // The escaped tags parse to "Line one<BR>Line two<BR>end\n". The expected value turns each
    // <BR> into \r and drops the trailing newline: "Line one\rLine two\rend".
    ASSERT_TRUE(buildPrompt(manager,
                            "<auth id=\"success\"><banner>Line one&lt;BR&gt;Line two&lt;BR&gt;end\n</banner></auth>", prompt));
    EXPECT_EQ("Connection Banner", prompt.getPromptEntry("banner")->getPromptLabel());
    EXPECT_EQ("Line one\rLine two\rend", value(prompt, "banner"));
    EXPECT_STREQ("Line one\rLine two\rend", manager.m_postAuthBanner.c_str());

    // Same prompt and manager reused. The syspin page must leave no banner entry from the success
    // page, and must empty the stored post-authentication banner.
    ASSERT_TRUE(buildPrompt(manager, "<auth id=\"syspin\"><banner>Enter your system PIN</banner></auth>", prompt));
    EXPECT_EQ(nullptr, prompt.getPromptEntry("banner"));
    EXPECT_EQ("Enter your system PIN", prompt.getMessage());
    EXPECT_EQ(0u, manager.m_postAuthBanner.length());

    // Two auth elements under one root. The expected "Change Password" label belongs to
    // password_expiring, the later of the two ids.
    ASSERT_TRUE(buildPrompt(manager, "<x><auth id=\"certenroll\"/><auth id=\"password_expiring\"/>"
                                     "<banner>Expires soon</banner></x>",
                            prompt));
    EXPECT_EQ("Change Password", prompt.getPromptEntry("banner")->getPromptLabel());
}

// Text from the gateway containing printf directives such as %s and %n must come back unchanged,
// never expanded.
TEST_F(ConnectMgrTest, GatewayTextsAreNeverFormats)
{
    ConnectMgr& manager = idleManager();
    ConnectPromptInfo prompt("");
    ASSERT_TRUE(buildPrompt(manager, "<auth id=\"success\"><banner>100% %s %n %1$s done</banner></auth>", prompt));
    EXPECT_EQ("100% %s %n %1$s done", value(prompt, "banner"));
    // Parameters are placed by position, as text.
    ASSERT_TRUE(buildPrompt(manager,
                            "<auth id=\"main\"><message id=\"0\" param1=\"%n%s\" param2=\"x\">Hello %1$s and %2$s</message>"
                            "</auth>",
                            prompt));
    EXPECT_EQ("Hello %n%s and x", prompt.getMessage());
}

// Each body parses as XML but makes setPromptAttributes return false and log an error at level
// 'E'. The cases are a put method, an unknown field name, a select and a radio button whose name
// gets no label, and an sso input with no sign-on address.
TEST_F(ConnectMgrTest, RefusedForms)
{
    ConnectMgr& manager = idleManager();
    struct Case {
        const char* body;
        const char* log;
    };
    for (const Case& c : {Case{"<form method=\"put\"></form>", "Invalid method received."},
                          Case{"<input type=\"text\" name=\"username\"/><input type=\"text\" name=\"shoe_size\"/>",
                               "authentication name not found."},
                          Case{"<select name=\"colour\"><option>red</option></select>",
                               "Empty or invalid label received."},
                          Case{"<input type=\"radio\" name=\"colour\" label=\"Red\" value=\"red\"/>",
                               "Empty or invalid label received."},
                          Case{"<input type=\"sso\" name=\"sso-token\"/>",
                               "got sso input but no sso login url element."}}) {
        // Cleared on each pass, so the check sees only what this body logged.
        m_log.clear();
        ConnectPromptInfo prompt("");
        EXPECT_FALSE(buildPrompt(manager, form(c.body), prompt)) << c.body;
        EXPECT_TRUE(m_log.contains(c.log, 'E')) << c.body;
    }
}

// The first error sets the code and the text. A later error on the same page does not override
// them, and an id of 0 counts as no error.
TEST_F(ConnectMgrTest, ErrorsFromTheGateway)
{
    ConnectMgr& manager = idleManager();
    ConnectPromptInfo prompt("");
    ASSERT_TRUE(buildPrompt(manager, form("<error>Login failed.</error><error id=\"51\">Second</error>"
                                          "<input type=\"text\" name=\"username\"/>"),
                            prompt));
    // The first error has no id attribute, yet code 24 is expected. The id 51 of the second error
    // is ignored.
    EXPECT_EQ(24, prompt.getAuthenticationError());
    EXPECT_EQ("Login failed.", prompt.getAuthenticationErrorMessage());
    EXPECT_EQ("Login failed.", prompt.getMessage());

    ASSERT_TRUE(buildPrompt(manager, form("<error id=\"51\">Password expired.</error>"), prompt));
    EXPECT_EQ(51, prompt.getAuthenticationError());

    // Id 0 is no error: later messages still count.
    ASSERT_TRUE(buildPrompt(manager, form("<error id=\"0\"> </error><message>Hello</message>"), prompt));
    EXPECT_FALSE(prompt.hasAuthenticationError());
    EXPECT_EQ("Hello", prompt.getMessage());
}

// An auth element with no content is accepted with zero entries. Then come the rules for locking
// fields the gateway already filled.
TEST_F(ConnectMgrTest, EmptyFormIsValidAndPlainFormsLockFilledFields)
{
    ConnectMgr& manager = idleManager();
    ConnectPromptInfo prompt("");
    EXPECT_TRUE(buildPrompt(manager, "<auth/>", prompt));
    EXPECT_EQ(0u, prompt.countPromptEntry());

    // The username arrives with the text "bob". On a plain page that pre-filled field is expected
    // to be disabled.
    ASSERT_TRUE(buildPrompt(manager, form("<input type=\"text\" name=\"username\">bob</input>"), prompt));
    EXPECT_FALSE(prompt.getPromptEntry("username")->isEnabled());
    // With the aggregate flag set, the pre-filled username stays enabled, while an explicit
    // disabled="true" still disables its field. The flag is cleared afterwards so the manager is
    // left as it was.
    manager.m_aggAuth.m_aggAuthFlag = "1";
    ASSERT_TRUE(buildPrompt(manager, form("<input type=\"text\" name=\"username\">bob</input>"
                                          "<input type=\"text\" name=\"secondary_username\" disabled=\"true\"/>"),
                            prompt));
    EXPECT_TRUE(prompt.getPromptEntry("username")->isEnabled());
    EXPECT_FALSE(prompt.getPromptEntry("secondary_username")->isEnabled());
    manager.m_aggAuth.m_aggAuthFlag.clear();
}

// An aggregate-auth document is parsed by m_aggAuth, its auth part is flattened into an XmlIfcMgr,
// and that flat list goes through the same setPromptAttributes as a plain page.
TEST_F(ConnectMgrTest, AggregateAuthFormFlattenedToAPrompt)
{
    ConnectMgr& manager = idleManager();
    manager.m_aggAuth.m_aggAuthFlag = "1";
    XmlAggAuthMgr reply;
    ASSERT_EQ(0u, manager.m_aggAuth.processXML(
                      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<config-auth client=\"vpn\" type=\"auth-request\" aggregate-auth-version=\"2\">"
                      "<auth id=\"main\"><message>Please log in.</message><form>"
                      "<input type=\"text\" name=\"username\" label=\"Username:\"></input>"
                      "<input type=\"password\" name=\"password\" label=\"Password:\"></input>"
                      "<select name=\"group_list\" label=\"GROUP:\"><option selected=\"true\">Staff</option>"
                      "<option>Contractors</option></select></form></auth></config-auth>",
                      reply, true));
    XmlIfcMgr flat;
    // ElemToFlatList turns the auth part into the flat form that setPromptAttributes reads.
    // Without it the aggregate tree could not be passed in.
    ElemToFlatList(manager.m_aggAuth.getAuthPart(), flat);
    ConnectPromptInfo prompt("");
    ASSERT_TRUE(manager.setPromptAttributes(flat, prompt));
    // Even though this form gives its own labels and lists the select last, the group list is
    // still expected first.
    EXPECT_EQ((std::list<std::string>{"group_list", "username", "password"}), names(prompt));
    EXPECT_EQ("Please log in.", prompt.getMessage());
    EXPECT_EQ("Staff", value(prompt, "group_list"));
    manager.m_aggAuth.m_aggAuthFlag.clear();
}

// A submit input named "Continue" names the button. Any other name, such as "Go", and a form with
// no submit both fall back to "Connect". A submit input never becomes a prompt entry.
TEST_F(ConnectMgrTest, SubmitButtonNamedByTheForm)
{
    ConnectMgr& manager = idleManager();
    struct Case {
        const char* body;
        const char* button;
    };
    for (const Case& c : {Case{"<input type=\"submit\" name=\"Continue\"/>", "Continue"},
                          Case{"<input type=\"submit\" name=\"Go\"/>", "Connect"}, Case{"", "Connect"}}) {
        ConnectPromptInfo prompt("");
        ASSERT_TRUE(buildPrompt(manager, form(c.body), prompt)) << c.body;
        EXPECT_EQ(c.button, prompt.getSubmitButtonName()) << c.body;
        EXPECT_EQ(0u, prompt.countPromptEntry()) << c.body;
    }
}

// Radio buttons sharing one name become a single list that is not a group list and is labelled
// "PIN Option:". Only labelled buttons are listed; the third, unlabelled one is dropped.
TEST_F(ConnectMgrTest, RadioButtonsBecomeAPlainList)
{
    ConnectMgr& manager = idleManager();
    ConnectPromptInfo prompt("");
    ASSERT_TRUE(buildPrompt(manager,
                            form("<form method=\"post\"><input type=\"password\" name=\"password\"/>"
                                 "<input type=\"radio\" name=\"whichpin\" label=\"Create PIN\" value=\"create\"/>"
                                 "<input type=\"radio\" name=\"whichpin\" label=\"System PIN\" value=\"system\"/>"
                                 "<input type=\"radio\" name=\"whichpin\" value=\"unlabelled\"/></form>"),
                            prompt));
    // The list follows the fields, with the first labelled button chosen.
    EXPECT_EQ((std::list<std::string>{"password", "whichpin"}), names(prompt));
    const PromptEntry* pin = prompt.getPromptEntry("whichpin");
    ASSERT_NE(nullptr, pin);
    EXPECT_EQ(Prompt_Combo, pin->getPromptType());
    EXPECT_FALSE(pin->isEntryGroup());
    EXPECT_EQ("PIN Option:", pin->getPromptLabel());
    EXPECT_EQ((std::list<std::string>{"Create PIN", "System PIN"}), pin->getValueOptions());
    // The shown value is the first label, "Create PIN", while getTrueValue returns that button's
    // value attribute, "create", which is what the form posts.
    EXPECT_EQ("Create PIN", pin->getValue());
    EXPECT_EQ("create", pin->getTrueValue());
}

// Which posture fields are taken depends on the state set beforehand. A fresh record takes all
// four. A verified token takes none. A fired event or use of the posture library skips only the
// token and ticket.
TEST_F(ConnectMgrTest, PostureDataTakenUnlessPostureIsVerifiedOrUnderWay)
{
    struct Case {
        const char* state;
        // A captureless lambda converted to a function pointer, which puts the record into one
        // case's state before the build.
        void (*set)(ConnectIfcData&);
        bool token;      // token and ticket taken
        bool downloads;  // stub and start addresses taken
    };
    const Case cases[] = {
        {"fresh", [](ConnectIfcData&) {}, true, true},
        {"token verified", [](ConnectIfcData& data) { data.setPXDTokenVerified(); }, false, false},
        {"event fired", [](ConnectIfcData& data) { data.setPXDEventFired(); }, false, true},
        {"posture library", [](ConnectIfcData& data) { data.setUsePxdApi(); }, false, true},
    };
    for (const Case& c : cases) {
        // A new manager on each pass, so flags set by an earlier case cannot leak into the next.
        dropClient();
        ConnectMgr& manager = idleManager();
        ConnectIfcData& data = manager.m_connectIfcData;
        c.set(data);
        ConnectPromptInfo prompt("");
        ASSERT_TRUE(buildPrompt(manager,
                                form("<pxd token=\"T0K\" ticket=\"TK7\"/>"
                                     "<pxdMac stuburl=\"/CACHE/stub.bin\" starturl=\"/+QRNXE+/start.html\"/>"),
                                prompt))
            << c.state;
        EXPECT_EQ(c.token ? "T0K" : "", data.m_pxdToken) << c.state;
        EXPECT_EQ(c.token ? "TK7" : "", data.m_pxdTicket) << c.state;
        EXPECT_EQ(c.downloads ? "/CACHE/stub.bin" : "", data.m_pxdStubUrl) << c.state;
        EXPECT_EQ(c.downloads ? "/+QRNXE+/start.html" : "", data.m_pxdStartUrl) << c.state;
        // The pxd elements only fill the record and never add prompt entries.
        EXPECT_EQ(0u, prompt.countPromptEntry()) << c.state;
    }
}

// The verify-token-only flag is expected to become 1 only when a pxd token comes before an error
// on a page whose posture data was not yet processed. Without a token, with processing already
// marked, or with a message instead of an error, it stays 0.
TEST_F(ConnectMgrTest, AnErrorBeforeThePostureDataIsProcessedChecksTheTokenOnly)
{
    struct Case {
        const char* body;
        bool processed;
        int32_t tokenOnly;
    };
    for (const Case& c : {Case{"<error>Posture failed.</error>", false, 0},
                          Case{"<pxd token=\"T0K\"/><error>Posture failed.</error>", false, 1},
                          Case{"<pxd token=\"T0K\"/><error>Posture failed.</error>", true, 0},
                          Case{"<pxd token=\"T0K\"/><message>Checking.</message>", false, 0}}) {
        dropClient();
        ConnectMgr& manager = idleManager();
        if (c.processed)
            manager.m_connectIfcData.setProcessedPXDData();
        ConnectPromptInfo prompt("");
        ASSERT_TRUE(buildPrompt(manager, form(c.body), prompt)) << c.body;
        EXPECT_EQ(c.tokenOnly, manager.m_connectIfcData.getVerifyPXDTokenOnly()) << c.body;
    }
}

// An error with an id and a uri gives one URL-error notice. Its JSON text joins the error text
// with an https address made from the gateway host and the uri, with each slash escaped as \/.
TEST_F(ConnectMgrTest, LinkErrorOfAFormPointsIntoTheGateway)
{
    // Attached, so the notice reaches the recording client. The build's result is not checked,
    // only the notice.
    ConnectMgr& manager = attachedManager();
    manager.m_connectIfcData.setHost("vpn.example");
    ConnectPromptInfo prompt("");
    buildPrompt(manager, form("<error id=\"112\" uri=\"/register.html\">Register first.</error>"), prompt);
    const auto notices = m_client->noticesCopy();
    ASSERT_EQ(1u, notices.size());
    EXPECT_EQ(MsgType_UrlError, notices[0].type);
    EXPECT_EQ("{\n    \"notice\": \"Register first.\",\n    \"url\": \"https:\\/\\/vpn.example\\/register.html\"\n}\n",
              notices[0].text);
}

// The local certificate authority is offered only when both status and href are present, status is
// "enabled" and m_bHttpNotAllowed is clear. Every other case logs why and leaves no href.
TEST_F(ConnectMgrTest, LocalCertificateAuthorityOfferedWhenEnabledOverHttps)
{
    ConnectMgr& manager = idleManager();
    ConnectIfc* exchange = manager.getConnectIfc();
    ASSERT_NE(nullptr, exchange);
    struct Case {
        const char* element;
        bool httpNotAllowed;
        bool offered;
        const char* log;
    };
    for (const Case& c :
         {Case{"<ca status=\"enabled\" href=\"/+QRNXE+/ca\"/>", false, true,
               "The certificate authority is enabled on the secure gateway."},
          Case{"<ca status=\"disabled\" href=\"/+QRNXE+/ca\"/>", false, false,
               "The certificate authority is disabled on the secure gateway."},
          Case{"<ca status=\"enabled\" href=\"/+QRNXE+/ca\"/>", true, false,
               "The certificate authority is disabled on the secure gateway."},
          Case{"<ca status=\"enabled\"/>", false, false, "Secure Gateway Local CA missing status or href tags"},
          Case{"<ca href=\"/+QRNXE+/ca\"/>", false, false, "Secure Gateway Local CA missing status or href tags"}}) {
        exchange->m_bHttpNotAllowed = c.httpNotAllowed;
        // A stale href is planted before each pass, so the empty expectation shows the field is
        // cleared, not just left unset.
        manager.m_connectIfcData.setEnrollmentCAHref("/left/over");
        m_log.clear();
        ConnectPromptInfo prompt("");
        ASSERT_TRUE(buildPrompt(manager, form(c.element), prompt)) << c.element;
        EXPECT_EQ(c.offered, prompt.hasEnrollmentCA()) << c.element;
        EXPECT_EQ(c.offered ? "/+QRNXE+/ca" : "", manager.m_connectIfcData.getEnrollmentCAHref()) << c.element;
        EXPECT_TRUE(m_log.contains(c.log)) << c.element;
    }
    // Restored so the manager's exchange object does not keep the last case's setting.
    exchange->m_bHttpNotAllowed = false;
}

// The second sign-on version fills the record from its elements and adds a hidden SSO token entry
// carrying the addresses, cookie names and browser mode. The first version only records its
// addresses and asks for the default browser.
TEST_F(ConnectMgrTest, SignOnDataOfAFormGoesToTheRecordAndTheTokenEntry)
{
    ConnectMgr& manager = idleManager();
    ConnectIfcData& data = manager.m_connectIfcData;
    data.setHost("vpn.example");
    ConnectPromptInfo prompt("");
    ASSERT_TRUE(buildPrompt(manager,
                            form("<sso-v2-login>https://idp.example/login</sso-v2-login>"
                                 "<sso-v2-login-final>https://final.example/done</sso-v2-login-final>"
                                 "<sso-v2-logout>https://idp.example/logout</sso-v2-logout>"
                                 "<sso-v2-logout-final>https://final.example/bye</sso-v2-logout-final>"
                                 "<sso-v2-token-cookie-name>token-cookie</sso-v2-token-cookie-name>"
                                 "<sso-v2-error-cookie-name>error-cookie</sso-v2-error-cookie-name>"
                                 "<sso-v2-browser-mode>external</sso-v2-browser-mode>"
                                 "<sso-hash-algorithm>sha512</sso-hash-algorithm>"
                                 "<sso-hash-algorithm>sha256</sso-hash-algorithm>"
                                 "<input type=\"sso\" name=\"sso-token\"/>"),
                            prompt));
    EXPECT_EQ("https://idp.example/login", data.m_ssoLoginUrl);
    EXPECT_EQ("https://final.example/done", data.m_ssoLoginFinalUrl);
    EXPECT_EQ("https://idp.example/logout", data.m_ssoLogoutUrl);
    EXPECT_EQ("https://final.example/bye", data.m_ssoLogoutFinalUrl);
    EXPECT_EQ("token-cookie", data.m_ssoTokenCookieName);
    EXPECT_EQ("error-cookie", data.m_ssoErrorCookieName);
    EXPECT_EQ("external", data.m_ssoBrowserMode);
    // The strongest algorithm offered stays.
    EXPECT_EQ(HASH_ALG_SHA512, data.m_hashAlgorithm);

    EXPECT_EQ(ConnectPrompt_SSO, prompt.getConnectPromptType());
    const PromptEntry* token = prompt.getPromptEntry("sso-token");
    ASSERT_NE(nullptr, token);
    EXPECT_EQ(Prompt_SSO, token->getPromptType());
    EXPECT_FALSE(token->isVisible());
    const PromptEntryBase::SingleAttributes& single = token->getSingleAttributes();
    EXPECT_EQ("https://idp.example/login", single.ssoLoginAddress);
    EXPECT_EQ("https://final.example/done", single.ssoFinalAddress);
    EXPECT_EQ("token-cookie", single.ssoTokenCookieName);
    EXPECT_EQ("error-cookie", single.ssoErrorCookieName);
    EXPECT_TRUE(single.externalBrowser);
    // The hosts are idp.example, final.example and the gateway's own host. idp.example appears in
    // both the login and logout addresses but is held once, as an unordered_set keeps no
    // duplicates.
    EXPECT_EQ((std::unordered_set<std::string>{"idp.example", "final.example", "vpn.example"}), single.hosts);
    EXPECT_FALSE(single.ssoUserAgent.empty());

    // The first form of sign-on: the default browser, no token entry.
    ASSERT_TRUE(buildPrompt(manager,
                            form("<sso-login>https://idp.example/first</sso-login>"
                                 "<sso-logout>https://idp.example/first-out</sso-logout>"
                                 "<message>Continue in your browser.</message>"),
                            prompt));
    EXPECT_EQ("https://idp.example/first", data.m_ssoLoginUrl);
    EXPECT_EQ("https://idp.example/first-out", data.m_ssoLogoutUrl);
    EXPECT_EQ(ConnectPrompt_SSODefaultBrowser, prompt.getConnectPromptType());
}

// A main page becomes a token page when the page, or the group it offers, has type sdi. Its
// message is then replaced by "Awaiting user input." Without an answer field the message stays,
// and an error naming "Group URL" or "Group List" is logged.
TEST_F(ConnectMgrTest, TokenMainPagesAwaitThePasscode)
{
    struct Case {
        const char* what;
        const char* page;
        bool token;
        const char* log;  // logged as an error, when not null
    };
    // These pages are written without form() and without a form element, with the inputs directly
    // under auth.
    const Case cases[] = {
        {"page of token type", "<auth id=\"main\" type=\"sdi\"><message>Log in.</message><input type=\"password\" name=\"password\"/></auth>",
         true, nullptr},
        {"plain page", "<auth id=\"main\"><message>Log in.</message><input type=\"password\" name=\"password\"/></auth>", false, nullptr},
        {"group chosen on a page of token type",
         "<auth id=\"main\" type=\"sdi\"><message>Log in.</message><select name=\"group_list\"><option selected=\"true\">Tokens</option>"
         "</select><input type=\"password\" name=\"password\"/></auth>",
         true, nullptr},
        {"group of token type",
         "<auth id=\"main\"><message>Log in.</message><select name=\"group_list\"><option auth-type=\"sdi\">Tokens</option></select>"
         "<input type=\"password\" name=\"password\"/></auth>",
         true, nullptr},
        {"page of token type without an answer field", "<auth id=\"main\" type=\"sdi\"><message>Log in.</message></auth>", false,
         "Group URL"},
        {"group of token type without an answer field",
         "<auth id=\"main\"><message>Log in.</message><select name=\"group_list\"><option auth-type=\"sdi\">Tokens</option></select></auth>",
         false, "Group List"},
    };
    for (const Case& c : cases) {
        dropClient();
        ConnectMgr& manager = idleManager();
        m_log.clear();
        ConnectPromptInfo prompt("");
        // The result is not asserted, because the cases without an answer field log an error and
        // may be refused.
        buildPrompt(manager, c.page, prompt);
        EXPECT_EQ(c.token ? "Awaiting user input." : "Log in.", prompt.getMessage()) << c.what;
        if (c.log != nullptr) {
            EXPECT_TRUE(m_log.contains(c.log, 'E')) << c.what << "\n" << m_log.text();
        }
    }
}

// ---- Remembered values -------------------------------------------------------------

class AutomaticPreferencesTest : public ConnectMgrTest {
protected:
    // Stores a first user, a second user made by prefixing "second-", and a default group, for the
    // manager built next to read.
    void remember(const std::string& user, const std::string& group)
    {
        writeUserPreferences("<DefaultUser>" + user + "</DefaultUser><DefaultSecondUser>second-" + user +
                             "</DefaultSecondUser><DefaultGroup>" + group + "</DefaultGroup>");
    }
    // Two groups with none selected, so "Staff", the first, is the form's own default. There are
    // fields for both user names and a password.
    static std::string loginForm()
    {
        return form("<form method=\"post\"><select name=\"group_list\"><option>Staff</option>"
                    "<option>Guests</option></select><input type=\"text\" name=\"username\"/>"
                    "<input type=\"text\" name=\"secondary_username\"/><input type=\"password\" name=\"password\"/>"
                    "</form>");
    }
};

// The remembered user, second user and group are filled into their fields, while the password
// stays empty.
TEST_F(AutomaticPreferencesTest, RememberedUserAndGroupAreOfferedAgain)
{
    remember("alice", "Guests");
    ConnectMgr& manager = idleManager();
    ConnectPromptInfo prompt("");
    ASSERT_TRUE(buildPrompt(manager, loginForm(), prompt));
    EXPECT_EQ("alice", value(prompt, "username"));
    EXPECT_EQ("second-alice", value(prompt, "secondary_username"));
    EXPECT_EQ("Guests", value(prompt, "group_list"));
    EXPECT_EQ("", value(prompt, "password"));
}

// "Gone" is not among the options, so the group list keeps the form's default, "Staff", instead of
// taking a missing value.
TEST_F(AutomaticPreferencesTest, AGroupNoLongerOfferedLeavesTheFormsDefault)
{
    remember("alice", "Gone");
    ConnectMgr& manager = idleManager();
    ConnectPromptInfo prompt("");
    ASSERT_TRUE(buildPrompt(manager, loginForm(), prompt));
    EXPECT_EQ("Staff", value(prompt, "group_list"));
}

// "Credentials" drops only the user names, "All" drops names and group, and the two other kinds
// leave both. The stored values are set directly on the store before each build.
TEST_F(AutomaticPreferencesTest, PolicyRestrictionsByKind)
{
    struct Case {
        const char* restriction;
        bool users;
        bool group;
    };
    for (const Case& c : {Case{"Credentials", false, true}, Case{"All", false, false},
                          Case{"Thumbprints", true, true}, Case{"AutomaticServerSelection", true, true}}) {
        // A new manager on each pass, so it reads this case's policy and preferences.
        dropClient();
        remember("alice", "Guests");
        writePolicy(std::string("<RestrictPreferenceCaching>") + c.restriction + "</RestrictPreferenceCaching>");
        ConnectMgr& manager = idleManager();
        UserPreferences* preferences = manager.getUserPreferences();
        ASSERT_NE(nullptr, preferences);
        // The stored values themselves, as the preference store keeps them.
        preferences->setDefaultUser("alice");
        preferences->setDefaultGroup("Guests");
        ConnectPromptInfo prompt("");
        ASSERT_TRUE(buildPrompt(manager, loginForm(), prompt));
        EXPECT_EQ(c.users ? "alice" : "", value(prompt, "username")) << c.restriction;
        EXPECT_EQ(c.group ? "Guests" : "Staff", value(prompt, "group_list")) << c.restriction;
    }
}

// setAutomaticPreferences copies the answers from the prompt into the store: the username "bob"
// and the group "Guests".
TEST_F(AutomaticPreferencesTest, AnswersBecomeTheRememberedValues)
{
    ConnectMgr& manager = idleManager();
    UserPreferences* preferences = manager.getUserPreferences();
    ASSERT_NE(nullptr, preferences);
    ConnectPromptInfo prompt("");
    ASSERT_TRUE(buildPrompt(manager, loginForm(), prompt));
    prompt.getPromptEntry("username")->setValue("bob");
    prompt.getPromptEntry("group_list")->setValue("Guests");
    manager.setAutomaticPreferences(*preferences, prompt);
    EXPECT_EQ("bob", preferences->getDefaultUser());
    EXPECT_EQ("Guests", preferences->getDefaultGroup());

    // A field the gateway filled in (disabled) is not remembered; an empty
    // answer is.
    ASSERT_TRUE(buildPrompt(manager, form("<input type=\"text\" name=\"username\">carol</input>"
                                          "<input type=\"text\" name=\"secondary_username\"/>"),
                            prompt));
    // "dave" is planted so the expected empty string shows an empty secondary answer overwrites
    // it, while the pre-filled "carol" leaves "bob" in place.
    preferences->setDefaultSecondUser("dave");
    manager.setAutomaticPreferences(*preferences, prompt);
    EXPECT_EQ("bob", preferences->getDefaultUser());
    EXPECT_EQ("", preferences->getDefaultSecondUser());
}
