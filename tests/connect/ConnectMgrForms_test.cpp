// Gateway forms to prompt sets, and the remembered user names and group.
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

TEST_F(ConnectMgrTest, LoginFormWithUserPasswordAndGroups)
{
    ConnectMgr& manager = idleManager();
    ConnectPromptInfo prompt("");
    ASSERT_TRUE(buildPrompt(manager, form(kLoginForm), prompt));

    // The group list goes first; the hidden field only into the manager's copy.
    EXPECT_EQ((std::list<std::string>{"group_list", "username", "password"}), names(prompt));
    EXPECT_EQ(ConnectPrompt_Credentials, prompt.getConnectPromptType());
    const PromptEntry* groups = prompt.getPromptEntry("group_list");
    ASSERT_NE(nullptr, groups);
    EXPECT_EQ(Prompt_Combo, groups->getPromptType());
    EXPECT_TRUE(groups->isEntryGroup());
    EXPECT_EQ("Guests", groups->getValue());
    EXPECT_EQ("Group:", groups->getPromptLabel());
    EXPECT_EQ(2u, groups->GetGroupAttributesCount());
    EXPECT_EQ("Username:", prompt.getPromptEntry("username")->getPromptLabel());
    EXPECT_EQ(Prompt_Password, prompt.getPromptEntry("password")->getPromptType());
    EXPECT_EQ(nullptr, prompt.getPromptEntry("tgcookieset"));
    ASSERT_NE(nullptr, manager.m_connectPromptInfo.getPromptEntry("tgcookieset"));
    EXPECT_EQ("abc", value(manager.m_connectPromptInfo, "tgcookieset"));

    EXPECT_EQ(ConnectIfcData::OPERATION_POST, manager.m_connectIfcData.getOpcode());
    EXPECT_EQ("/+webvpn+/index.html", manager.m_connectIfcData.getLocation());
    // The selected option without a value is remembered as the default group.
    UserPreferences* preferences = manager.getUserPreferences();
    ASSERT_NE(nullptr, preferences);
    EXPECT_EQ("Guests", preferences->getDefaultGroup());
}

TEST_F(ConnectMgrTest, SecondaryPasswordFormAndGroupAttributes)
{
    ConnectMgr& manager = idleManager();
    ConnectPromptInfo prompt("");
    ASSERT_TRUE(buildPrompt(
        manager,
        form("<form method=\"post\"><select name=\"group_list\">"
             "<option second-auth=\"1\" username=\"ops\" username_editable=\"false\" noaaa=\"0\">Ops</option>"
             "</select><input type=\"text\" name=\"username\"></input><input type=\"password\" name=\"password\"/>"
             "<input type=\"text\" name=\"secondary_username\" second-auth=\"1\"></input>"
             "<input type=\"password\" name=\"secondary_password\" second-auth=\"1\"></input></form>"),
        prompt));
    EXPECT_EQ((std::list<std::string>{"group_list", "username", "password", "secondary_username",
                                      "secondary_password"}),
              names(prompt));
    EXPECT_EQ("Second Username:", prompt.getPromptEntry("secondary_username")->getPromptLabel());
    EXPECT_EQ("Second Password:", prompt.getPromptEntry("secondary_password")->getPromptLabel());
    EXPECT_TRUE(prompt.getPromptEntry("secondary_password")->getSingleAttributes().secondAuthenticationField);
    const PromptEntryBase::GroupAttributes& ops = prompt.getPromptEntry("group_list")->getGroupAttributes("Ops");
    EXPECT_TRUE(ops.secondAuthentication);
    EXPECT_TRUE(ops.usesCredentials);
    EXPECT_FALSE(ops.userNameEditable);
    EXPECT_EQ("ops", ops.userName);
}

TEST_F(ConnectMgrTest, TokenPagesShowTheGatewayMessageAsABanner)
{
    ConnectMgr& manager = idleManager();
    struct Case {
        const char* authId;
        bool banner;
    };
    for (const Case& c : {Case{"next_tokencode", true}, Case{"challenge", true}, Case{"userpin", true},
                          Case{"main", false}}) {
        ConnectPromptInfo prompt("");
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
        EXPECT_EQ("Answer:", prompt.getPromptEntry("answer")->getPromptLabel());
    }
}

TEST_F(ConnectMgrTest, BannersByAuthenticationStep)
{
    ConnectMgr& manager = idleManager();
    ConnectPromptInfo prompt("");
    ASSERT_TRUE(buildPrompt(manager,
                            "<auth id=\"success\"><banner>Line one&lt;BR&gt;Line two&lt;BR&gt;end\n</banner></auth>", prompt));
    EXPECT_EQ("Connection Banner", prompt.getPromptEntry("banner")->getPromptLabel());
    EXPECT_EQ("Line one\rLine two\rend", value(prompt, "banner"));
    EXPECT_STREQ("Line one\rLine two\rend", manager.m_postAuthBanner.c_str());

    ASSERT_TRUE(buildPrompt(manager, "<auth id=\"syspin\"><banner>Enter your system PIN</banner></auth>", prompt));
    EXPECT_EQ(nullptr, prompt.getPromptEntry("banner"));
    EXPECT_EQ("Enter your system PIN", prompt.getMessage());
    EXPECT_EQ(0u, manager.m_postAuthBanner.length());

    ASSERT_TRUE(buildPrompt(manager, "<x><auth id=\"certenroll\"/><auth id=\"password_expiring\"/>"
                                     "<banner>Expires soon</banner></x>",
                            prompt));
    EXPECT_EQ("Change Password", prompt.getPromptEntry("banner")->getPromptLabel());
}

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
                          Case{"<input type=\"sso\" name=\"sso-token\"/>",
                               "got sso input but no sso login url element."}}) {
        m_log.clear();
        ConnectPromptInfo prompt("");
        EXPECT_FALSE(buildPrompt(manager, form(c.body), prompt)) << c.body;
        EXPECT_TRUE(m_log.contains(c.log, 'E')) << c.body;
    }
}

TEST_F(ConnectMgrTest, ErrorsFromTheGateway)
{
    ConnectMgr& manager = idleManager();
    ConnectPromptInfo prompt("");
    ASSERT_TRUE(buildPrompt(manager, form("<error>Login failed.</error><error id=\"51\">Second</error>"
                                          "<input type=\"text\" name=\"username\"/>"),
                            prompt));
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

TEST_F(ConnectMgrTest, EmptyFormIsValidAndPlainFormsLockFilledFields)
{
    ConnectMgr& manager = idleManager();
    ConnectPromptInfo prompt("");
    EXPECT_TRUE(buildPrompt(manager, "<auth/>", prompt));
    EXPECT_EQ(0u, prompt.countPromptEntry());

    ASSERT_TRUE(buildPrompt(manager, form("<input type=\"text\" name=\"username\">bob</input>"), prompt));
    EXPECT_FALSE(prompt.getPromptEntry("username")->isEnabled());
    manager.m_aggAuth.m_aggAuthFlag = "1";
    ASSERT_TRUE(buildPrompt(manager, form("<input type=\"text\" name=\"username\">bob</input>"
                                          "<input type=\"text\" name=\"secondary_username\" disabled=\"true\"/>"),
                            prompt));
    EXPECT_TRUE(prompt.getPromptEntry("username")->isEnabled());
    EXPECT_FALSE(prompt.getPromptEntry("secondary_username")->isEnabled());
    manager.m_aggAuth.m_aggAuthFlag.clear();
}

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
    ElemToFlatList(manager.m_aggAuth.getAuthPart(), flat);
    ConnectPromptInfo prompt("");
    ASSERT_TRUE(manager.setPromptAttributes(flat, prompt));
    EXPECT_EQ((std::list<std::string>{"group_list", "username", "password"}), names(prompt));
    EXPECT_EQ("Please log in.", prompt.getMessage());
    EXPECT_EQ("Staff", value(prompt, "group_list"));
    manager.m_aggAuth.m_aggAuthFlag.clear();
}

// ---- Remembered values -------------------------------------------------------------

class AutomaticPreferencesTest : public ConnectMgrTest {
protected:
    void remember(const std::string& user, const std::string& group)
    {
        writeUserPreferences("<DefaultUser>" + user + "</DefaultUser><DefaultSecondUser>second-" + user +
                             "</DefaultSecondUser><DefaultGroup>" + group + "</DefaultGroup>");
    }
    static std::string loginForm()
    {
        return form("<form method=\"post\"><select name=\"group_list\"><option>Staff</option>"
                    "<option>Guests</option></select><input type=\"text\" name=\"username\"/>"
                    "<input type=\"text\" name=\"secondary_username\"/><input type=\"password\" name=\"password\"/>"
                    "</form>");
    }
};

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

TEST_F(AutomaticPreferencesTest, AGroupNoLongerOfferedLeavesTheFormsDefault)
{
    remember("alice", "Gone");
    ConnectMgr& manager = idleManager();
    ConnectPromptInfo prompt("");
    ASSERT_TRUE(buildPrompt(manager, loginForm(), prompt));
    EXPECT_EQ("Staff", value(prompt, "group_list"));
}

TEST_F(AutomaticPreferencesTest, PolicyRestrictionsByKind)
{
    struct Case {
        const char* restriction;
        bool users;
        bool group;
    };
    for (const Case& c : {Case{"Credentials", false, true}, Case{"All", false, false},
                          Case{"Thumbprints", true, true}, Case{"AutomaticServerSelection", true, true}}) {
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
    preferences->setDefaultSecondUser("dave");
    manager.setAutomaticPreferences(*preferences, prompt);
    EXPECT_EQ("bob", preferences->getDefaultUser());
    EXPECT_EQ("", preferences->getDefaultSecondUser());
}
