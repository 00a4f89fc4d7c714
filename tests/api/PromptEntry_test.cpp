/*
 * Checks PromptEntry through its setters and getters, one behaviour per test. List entries keep a
 * label-to-value map, so setValue accepts either side while getValue reports the label and
 * getTrueValue the value. Other tests cover which prompt types accept or refuse a value, wiping a
 * password value in place, group attribute defaults, and copies that share no state with their
 * source. A final test checks that the ApiUtil copy helpers replace their destination.
 */
#include <gtest/gtest.h>

#include <list>
#include <map>
#include <memory>
#include <string>

#include "ApiUtil.h"
#include "PromptEntry.h"

namespace {

typedef std::map<std::string, std::string> Options;
typedef std::list<std::string> Labels;

TEST(PromptEntry, OptionsByKind)
{
    const Options given{{"x", "1"}, {"y", "2"}};
    // A checkbox ignores the given options and offers only "false" and "true".
    PromptEntry check("c", "C", Prompt_Checkbox, "", given);
    EXPECT_EQ((Labels{"false", "true"}), check.getValueOptions());
    EXPECT_TRUE(check.setValue("true"));
    EXPECT_EQ("true", check.getTrueValue());
    // A refused value leaves the previous one in place.
    EXPECT_FALSE(check.setValue("x"));
    EXPECT_EQ("true", check.getValue());

    PromptEntry text("t", "T", Prompt_Input, "v", given);
    EXPECT_TRUE(text.getValueOptions().empty());
    EXPECT_EQ("v", text.getTrueValue());
    EXPECT_TRUE(text.setValue("x"));
    EXPECT_EQ("x", text.getTrueValue());

    PromptEntry list("l", "L", Prompt_Combo, "", given);
    // Combo options are the map's keys, the labels, in key order.
    EXPECT_EQ((Labels{"x", "y"}), list.getValueOptions());
}

TEST(PromptEntry, ListTakesLabelsOrValuesAndKeepsTheLabel)
{
    PromptEntry list(PromptEntry::GroupList, "Group", Prompt_Combo, "",
                     Options{{"Sales", "grp-sales"}, {"Support", "grp-support"}});
    // The value is matched against the option values and stored as its label.
    EXPECT_TRUE(list.setValue("grp-support"));
    EXPECT_EQ("Support", list.getValue());
    EXPECT_EQ("grp-support", list.getTrueValue());
    EXPECT_TRUE(list.setValue("Sales"));
    EXPECT_EQ("grp-sales", list.getTrueValue());
    EXPECT_FALSE(list.setValue("Marketing"));
    EXPECT_EQ("Sales", list.getValue());
    // A value shared by two options picks the first label in label order.
    PromptEntry shared("s", "S", Prompt_Combo, "", Options{{"b", "v"}, {"a", "v"}});
    // The map sorts "a" before "b", and both labels share "v", so setValue("v") lands on "a".
    EXPECT_TRUE(shared.setValue("v"));
    EXPECT_EQ("a", shared.getValue());
}

TEST(PromptEntry, ValueAcceptanceByKind)
{
    struct Case {
        PromptType type;
        bool accepts;
        bool readOnly;
    } cases[] = {
        {Prompt_Input, true, false},   {Prompt_Password, true, false}, {Prompt_Banner, false, true},
        {Prompt_Header, false, true},  {Prompt_Hidden, true, true},    {Prompt_SSO, true, false},
        {static_cast<PromptType>(8), false, false},
    };
    // Each entry starts as "old", and a refused "new" must leave it unchanged; Hidden accepts a
    // value although it reports read-only.
    for (const Case& c : cases) {
        PromptEntry entry("n", "l", c.type, "old", PromptEntryBase::EmptyLabelValues);
        EXPECT_EQ(c.accepts, entry.setValue("new")) << c.type;
        EXPECT_EQ(c.accepts ? "new" : "old", entry.getValue()) << c.type;
        EXPECT_EQ(c.readOnly, entry.isReadOnly()) << c.type;
    }
}

TEST(PromptEntry, ClearValueWipesOnlyPlainText)
{
    PromptEntry password(PromptEntry::Password, "Password", Prompt_Password, "", PromptEntryBase::EmptyLabelValues);
    password.setValue("secret-password-text");
    // Kept so the 20 bytes behind it, the length of the value set above, can be read after
    // clearValue.
    const char* storage = password.getValue().data();
    EXPECT_TRUE(password.clearValue());
    EXPECT_EQ("", password.getValue());
    // The old characters were overwritten in place before the value emptied.
    EXPECT_EQ(std::string(20, '\0'), std::string(storage, 20));
    // Clearing a value that is already empty reports false.
    EXPECT_FALSE(password.clearValue());

    PromptEntry list("l", "L", Prompt_Combo, "", Options{{"a", "1"}});
    list.setValue("a");
    // A combo value is not wiped: clearValue reports false and the label stays.
    EXPECT_FALSE(list.clearValue());
    EXPECT_EQ("a", list.getValue());
}

TEST(PromptEntry, GroupAttributesDefaultAndCopy)
{
    PromptEntry list(PromptEntry::GroupList, "Group", Prompt_Combo, "", Options{{"A", "a"}});
    // A label whose attributes were never set gets these defaults.
    const PromptEntryBase::GroupAttributes& defaults = list.getGroupAttributes("A");
    EXPECT_TRUE(defaults.usesCredentials);
    EXPECT_TRUE(defaults.userNameEditable);
    EXPECT_TRUE(defaults.secondaryUserNameEditable);
    EXPECT_FALSE(defaults.tokenAuthentication);
    EXPECT_FALSE(defaults.secondAuthentication);
    EXPECT_EQ("", defaults.userName);
    EXPECT_EQ("", defaults.secondaryUserName);

    std::map<std::string, PromptEntryBase::GroupAttributes> groups;
    groups["A"].userName = "u";
    groups["A"].usesCredentials = false;
    list.setGroupAttributesMap(groups);
    // Changing the caller's map after setGroupAttributesMap does not reach the entry, so the entry
    // holds its own copy.
    groups["A"].userName = "changed";
    EXPECT_EQ("u", list.getGroupAttributes("A").userName);
    EXPECT_EQ(1u, list.GetGroupAttributesCount());
}

TEST(PromptEntry, CopySharesNothing)
{
    std::unique_ptr<PromptEntryBase> source(
        new PromptEntry("g", "G", Prompt_Combo, "", Options{{"A", "a"}, {"B", "b"}}));
    source->setValue("a");
    source->setEnabled(false);
    source->setEntryGroup(true);
    std::map<std::string, PromptEntryBase::GroupAttributes> groups;
    groups["A"].userName = "u";
    source->setGroupAttributesMap(groups);
    PromptEntryBase::SingleAttributes single;
    single.hosts.insert("h");
    single.ssoLoginAddress = "https://127.0.0.1/login";
    source->setSingleAttributes(single);

    // Copies through the concrete type, because source is held by a base pointer.
    PromptEntry copy(*static_cast<PromptEntry*>(source.get()));
    // setValue("a") earlier matched a value, so the copy reports the label "A".
    EXPECT_EQ("A", copy.getValue());
    EXPECT_FALSE(copy.isEnabled());
    EXPECT_TRUE(copy.isEntryGroup());
    EXPECT_EQ((Labels{"A", "B"}), copy.getValueOptions());
    EXPECT_EQ("u", copy.getGroupAttributes("A").userName);
    EXPECT_EQ(1u, copy.getSingleAttributes().hosts.count("h"));

    // Changing the copy's value, label and groups must leave the source untouched.
    copy.setValue("b");
    copy.setPromptLabel("other");
    copy.setGroupAttributesMap({});
    EXPECT_EQ("A", source->getValue());
    EXPECT_EQ("G", source->getPromptLabel());
    EXPECT_EQ("u", source->getGroupAttributes("A").userName);

    // A base-class copy still holds the true value "a", and the self-assignment that follows keeps
    // it.
    PromptEntryBase base(*source);
    EXPECT_EQ("a", base.getTrueValue());
    base = base;
    EXPECT_EQ("a", base.getTrueValue());
}

TEST(ApiUtil, CopiesReplaceTheDestination)
{
    std::list<std::string> to{"old"};
    // The string built with length 3 holds an embedded NUL, and only "b" survives the copy; "old"
    // is gone, so the list is replaced, not appended to.
    ApiUtil::ApiStringListCopy({"a", std::string("b\0c", 3)}, to);
    EXPECT_EQ((std::list<std::string>{"a", "b"}), to);
    std::map<std::string, std::string> map{{"old", "1"}};
    // The map is replaced the same way: key "old" does not remain.
    ApiUtil::ApiStringMapCopy({{"k", "v"}}, map);
    EXPECT_EQ((std::map<std::string, std::string>{{"k", "v"}}), map);
}

}  // namespace
