#include "CStoragePath.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "CInstanceSmartPtr.h"
#include "ReturnCodes.h"

namespace {

class CStoragePathTest : public ::testing::Test {
protected:
    void SetUp() override { CStoragePath::SetTestPaths("/opt/quarn/velmora", "/Users/user1"); }
    void TearDown() override
    {
        CStoragePath::SetTestPaths("", "");
        ASSERT_EQ(0u, CStoragePath::GetAcquisitionCount());
    }
};

TEST_F(CStoragePathTest, SingletonIsCounted)
{
    EXPECT_EQ(nullptr, CStoragePath::acquireInstance());
    EXPECT_EQ(0u, CStoragePath::GetAcquisitionCount());

    CStoragePath* first = nullptr;
    CStoragePath* second = nullptr;
    ASSERT_EQ(0u, CStoragePath::CreateSingletonInstance(first));
    ASSERT_NE(nullptr, first);
    ASSERT_EQ(0u, CStoragePath::CreateSingletonInstance(second));
    EXPECT_EQ(first, second);
    EXPECT_EQ(2u, CStoragePath::GetAcquisitionCount());
    {
        CInstanceSmartPtr<CStoragePath> held(CStoragePath::acquireInstance());
        EXPECT_EQ(first, held.get());
        EXPECT_EQ(3u, CStoragePath::GetAcquisitionCount());
    }
    EXPECT_EQ(2u, CStoragePath::GetAcquisitionCount());
    first->releaseInstance();
    EXPECT_EQ(1u, CStoragePath::GetAcquisitionCount());
    EXPECT_EQ(first, CInstanceSmartPtr<CStoragePath>(CStoragePath::acquireInstance()).get());
    second->releaseInstance();
    EXPECT_EQ(0u, CStoragePath::GetAcquisitionCount());
    EXPECT_EQ(nullptr, CStoragePath::acquireInstance());

    long result = -1;
    (new CStoragePath(result))->releaseInstance();  // never the singleton: deleted at once
    EXPECT_EQ(0, result);
    EXPECT_EQ(0u, CStoragePath::GetAcquisitionCount());
}

TEST_F(CStoragePathTest, PathStrings)
{
    CStoragePath* created = nullptr;
    ASSERT_EQ(0u, CStoragePath::CreateSingletonInstance(created));
    CInstanceSmartPtr<CStoragePath> paths(created);

    struct {
        std::string actual;
        const char* expected;
    } cases[] = {
        {paths->GetMainPath(), "/opt/quarn/velmora/"},
        {paths->GetBinariesPath(), "/opt/quarn/velmora/bin/"},
        {paths->GetVpnGlobalDataPath(), "/opt/quarn/velmora/vpn/"},
        {paths->GetVpnProfilesPath(VPN_TUNNEL_SCOPE_MANAGEMENT), "/opt/quarn/velmora/vpn/profile/mgmttun"},
        {paths->GetVpnProfilesPath(VPN_TUNNEL_SCOPE_USER), "/opt/quarn/velmora/vpn/profile"},
        {paths->GetVpnProfilesPath(static_cast<VPN_TUNNEL_SCOPE>(7)), "/opt/quarn/velmora/vpn/profile"},
        {paths->GetPhoneHomeDataPath(), "/opt/quarn/velmora/CustomerExperienceFeedback/moduledata"},
        {paths->GetUserProgramDataPath(""), "/Users/user1/"},
        {paths->GetPreferencePath(true, PREFERENCE_SUBPATH_VPN, "", false), "/Users/user1/.vpn/"},
        {paths->GetPreferencePath(true, PREFERENCE_SUBPATH_VPN, "", true), "/Users/user1/"},
        {paths->GetPreferencePath(false, PREFERENCE_SUBPATH_VPN, "", false), "/opt/quarn/velmora/vpn/"},
        {paths->GetUserDataPath(PREFERENCE_SUBPATH_KESPOSTURE, "", false), "/Users/user1/.kesposture/"},
        {paths->GetUserDataPath(PREFERENCE_SUBPATH_UI, "", false), "/Users/user1/.ui/"},
        {paths->GetUserDataPath(PREFERENCE_SUBPATH_NONE, "", false), "/Users/user1/"},
        {paths->GetUserDataPath(static_cast<PreferenceSubpath>(4), "", false), "/Users/user1/"},
        {paths->GetUIResourcesPath(), "/Applications/Quarn/Quarn Velmora.app/Contents/Resources/"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, c.actual);
    }
}

TEST_F(CStoragePathTest, UnknownAccountIsNeverRelative)
{
    long result = 0;
    CInstanceSmartPtr<CStoragePath> paths(new CStoragePath(result));
    const std::string nobody = "no-such-account-vlm-test";
    EXPECT_EQ("", paths->GetUserProgramDataPath(nobody));
    EXPECT_EQ("", paths->GetUserDataPath(PREFERENCE_SUBPATH_VPN, nobody, false));
    EXPECT_EQ("", paths->GetPreferencePath(true, PREFERENCE_SUBPATH_VPN, nobody, false));
}

TEST_F(CStoragePathTest, RealAccountLookup)
{
    CStoragePath::SetTestPaths("", "");
    long result = 0;
    CInstanceSmartPtr<CStoragePath> paths(new CStoragePath(result));
    EXPECT_EQ(std::string(VLM_INSTALL_ROOT) + "/", paths->GetMainPath());
    struct passwd* self = getpwuid(getuid());
    ASSERT_NE(nullptr, self);
    EXPECT_EQ(std::string(self->pw_dir) + "/", paths->GetUserProgramDataPath(""));
    EXPECT_EQ(std::string(self->pw_dir) + "/", paths->GetUserProgramDataPath(self->pw_name));
}

TEST_F(CStoragePathTest, LogAndTempFolders)
{
    long result = 0;
    CInstanceSmartPtr<CStoragePath> paths(new CStoragePath(result));
    const char* savedHome = getenv("HOME");
    std::string saved = savedHome != nullptr ? savedHome : "";

    testing::internal::CaptureStdout();
    ASSERT_EQ(0, setenv("HOME", "/tmp", 1));
    std::string logPath = paths->GetUILogPath();
    ASSERT_EQ(0, unsetenv("HOME"));
    std::string withoutHome = paths->GetUILogPath();
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    if (savedHome != nullptr) {
        setenv("HOME", saved.c_str(), 1);
    }
    EXPECT_EQ("/Users/user1/.quarn/vpn/log/", logPath);
    EXPECT_EQ("", withoutHome);

    std::string temp = "junk";
    EXPECT_EQ(CSTORAGEPATH_ERROR_TEMPPATH_TOO_BIG, paths->GetOSTempPath(temp, 4));
    EXPECT_EQ("/tmp/", temp);
    temp.clear();
    EXPECT_EQ(0u, paths->GetOSTempPath(temp, 5));
    EXPECT_EQ("/tmp/", temp);
}

}  // namespace
