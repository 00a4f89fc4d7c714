/*
 * Drives ProfileMgr against real files in the temporary profile folders from ProfileFolder. The
 * tests cover which file names each scope accepts, where each scope's folder lies, how several
 * profiles merge into shared tables, when a reload reports a change, and how unreadable or
 * DOCTYPE-bearing files are skipped. They also check callbacks, action text, filtered file
 * operations and deletion of all but one profile. makeMgr builds a manager with no callback and no
 * monitor action, and the constructor loads at once. reload wraps loadProfiles, expects a zero
 * return and yields its changed flag. listed gives the folder listing order, which decides the
 * outcome wherever duplicates collide.
 */
#include "ProfileMgr.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "IProfilesCB.h"
#include "PreferenceInfo.h"
#include "ProfileFolder.h"

namespace {

using Strings = std::list<std::string>;

// Wrapped in StrictMock below, so any call not expected, including
// PrepForInBandProfileFileChanges, fails the test.
class MockProfilesCB : public IProfilesCB {
public:
    MOCK_METHOD(ProfileMgr::PROFILE_MONITOR_ACTION, PrepForInBandProfileFileChanges, (bool), (override));
    MOCK_METHOD(bool, OnLoadingProfiles, (ProfileMgr::PROFILE_MONITOR_ACTION), (override));
};

class ProfileMgrTest : public ProfileFolder {
protected:
    std::unique_ptr<ProfileMgr> makeMgr(VPN_TUNNEL_SCOPE scope = VPN_TUNNEL_SCOPE_USER)
    {
        return std::unique_ptr<ProfileMgr>(
            new ProfileMgr(std::weak_ptr<IProfilesCB>(), scope, ProfileMgr::PROFILE_MONITOR_ACTION_NONE));
    }
    // The return value is the changed flag, not the status; a nonzero status fails the expectation
    // instead.
    static bool reload(ProfileMgr& mgr)
    {
        bool changed = false;
        EXPECT_EQ(0u, mgr.loadProfiles(changed, ProfileMgr::PROFILE_MONITOR_ACTION_NONE));
        return changed;
    }
    // The files in the order the listing gives them.
    static std::vector<std::string> listed()
    {
        Strings paths = ProfileMgr::getProfileList(VPN_TUNNEL_SCOPE_USER);
        return std::vector<std::string>(paths.begin(), paths.end());
    }
};

// A reload right after construction reports no change, and an empty folder yields empty tables. A
// new file then does report a change.
TEST_F(ProfileMgrTest, EmptyOrMissingFolderGivesEmptyTables)
{
    auto mgr = makeMgr();
    EXPECT_FALSE(reload(*mgr));
    EXPECT_TRUE(mgr->m_hostInitSettingsMap.empty());
    EXPECT_TRUE(mgr->m_hostNameList.empty());

    writeProfile("a.xml", host("Corp", "vpn.corp.example"));
    EXPECT_TRUE(reload(*mgr));
    EXPECT_EQ(1u, mgr->m_hostProfileMap.size());

    // Dropping the last file unloads, without reporting a change.
    ASSERT_EQ(0, std::remove(profilePath("a.xml").c_str()));
    // Removing the last file empties the host and server tables, logs that no profile is available
    // and reports no change.
    EXPECT_FALSE(reload(*mgr));
    EXPECT_TRUE(mgr->m_hostProfileMap.empty());
    EXPECT_TRUE(mgr->m_serverAddressList.empty());
    EXPECT_TRUE(m_log.contains("No profile is available."));

    // Removing the whole folder is also accepted with a zero status and no change.
    std::system(("rm -rf '" + m_profiles + "'").c_str());
    EXPECT_FALSE(reload(*mgr));
}

// User scope accepts any name ending in lowercase .xml, even .xml alone, but not names with that
// ending doubled. Management scope accepts only the exact case-sensitive VpnMgmtTunProfile.xml. An
// accepted name is appended as folder plus name.
TEST_F(ProfileMgrTest, ProfileFileNames)
{
    struct Case {
        const char* name;
        VPN_TUNNEL_SCOPE scope;
        bool accepted;
    } cases[] = {
        {"a.xml", VPN_TUNNEL_SCOPE_USER, true},
        {".xml", VPN_TUNNEL_SCOPE_USER, true},
        {"a.XML", VPN_TUNNEL_SCOPE_USER, false},
        {"a.xml.bak", VPN_TUNNEL_SCOPE_USER, false},
        {"a.xml.xml", VPN_TUNNEL_SCOPE_USER, false},
        {"a", VPN_TUNNEL_SCOPE_USER, false},
        {"VpnMgmtTunProfile.xml", VPN_TUNNEL_SCOPE_MANAGEMENT, true},
        {"vpnmgmttunprofile.xml", VPN_TUNNEL_SCOPE_MANAGEMENT, false},
        {"other.xml", VPN_TUNNEL_SCOPE_MANAGEMENT, false},
    };
    for (const Case& c : cases) {
        Strings paths;
        std::string folder = "/f/";
        std::string name = c.name;
        ProfileMgr::addProfile(paths, c.scope, folder, &name[0]);
        EXPECT_EQ(c.accepted ? Strings{"/f/" + name} : Strings{}, paths) << c.name;
    }
}

// Both folders end with a slash, and management profiles live in the mgmttun subfolder.
TEST_F(ProfileMgrTest, FolderOfEachScope)
{
    EXPECT_EQ(m_profiles + "/", ProfileMgr::getProfileDir(VPN_TUNNEL_SCOPE_USER));
    EXPECT_EQ(m_profiles + "/mgmttun/", ProfileMgr::getProfileDir(VPN_TUNNEL_SCOPE_MANAGEMENT));
}

// Without the singleton the folder is empty and the failure is logged. A manager built afterwards
// loads nothing, even though a profile was written.
TEST_F(ProfileMgrTest, NoStoragePathGivesNoProfiles)
{
    m_storagePath->releaseInstance();
    m_storagePath = nullptr;
    EXPECT_EQ("", ProfileMgr::getProfileDir(VPN_TUNNEL_SCOPE_USER));
    EXPECT_TRUE(m_log.contains("CInstanceSmartPtr<StoragePath>"));
    writeProfile("a.xml", host("Corp", "vpn.corp.example"));
    auto mgr = makeMgr();
    EXPECT_TRUE(mgr->m_hostProfileMap.empty());
}

// other.xml in the same folder and the user profile are both ignored. After the one accepted file
// is deleted, a reload empties the names without reporting a change, as in the empty-folder case.
TEST_F(ProfileMgrTest, ManagementScopeReadsOnlyItsProfile)
{
    TempFolder::write(m_profiles + "/mgmttun/VpnMgmtTunProfile.xml",
                      "<P><HostEntry><HostName>Mgmt</HostName></HostEntry></P>");
    TempFolder::write(m_profiles + "/mgmttun/other.xml", "<P><HostEntry><HostName>Other</HostName></HostEntry></P>");
    writeProfile("user.xml", host("User", "user.example"));
    auto mgr = makeMgr(VPN_TUNNEL_SCOPE_MANAGEMENT);
    EXPECT_EQ((Strings{"Mgmt"}), mgr->m_hostNameList);

    ASSERT_EQ(0, std::remove((m_profiles + "/mgmttun/VpnMgmtTunProfile.xml").c_str()));
    EXPECT_FALSE(reload(*mgr));
    EXPECT_TRUE(mgr->m_hostNameList.empty());
}

// Corp and CORP collide ignoring case, so the expected winner is chosen from the listing order.
// One entry has neither name nor address, and Lab has a backup list with an unparsable port plus a
// load-balancing list.
TEST_F(ProfileMgrTest, SeveralProfilesAreMerged)
{
    writeProfile("one.xml",
                 host("Corp", "vpn.corp.example", "<BackupServerList><A>backup.example</A></BackupServerList>") +
                     host("NameOnly") + host(""),
                 "<EnableAutomaticServerSelection>true</EnableAutomaticServerSelection>"
                 "<BackupServerList><A>ci-backup.example</A></BackupServerList>");
    writeProfile("two.xml",
                 host("CORP", "other.example") +
                     host("Lab", "LAB.Example:8443/grp",
                          "<BackupServerList><A>backup.example</A><A>bad:99999</A></BackupServerList>"
                          "<LoadBalancingServerList><A>lb.example</A></LoadBalancingServerList>"));
    auto mgr = makeMgr();
    std::vector<std::string> order = listed();
    ASSERT_EQ(2u, order.size());
    const bool oneFirst = order[0] == profilePath("one.xml");

    EXPECT_EQ(2u, mgr->m_hostInitSettingsMap.size());
    EXPECT_EQ(2u, mgr->m_profileTimeMap.size());
    // Duplicates ignoring case: the entry of the file listed first wins.
    ASSERT_EQ(1u, mgr->m_hostToProfileMap.count("corp"));
    EXPECT_EQ(oneFirst ? "vpn.corp.example" : "other.example", mgr->m_hostProfileMap["corp"]->getHostAddress());
    EXPECT_TRUE(m_log.contains("Duplicate host <", 'E'));
    // Every element stays in its file's own list.
    EXPECT_EQ(3u, mgr->m_profileHostMap[profilePath("one.xml")]->size());
    EXPECT_EQ(2u, mgr->m_profileHostMap[profilePath("two.xml")]->size());

    // A name without an address is its own address.
    EXPECT_EQ(1u, mgr->m_hostAddressMap.count("nameonly"));
    EXPECT_NE(mgr->m_serverAddressList.end(),
              std::find(mgr->m_serverAddressList.begin(), mgr->m_serverAddressList.end(), "nameonly"));
    // Neither name nor address: logged, an empty name, no lookup entry.
    EXPECT_TRUE(m_log.contains("Invalid <HostEntry> in profile for <HostName> '': <HostAddress> is empty.", 'W'));
    EXPECT_EQ(1, std::count(mgr->m_hostNameList.begin(), mgr->m_hostNameList.end(), ""));
    EXPECT_EQ(0u, mgr->m_hostProfileMap.count(""));
    // Four names remain: Corp and CORP as one, NameOnly, the empty name and Lab.
    EXPECT_EQ(4u, mgr->m_hostNameList.size());  // Corp/CORP once, NameOnly, "", Lab

    // The address is keyed lower-cased and in its normalized form.
    EXPECT_EQ(1u, mgr->m_hostAddressMap.count("lab.example:8443/grp"));

    // Servers: sorted, once each, only URLs; the bad one is logged.
    Strings servers = mgr->m_serverAddressList;
    EXPECT_TRUE(std::is_sorted(servers.begin(), servers.end()));
    EXPECT_EQ(1, std::count(servers.begin(), servers.end(), "backup.example"));
    EXPECT_EQ(1, std::count(servers.begin(), servers.end(), "ci-backup.example"));
    EXPECT_EQ(0, std::count(servers.begin(), servers.end(), "bad:99999"));
    EXPECT_TRUE(m_log.contains("Failed to parse host string bad:99999, will discard", 'W'));
    EXPECT_EQ((Strings{"lb.example"}), mgr->m_loadBalancingServerList);

    // One stand-by entry per backup and load-balancing server of each entry.
    int backups = 0;
    bool badStandBy = false;
    // The bad server is kept out of the server list but still gets its own stand-by entry.
    for (const HostProfile& entry : mgr->m_hostProfileList) {
        if (entry.getHostName() == "backup.example") {
            ++backups;
            EXPECT_EQ("backup.example", entry.getHostAddress());
        }
        badStandBy = badStandBy || entry.getHostName() == "bad:99999";
    }
    EXPECT_EQ(2, backups);
    EXPECT_TRUE(badStandBy);
    // This list is expected to stay empty after loading.
    EXPECT_TRUE(mgr->m_hostEntryList.empty());

    // Two profiles and automatic selection on: the user may control it.
    EXPECT_TRUE(mgr->m_defaultHostInitSettings.isEnabled(EnableAutomaticServerSelection, UserControllable));
}

// With a single profile the feature stays enabled from the file, but the defaults do not let the
// user control it.
TEST_F(ProfileMgrTest, SingleProfileLeavesAutomaticSelectionAlone)
{
    writeProfile("one.xml", host("Corp", "vpn.corp.example"),
                 "<EnableAutomaticServerSelection>true</EnableAutomaticServerSelection>");
    auto mgr = makeMgr();
    EXPECT_TRUE(mgr->m_defaultHostInitSettings.isEnabled(EnableAutomaticServerSelection));
    EXPECT_FALSE(mgr->m_defaultHostInitSettings.isEnabled(EnableAutomaticServerSelection, UserControllable));
}

// The constructor already read the file, so the first reload reports nothing new.
TEST_F(ProfileMgrTest, ReReadWhenFilesChange)
{
    std::string one = writeProfile("one.xml", host("One", "one.example"));
    auto mgr = makeMgr();
    EXPECT_FALSE(reload(*mgr));
    EXPECT_EQ((Strings{"One"}), mgr->m_hostNameList);

    // A new modification time alone is a change; the set is read again.
    writeProfile("one.xml", host("Renamed", "one.example"));
    // Shifting the time ten seconds guarantees a different modification time even when the rewrite
    // lands within the same clock tick.
    touch(one, 10);
    EXPECT_TRUE(reload(*mgr));
    EXPECT_EQ((Strings{"Renamed"}), mgr->m_hostNameList);
    EXPECT_FALSE(reload(*mgr));

    // Adding a file is a change.
    writeProfile("two.xml", host("Two", "two.example"));
    EXPECT_TRUE(reload(*mgr));
    EXPECT_EQ(2u, mgr->m_hostNameList.size());

    // So is deleting one.
    ASSERT_EQ(0, std::remove(one.c_str()));
    // Deleting a file also drops its hosts from the lookup map.
    EXPECT_TRUE(reload(*mgr));
    EXPECT_EQ((Strings{"Two"}), mgr->m_hostNameList);
    EXPECT_EQ(0u, mgr->m_hostProfileMap.count("renamed"));
}

// One file is unclosed and one is empty. Both are logged and skipped, so only the good file
// contributes names and settings.
TEST_F(ProfileMgrTest, BrokenProfilesAreLoggedAndSkipped)
{
    writeProfile("good.xml", host("Good", "good.example"));
    TempFolder::write(profilePath("broken.xml"), "<P><HostEntry><HostName>Broken</HostName></HostEntry>");
    TempFolder::write(profilePath("empty.xml"), "");
    auto mgr = makeMgr();
    EXPECT_EQ((Strings{"Good"}), mgr->m_hostNameList);
    EXPECT_EQ(1u, mgr->m_hostInitSettingsMap.size());
    EXPECT_EQ(0u, mgr->m_profileHostMap.count(profilePath("broken.xml")));
    EXPECT_TRUE(m_log.contains("Unable to parse the profile (" + profilePath("broken.xml") +
                                   "). Host data may not available.",
                               'E'));
    EXPECT_TRUE(m_log.contains("Profile is unreadable: " + profilePath("empty.xml"), 'E'));
    EXPECT_TRUE(m_log.contains("ProfileMgr::loadProfile", 'E'));

    // A skipped file keeps counting as new until it is repaired.
    EXPECT_TRUE(reload(*mgr));
    // Repairing one file and deleting the other is a change. The next reload reports none and
    // finds the repaired host.
    writeProfile("broken.xml", host("Fixed", "fixed.example"));
    ASSERT_EQ(0, std::remove(profilePath("empty.xml").c_str()));
    EXPECT_TRUE(reload(*mgr));
    EXPECT_FALSE(reload(*mgr));
    EXPECT_EQ(1u, mgr->m_hostProfileMap.count("fixed"));
}

// Both an internal subset declaring an entity and an external SYSTEM reference are refused, and
// the refusal message is logged once per file. The good file still loads.
TEST_F(ProfileMgrTest, ProfileDeclaringADocumentTypeIsRefused)
{
    writeProfile("good.xml", host("Good", "good.example"));
    // A declared entity would otherwise be replayed into the host name.
    TempFolder::write(profilePath("entity.xml"),
                      "<?xml version=\"1.0\"?>\n<!DOCTYPE QuarnVpnProfile [<!ENTITY in \"INTERNAL\">]>\n"
                      "<QuarnVpnProfile><ServerList>" + host("Corp &in;", "corp.example") +
                          "</ServerList></QuarnVpnProfile>\n");
    TempFolder::write(profilePath("external.xml"),
                      "<!DOCTYPE QuarnVpnProfile SYSTEM \"profile.dtd\"><QuarnVpnProfile><ServerList>" +
                          host("External", "external.example") + "</ServerList></QuarnVpnProfile>");
    auto mgr = makeMgr();
    EXPECT_EQ((Strings{"Good"}), mgr->m_hostNameList);
    for (const char* name : {"entity.xml", "external.xml"}) {
        EXPECT_EQ(0u, mgr->m_profileHostMap.count(profilePath(name))) << name;
        EXPECT_TRUE(m_log.contains("Unable to parse the profile (" + profilePath(name) + ")", 'E')) << name;
    }
    EXPECT_EQ(2u, m_log.count("document type declarations (DOCTYPE) are not accepted")) << m_log.text();
}

TEST_F(ProfileMgrTest, FileNamesDifferingInCaseShareOneSettingsEntry)
{
    writeProfile("corp.xml", host("One", "one.example"));
    writeProfile("CORP.xml", host("Two", "two.example"));
    auto mgr = makeMgr();
    // Both files are read; their settings share one key, the later replacing
    // (and releasing) the earlier.
    EXPECT_EQ(1u, mgr->m_hostInitSettingsMap.size());
    EXPECT_EQ(2u, mgr->m_hostProfileMap.size());
}

// The constructor reports its own action once, and a reload reports the action passed to
// loadProfiles. Each expectation is set just before the call that should satisfy it.
TEST_F(ProfileMgrTest, CallbackHearsEveryLoad)
{
    auto callback = std::make_shared<::testing::StrictMock<MockProfilesCB>>();
    EXPECT_CALL(*callback, OnLoadingProfiles(ProfileMgr::PROFILE_MONITOR_ACTION_RESTART)).Times(1);
    ProfileMgr mgr(callback, VPN_TUNNEL_SCOPE_USER, ProfileMgr::PROFILE_MONITOR_ACTION_RESTART);
    EXPECT_CALL(*callback, OnLoadingProfiles(ProfileMgr::PROFILE_MONITOR_ACTION_NONE)).Times(1);
    reload(mgr);
}

// The number in parentheses is appended unless the second argument is true. An undefined value is
// shown as UNKNOWN.
TEST_F(ProfileMgrTest, MonitorActionText)
{
    EXPECT_EQ("NONE(0)", ProfileMgr::ProfileMonitorActionToString(ProfileMgr::PROFILE_MONITOR_ACTION_NONE, false));
    EXPECT_EQ("RESTART(1)",
              ProfileMgr::ProfileMonitorActionToString(ProfileMgr::PROFILE_MONITOR_ACTION_RESTART, false));
    EXPECT_EQ("RESTART", ProfileMgr::ProfileMonitorActionToString(ProfileMgr::PROFILE_MONITOR_ACTION_RESTART, true));
    EXPECT_EQ("UNKNOWN", ProfileMgr::ProfileMonitorActionToString(static_cast<ProfileMgr::PROFILE_MONITOR_ACTION>(7),
                                                                  true));
    EXPECT_EQ("UNKNOWN(7)", ProfileMgr::ProfileMonitorActionToString(
                                static_cast<ProfileMgr::PROFILE_MONITOR_ACTION>(7), false));
}

// Records every path it is given and returns nonzero, counted as a failure, for any path
// containing fail.
std::vector<std::string> g_operated;
unsigned long recordOperation(const char* path)
{
    g_operated.push_back(path);
    return std::string(path).find("fail") != std::string::npos ? 13 : 0;
}

// With Corp.xml kept, corp.xml is spared ignoring case but Corp.xml.old is not, and one of two
// operations succeeds. With Corp.xml.old kept, corp.xml is also spared because it is the start of
// the kept name, leaving only the failing file.
TEST_F(ProfileMgrTest, FileOperationSparesTheKeptName)
{
    auto mgr = makeMgr();
    struct Case {
        std::string keep;
        std::vector<std::string> operated;
        unsigned successes;
    } cases[] = {
        {"Corp.xml", {"/folder/Corp.xml.old", "/folder/fail.xml"}, 1},
        // A file name that is the start of the kept name is spared too.
        {"Corp.xml.old", {"/folder/fail.xml"}, 0},
    };
    for (const Case& c : cases) {
        g_operated.clear();
        unsigned done = mgr->applyFileOperation(recordOperation, "op",
                                                {"/folder/corp.xml", "/folder/Corp.xml.old", "/folder/fail.xml"},
                                                c.keep);
        EXPECT_EQ(c.operated, g_operated) << c.keep;
        EXPECT_EQ(c.successes, done) << c.keep;
    }
    EXPECT_TRUE(m_log.contains("Profile '/folder/fail.xml'", 'W'));
}

// An empty name is refused with an error and both files remain. With keep.xml named, drop.xml is
// deleted, and the manager's names show only Keep without a reload call here.
TEST_F(ProfileMgrTest, EnforceSingleProfileDeletesTheOthers)
{
    writeProfile("keep.xml", host("Keep", "keep.example"));
    writeProfile("drop.xml", host("Drop", "drop.example"));
    auto mgr = makeMgr();
    mgr->enforceSingleAlwaysOnProfile("");
    EXPECT_TRUE(m_log.contains("name of profile to preserve is empty", 'E'));
    EXPECT_EQ(2u, listed().size());

    mgr->enforceSingleAlwaysOnProfile("keep.xml");
    EXPECT_EQ((std::vector<std::string>{profilePath("keep.xml")}), listed());
    EXPECT_EQ((Strings{"Keep"}), mgr->m_hostNameList);
}

}  // namespace
