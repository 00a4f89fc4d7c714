/*
 * Tests how CAppLogCustomConfig reads per-component log levels from a JSON file, which the fixture
 * places in a temporary folder and registers as the configuration path. TearDown restores the
 * default path. A configuration object reads the file when constructed, and GetConfiguration then
 * returns one level per known component, zero unless the file set it. The cases cover valid,
 * out-of-range, unknown and duplicate keys, malformed JSON, and missing, empty and
 * owner-unreadable files. Lookups between component names and IDs and the resolution of the file
 * path are also covered.
 */
#include "CAppLogCustomConfig.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "ReturnCodes.h"
#include "support/TempFolder.h"

namespace {

// Component IDs for the names the configuration maps; ComponentNamesAndPath checks "vpn_api"
// against 13.
constexpr CUST_LOG_COMPONENT kVpnApi = 13;
constexpr CUST_LOG_COMPONENT kVpnState = 10;
constexpr CUST_LOG_COMPONENT kVpnSaml = 9;

class CAppLogCustomConfigTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(m_folder.path().empty());
        m_path = m_folder / "debuglogconfig.json";
        CAppLogCustomConfig::SetConfigurationFilePathForTesting(m_path);
    }
    void TearDown() override { CAppLogCustomConfig::SetConfigurationFilePathForTesting(""); }
    // Binary mode writes the text byte for byte, so Write("") leaves a zero-length file.
    void Write(const std::string& contents) { std::ofstream(m_path, std::ios::binary) << contents; }

    // Requires one entry per known component, each zero unless expected gives it a level.
    static void ExpectAllZeroBut(const std::map<CUST_LOG_COMPONENT, CUST_LOG_LEVEL>& levels,
                                 const std::map<CUST_LOG_COMPONENT, CUST_LOG_LEVEL>& expected)
    {
        EXPECT_EQ(CAppLogCustomConfig::sm_componentsCount, levels.size());
        for (const auto& level : levels) {
            auto wanted = expected.find(level.first);
            EXPECT_EQ(wanted == expected.end() ? 0u : wanted->second, level.second) << "component " << level.first;
        }
    }

    TempFolder m_folder;
    std::string m_path;
};

TEST_F(CAppLogCustomConfigTest, LevelsPerComponent)
{
    // Each row holds the file text, the expected load result and the nonzero levels expected
    // afterward. Levels 4 and -1 are dropped while the other keys still load, unknown keys are
    // ignored, the later duplicate wins and a quoted digit counts. A non-numeric string, an
    // object, a fraction or truncated JSON fails the whole load and leaves every level at zero.
    struct {
        const char* json;
        unsigned long result;
        std::map<CUST_LOG_COMPONENT, CUST_LOG_LEVEL> levels;
    } cases[] = {
        {"{}", 0, {}},
        {R"({"vpn_api": 3, "vpn_state": "1"})", 0, {{kVpnApi, 3}, {kVpnState, 1}}},
        {R"({"vpn_api": 4, "vpn_state": 2})", 0, {{kVpnState, 2}}},
        {R"({"vpn_api": -1})", 0, {}},
        {R"({"bogus": 2, "vpn_saml": 2})", 0, {{kVpnSaml, 2}}},
        {R"({"vpn_api": 1, "vpn_api": 2})", 0, {{kVpnApi, 2}}},
        {R"({"vpn_state": 1, "vpn_api": "abc"})", APPLOGCUSTOMCONFIG_ERROR_UNEXPECTED, {}},
        {R"({"vpn_api": {"nested": 1}})", APPLOGCUSTOMCONFIG_ERROR_UNEXPECTED, {}},
        {R"({"vpn_api": 1.5})", APPLOGCUSTOMCONFIG_ERROR_UNEXPECTED, {}},
        {R"({"vpn_api": 1)", APPLOGCUSTOMCONFIG_ERROR_UNEXPECTED, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        Write(c.json);
        // Loading into a separate map only yields the result code; the levels checked come from
        // what the constructor read.
        CAppLogCustomConfig config;
        std::map<CUST_LOG_COMPONENT, CUST_LOG_LEVEL> loaded;
        EXPECT_EQ(c.result, config.loadConfigurationFromFile(loaded));
        // What the constructor kept: the file's levels, or all defaults on failure.
        ExpectAllZeroBut(config.GetConfiguration(), c.result == 0 ? c.levels : decltype(c.levels){});
    }
}

TEST_F(CAppLogCustomConfigTest, UnusableFiles)
{
    // Starts non-empty so the test shows that a missing file clears the output.
    std::string contents = "junk";
    {
        CAppLogCustomConfig config;  // no file
        EXPECT_EQ(APPLOGCUSTOMCONFIG_ERROR_CONFIG_FILE_NOT_FOUND, config.getConfigurationFileContents(contents));
        EXPECT_EQ("", contents);
        ExpectAllZeroBut(config.GetConfiguration(), {});
    }
    // A zero-length file counts as unreadable, not as empty JSON.
    Write("");
    {
        CAppLogCustomConfig config;
        EXPECT_EQ(APPLOGCUSTOMCONFIG_ERROR_CONFIG_FILE_NOT_READABLE, config.getConfigurationFileContents(contents));
        ExpectAllZeroBut(config.GetConfiguration(), {});
    }
    Write(R"({"vpn_api": 3})");
    // Mode 0044 removes the owner's read permission while group and others keep theirs.
    ASSERT_EQ(0, chmod(m_path.c_str(), 0044));  // others may read, the owner may not
    {
        CAppLogCustomConfig config;
        EXPECT_EQ(APPLOGCUSTOMCONFIG_ERROR_CONFIG_FILE_NOT_READABLE, config.getConfigurationFileContents(contents));
        ExpectAllZeroBut(config.GetConfiguration(), {});
    }
    // Restoring owner read and write lets the final object read the same file, leaving only
    // vpn_api at level 3.
    ASSERT_EQ(0, chmod(m_path.c_str(), 0600));
    CAppLogCustomConfig config;
    EXPECT_EQ(0u, config.getConfigurationFileContents(contents));
    EXPECT_EQ(R"({"vpn_api": 3})", contents);
    ExpectAllZeroBut(config.GetConfiguration(), {{kVpnApi, 3}});
}

TEST_F(CAppLogCustomConfigTest, ComponentNamesAndPath)
{
    CAppLogCustomConfig config;
    // The count of 24 is below the highest ID of 26, so IDs are not contiguous. ID 14 has no name
    // and gives "unknown", and an unknown name gives ID 0.
    EXPECT_EQ(24u, CAppLogCustomConfig::sm_componentsCount);
    EXPECT_EQ(13u, config.GetComponentID("vpn_api"));
    EXPECT_EQ(26u, config.GetComponentID("certificate"));
    EXPECT_EQ(0u, config.GetComponentID("nothing"));
    EXPECT_EQ("vpn_strap", config.GetComponentName(2));
    EXPECT_EQ("unknown", config.GetComponentName(14));

    std::string path;
    EXPECT_EQ(0u, config.getConfigurationFilePath(path));
    EXPECT_EQ(m_path, path);
    // An empty override falls back to debuglogconfig.json under the install root.
    CAppLogCustomConfig::SetConfigurationFilePathForTesting("");
    config.getConfigurationFilePath(path);
    EXPECT_EQ(std::string(VLM_INSTALL_ROOT) + "/debuglogconfig.json", path);
}

}  // namespace
