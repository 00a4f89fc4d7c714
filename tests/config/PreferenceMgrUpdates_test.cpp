/*
 * Tests how the preference manager changes values: which file (user, global or both) an update
 * lands in, the user-control checks, saving to disk, listing the preferences shown to the user,
 * and the automatic values kept in the file objects. A fixture loads either the default
 * preferences or a custom profile, optionally in privileged mode. Tests then call updatePreference
 * or the save and list methods and inspect the stored copies through the base fixture's stored()
 * and value() helpers or the parsed file objects. A file object's lock is held while its
 * controllable set is read. Tests that need a fresh manager release it and clear the pointer
 * before loading again.
 */
#include <gtest/gtest.h>

#include "Preference.h"
#include "PreferenceInfo.h"
#include "PreferenceMgrFixture.h"

namespace {

// Adds loading with a choice of privileged mode, a lookup of one attribute in a parsed file, and a
// helper that turns a preference list into names.
class PreferenceMgrUpdatesTest : public PreferenceMgrTest {
protected:
    // Loads a profile holding settings (the default settings when empty).
    void loadProfile(const std::string& settings, bool privileged = false)
    {
        // Calling manager(privileged) before load fixes the mode the load then runs in.
        manager(privileged);
        if (!settings.empty()) {
            writeProfile("corp.xml", settings);
            ASSERT_EQ(0u, load("corp.xml"));
        } else {
            // An empty settings string loads the defaults with no named profile, and nothing is
            // written.
            ASSERT_EQ(0u, load());
        }
    }
    // Holds the file's own lock while its controllable set is searched. Returns false when the id
    // is not in that set.
    bool attribute(PreferenceScope scope, PreferenceId id, PreferenceAttribute attribute)
    {
        UserPreferences* file = nullptr;
        EXPECT_EQ(0u, manager().getParsedPreferenceFile(scope, file));
        CManualLockGuard guard(file->getLock());
        Preference* preference = nullptr;
        EXPECT_TRUE(file->getControllablePreferences().getPreference(id, preference));
        return preference != nullptr && preference->getPreferenceAttribute(attribute);
    }
    // Turns every preference in the list's full set into its name, so tests can search by string.
    static std::vector<std::string> names(const PreferenceInfo& list)
    {
        std::vector<std::string> out;
        for (Preference* preference : list.getAllPreferences())
            out.push_back(PreferenceBase::getPreferenceNameFromId(preference->getPreferenceId()));
        return out;
    }
};

}  // namespace

TEST_F(PreferenceMgrUpdatesTest, ValueStoredInTheUserFileChangesThere)
{
    // The user file already holds MinimizeOnConnect, so the update changes that copy and the
    // global file still has none.
    writeControllable(userFile(), "<MinimizeOnConnect>false</MinimizeOnConnect>");
    loadProfile("");
    EXPECT_EQ(0u, manager().updatePreference(MinimizeOnConnect, "true", false));
    EXPECT_EQ("true", stored(PreferenceScopeUser, MinimizeOnConnect));
    EXPECT_EQ("<absent>", stored(PreferenceScopeGlobal, MinimizeOnConnect));

    // A refused value is only a warning.
    EXPECT_EQ(0u, manager().updatePreference(MinimizeOnConnect, "maybe", false));
    EXPECT_TRUE(m_log.contains("Preference::setPreferenceValue", 'W'));
    EXPECT_EQ("true", stored(PreferenceScopeUser, MinimizeOnConnect));
}

// A preference that only has a profile value is not stored by a plain update. With the force flag
// it is written to the user file and then counts as stored.
TEST_F(PreferenceMgrUpdatesTest, ProfileValueIsStoredOnlyWhenForced)
{
    loadProfile("");
    EXPECT_EQ(0u, manager().updatePreference(MinimizeOnConnect, "true", false));
    EXPECT_FALSE(manager().IsPrefStoredControllablePref(MinimizeOnConnect));
    EXPECT_EQ(0u, manager().updatePreference(MinimizeOnConnect, "true", true));
    EXPECT_TRUE(manager().IsPrefStoredControllablePref(MinimizeOnConnect));
    EXPECT_EQ("true", stored(PreferenceScopeUser, MinimizeOnConnect));
}

TEST_F(PreferenceMgrUpdatesTest, ProfileDecidesWhetherUserControlMayBeGiven)
{
    // ServiceDisable is not user-control-allowed by definition.
    loadProfile("");
    // Besides returning NOT_ALLOWED and logging, the refused update leaves the preference
    // unstored.
    EXPECT_EQ(PREFERENCEMGR_ERROR_NOT_ALLOWED, manager().updatePreference(ServiceDisable, "true", false));
    EXPECT_TRUE(m_log.contains("Attempt to allow user control.", 'E'));
    EXPECT_FALSE(manager().IsPrefStoredControllablePref(ServiceDisable));

    // Stored already (the profile leaves it to the user): changed without that check.
    m_manager->releaseInstance();
    m_manager = nullptr;
    writeControllable(userFile(), "<MinimizeOnConnect>true</MinimizeOnConnect>");
    // UserControlAllowed is false here, but the value already sits in the user file, so the update
    // succeeds and becomes the value in force.
    loadProfile("<MinimizeOnConnect UserControllable=\"true\" UserControlAllowed=\"false\">true</MinimizeOnConnect>");
    EXPECT_EQ(0u, manager().updatePreference(MinimizeOnConnect, "false", false));
    EXPECT_EQ("false", value(MinimizeOnConnect));
}

// Updating a child also stores its parent in the user file, with the parent's current value of
// true. Both copies get UserControllable, UserControlAllowed and Available set, and the child's
// new value is the one in force.
TEST_F(PreferenceMgrUpdatesTest, ChildBringsItsParentUnderUserControl)
{
    loadProfile("<AutoReconnect UserControllable=\"true\">true"
                "<AutoReconnectBehavior UserControllable=\"true\">ReconnectAfterResume</AutoReconnectBehavior>"
                "</AutoReconnect>");
    EXPECT_EQ(0u, manager().updatePreference(AutoReconnectBehavior, "DisconnectOnSuspend", false));
    EXPECT_EQ("true", stored(PreferenceScopeUser, AutoReconnect));
    EXPECT_EQ("DisconnectOnSuspend", stored(PreferenceScopeUser, AutoReconnectBehavior));
    for (PreferenceId id : {AutoReconnect, AutoReconnectBehavior}) {
        EXPECT_TRUE(attribute(PreferenceScopeUser, id, UserControllable));
        EXPECT_TRUE(attribute(PreferenceScopeUser, id, UserControlAllowed));
        EXPECT_TRUE(attribute(PreferenceScopeUser, id, Available));
    }
    EXPECT_EQ("DisconnectOnSuspend", value(AutoReconnectBehavior));
}

TEST_F(PreferenceMgrUpdatesTest, BothFilesPreferenceGoesToGlobalThenUser)
{
    loadProfile("");
    // AutoUpdate belongs in both files, so an unprivileged update writes it to the global set and
    // to the user set.
    EXPECT_EQ(0u, manager().updatePreference(AutoUpdate, "false", false));
    EXPECT_EQ("false", stored(PreferenceScopeGlobal, AutoUpdate));
    EXPECT_EQ("false", stored(PreferenceScopeUser, AutoUpdate));

    // Privileged mode without a user: only the global set takes it.
    m_manager->releaseInstance();
    m_manager = nullptr;
    loadProfile("", true);
    EXPECT_EQ(0u, manager().updatePreference(AutoUpdate, "false", false));
    EXPECT_EQ("false", stored(PreferenceScopeGlobal, AutoUpdate));
}

// Round trip: the update marks BlockUntrustedServers as stored, saving writes the user file, and a
// later load reads false back and still counts the preference as stored.
TEST_F(PreferenceMgrUpdatesTest, SavedUserValueIsReadBack)
{
    loadProfile("");
    EXPECT_FALSE(manager().IsPrefStoredControllablePref(BlockUntrustedServers));
    ASSERT_EQ(0u, manager().updatePreference(BlockUntrustedServers, "false", false));
    EXPECT_TRUE(manager().IsPrefStoredControllablePref(BlockUntrustedServers));
    ASSERT_EQ(0u, manager().savePreferences(PreferenceScopeUser));

    // The second load runs after the manager is released and its pointer cleared, so the false
    // value must come from the saved file.
    m_manager->releaseInstance();
    m_manager = nullptr;
    loadProfile("");
    EXPECT_EQ("false", value(BlockUntrustedServers));
    EXPECT_TRUE(manager().IsPrefStoredControllablePref(BlockUntrustedServers));
}

// Before any load, saving fails for both scopes. Unprivileged, a global save is refused with an
// error and no global file appears, and an unknown scope value returns 0. In privileged mode the
// global file gets the updated value, while a user save fails because no user is named.
TEST_F(PreferenceMgrUpdatesTest, SavingChecksScopeAndMode)
{
    EXPECT_EQ(PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED, manager().savePreferences(PreferenceScopeUser));
    EXPECT_EQ(PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED, manager().savePreferences(PreferenceScopeGlobal));
    loadProfile("");
    ASSERT_EQ(0u, manager().updatePreference(AutoUpdate, "false", false));
    EXPECT_EQ(PREFERENCEMGR_ERROR_NOT_IN_PRIVILEGED_MODE, manager().savePreferences(PreferenceScopeGlobal));
    EXPECT_TRUE(m_log.contains("Attempt to write global preferences while not in privileged mode.", 'E'));
    EXPECT_FALSE(TempFolder::exists(globalFile()));
    EXPECT_EQ(0u, manager().savePreferences(static_cast<PreferenceScope>(5)));

    m_manager->releaseInstance();
    m_manager = nullptr;
    loadProfile("", true);
    ASSERT_EQ(0u, manager().updatePreference(AutoUpdate, "false", false));
    ASSERT_EQ(0u, manager().savePreferences(PreferenceScopeGlobal));
    EXPECT_NE(std::string::npos, TempFolder::read(globalFile()).find("<AutoUpdate>false</AutoUpdate>"));
    // No user named: nothing to write for the user.
    EXPECT_EQ(PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED, manager().savePreferences(PreferenceScopeUser));
}

// Before any load, the listing fails with an error.
TEST_F(PreferenceMgrUpdatesTest, UserVisibleListFollowsScopeAndProfileOrder)
{
    PreferenceInfo list;
    EXPECT_EQ(PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED, manager().getPreferenceInfo(PreferenceScopeBoth, list));
    EXPECT_TRUE(m_log.contains("Profile or global preferences have not been loaded.", 'E'));

    writeControllable(userFile(), "<LocalLanAccess>true</LocalLanAccess>");
    loadProfile("<BlockUntrustedServers UserControllable=\"true\">true</BlockUntrustedServers>"
                "<LocalLanAccess UserControllable=\"true\">false</LocalLanAccess>");
    // The combined listing includes global-only entries such as PublicProxyServerAddress. It
    // starts with the profile's elements, and LocalLanAccess shows the user file's true rather
    // than the profile's false.
    ASSERT_EQ(0u, manager().getPreferenceInfo(PreferenceScopeBoth, list));
    EXPECT_EQ(PreferenceScopeBoth, list.getPreferencesType());
    const std::vector<std::string> all = names(list);
    EXPECT_NE(all.end(), std::find(all.begin(), all.end(), "PublicProxyServerAddress"));
    // The profile's elements come first, in its order; values are those in force.
    ASSERT_GE(list.getListPreferences().size(), 2u);
    EXPECT_EQ(BlockUntrustedServers, list.getListPreferences()[0]->getPreferenceId());
    EXPECT_EQ(LocalLanAccess, list.getListPreferences()[1]->getPreferenceId());
    EXPECT_EQ("true", list.getListPreferences()[1]->getPreferenceValue());

    PreferenceInfo userList;
    // The user-scope listing leaves out global-only entries. It keeps user preferences, including
    // MinimizeOnConnect, which the profile never mentions.
    ASSERT_EQ(0u, manager().getPreferenceInfo(PreferenceScopeUser, userList));
    const std::vector<std::string> user = names(userList);
    EXPECT_EQ(user.end(), std::find(user.begin(), user.end(), "PublicProxyServerAddress"));
    EXPECT_NE(user.end(), std::find(user.begin(), user.end(), "LocalLanAccess"));
    EXPECT_NE(user.end(), std::find(user.begin(), user.end(), "MinimizeOnConnect"));
}

TEST_F(PreferenceMgrUpdatesTest, ListRefusesAChildWithoutItsParent)
{
    // Without trusted-network rules the policy itself is hidden.
    loadProfile("<AutomaticVPNPolicy UserControlAllowed=\"true\" UserControllable=\"true\">false"
                "<TrustedNetworkPolicy UserControlAllowed=\"true\" UserControllable=\"true\">Disconnect"
                "</TrustedNetworkPolicy>"
                "</AutomaticVPNPolicy>");
    PreferenceInfo list;
    // The child cannot be added without its hidden parent, so the whole listing fails with
    // UNEXPECTED and the log names the child.
    EXPECT_EQ(PREFERENCEMGR_ERROR_UNEXPECTED, manager().getPreferenceInfo(PreferenceScopeBoth, list));
    EXPECT_TRUE(m_log.contains("Error adding preference TrustedNetworkPolicy", 'E'));
}

TEST_F(PreferenceMgrUpdatesTest, FileObjectsAndProfileManagerAccess)
{
    // The output pointer starts at a dummy non-null value to show the call resets it. Before a
    // load, the global lookup returns 0 yet yields null, and an unknown scope is an error.
    UserPreferences* file = reinterpret_cast<UserPreferences*>(1);
    EXPECT_EQ(0u, manager().getParsedPreferenceFile(PreferenceScopeGlobal, file));
    EXPECT_EQ(nullptr, file);
    EXPECT_EQ(PREFERENCEMGR_ERROR_UNEXPECTED,
              manager().getParsedPreferenceFile(static_cast<PreferenceScope>(7), file));
    EXPECT_TRUE(m_log.contains("Unknown preference scope.", 'E'));
    ProfileMgr* profiles = reinterpret_cast<ProfileMgr*>(1);
    // getProfileMgr likewise nulls its output and reports not loaded until something is loaded.
    // Nothing counts as a stored controllable preference yet either.
    EXPECT_EQ(PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED, manager().getProfileMgr(profiles));
    EXPECT_EQ(nullptr, profiles);
    EXPECT_FALSE(manager().IsPrefStoredControllablePref(LocalLanAccess));

    // After the default load, both the profile manager and the global file object exist.
    loadProfile("");
    EXPECT_EQ(0u, manager().getProfileMgr(profiles));
    EXPECT_NE(nullptr, profiles);
    EXPECT_EQ(0u, manager().getParsedPreferenceFile(PreferenceScopeGlobal, file));
    EXPECT_NE(nullptr, file);
}

TEST_F(PreferenceMgrUpdatesTest, AutomaticValuesGoThroughTheFileObjects)
{
    std::string text = "kept";
    // Before a load, both reading and writing automatic values fail as not loaded, and the write
    // logs that the global set is missing.
    EXPECT_EQ(PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED,
              manager().getAutomaticPreferenceValue(PreferenceScopeUser, AutoPreferenceSelectionCache, text));
    EXPECT_EQ(PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED,
              manager().setAutomaticPreferenceValue(PreferenceScopeGlobal, AutoPreferenceSelectionCache, "x"));
    EXPECT_TRUE(m_log.contains("Global preferences have not been loaded.", 'E'));

    loadProfile("");
    const std::string cache = "<SelectionEntry host=\"a\">1</SelectionEntry>";
    // A value set in either the user or the global scope reads back unchanged from that same
    // scope.
    for (PreferenceScope scope : {PreferenceScopeUser, PreferenceScopeGlobal}) {
        SCOPED_TRACE(scope);
        EXPECT_EQ(0u, manager().setAutomaticPreferenceValue(scope, AutoPreferenceSelectionCache, cache));
        EXPECT_EQ(0u, manager().getAutomaticPreferenceValue(scope, AutoPreferenceSelectionCache, text));
        EXPECT_EQ(cache, text);
    }
    text = "kept";
    // Reading with the combined scope returns 0 but leaves the output as it was.
    EXPECT_EQ(0u, manager().getAutomaticPreferenceValue(PreferenceScopeBoth, AutoPreferenceSelectionCache, text));
    EXPECT_EQ("kept", text);
}
