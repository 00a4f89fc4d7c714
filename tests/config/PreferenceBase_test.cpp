/*
 * Tests the static preference table in PreferenceBase and the Preference objects built from its
 * rows. The table is indexed by id, and each parent row comes before its children. Ids defined in
 * the table are split into those valid on this platform and those that are not; the factory builds
 * only the valid ones. Name, scope and parent lookups fall back to the UnknownPreference row for
 * ids that are not valid. A new preference takes its default value, attributes and prompt entry
 * from its row. List preferences accept either an option label or an option value. Copies keep the
 * value and attributes but drop child links.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>

#include "Preference.h"
#include "PreferenceBase.h"
#include "PromptEntry.h"
#include "support/LogRecorder.h"

namespace {

// Wraps the factory result so each test frees it; the factory returns null for ids not valid on
// this platform.
std::unique_ptr<Preference> make(PreferenceId id)
{
    return std::unique_ptr<Preference>(PreferenceBase::createPreferenceFromId(id));
}

TEST(PreferenceBase, TableRowsAreIndexedByIdWithUniqueNames)
{
    std::set<std::string> names;
    // Checking row.id against the loop index proves that sm_defaultPreferences can be indexed
    // directly by id.
    for (uint32_t id = 0; id < PreferenceBase::PreferenceCount; ++id) {
        const PreferenceDefinition& row = PreferenceBase::sm_defaultPreferences[id];
        EXPECT_EQ(id, row.id);
        EXPECT_TRUE(names.insert(row.name).second) << row.name;
        EXPECT_LE(row.optionCount, PreferenceDefinition::MaxOptions);
        // Every parent comes before its children, and a child valid here has a parent valid here.
        if (row.parentId != UnknownPreference) {
            // A parent id below its child's id means a pass in id order always meets a parent
            // before any of its children.
            EXPECT_LT(row.parentId, id) << row.name;
            if (PreferenceBase::isValidPreference(row.id)) {
                EXPECT_TRUE(PreferenceBase::isValidPreference(row.parentId)) << row.name;
            }
        }
    }
    // Pins both ends of the table: row 62 is the last real preference and row 63 is the
    // UnknownPreference sentinel.
    EXPECT_STREQ("ServiceDisable", PreferenceBase::sm_defaultPreferences[0].name);
    EXPECT_STREQ("CertificatePinning", PreferenceBase::sm_defaultPreferences[62].name);
    EXPECT_STREQ("UnknownPreference", PreferenceBase::sm_defaultPreferences[63].name);
}

TEST(PreferenceBase, PlatformValidity)
{
    // Ids that have a table row but are not valid on this platform.
    const std::set<uint32_t> notHere{1, 2, 4, 12, 13, 15, 16, 17, 18, 19, 42, 43, 46, 47, 48, 49, 54, 55, 56};
    int valid = 0;
    // Runs past the table end to 70, so ids at and beyond UnknownPreference must be neither
    // defined nor valid.
    for (uint32_t id = 0; id < 70; ++id) {
        const PreferenceId pref = static_cast<PreferenceId>(id);
        // For example, id 5 is expected valid, id 4 is defined but not valid here, and id 63 is
        // neither.
        const bool expected = id < 63 && notHere.count(id) == 0;
        EXPECT_EQ(expected, PreferenceBase::isValidPreference(pref)) << id;
        EXPECT_EQ(id < 63, PreferenceBase::isPreferenceDefined(pref)) << id;
        EXPECT_EQ(expected, make(pref) != nullptr) << id;
        valid += expected;
    }
    // 63 defined ids minus the 19 not valid here leaves 44.
    EXPECT_EQ(44, valid);
}

TEST(PreferenceBase, NameLookups)
{
    EXPECT_EQ(AutoReconnect, PreferenceBase::getPreferenceIdFromName("AutoReconnect"));
    // Name lookup is exact and case sensitive. The sentinel's own name and an empty string both
    // give UnknownPreference.
    EXPECT_EQ(UnknownPreference, PreferenceBase::getPreferenceIdFromName("autoreconnect"));
    EXPECT_EQ(UnknownPreference, PreferenceBase::getPreferenceIdFromName("UnknownPreference"));
    EXPECT_EQ(UnknownPreference, PreferenceBase::getPreferenceIdFromName(""));
    // Name lookup does not filter by platform: CertificateStoreLinux resolves even though it is
    // not valid here.
    EXPECT_EQ(CertificateStoreLinux, PreferenceBase::getPreferenceIdFromName("CertificateStoreLinux"));
    EXPECT_EQ(CertificatePinning, PreferenceBase::getPreferenceIdFromName("CertificatePinning"));

    EXPECT_EQ(Available, PreferenceBase::getAttributeIdFromName("Available"));
    EXPECT_EQ(PostAuthVerification, PreferenceBase::getAttributeIdFromName("PostAuthVerification"));
    EXPECT_EQ(UnknownAttribute, PreferenceBase::getAttributeIdFromName("available"));
    EXPECT_EQ("UserControlAllowed", PreferenceBase::getAttributeNameFromId(UserControlAllowed));
    // An attribute id past the known range maps to the name "UnknownAttribute".
    EXPECT_EQ("UnknownAttribute", PreferenceBase::getAttributeNameFromId(static_cast<PreferenceAttribute>(7)));
}

TEST(PreferenceBase, IdLookupsAndTheUnknownRowFallBack)
{
    struct Case {
        PreferenceId id;
        const char* name;
        PreferenceScope scope;
        PreferenceId parent;
        bool topLevel;
    } cases[] = {
        {ServiceDisable, "ServiceDisable", PreferenceScopeUser, UnknownPreference, true},
        {AutoReconnectBehavior, "AutoReconnectBehavior", PreferenceScopeUser, AutoReconnect, false},
        {CaptivePortalRemediationTimeout, "CaptivePortalRemediationTimeout", PreferenceScopeGlobal,
         AllowCaptivePortalRemediation, false},
        {AutoConnectOnStart, "AutoConnectOnStart", PreferenceScopeBoth, UnknownPreference, true},
        {PublicProxyServerAddress, "PublicProxyServerAddress", PreferenceScopeGlobal, ProxySettings, false},
        {CertificateStoreLinux, "UnknownPreference", PreferenceScopeBoth, UnknownPreference, false},
        {UnknownPreference, "UnknownPreference", PreferenceScopeBoth, UnknownPreference, false},
        {static_cast<PreferenceId>(1000), "UnknownPreference", PreferenceScopeBoth, UnknownPreference, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.name, PreferenceBase::getPreferenceNameFromId(c.id)) << c.id;
        EXPECT_EQ(c.scope, PreferenceBase::getPreferenceScopeFromId(c.id)) << c.id;
        EXPECT_EQ(c.parent, PreferenceBase::getParentId(c.id)) << c.id;
        EXPECT_EQ(c.topLevel, PreferenceBase::isParentPreference(c.id)) << c.id;
    }
}

TEST(PreferenceBase, NewPreferenceCarriesTheRow)
{
    auto pref = make(AutoConnectOnStart);
    ASSERT_NE(nullptr, pref);
    EXPECT_EQ(AutoConnectOnStart, pref->getPreferenceId());
    // Values are held as strings, so a checkbox default is the text "false".
    EXPECT_EQ("false", pref->getPreferenceValue());
    EXPECT_EQ(PreferenceScopeBoth, pref->getPreferenceScope());
    EXPECT_TRUE(pref->getPreferenceAttribute(Available));
    EXPECT_TRUE(pref->getPreferenceAttribute(UserControllable));
    EXPECT_TRUE(pref->getPreferenceAttribute(UserControlAllowed));
    EXPECT_FALSE(pref->getPreferenceAttribute(PostAuthVerification));
    // The prompt entry is built from the row and carries the preference name, its label and its
    // prompt type.
    PromptEntry* entry = pref->getPromptEntry();
    ASSERT_NE(nullptr, entry);
    EXPECT_EQ("AutoConnectOnStart", entry->getPromptName());
    EXPECT_EQ("Start VPN when Quarn Velmora is started", entry->getPromptLabel());
    EXPECT_EQ(Prompt_Checkbox, entry->getPromptType());
    EXPECT_TRUE(pref->getChildren().empty());

    auto timeout = make(CaptivePortalRemediationTimeout);
    EXPECT_EQ("5", timeout->getPreferenceValue());
    EXPECT_TRUE(timeout->getPreferenceAttribute(PostAuthVerification));
    auto servers = make(TrustedHttpsServerList);
    // Labels keep their placeholder text exactly as written.
    EXPECT_EQ("Trusted Servers @ https://<server>[:<port>]", servers->getPromptEntry()->getPromptLabel());
}

TEST(PreferenceBase, ListPreferenceTakesLabelsOrValues)
{
    auto pref = make(AutoReconnectBehavior);
    // For a combo preference, the prompt entry shows the option label while the preference stores
    // the option value.
    EXPECT_EQ("Reconnect", pref->getPromptEntry()->getValue());
    EXPECT_EQ(PreferenceBase::ReconnectAfterResume, pref->getPreferenceValue());
    // A label is accepted and translated to its value; the value itself is accepted too.
    EXPECT_TRUE(pref->setPreferenceValue("Do not reconnect"));
    EXPECT_EQ(PreferenceBase::DisconnectOnSuspend, pref->getPreferenceValue());
    EXPECT_TRUE(pref->setPreferenceValue("ReconnectAfterResume"));
    EXPECT_EQ("Reconnect", pref->getPromptEntry()->getValue());
    // A string that is neither a label nor a value returns false and leaves the previous value in
    // place.
    EXPECT_FALSE(pref->setPreferenceValue("Sometimes"));
    EXPECT_EQ(PreferenceBase::ReconnectAfterResume, pref->getPreferenceValue());

    auto onOff = make(AutoReconnect);
    // A checkbox refuses "yes" but takes "false", which it stores as the PreferenceDisabled
    // constant.
    EXPECT_FALSE(onOff->setPreferenceValue("yes"));
    EXPECT_TRUE(onOff->setPreferenceValue("false"));
    EXPECT_EQ(PreferenceBase::PreferenceDisabled, onOff->getPreferenceValue());

    // A free-text input preference takes any string unchanged.
    auto text = make(AllowedHosts);
    EXPECT_TRUE(text->setPreferenceValue("any text, 10.0.0.1"));
    EXPECT_EQ("any text, 10.0.0.1", text->getPreferenceValue());
}

TEST(PreferenceBase, DefaultsOfListPreferencesAreTheirOptionValues)
{
    // Every buildable preference starts at its row's defaultValue, so the defaults of list
    // preferences must be option values rather than labels.
    for (uint32_t id = 0; id < UnknownPreference; ++id) {
        const PreferenceId pref = static_cast<PreferenceId>(id);
        auto made = make(pref);
        if (made == nullptr)
            continue;
        EXPECT_EQ(PreferenceBase::sm_defaultPreferences[id].defaultValue, made->getPreferenceValue()) << id;
    }
}

TEST(PreferenceBase, ConstructedPreferenceHasNoAttributesAndLinksToItsParent)
{
    // The direct constructor sets no attributes, and a non-null parent argument links the new
    // preference into that parent's children.
    Preference parent(AutoReconnect, "label", Prompt_Checkbox, "true", nullptr, nullptr);
    std::map<std::string, std::string> options{{"Reconnect", "ReconnectAfterResume"}};
    // The options map runs from label to value, so the prompt shows "Reconnect" for the initial
    // value.
    Preference child(AutoReconnectBehavior, "l", Prompt_Combo, "ReconnectAfterResume", &options, &parent);
    for (uint32_t attribute = 0; attribute < UnknownAttribute; ++attribute)
        EXPECT_FALSE(parent.getPreferenceAttribute(static_cast<PreferenceAttribute>(attribute)));
    ASSERT_EQ(1u, parent.getChildren().size());
    EXPECT_EQ(&child, parent.getChildren().front());
    EXPECT_EQ("Reconnect", child.getPromptEntry()->getValue());

    // After the child is added a second time, a single removal must leave the parent with no
    // children.
    parent.addChildPreference(&child);
    parent.removeChildPreference(&child);
    EXPECT_TRUE(parent.getChildren().empty());
}

TEST(PreferenceBase, AttributeOutOfRangeIsLoggedAndIgnored)
{
    LogRecorder log;
    auto pref = make(ServiceDisable);
    // Attribute 4 is already outside the range setPreferenceAttribute accepts; the call logs an
    // error and changes nothing.
    pref->setPreferenceAttribute(static_cast<PreferenceAttribute>(4), true);
    EXPECT_TRUE(log.contains("setPreferenceAttribute", 'E'));
    // An out-of-range get logs an error and answers false.
    EXPECT_FALSE(pref->getPreferenceAttribute(static_cast<PreferenceAttribute>(9)));
    EXPECT_TRUE(log.contains("getPreferenceAttribute", 'E'));
}

TEST(PreferenceBase, CopyIsIndependentAndChildless)
{
    auto source = make(UntrustedNetworkPolicy);
    source->setPreferenceAttribute(UserControllable, true);
    source->setPreferenceValue("DoNothing");
    // Linked to the source so the copy can be shown to carry no children.
    Preference child(TrustedDNSDomains, "", Prompt_Input, "", nullptr, source.get());

    // The copy keeps the id, value, prompt label and options, scope and attributes, but gets its
    // own prompt entry and no child links.
    Preference copy(*source);
    EXPECT_EQ(UntrustedNetworkPolicy, copy.getPreferenceId());
    EXPECT_EQ("DoNothing", copy.getPreferenceValue());
    EXPECT_EQ(source->getPromptEntry()->getPromptLabel(), copy.getPromptEntry()->getPromptLabel());
    EXPECT_EQ(source->getPromptEntry()->getValueOptions(), copy.getPromptEntry()->getValueOptions());
    EXPECT_EQ(PreferenceScopeGlobal, copy.getPreferenceScope());
    EXPECT_TRUE(copy.getPreferenceAttribute(UserControllable));
    // PostAuthVerification was never set on the source; it comes from the row default and survives
    // the copy.
    EXPECT_TRUE(copy.getPreferenceAttribute(PostAuthVerification));
    EXPECT_TRUE(copy.getChildren().empty());
    EXPECT_NE(source->getPromptEntry(), copy.getPromptEntry());

    // Changing the copy's value does not touch the source.
    EXPECT_TRUE(copy.setPreferenceValue("Connect"));
    EXPECT_EQ("DoNothing", source->getPreferenceValue());
    // The child is destroyed before the source, so it is unlinked first to leave the source no
    // pointer to it.
    source->removeChildPreference(&child);
}

}  // namespace
