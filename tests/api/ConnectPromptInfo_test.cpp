/*
 * Tests ConnectPromptInfo, a form that owns a list of PromptEntry objects and carries a message,
 * an error message and several flags. The fixture builds a gateway form whose group list carries
 * per-group attributes. setTunnelGroup selects a group and applies that group's attributes to the
 * user name, password and second-authentication fields and to the form's message. Other tests
 * cover deep copy and assignment, reset, lookup and removal by name or type, password clearing,
 * and the valid and isEmpty checks.
 */
#include <gtest/gtest.h>

#include <list>
#include <map>
#include <memory>
#include <string>

#include "ConnectPromptInfo.h"
#include "support/LogRecorder.h"

namespace {

typedef PromptEntryBase::GroupAttributes GroupAttributes;

// The message getMessage gives once a group that uses no credentials is selected.
const std::string CertMessage = "Your client certificate will be used for authentication";

// The label is the name plus " label" and there are no options; the pointer is handed to
// addPromptEntry and not deleted here.
PromptEntry* field(const std::string& name, PromptType type, const std::string& value = "")
{
    return new PromptEntry(name, name + " label", type, value, {});
}

// A gateway form: group list with three groups, user name, password and a
// second-authentication password.
class PromptSetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        PromptEntry* groups = new PromptEntry(PromptEntry::GroupList, "Group", Prompt_Combo, "",
                                              {{"Staff", "staff"}, {"Certs", "certs"}, {"Kiosk", "kiosk"}});
        // The Certs group uses no credentials and presets both user names.
        GroupAttributes certs;
        certs.usesCredentials = false;
        certs.userName = "cert-user";
        certs.secondaryUserName = "cert-user2";
        // The Kiosk group fixes its user name and makes it non-editable.
        GroupAttributes kiosk;
        kiosk.userName = "kiosk";
        kiosk.userNameEditable = false;
        // Attributes are keyed by the group labels, as the form carries them.
        groups->setGroupAttributesMap({{"Certs", certs}, {"Kiosk", kiosk}});
        prompt.setMessage("Please enter your credentials");
        prompt.addPromptEntry(groups);
        prompt.addPromptEntry(field(PromptEntry::Username, Prompt_Input, "alice"));
        prompt.addPromptEntry(field(PromptEntry::Password, Prompt_Password, "secret"));
        PromptEntry* second = field(PromptEntry::SecondaryPassword, Prompt_Password, "otp");
        PromptEntryBase::SingleAttributes attributes;
        attributes.secondAuthenticationField = true;
        // Marks the second password as the second-authentication field, which groups without
        // second authentication disable.
        second->setSingleAttributes(attributes);
        prompt.addPromptEntry(second);
        prompt.addPromptEntry(field(PromptEntry::Banner, Prompt_Banner));
    }

    // Dereferences the lookup without a check, so it is used only with names added in SetUp.
    PromptEntry& entry(const std::string& name) { return *prompt.getPromptEntry(name); }

    // The name given here is what getSubmitButtonName returns again after reset.
    ConnectPromptInfo prompt{"Connect"};
};

TEST_F(PromptSetTest, GroupWithoutCredentialsDisablesTheFields)
{
    ASSERT_TRUE(prompt.setTunnelGroup("Certs"));
    EXPECT_EQ("Certs", entry(PromptEntry::GroupList).getValue());
    EXPECT_FALSE(entry(PromptEntry::Username).isEnabled());
    EXPECT_TRUE(entry(PromptEntry::Username).isVisible());
    // The user name takes the group's preset and is disabled but stays visible; the password is
    // hidden and emptied.
    EXPECT_EQ("cert-user", entry(PromptEntry::Username).getValue());
    EXPECT_FALSE(entry(PromptEntry::Password).isEnabled());
    EXPECT_FALSE(entry(PromptEntry::Password).isVisible());
    EXPECT_EQ("", entry(PromptEntry::Password).getValue());
    EXPECT_FALSE(entry(PromptEntry::SecondaryPassword).isVisible());
    EXPECT_TRUE(entry(PromptEntry::Banner).isEnabled());  // other kinds untouched
    EXPECT_EQ(CertMessage, prompt.getMessage());
    EXPECT_FALSE(prompt.isEmpty());  // the group list still asks

}

TEST_F(PromptSetTest, FixedUserNameAndSecondAuthentication)
{
    ASSERT_TRUE(prompt.setTunnelGroup("kiosk"));  // an option value is accepted as well
    // Attributes are looked up under the given text only: "kiosk" has none,
    // so the defaults apply and the enabled user name keeps its value.
    EXPECT_EQ("Kiosk", entry(PromptEntry::GroupList).getValue());
    EXPECT_TRUE(entry(PromptEntry::Username).isEnabled());
    EXPECT_EQ("alice", entry(PromptEntry::Username).getValue());

    // Under its label the group's attributes are found: the fixed user name replaces "alice" and
    // is disabled.
    ASSERT_TRUE(prompt.setTunnelGroup("Kiosk"));
    EXPECT_EQ("kiosk", entry(PromptEntry::Username).getValue());
    EXPECT_FALSE(entry(PromptEntry::Username).isEnabled());
    EXPECT_TRUE(entry(PromptEntry::Username).isVisible());
    // The group needs no second authentication: its field is disabled and emptied.
    EXPECT_FALSE(entry(PromptEntry::SecondaryPassword).isEnabled());
    EXPECT_FALSE(entry(PromptEntry::SecondaryPassword).isVisible());
    EXPECT_TRUE(entry(PromptEntry::Password).isEnabled());
    EXPECT_EQ("secret", entry(PromptEntry::Password).getValue());
    // The message is kept because this group does use credentials.
    EXPECT_EQ("Please enter your credentials", prompt.getMessage());
    EXPECT_FALSE(prompt.isEmpty());
}

TEST_F(PromptSetTest, RefusedGroupChangesNothing)
{
    LogRecorder log;
    prompt.setAuthenticationErrorMessage("Login failed");
    // An empty name is refused before any value is set, so nothing is logged.
    EXPECT_FALSE(prompt.setTunnelGroup(""));
    EXPECT_FALSE(log.contains("PromptEntry::setValue"));
    // An unknown group is refused with an error logged from setValue.
    EXPECT_FALSE(prompt.setTunnelGroup("nosuch"));
    EXPECT_TRUE(log.contains("PromptEntry::setValue", 'E'));
    // Neither refusal touched the group value, the error message or the user name.
    EXPECT_EQ("", entry(PromptEntry::GroupList).getValue());
    EXPECT_EQ("Login failed", prompt.getAuthenticationErrorMessage());
    EXPECT_EQ("alice", entry(PromptEntry::Username).getValue());

    ConnectPromptInfo noGroups("OK");
    noGroups.addPromptEntry(field(PromptEntry::Username, Prompt_Input));
    // A form without a group list refuses any group.
    EXPECT_FALSE(noGroups.setTunnelGroup("staff"));

    ASSERT_TRUE(prompt.setTunnelGroup("staff"));
    // A successful selection clears the authentication error message.
    EXPECT_EQ("", prompt.getAuthenticationErrorMessage());
}

TEST_F(PromptSetTest, AuthenticationErrorMessageWins)
{
    ASSERT_TRUE(prompt.setTunnelGroup("Certs"));
    prompt.setAuthenticationErrorMessage("Login failed");
    EXPECT_EQ(CertMessage, prompt.getMessage());  // no error code yet
    // Once an error code is set, the error message replaces the certificate message.
    prompt.setAuthenticationError(7);
    EXPECT_TRUE(prompt.hasAuthenticationError());
    EXPECT_EQ("Login failed", prompt.getMessage());
}

TEST_F(PromptSetTest, DeepCopyOwnsItsEntries)
{
    prompt.setConnectPromptType(ConnectPrompt_Credentials);
    prompt.setAutoSubmit(true);
    prompt.setPromptOrigin(2);
    prompt.setSubmitButtonName("Login");
    // The source is a heap copy so it can be destroyed before the copy is checked.
    auto source = std::make_unique<ConnectPromptInfo>(prompt);
    ConnectPromptInfo copy(*source);
    const PromptEntry* sourceUser = source->getPromptEntry(PromptEntry::Username);
    source.reset();
    ASSERT_EQ(5u, copy.countPromptEntry());
    // Destroying the source first shows that the copy's entries are its own objects.
    EXPECT_NE(sourceUser, copy.getPromptEntry(PromptEntry::Username));
    EXPECT_EQ("alice", copy.getPromptEntry(PromptEntry::Username)->getValue());
    EXPECT_EQ(ConnectPrompt_Credentials, copy.getConnectPromptType());
    EXPECT_TRUE(copy.isAutoSubmit());
    EXPECT_EQ(2u, copy.getPromptOrigin());
    EXPECT_EQ("Login", copy.getSubmitButtonName());
    EXPECT_EQ("Please enter your credentials", copy.getMessage());

    copy = copy;  // self-assignment keeps everything
    EXPECT_EQ(5u, copy.countPromptEntry());

    ConnectPromptInfo assigned("Other");
    assigned.addPromptEntry(field("x", Prompt_Input));
    // Assignment replaces the target's entries instead of adding to them, so "x" is gone.
    assigned = copy;
    EXPECT_EQ(5u, assigned.countPromptEntry());
    EXPECT_EQ(nullptr, assigned.getPromptEntry("x"));
}

TEST_F(PromptSetTest, ResetKeepsAutoSubmitAndResponseError)
{
    prompt.setAutoSubmit(true);
    prompt.setResponseError(UserResponseError(3));
    prompt.setConnectPromptType(ConnectPrompt_SSO);
    prompt.setCanceled(true);
    prompt.setSubmitButtonName("Login");
    prompt.setHasEnrollmentCA(true);
    prompt.setUseEnrollmentCA(true);
    prompt.setAgentRequest(true);
    prompt.setAuthenticationError(1);
    prompt.setAuthenticationErrorMessage("bad");
    // Reset clears the entries and most fields, but auto-submit and the response error survive.
    prompt.reset();
    EXPECT_EQ(0u, prompt.countPromptEntry());
    EXPECT_TRUE(prompt.isAutoSubmit());
    EXPECT_EQ(3u, prompt.getResponseError());
    EXPECT_EQ(ConnectPrompt_Default, prompt.getConnectPromptType());
    EXPECT_FALSE(prompt.isCanceled());
    EXPECT_EQ("Connect", prompt.getSubmitButtonName());
    EXPECT_FALSE(prompt.hasEnrollmentCA() || prompt.useEnrollmentCA() || prompt.isAgentRequest());
    EXPECT_FALSE(prompt.hasAuthenticationError());
    EXPECT_EQ("", prompt.getAuthenticationErrorMessage());
    EXPECT_EQ("", prompt.getMessage());
}

TEST_F(PromptSetTest, SearchRemoveAndPasswords)
{
    EXPECT_EQ(&entry(PromptEntry::Password), prompt.getFirstPromptEntryOfType(Prompt_Password));
    EXPECT_EQ(nullptr, prompt.getFirstPromptEntryOfType(Prompt_SSO));
    EXPECT_EQ(nullptr, prompt.getPromptEntry("USERNAME"));  // case-sensitive

    // insertPromptEntry puts the entry at the front, as the name list below shows.
    prompt.insertPromptEntry(field("first", Prompt_Hidden));
    std::list<std::string> names{"kept"};
    // Names are appended to the given list; "kept" stays at its head.
    prompt.getListPromptNames(names);
    EXPECT_EQ((std::list<std::string>{"kept", "first", "group_list", "username", "password", "secondary_password",
                                      "banner"}),
              names);

    // Only password entries are emptied, the secondary one included; the user name is untouched.
    prompt.clearPasswordData();
    EXPECT_EQ("", entry(PromptEntry::Password).getValue());
    EXPECT_EQ("", entry(PromptEntry::SecondaryPassword).getValue());
    EXPECT_EQ("alice", entry(PromptEntry::Username).getValue());

    // Removes every entry of the type: both passwords go, leaving 4 of 6.
    prompt.removeMatchingPromptEntry(Prompt_Password);
    EXPECT_EQ(4u, prompt.countPromptEntry());
    EXPECT_EQ(nullptr, prompt.getFirstPromptEntryOfType(Prompt_Password));
}

TEST(PromptSet, DuplicateNamesFindTheLastOne)
{
    ConnectPromptInfo prompt("OK");
    prompt.addPromptEntry(new PromptEntry("username", "First", Prompt_Input, "a", {}));
    prompt.addPromptEntry(new PromptEntry("username", "Second", Prompt_Input, "b", {}));
    // With two entries of one name, lookup returns the one added later.
    EXPECT_EQ("Second", prompt.getPromptEntry("username")->getPromptLabel());
    // toString gives one tab-separated line per entry, joined by newlines, and both lines show the
    // second entry's label and value.
    EXPECT_EQ("label: Second\tvalue: b\ttrue value: b\nlabel: Second\tvalue: b\ttrue value: b", prompt.toString());
}

TEST(PromptSet, ValidAndEmpty)
{
    ConnectPromptInfo prompt("OK");
    EXPECT_TRUE(prompt.valid());  // kind 0
    prompt.setConnectPromptType(ConnectPrompt_StatusMessage);
    // A status-message form with nothing else is not valid.
    EXPECT_FALSE(prompt.valid());
    prompt.setHasEnrollmentCA(true);
    // The enrollment CA flag makes it valid, and a message alone does as well.
    EXPECT_TRUE(prompt.valid());
    prompt.setHasEnrollmentCA(false);
    prompt.setMessage("Connecting");
    EXPECT_TRUE(prompt.valid());
    EXPECT_TRUE(prompt.isEmpty());  // a message alone asks nothing

    prompt.addPromptEntry(new PromptEntry("banner", "B", Prompt_Banner, "", {}));
    prompt.addPromptEntry(new PromptEntry("status", "S", Prompt_Header, "", {}));
    // Banner and header entries ask nothing, so the form stays empty.
    EXPECT_TRUE(prompt.isEmpty());
    PromptEntry* sso = new PromptEntry("sso", "S", Prompt_SSO, "", {});
    prompt.addPromptEntry(sso);
    // A visible SSO entry asks something; hiding it makes the form empty again.
    EXPECT_FALSE(prompt.isEmpty());
    sso->setVisible(false);
    EXPECT_TRUE(prompt.isEmpty());
}

}  // namespace
