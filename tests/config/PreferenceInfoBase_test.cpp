/*
 * Tests PreferenceInfoBase, a set that holds preferences both as a top-level list with recorded
 * positions and as parent-child trees. Adding refuses duplicates, children whose parent is not
 * held, and ids not valid on this platform. Moving reorders only top-level entries and renumbers
 * their positions. Removing a preference removes its whole subtree. The sorted listing gives each
 * preference with its depth. Deep copies are independent of their source. The tests hand accepted
 * preferences to the set and never delete them. They delete objects themselves only when they were
 * refused or after removeAllPreferences.
 */
#include <gtest/gtest.h>

#include <list>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Preference.h"
#include "PreferenceInfo.h"
#include "PreferenceInfoBase.h"
#include "support/LogRecorder.h"

namespace {

// Returns a raw pointer because accepted preferences are left to the set; callers wrap refused
// ones in unique_ptr.
Preference* makeInfoPreference(PreferenceId id)
{
    return PreferenceBase::createPreferenceFromId(id);
}

// Reduces a list of preferences to their ids so whole orders can be compared at once.
std::vector<PreferenceId> ids(const std::vector<Preference*>& preferences)
{
    std::vector<PreferenceId> out;
    for (const Preference* preference : preferences)
        out.push_back(preference->getPreferenceId());
    return out;
}

// Each pair is a preference and its depth, with 0 for top-level entries.
std::vector<std::pair<PreferenceId, unsigned int>> sorted(const PreferenceInfoBase& set)
{
    // Seeded with a null entry: the loop below dereferences every entry, so the check passes only
    // if getAllPreferencesSorted clears the list before filling it.
    std::list<std::pair<Preference*, unsigned int>> listing{{nullptr, 9}};
    set.getAllPreferencesSorted(listing);
    std::vector<std::pair<PreferenceId, unsigned int>> out;
    for (const auto& entry : listing)
        out.emplace_back(entry.first->getPreferenceId(), entry.second);
    return out;
}

// Moving each top-level preference to its index changes nothing only when
// every recorded position matches the list.
void expectPositionsMatchList(PreferenceInfoBase& set)
{
    // Taken as a copy because each move may reorder the set's own list.
    const std::vector<Preference*> list = set.getListPreferences();
    for (unsigned int index = 0; index < list.size(); ++index) {
        unsigned int position = index;
        // The position is passed by reference because movePreference may write a different value
        // back.
        EXPECT_TRUE(set.movePreference(list[index], position));
    }
    EXPECT_EQ(list, set.getListPreferences());
}

// A shared empty attribute map for addNewPreference, so the attributes come from the table
// defaults.
std::map<std::string, std::string> noAttributes;

TEST(PreferenceInfoBase, AddRefusesDuplicatesOrphansAndInvalidIds)
{
    LogRecorder log;
    PreferenceInfoBase set;
    // Ownership of the pointer passes to the set from here on.
    ASSERT_TRUE(set.addPreference(makeInfoPreference(ServiceDisable)));
    std::unique_ptr<Preference> second(makeInfoPreference(ServiceDisable));
    // A second object with the same id is refused with a warning, the count stays at 1, and the
    // object remains the caller's.
    EXPECT_FALSE(set.addPreference(second.get()));
    EXPECT_TRUE(log.contains("Trying to add an existing preference: ServiceDisable.", 'W'));
    EXPECT_EQ(1u, set.countPreferences());

    // AutoReconnectBehavior's parent, AutoReconnect, is not held yet, so the add is refused with
    // an error.
    std::unique_ptr<Preference> orphan(makeInfoPreference(AutoReconnectBehavior));
    EXPECT_FALSE(set.addPreference(orphan.get()));
    EXPECT_TRUE(log.contains("Parent of AutoReconnectBehavior has not been added", 'E'));

    // Built with the constructor directly, because the factory returns null for ids not valid
    // here.
    std::unique_ptr<Preference> linux(new Preference(CertificateStoreLinux, "", Prompt_Input, "", nullptr, nullptr));
    EXPECT_FALSE(set.addPreference(linux.get()));
    EXPECT_TRUE(log.contains("Invalid preference 4", 'E'));

    // A non-null sentinel, so a failed lookup must reset the out pointer to null.
    Preference* found = reinterpret_cast<Preference*>(1);
    log.clear();
    // A platform-invalid id that is not held answers false without logging, while
    // UnknownPreference logs an error naming id 63.
    EXPECT_FALSE(set.getPreference(CertificateStoreLinux, found));
    EXPECT_EQ(nullptr, found);
    EXPECT_FALSE(log.contains("Invalid preference"));
    EXPECT_FALSE(set.getPreference(UnknownPreference, found));
    EXPECT_TRUE(log.contains("Invalid preference 63", 'E'));
    // A valid id that is not held simply answers false.
    EXPECT_FALSE(set.getPreference(AutoReconnect, found));
    EXPECT_TRUE(set.getPreference(ServiceDisable, found));
    ASSERT_NE(nullptr, found);
    EXPECT_EQ(ServiceDisable, found->getPreferenceId());
}

TEST(PreferenceInfoBase, ChildLinkedBeforeAddIsNotListedTwice)
{
    PreferenceInfoBase set;
    Preference* parent = makeInfoPreference(AutoReconnect);
    ASSERT_TRUE(set.addPreference(parent));
    Preference* child = makeInfoPreference(AutoReconnectBehavior);
    parent->addChildPreference(child);
    ASSERT_TRUE(set.addPreference(child));
    EXPECT_EQ(1u, parent->getChildren().size());
    EXPECT_EQ(1u, set.getListPreferences().size());
}

class PreferenceInfoMove : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Leaves the top-level list as ServiceDisable, CertificateStoreMac, ShowPreConnectMessage,
        // AutoConnectOnStart at positions 0 to 3.
        for (PreferenceId id : {ServiceDisable, CertificateStoreMac, ShowPreConnectMessage, AutoConnectOnStart})
            ASSERT_TRUE(set.addPreference(makeInfoPreference(id)));
        // Added by name with no parent name, so ProxySettings becomes position 4.
        ASSERT_TRUE(set.addNewPreference("ProxySettings", "Native", noAttributes, ""));
    }
    // Tests that need exactly four top-level entries drop ProxySettings first.
    void removeLast() { ASSERT_TRUE(set.removeAndDeletePreference(ProxySettings, false)); }
    // Returns null for an id not held, because getPreference resets its out pointer.
    Preference* get(PreferenceId id)
    {
        Preference* out = nullptr;
        set.getPreference(id, out);
        return out;
    }
    PreferenceInfoBase set;
};

TEST_F(PreferenceInfoMove, MovesAndRenumbers)
{
    removeLast();
    // Moving AutoConnectOnStart from 3 to 1 shifts CertificateStoreMac and ShowPreConnectMessage
    // down by one.
    unsigned int position = 1;
    EXPECT_TRUE(set.movePreference(get(AutoConnectOnStart), position));
    EXPECT_EQ((std::vector<PreferenceId>{ServiceDisable, AutoConnectOnStart, CertificateStoreMac, ShowPreConnectMessage}),
              ids(set.getListPreferences()));
    expectPositionsMatchList(set);

    position = 2;
    // Moving ServiceDisable from 0 to 2 shifts the entries at 1 and 2 up by one.
    EXPECT_TRUE(set.movePreference(get(ServiceDisable), position));
    EXPECT_EQ((std::vector<PreferenceId>{AutoConnectOnStart, CertificateStoreMac, ServiceDisable, ShowPreConnectMessage}),
              ids(set.getListPreferences()));
    expectPositionsMatchList(set);
}

TEST_F(PreferenceInfoMove, OutOfRangeAndChildren)
{
    removeLast();
    LogRecorder log;
    // With four entries only positions 0 to 3 exist, so 4 is refused with a warning naming
    // preference 0.
    unsigned int position = 4;
    EXPECT_FALSE(set.movePreference(get(ServiceDisable), position));
    EXPECT_TRUE(log.contains("Trying to add preference 0 to position 4", 'W'));

    // AutoReconnect goes to the end at position 4, while its child is held only in the tree, not
    // in the top-level list.
    ASSERT_TRUE(set.addPreference(makeInfoPreference(AutoReconnect)));
    ASSERT_TRUE(set.addPreference(makeInfoPreference(AutoReconnectBehavior)));
    position = 0;
    // Moving a child to 0 still returns true, but it writes the parent's position 4 back and
    // leaves the order unchanged.
    EXPECT_TRUE(set.movePreference(get(AutoReconnectBehavior), position));
    EXPECT_EQ(4u, position);
    EXPECT_EQ(AutoReconnect, set.getListPreferences().back()->getPreferenceId());

    // A child whose top-level ancestor the set does not hold.
    std::unique_ptr<Preference> stray(makeInfoPreference(CaptivePortalRemediationTimeout));
    position = 0;
    // The stray preference's top-level ancestor, AutomaticVPNPolicy, is not held, so the move
    // fails with a warning.
    EXPECT_FALSE(set.movePreference(stray.get(), position));
    EXPECT_TRUE(log.contains("Position of parent (AutomaticVPNPolicy) not found.", 'W'));
    std::unique_ptr<Preference> absent(makeInfoPreference(LocalLanAccess));
    position = 0;
    // A top-level preference that is not held fails with an error.
    EXPECT_FALSE(set.movePreference(absent.get(), position));
    EXPECT_TRUE(log.contains("Preference not found. Add it first", 'E'));
}

TEST_F(PreferenceInfoMove, RemovingASubtree)
{
    // Given a parent name, the new preference is linked under ProxySettings.
    ASSERT_TRUE(set.addNewPreference("PublicProxyServerAddress", "10.0.0.1", noAttributes, "ProxySettings"));
    ASSERT_TRUE(set.addPreference(makeInfoPreference(AutomaticVPNPolicy)));
    for (PreferenceId id : {AlwaysOn, ConnectFailurePolicy, AllowCaptivePortalRemediation,
                            CaptivePortalRemediationTimeout, TrustedDNSDomains})
        ASSERT_TRUE(set.addPreference(makeInfoPreference(id)));
    ASSERT_TRUE(set.addPreference(makeInfoPreference(BlockUntrustedServers)));
    // Five from SetUp, plus the proxy address, the policy, its five descendants and
    // BlockUntrustedServers, makes 13.
    EXPECT_EQ(13u, set.countPreferences());

    // Removing a child with the flag clear unlinks it from its parent.
    EXPECT_TRUE(set.removeAndDeletePreference(PublicProxyServerAddress, false));
    EXPECT_TRUE(get(ProxySettings)->getChildren().empty());
    EXPECT_EQ(12u, set.countPreferences());

    // The policy takes its five descendants with it; later positions shift.
    EXPECT_TRUE(set.removeAndDeletePreference(AutomaticVPNPolicy, false));
    // 12 minus the policy and its five descendants leaves 6.
    EXPECT_EQ(6u, set.countPreferences());
    EXPECT_EQ(nullptr, get(CaptivePortalRemediationTimeout));
    EXPECT_EQ((std::vector<PreferenceId>{ServiceDisable, CertificateStoreMac, ShowPreConnectMessage, AutoConnectOnStart,
                                         ProxySettings, BlockUntrustedServers}),
              ids(set.getListPreferences()));
    // BlockUntrustedServers moved up a position when the policy left the list, and its recorded
    // position must follow.
    expectPositionsMatchList(set);

    LogRecorder log;
    // The preference was already removed with its ancestor, so it is reported not found.
    EXPECT_FALSE(set.removeAndDeletePreference(AlwaysOn, false));
    EXPECT_TRUE(log.contains("AlwaysOn not found", 'W'));
    // An id that is not valid here is refused with a warning before any lookup.
    EXPECT_FALSE(set.removeAndDeletePreference(CertificateStoreLinux, false));
    EXPECT_TRUE(log.contains("Preference::isValidPreference UnknownPreference", 'W'));
}

TEST(PreferenceInfoBase, SortedListingAndDeepCopyReverseChildren)
{
    PreferenceInfoBase set;
    // The type and heading are set here so that deepCopy can be shown to carry them.
    set.setPreferencesType(PreferenceScopeGlobal);
    set.setPreferenceHeading("Preferences");
    ASSERT_TRUE(set.addPreference(makeInfoPreference(AutomaticVPNPolicy)));
    // TrustedDNSDomains is added before AlwaysOn, yet the listing below puts AlwaysOn first.
    // AllowVPNDisconnect sits at depth 2 beneath AlwaysOn.
    ASSERT_TRUE(set.addPreference(makeInfoPreference(TrustedDNSDomains)));
    ASSERT_TRUE(set.addPreference(makeInfoPreference(AlwaysOn)));
    ASSERT_TRUE(set.addPreference(makeInfoPreference(AllowVPNDisconnect)));
    ASSERT_TRUE(set.addPreference(makeInfoPreference(ServiceDisable)));
    const std::vector<std::pair<PreferenceId, unsigned int>> expected{
        {AutomaticVPNPolicy, 0}, {AlwaysOn, 1}, {AllowVPNDisconnect, 2}, {TrustedDNSDomains, 1}, {ServiceDisable, 0}};
    EXPECT_EQ(expected, sorted(set));

    Preference* always = nullptr;
    set.getPreference(AlwaysOn, always);
    // The value is changed before copying, to show that the copy takes current values rather than
    // defaults.
    always->setPreferenceValue("true");

    PreferenceInfo copy;
    copy.deepCopy(set);
    EXPECT_EQ(5u, copy.countPreferences());
    EXPECT_EQ(PreferenceScopeGlobal, copy.getPreferencesType());
    EXPECT_EQ("Preferences", copy.getPreferenceHeading());
    Preference* policy = nullptr;
    ASSERT_TRUE(copy.getPreference(AutomaticVPNPolicy, policy));
    // In the copy, the policy lists AlwaysOn before TrustedDNSDomains, the reverse of the order
    // they were added to the source.
    EXPECT_EQ((std::vector<PreferenceId>{AlwaysOn, TrustedDNSDomains}),
              ids(std::vector<Preference*>(policy->getChildren().begin(), policy->getChildren().end())));
    Preference* copiedAlways = nullptr;
    ASSERT_TRUE(copy.getPreference(AlwaysOn, copiedAlways));
    // Copied preferences are distinct objects, so changing one leaves the source's value as it
    // was.
    EXPECT_NE(always, copiedAlways);
    EXPECT_EQ("true", copiedAlways->getPreferenceValue());
    copiedAlways->setPreferenceValue("false");
    EXPECT_EQ("true", always->getPreferenceValue());

    // The copy constructor also yields all five preferences.
    PreferenceInfo again(copy);
    EXPECT_EQ(5u, again.countPreferences());
    // Deep-copying a set into itself leaves its five preferences intact.
    copy.deepCopy(copy);
    EXPECT_EQ(5u, copy.countPreferences());
}

TEST(PreferenceInfoBase, AddNewPreferenceByName)
{
    LogRecorder log;
    PreferenceInfoBase set;
    // Without its parent held, with and without a parent name.
    EXPECT_FALSE(set.addNewPreference("AutoReconnectBehavior", "DisconnectOnSuspend", noAttributes, ""));
    // EmptyString as the parent name adds a top-level preference.
    ASSERT_TRUE(set.addNewPreference("AutoReconnect", "true", noAttributes, PreferenceInfoBase::EmptyString));
    // The parent name must match the table's parent, and the error states the allowed structure.
    EXPECT_FALSE(set.addNewPreference("AutoReconnectBehavior", "DisconnectOnSuspend", noAttributes, "EnableScripting"));
    EXPECT_TRUE(log.contains("Invalid structure. The allowed structure is AutoReconnect parent of AutoReconnectBehavior", 'E'));
    EXPECT_TRUE(set.addNewPreference("AutoReconnectBehavior", "DisconnectOnSuspend", noAttributes, "AutoReconnect"));
    Preference* behavior = nullptr;
    ASSERT_TRUE(set.getPreference(AutoReconnectBehavior, behavior));
    EXPECT_EQ("DisconnectOnSuspend", behavior->getPreferenceValue());
    // PostAuthVerification comes from the table default, because the attribute map is empty.
    EXPECT_TRUE(behavior->getPreferenceAttribute(PostAuthVerification));

    // A refused value keeps the default; unknown names and doubles are refused.
    EXPECT_TRUE(set.addNewPreference("ServiceDisable", "maybe", noAttributes, ""));
    EXPECT_TRUE(log.contains("Preference::setPreferenceValue"));
    Preference* disable = nullptr;
    ASSERT_TRUE(set.getPreference(ServiceDisable, disable));
    EXPECT_EQ("false", disable->getPreferenceValue());
    EXPECT_FALSE(set.addNewPreference("NoSuchPreference", "x", noAttributes, ""));
    // Names of preferences that are not valid on this platform are refused.
    EXPECT_FALSE(set.addNewPreference("CertificateStoreLinux", "All", noAttributes, ""));
    // A second add of the same name is refused, so the count stays at 3.
    EXPECT_FALSE(set.addNewPreference("ServiceDisable", "true", noAttributes, ""));
    EXPECT_EQ(3u, set.countPreferences());

    // Only top-level entries appear, each as name:value followed by a space; an empty set gives an
    // empty string.
    EXPECT_EQ("AutoReconnect:true ServiceDisable:false ", set.getString());
    EXPECT_EQ("", PreferenceInfoBase().getString());
}

TEST(PreferenceInfoBase, RemoveAllForgetsWithoutDeleting)
{
    PreferenceInfoBase set;
    ASSERT_TRUE(set.addPreference(makeInfoPreference(AutoReconnect)));
    ASSERT_TRUE(set.addPreference(makeInfoPreference(AutoReconnectBehavior)));
    // Includes children, with each parent listed before its child.
    std::vector<Preference*> all = set.getAllPreferences();
    EXPECT_EQ((std::vector<PreferenceId>{AutoReconnect, AutoReconnectBehavior}), ids(all));
    // Clears the set without freeing its preferences, so they are deleted below through the list
    // taken beforehand.
    set.removeAllPreferences();
    EXPECT_EQ(0u, set.countPreferences());
    EXPECT_TRUE(set.getListPreferences().empty());
    for (Preference* preference : all)
        delete preference;
}

TEST(PreferenceInfoBase, DefaultSetHoldsEveryPreferenceOfThisPlatform)
{
    // The factory fills a set with every preference valid on this platform, and the caller owns
    // the result.
    std::unique_ptr<PreferenceInfo> set(PreferenceInfoBase::createDefaultPreferenceInfo());
    ASSERT_NE(nullptr, set);
    EXPECT_EQ(44u, set->countPreferences());
    const std::vector<Preference*>& top = set->getListPreferences();
    // Of the 44 preferences, 22 are top-level, held in increasing id order from ServiceDisable to
    // CertificatePinning.
    EXPECT_EQ(22u, top.size());
    EXPECT_EQ(ServiceDisable, top.front()->getPreferenceId());
    EXPECT_EQ(CertificatePinning, top.back()->getPreferenceId());
    std::vector<Preference*> all = set->getAllPreferences();
    EXPECT_EQ(CertificatePinning, all.back()->getPreferenceId());
    for (size_t i = 1; i < top.size(); ++i)
        EXPECT_LT(top[i - 1]->getPreferenceId(), top[i]->getPreferenceId());
    // Children in id order, each linked once.
    for (Preference* preference : all) {
        // ServiceDisable is id 0, so any child id passes the first comparison. After that, each
        // child's id must exceed the one before it.
        PreferenceId previous = ServiceDisable;
        for (const Preference* child : preference->getChildren()) {
            EXPECT_LT(previous, child->getPreferenceId());
            EXPECT_EQ(preference->getPreferenceId(), PreferenceBase::getParentId(child->getPreferenceId()));
            previous = child->getPreferenceId();
        }
    }
    Preference* policy = nullptr;
    ASSERT_TRUE(set->getPreference(AutomaticVPNPolicy, policy));
    // In the default set, AutomaticVPNPolicy holds eight direct children.
    EXPECT_EQ(8u, policy->getChildren().size());
}

}  // namespace
