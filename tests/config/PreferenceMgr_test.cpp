/*
 * Tests the preference manager as a whole: its reference-counted singleton, how a load merges the
 * profile, global and user files into the values in force, when a load is skipped, and callbacks
 * that may override values in memory. It also covers loading by host, the local policy file, and
 * the copying of a user file from its older location. Tests write files into the fixture's
 * temporary folder, load, then check values, stored copies, callback counts and log entries.
 * Callbacks added before a load take part in it. The manager is released and its pointer cleared
 * whenever a test needs a fresh one.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "Preference.h"
#include "PreferenceMgrFixture.h"

namespace {

// AutoConnectOnStart is locked by the profile; LocalLanAccess and
// DisableCaptivePortalDetection (both files) and MinimizeOnConnect (user
// file) are left to the user.
const std::string kProfileSettings =
    "<AutoConnectOnStart UserControllable=\"false\">true</AutoConnectOnStart>"
    "<LocalLanAccess UserControllable=\"true\">false</LocalLanAccess>";

// Singleton tests create instances outside the fixture's manager pointer, so they need their own
// teardown.
class PreferenceMgrSingletonTest : public PreferenceMgrTest {
protected:
    void TearDown() override
    {
        // Each acquireInstance adds a reference, so two releases per pass drop that one and one
        // earlier reference. The loop stops once acquire returns null, meaning no references are
        // left.
        while (PreferenceMgr* instance = PreferenceMgr::acquireInstance()) {
            instance->releaseInstance();
            instance->releaseInstance();
        }
        PreferenceMgrTest::TearDown();
    }
};

}  // namespace

TEST_F(PreferenceMgrSingletonTest, CreateAcquireAndRelease)
{
    PreferenceMgr* instance = nullptr;
    // The fifth argument true creates without loading. The instance starts with one reference.
    ASSERT_EQ(0u, PreferenceMgr::createSingletonInstance(instance, false, nullptr, VPN_TUNNEL_SCOPE_USER, true,
                                                         std::weak_ptr<IProfilesCB>()));
    ASSERT_NE(nullptr, instance);
    EXPECT_EQ(1u, PreferenceMgr::GetAcquisitionCount());

    PreferenceMgr* second = instance;
    // A second create fails, nulls its output and adds no reference.
    EXPECT_EQ(PREFERENCEMGR_ERROR_ALREADY_INITIALIZED,
              PreferenceMgr::createSingletonInstance(second, false, nullptr, VPN_TUNNEL_SCOPE_USER, true,
                                                     std::weak_ptr<IProfilesCB>()));
    EXPECT_EQ(nullptr, second);
    EXPECT_EQ(1u, PreferenceMgr::GetAcquisitionCount());

    // Unloaded: lookups fail until a load.
    Preference* preference = nullptr;
    EXPECT_EQ(PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED, instance->getPreference(LocalLanAccess, preference));
    EXPECT_TRUE(m_log.contains("Global preferences have not been loaded.", 'E'));

    // A manager that is not the singleton goes at once and leaves it alone.
    (new PreferenceMgr(std::weak_ptr<IProfilesCB>(), false, nullptr, VPN_TUNNEL_SCOPE_USER))->releaseInstance();
    EXPECT_EQ(1u, PreferenceMgr::GetAcquisitionCount());

    // Acquiring returns the same object and brings the count to 2. After two releases the count is
    // 0, and acquire returns null without counting.
    EXPECT_EQ(instance, PreferenceMgr::acquireInstance());
    EXPECT_EQ(2u, PreferenceMgr::GetAcquisitionCount());
    instance->releaseInstance();
    instance->releaseInstance();
    EXPECT_EQ(nullptr, PreferenceMgr::acquireInstance());
    EXPECT_EQ(0u, PreferenceMgr::GetAcquisitionCount());
}

TEST_F(PreferenceMgrSingletonTest, CreationLoadsUnlessAskedNotTo)
{
    writeControllable(userFile(), "<MinimizeOnConnect>false</MinimizeOnConnect>");
    PreferenceMgr* instance = nullptr;
    // With the fifth argument false, creation also loads, so the user file's false is readable at
    // once.
    ASSERT_EQ(0u, PreferenceMgr::createSingletonInstance(instance, false, nullptr, VPN_TUNNEL_SCOPE_USER, false,
                                                         std::weak_ptr<IProfilesCB>()));
    std::string text;
    EXPECT_EQ(0u, instance->getPreferenceValue(MinimizeOnConnect, text));
    EXPECT_EQ("false", text);
    instance->releaseInstance();
}

TEST_F(PreferenceMgrTest, ValuesInForceComeFromUserThenGlobalThenProfile)
{
    writeProfile("corp.xml", kProfileSettings);
    writeControllable(globalFile(), "<AutoConnectOnStart>false</AutoConnectOnStart>"
                                    "<LocalLanAccess>false</LocalLanAccess>"
                                    "<DisableCaptivePortalDetection>true</DisableCaptivePortalDetection>");
    writeControllable(userFile(), "<AutoConnectOnStart>false</AutoConnectOnStart>"
                                  "<LocalLanAccess>true</LocalLanAccess>"
                                  "<MinimizeOnConnect>false</MinimizeOnConnect>");
    ASSERT_EQ(0u, load());
    // Loading by full path still records only the file name as the current profile.
    ASSERT_EQ(0u, load(profileFolder() + "/corp.xml"));
    EXPECT_EQ("corp.xml", manager().getCurrentProfile());
    EXPECT_TRUE(m_log.contains("Loading preferences for the current user from profile"));

    // Locked by the profile: dropped from both files, the profile's value wins.
    EXPECT_EQ("true", value(AutoConnectOnStart));
    EXPECT_EQ("<absent>", stored(PreferenceScopeUser, AutoConnectOnStart));
    EXPECT_EQ("<absent>", stored(PreferenceScopeGlobal, AutoConnectOnStart));
    // Kept in both files: the global copy carries the user's value.
    EXPECT_EQ("true", value(LocalLanAccess));
    EXPECT_EQ("true", stored(PreferenceScopeGlobal, LocalLanAccess));
    // Only in the global file: logged, the global value in force.
    EXPECT_TRUE(m_log.contains("PreferenceInfo::getPreference", 'E'));
    EXPECT_TRUE(m_log.contains("DisableCaptivePortalDetection", 'E'));
    EXPECT_EQ("true", value(DisableCaptivePortalDetection));
    // MinimizeOnConnect exists only in the user file, so its false is in force.
    EXPECT_EQ("false", value(MinimizeOnConnect));
    // Nothing stored anywhere: the definition default through the profile.
    EXPECT_EQ("true", value(BlockUntrustedServers));

    // Ids not valid here are not found, without an error entry.
    m_log.clear();
    // text starts non-empty to show that a not-found lookup clears it.
    std::string text = "x";
    EXPECT_EQ(PREFERENCEMGR_ERROR_PREFERENCE_NOT_FOUND, manager().getPreferenceValue(WindowsLogonEnforcement, text));
    EXPECT_EQ("", text);
    EXPECT_FALSE(m_log.contains("PreferenceMgr::getPreference"));
}

TEST_F(PreferenceMgrTest, ValueLogListsEveryPreferenceInIdOrder)
{
    // After a load, the log lists one "name: value" line per preference, beginning with
    // ServiceDisable and CertificateStoreMac. It shows values in force, such as the user's
    // LocalLanAccess true, and omits ids not valid here.
    writeControllable(userFile(), "<LocalLanAccess>true</LocalLanAccess>");
    ASSERT_EQ(0u, load());
    EXPECT_TRUE(m_log.contains("Current Preference Settings:\nServiceDisable: false\nCertificateStoreMac: All\n"));
    EXPECT_TRUE(m_log.contains("\nLocalLanAccess: true\n"));
    EXPECT_TRUE(m_log.contains("\nCertificatePinning: false\n"));
    EXPECT_FALSE(m_log.contains("WindowsLogonEnforcement:"));
}

TEST_F(PreferenceMgrTest, PrivilegedModeWithoutUserReadsNoUserFile)
{
    // A privileged manager with no user never reads the user file. The user file object stays
    // null, the profile default beats the file's false, the global file still applies, and the
    // callback completes once.
    RecordingUpdateCB callback;
    writeControllable(userFile(), "<MinimizeOnConnect>false</MinimizeOnConnect>");
    writeControllable(globalFile(), "<LocalLanAccess>true</LocalLanAccess>");
    manager(true, &callback);
    ASSERT_EQ(0u, load());
    UserPreferences* file = reinterpret_cast<UserPreferences*>(1);
    EXPECT_EQ(PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED, manager().getParsedPreferenceFile(PreferenceScopeUser, file));
    EXPECT_EQ(nullptr, file);
    EXPECT_EQ("true", value(MinimizeOnConnect));  // profile default, the user file unread
    EXPECT_EQ("true", value(LocalLanAccess));     // global file
    EXPECT_EQ(1, callback.completions);
}

TEST_F(PreferenceMgrTest, LoadReturnsEarlyWhenNothingChanged)
{
    writeProfile("corp.xml", kProfileSettings);
    RecordingUpdateCB callback;
    manager(false, &callback);
    // The first load with no profile calls the callback once.
    ASSERT_EQ(0u, load());
    ASSERT_EQ(1, callback.completions);

    // No profile before or now: only message 3000.
    m_log.clear();
    EXPECT_EQ(0u, load());
    EXPECT_TRUE(m_log.contains("Using default preferences."));
    EXPECT_EQ(1, callback.completions);

    // Changing from no profile to corp.xml counts as a change, so the callbacks run again.
    ASSERT_EQ(0u, load("corp.xml"));
    ASSERT_EQ(2, callback.completions);
    // Same profile (with or without its folder) and user, folder unchanged.
    writeControllable(userFile(), "<MinimizeOnConnect>false</MinimizeOnConnect>");
    EXPECT_EQ(0u, load(profileFolder() + "/corp.xml"));
    EXPECT_EQ(2, callback.completions);
    // The skipped load did not read the user file written just before it, so the earlier true
    // stays.
    EXPECT_EQ("true", value(MinimizeOnConnect));
    // Forced: read again, callbacks again.
    EXPECT_EQ(0u, load("corp.xml", true));
    EXPECT_EQ(3, callback.completions);
    EXPECT_EQ("false", value(MinimizeOnConnect));
}

TEST_F(PreferenceMgrTest, UpdateCallbacksOverrideValuesInMemory)
{
    RecordingUpdateCB first;
    RecordingUpdateCB second;
    // The callbacks are taken in address order, so the test finds which object has the lower
    // address. That one asks for LocalLanAccess true and an invalid AutoReconnectBehavior, while
    // the other asks for false.
    RecordingUpdateCB* low = &first < &second ? &first : &second;
    RecordingUpdateCB* high = low == &first ? &second : &first;
    low->overrides[LocalLanAccess] = "true";
    high->overrides[LocalLanAccess] = "false";
    low->overrides[AutoReconnectBehavior] = "Sometimes";  // not an option
    // A null callback is rejected, and adding the same pointer twice is refused, so each callback
    // is held once.
    EXPECT_EQ(PREFERENCEMGR_ERROR_BAD_PARAMETER, manager().AddPreferenceUpdateCB(nullptr));
    ASSERT_EQ(0u, manager().AddPreferenceUpdateCB(high));
    ASSERT_EQ(0u, manager().AddPreferenceUpdateCB(low));
    EXPECT_EQ(PREFERENCEMGR_ERROR_DUPLICATE_CB_IFC, manager().AddPreferenceUpdateCB(low));

    ASSERT_EQ(0u, load());
    // Only the first callback in set order that wants it is asked.
    EXPECT_EQ((std::vector<PreferenceId>{LocalLanAccess, AutoReconnectBehavior}), low->asked);
    EXPECT_TRUE(high->asked.empty());
    // The valid override changes the value in memory from false to true with an info entry. The
    // invalid option leaves the default in place and logs an error.
    EXPECT_EQ("true", value(LocalLanAccess));
    EXPECT_TRUE(m_log.contains("Overrided value for preference LocalLanAccess (from false to true)", 'I'));
    EXPECT_EQ("ReconnectAfterResume", value(AutoReconnectBehavior));
    EXPECT_TRUE(m_log.contains(
        "Failed to override value for preference AutoReconnectBehavior (from ReconnectAfterResume to Sometimes)", 'E'));
    // Both callbacks get the completion call, including the one never asked for overrides.
    EXPECT_EQ(1, low->completions);
    EXPECT_EQ(1, high->completions);
    // Nothing reached a file.
    EXPECT_FALSE(TempFolder::exists(userFile()));

    // Removing null is rejected, but removing a callback that is no longer registered still
    // returns 0.
    EXPECT_EQ(PREFERENCEMGR_ERROR_BAD_PARAMETER, manager().RemovePreferenceUpdateCB(nullptr));
    EXPECT_EQ(0u, manager().RemovePreferenceUpdateCB(low));
    EXPECT_EQ(0u, manager().RemovePreferenceUpdateCB(low));
    EXPECT_EQ(0u, manager().RemovePreferenceUpdateCB(high));
    m_log.clear();
    // With no callbacks left, a forced load only warns, and the removed callback gets no further
    // completion.
    ASSERT_EQ(0u, load("", true));
    EXPECT_TRUE(m_log.contains("Callback interface address set is empty.", 'W'));
    EXPECT_EQ(1, low->completions);
}

// A callback that reads back through the manager while it is being called.
TEST_F(PreferenceMgrTest, CallbacksMayCallBackIntoTheManager)
{
    // The completion call reads through the manager and sees the overridden true. This shows
    // overrides are in place by then and that the reentrant read does not block.
    struct ReadingCB : RecordingUpdateCB {
        PreferenceMgr* manager = nullptr;
        std::string seen;
        void OnLoadPreferencesComplete() override { manager->getPreferenceValue(LocalLanAccess, seen); }
    } callback;
    callback.manager = &manager();
    callback.overrides[LocalLanAccess] = "true";
    manager().AddPreferenceUpdateCB(&callback);
    ASSERT_EQ(0u, load());
    EXPECT_EQ("true", callback.seen);
}

// The host name Corp is matched against the host entries, and the profile that lists it is loaded.
// An unknown host falls back to the defaults and leaves no current profile.
TEST_F(PreferenceMgrTest, LoadForHostTakesTheProfileListingIt)
{
    writeProfile("corp.xml", kProfileSettings, hostEntry("Corp", "vpn.corp.test"));
    ASSERT_EQ(0u, manager().loadPreferencesForHost("Corp", VPN_TUNNEL_SCOPE_USER));
    EXPECT_EQ("corp.xml", manager().getCurrentProfile());
    EXPECT_EQ("true", value(AutoConnectOnStart));

    m_log.clear();
    ASSERT_EQ(0u, manager().loadPreferencesForHost("elsewhere.test", VPN_TUNNEL_SCOPE_USER));
    EXPECT_TRUE(m_log.contains("Using default preferences."));
    EXPECT_EQ("", manager().getCurrentProfile());
}

TEST_F(PreferenceMgrTest, LocalPolicyIsReadOnceAndReloadedOnRequest)
{
    // Before any load there is no policy object to reload, so reloadLocalPolicy fails with
    // NULL_POINTER.
    EXPECT_EQ(PREFERENCEMGR_ERROR_NULL_POINTER, manager().reloadLocalPolicy());
    writePolicy("<RestrictPreferenceCaching>Credentials</RestrictPreferenceCaching>");
    RecordingUpdateCB callback;
    manager().AddPreferenceUpdateCB(&callback);
    ASSERT_EQ(0u, load());
    LocalTQPolicyInfo policy;
    // The load reads the policy file, which turns on the credentials caching restriction. The
    // administrative domain is Undefined.
    ASSERT_EQ(0u, manager().getLocalPolicyInfo(policy));
    EXPECT_TRUE(policy.RestrictPrefCaching()[RESTRICT_PREF_CACHING_CREDENTIALS]);
    EXPECT_EQ("Undefined", manager().GetAdministrativeDomain());

    // The file objects got the restriction: a user name is not kept.
    UserPreferences* file = nullptr;
    ASSERT_EQ(0u, manager().getParsedPreferenceFile(PreferenceScopeUser, file));
    // Setting a default user and storing automatic preferences writes the user file, but the
    // restriction keeps the name out of it.
    file->setDefaultUser("alice");
    file->storeAutomaticPreferences();
    EXPECT_EQ(std::string::npos, TempFolder::read(userFile()).find("alice"));

    writePolicy("<UpdatePolicy><AuthorizedServerList><ServerName>vpn.corp.test</ServerName>"
                "</AuthorizedServerList></UpdatePolicy>");
    // The rewritten policy is not read until reloadLocalPolicy is called. The reload runs the
    // completion callback a second time, sets the domain to Admin Defined, and drops the earlier
    // caching restriction.
    ASSERT_EQ(0u, manager().getLocalPolicyInfo(policy));
    EXPECT_TRUE(policy.GetAuthorizedServerList().empty());  // not read again by itself
    ASSERT_EQ(0u, manager().reloadLocalPolicy());
    EXPECT_EQ(2, callback.completions);
    EXPECT_EQ("Admin Defined", manager().GetAdministrativeDomain());
    ASSERT_EQ(0u, manager().getLocalPolicyInfo(policy));
    EXPECT_FALSE(policy.RestrictPrefCaching()[RESTRICT_PREF_CACHING_CREDENTIALS]);
}

// A policy file that is not well-formed only causes a warning. The load still succeeds and the
// user file's value applies.
TEST_F(PreferenceMgrTest, UnreadablePolicyDoesNotFailTheLoad)
{
    writePolicy("<RestrictPreferenceCaching>Credentials");
    writeControllable(userFile(), "<MinimizeOnConnect>false</MinimizeOnConnect>");
    ASSERT_EQ(0u, load());
    EXPECT_TRUE(m_log.contains("PreferenceMgr::getLocalPolicyInfo", 'W'));
    EXPECT_EQ("false", value(MinimizeOnConnect));
}

// With no user file in the hidden folder, creating the manager copies the legacy file there byte
// for byte and leaves the original in place. The copy's mode is 0600, although the source was
// 0644.
TEST_F(PreferenceMgrTest, OlderReleaseUserFileIsCopiedOnce)
{
    const std::string legacy = "<?xml version=\"1.0\"?>\n<TivarelPreferences><DefaultUser>old</DefaultUser>"
                               "</TivarelPreferences>\n";
    TempFolder::write(legacyUserFile(), legacy);
    chmod(legacyUserFile().c_str(), 0644);
    manager();
    ASSERT_TRUE(TempFolder::exists(userFile()));
    EXPECT_EQ(legacy, TempFolder::read(userFile()));
    EXPECT_TRUE(TempFolder::exists(legacyUserFile()));
    struct stat info;
    ASSERT_EQ(0, stat(userFile().c_str(), &info));
    EXPECT_EQ(0600u, info.st_mode & 0777);

    // A file already in the hidden folder is never replaced.
    m_manager->releaseInstance();
    m_manager = nullptr;
    TempFolder::write(userFile(), "current");
    manager();
    EXPECT_EQ("current", TempFolder::read(userFile()));
}

// A reload runs its callbacks without the manager lock held, so a callback
// may wait for another thread that reads a preference.
TEST_F(PreferenceMgrTest, ReloadCallbacksRunWithoutTheManagerLock)
{
    struct WaitingCB : RecordingUpdateCB {
        PreferenceMgr* manager = nullptr;
        // result starts nonzero, so a zero proves the reader thread's call ran and succeeded.
        unsigned long result = 1;
        void OnLoadPreferencesComplete() override
        {
            // The reader needs the manager. The join inside the callback would hang if the reload
            // still held the manager lock.
            std::thread reader([this] {
                std::string text;
                result = manager->getPreferenceValue(LocalLanAccess, text);
            });
            reader.join();
        }
    } callback;
    callback.manager = &manager();
    ASSERT_EQ(0u, load());
    // The callback is added after the first load, so it runs only for the policy reload.
    manager().AddPreferenceUpdateCB(&callback);
    ASSERT_EQ(0u, manager().reloadLocalPolicy());
    EXPECT_EQ(0u, callback.result);
}
