/*
 * Tests the browser launch helpers with a recording process launcher, which the fixture installs
 * through BrowserApiSetLauncher before each test and removes afterward, so no real process starts.
 * The tests check the resolved open command and the attributes and arguments handed to the
 * launcher. They also check that addresses without a web scheme are refused before any launch, and
 * that a launcher failure becomes a browser error and is logged.
 */
#include "BrowserApi.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CProcessApi.h"
#include "ReturnCodes.h"
#include "support/LogRecorder.h"

namespace {

// Records each launch instead of starting anything.
class RecordingLauncher : public CProcessApi {
public:
    using CProcessApi::Launch;
    // Copies every attribute into owned strings, with "<null>" marking a null pointer so a test
    // can tell an absent value from an empty one, and returns result so a test can make the launch
    // fail.
    unsigned long Launch(ProcessAttributes& attributes, const std::vector<const char*>& args) override
    {
        ++launches;
        runAsUser = attributes.runAsUser;
        userName = attributes.userName != nullptr ? attributes.userName : "<null>";
        executableDir = attributes.executableDir != nullptr ? attributes.executableDir : "<null>";
        workingDir = attributes.workingDir != nullptr ? attributes.workingDir : "<null>";
        detach = attributes.detach;
        verifySignature = attributes.verifySignature;
        this->args.assign(args.begin(), args.end());
        return result;
    }

    unsigned long result = 0;
    int launches = 0;
    bool runAsUser = false;
    std::string userName;
    std::string executableDir;
    std::string workingDir;
    bool detach = false;
    // Starts true so a passing check shows the launch turned signature checking off itself.
    bool verifySignature = true;
    std::vector<std::string> args;
};

class BrowserApiTest : public ::testing::Test {
protected:
    // Installing here and clearing in TearDown keeps the fixture's launcher from staying
    // registered after it is destroyed.
    void SetUp() override { BrowserApiSetLauncher(&m_launcher); }
    void TearDown() override { BrowserApiSetLauncher(nullptr); }

    RecordingLauncher m_launcher;
};

TEST_F(BrowserApiTest, StartsTheOpenCommandDetached)
{
    std::string directory;
    std::string file;
    EXPECT_EQ(0u, getBrowserPathAndFile(false, directory, file));
    EXPECT_EQ("/usr/bin", directory);
    EXPECT_EQ("xdg-open", file);

    const char* address = "https://vpn.example.com/sso?x=1";
    // With runAsUser false the launcher receives a null user name even though "alice" is passed.
    EXPECT_EQ(0u, BrowserApiLaunchDefault(false, "alice", "unused", address));
    EXPECT_EQ(1, m_launcher.launches);
    EXPECT_FALSE(m_launcher.runAsUser);
    EXPECT_EQ("<null>", m_launcher.userName);
    EXPECT_EQ("/usr/bin", m_launcher.executableDir);
    EXPECT_EQ("/usr/bin", m_launcher.workingDir);
    EXPECT_TRUE(m_launcher.detach);
    EXPECT_FALSE(m_launcher.verifySignature);
    EXPECT_EQ((std::vector<std::string>{"xdg-open", address}), m_launcher.args);

    // An uppercase scheme is accepted, and runAsUser true forwards the user name.
    EXPECT_EQ(0u, BrowserApiLaunchDefault(true, "alice", nullptr, "HTTP://example.com/"));
    EXPECT_TRUE(m_launcher.runAsUser);
    EXPECT_EQ("alice", m_launcher.userName);
}

TEST_F(BrowserApiTest, RefusesAddressesThatAreNotWebAddresses)
{
    // Null, empty, non-web schemes, option-like text, a plain path, a near-miss scheme and a
    // single slash after the colon must all be rejected.
    const char* refused[] = {nullptr, "", "file:///etc/passwd", "ftp://example.com/", "--help",
                             "javascript:alert(1)", "/usr/bin/xterm", "httpx://example.com", "http:/example.com"};
    for (const char* address : refused) {
        EXPECT_EQ(BROWSER_API_ERROR_BAD_PARAMETER, BrowserApiLaunchDefault(false, "", nullptr, address))
            << (address != nullptr ? address : "<null>");
    }
    // None of the refused addresses reached the launcher.
    EXPECT_EQ(0, m_launcher.launches);
}

TEST_F(BrowserApiTest, FailedLaunchIsLogged)
{
    LogRecorder log;
    // A nonzero launcher result is expected to become the browser launch error.
    m_launcher.result = PROCESS_API_ERROR_UNKNOWN;
    EXPECT_EQ(BROWSER_API_ERROR_PROCESSAPILAUNCH_FAILED,
              BrowserApiLaunchDefault(false, "", nullptr, "https://example.com/"));
    EXPECT_TRUE(log.contains("Failed to open the default browser.", 'E'));
}

}  // namespace
