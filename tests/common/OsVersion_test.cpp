/*
 * Tests the OS version queries against a macOS version emulated with
 * SetEmulatedSystemVersionForTest, and tests MakeSureDirectoryPathExists inside a temporary
 * folder. Each test sets the emulated major, minor and patch numbers first, and TearDown restores
 * the default afterwards, so no test depends on the order the tests run in. The threshold test
 * walks a table of versions at the edges of every IsOS_*_OrGreater check. The folder tests cover
 * repeated slashes, relative and empty paths, paths through a file, and a component too long to
 * create.
 */
#include "OsVersion.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "CoreServices.h"
#include "support/TempFolder.h"

namespace {

class OsVersion : public ::testing::Test {
protected:
    // Without the reset, the next test would inherit this test's emulated version instead of the
    // default 26.0.0.
    void TearDown() override { ResetEmulatedSystemVersionForTest(); }
};

TEST_F(OsVersion, RecordNamesMacOSWithTheQueriedNumbers)
{
    SetEmulatedSystemVersionForTest(14, 5, 1);
    const OsVersionInfo info = GetOsVersion();
    EXPECT_EQ(5u, info.uiOsType);
    EXPECT_EQ(14u, info.uiMajorVersion);
    EXPECT_EQ(5u, info.uiMinorVersion);
    EXPECT_EQ(1u, info.uiPatchLevel);
    EXPECT_STREQ("Mac OS X", info.szPlatformName);
    EXPECT_STREQ("14.5.1", info.szVersion);
    // compare returns 0 when both versions are equal.
    EXPECT_EQ(0, GetOsVersionID().compare(Version("14.5.1", ".")));

    char buffer[5];
    // Cut to the buffer: safe_strlcpyA reports the buffer size then.
    EXPECT_EQ(sizeof(buffer), GetOs_PlatformTypeString(buffer, sizeof(buffer)));
    EXPECT_STREQ("Mac ", buffer);
    char version[32];
    // The text fits, so the plain length 6 is returned.
    EXPECT_EQ(6u, GetOs_PlatformVersionString(version, sizeof(version)));
    EXPECT_STREQ("14.5.1", version);

    EXPECT_TRUE(IsOs_MAC());
    EXPECT_FALSE(IsOs_UNKNOWN());
    EXPECT_FALSE(IsOs_WIN32());
    EXPECT_FALSE(IsOs_WINNT_2000());
    EXPECT_FALSE(IsOs_LINUX());
    EXPECT_FALSE(IsOs_SOLARIS());
    EXPECT_FALSE(IsOs_WIN_10());
    EXPECT_FALSE(IsOsType_Mobile());
    EXPECT_EQ(0u, CheckOsVersion(10, 15));
}

TEST_F(OsVersion, DefaultEmulatedVersionPassesEveryMacOSTest)
{
    // No version is set here, so this is the default emulated version.
    EXPECT_STREQ("26.0.0", GetOsVersion().szVersion);
    EXPECT_TRUE(IsOS_MacOSX_10_10_OrGreater());
    EXPECT_TRUE(IsOS_MacOSX_10_15_OrGreater());
    EXPECT_TRUE(IsOS_MacOS_13_2_OrGreater());
    EXPECT_TRUE(IsOS_MacOS_15_OrGreater());
    EXPECT_TRUE(IsOS_MacOS_26_OrGreater());
}

// One row of the threshold table: the emulated major and minor, then the expected result of each
// check, from 10.10 up to 26.
struct VersionCase {
    int major, minor;
    bool v10_10, v10_11, v10_12, v10_13, v10_15, v11, v13, v13_2, v15, v26;
};

TEST_F(OsVersion, MacOSThresholds)
{
    // Rows sit on the boundaries: 10.9 fails every check, 13.1 and 13.2 straddle the 13.2 check on
    // the minor alone, and 16.0 is expected to pass every check, including the one for 26.
    const VersionCase cases[] = {
        // major minor 10.10  10.11  10.12  10.13  10.15  11     13     13.2   15     26
        {10, 9, false, false, false, false, false, false, false, false, false, false},
        {10, 12, true, true, true, false, false, false, false, false, false, false},
        {10, 14, true, true, true, true, false, false, false, false, false, false},
        {10, 15, true, true, true, true, true, false, false, false, false, false},
        {11, 0, true, true, true, true, true, true, false, false, false, false},
        {13, 1, true, true, true, true, true, true, true, false, false, false},
        {13, 2, true, true, true, true, true, true, true, true, false, false},
        {15, 0, true, true, true, true, true, true, true, true, true, false},
        {16, 0, true, true, true, true, true, true, true, true, true, true},
    };
    for (const VersionCase& c : cases) {
        // The patch level stays at 6 for every row, so only major and minor decide the results.
        SetEmulatedSystemVersionForTest(c.major, c.minor, 6);
        // Each failure is labelled with the row's "major.minor", because the loop body is shared
        // by all rows.
        SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor));
        EXPECT_EQ(c.v10_10, IsOS_MacOSX_10_10_OrGreater());
        EXPECT_EQ(c.v10_11, IsOS_MacOSX_10_11_OrGreater());
        EXPECT_EQ(c.v10_12, IsOS_MacOSX_10_12_OrGreater());
        EXPECT_EQ(c.v10_13, IsOS_MacOSX_10_13_OrGreater());
        EXPECT_EQ(c.v10_15, IsOS_MacOSX_10_15_OrGreater());
        EXPECT_EQ(c.v11, IsOS_MacOS_11_OrGreater());
        EXPECT_EQ(c.v13, IsOS_MacOS_13_OrGreater());
        EXPECT_EQ(c.v13_2, IsOS_MacOS_13_2_OrGreater());
        EXPECT_EQ(c.v15, IsOS_MacOS_15_OrGreater());
        EXPECT_EQ(c.v26, IsOS_MacOS_26_OrGreater());
    }
}

TEST_F(OsVersion, FriendlyText)
{
    SetEmulatedSystemVersionForTest(14, 5, 0);
    const Version empty("", ".,");
    // When no version is given, false returns the bare name and true appends the emulated system
    // version.
    EXPECT_EQ("macOS", GetFriendlyOSInfo(false, empty));
    EXPECT_EQ("macOS 14.5.0", GetFriendlyOSInfo(true, empty));
    // A given version is used whatever the flag says.
    EXPECT_EQ("macOS 1.2", GetFriendlyOSInfo(false, Version("1.2", ".,")));
    EXPECT_EQ("macOS 1.2", GetFriendlyOSInfo(true, Version("1.2", ".,")));
    // All zeros counts as no version.
    EXPECT_EQ("macOS", GetFriendlyOSInfo(false, Version("0.0.0", ".,")));
    // "0.0" counts as no version too, so true falls back to the emulated version 14.5.0.
    EXPECT_EQ("macOS 14.5.0", GetFriendlyOSInfo(true, Version("0.0", ".,")));
}

class MakeSureDirectoryPathExistsTest : public ::testing::Test {
protected:
    static bool isFolder(const std::string& path) { return TempFolder::isFolder(path); }
    TempFolder m_folder;
    const std::string m_root = m_folder.path();
};

TEST_F(MakeSureDirectoryPathExistsTest, CreatesMissingFoldersOfAnAbsolutePath)
{
    // Doubled slashes and a trailing slash are accepted, and every missing folder is created.
    EXPECT_TRUE(MakeSureDirectoryPathExists((m_root + "//a/b///c/").c_str()));
    EXPECT_TRUE(isFolder(m_root + "/a/b/c"));
    // An existing chain is accepted as it is.
    EXPECT_TRUE(MakeSureDirectoryPathExists((m_root + "/a/b").c_str()));
    // The root folder always exists, so this succeeds with nothing to create.
    EXPECT_TRUE(MakeSureDirectoryPathExists("/"));
}

TEST_F(MakeSureDirectoryPathExistsTest, RefusesBadPathsAndNonFolders)
{
    EXPECT_FALSE(MakeSureDirectoryPathExists(nullptr));
    EXPECT_FALSE(MakeSureDirectoryPathExists(""));
    char previous[4096];
    ASSERT_NE(nullptr, getcwd(previous, sizeof(previous)));
    // The working directory is moved into the temporary folder so that a wrongly created relative
    // path would appear there, and it is restored before the test goes on because it is shared by
    // the whole process.
    ASSERT_EQ(0, chdir(m_root.c_str()));
    EXPECT_FALSE(MakeSureDirectoryPathExists("relative/x"));
    EXPECT_FALSE(isFolder(m_root + "/relative"));
    ASSERT_EQ(0, chdir(previous));

    // The temporary stream closes at the end of the statement, so the file exists before the calls
    // below.
    std::ofstream(m_root + "/file") << "x";
    EXPECT_FALSE(MakeSureDirectoryPathExists((m_root + "/file/sub").c_str()));
    // A path naming an existing regular file is refused as well, not only a path that runs through
    // one.
    EXPECT_FALSE(MakeSureDirectoryPathExists((m_root + "/file").c_str()));
}

TEST_F(MakeSureDirectoryPathExistsTest, FailsWhenAFolderCannotBeCreated)
{
    // A component longer than any file name can be.
    const std::string tooLong(300, 'n');
    EXPECT_FALSE(MakeSureDirectoryPathExists((m_root + "/a/" + tooLong + "/b").c_str()));
    // Folders created before the failing component are not removed.
    EXPECT_TRUE(isFolder(m_root + "/a"));
}

}  // namespace
