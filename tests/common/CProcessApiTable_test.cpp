/*
 * Tests CProcessApi's process-table lookups, termination by path and the pairing of browsers with
 * a WebKit networking process, using real child processes. Each test copies /bin/sleep under its
 * own name into a temporary folder, so executable paths tell the processes apart. Start launches a
 * copy and polls until proc_pidpath reports that path. SetUp empties g_responsible, which
 * fakeResponsibleFor reads once a test installs it through SetWebKitQueryForTest. TearDown kills
 * and reaps every started child and uninstalls the query.
 */
#include "CProcessApi.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <string>

#include "ReturnCodes.h"
#include "proc_pidpath.h"
#include "support/Eventually.h"
#include "support/LogRecorder.h"
#include "support/TempFolder.h"

namespace {

// Stand-in responsibility query: the table the test fills, -1 otherwise.
std::map<int, int> g_responsible;
// A networking process counts as belonging to a browser only after the test maps its pid in
// g_responsible.
int fakeResponsibleFor(int pid)
{
    auto found = g_responsible.find(pid);
    return found != g_responsible.end() ? found->second : -1;
}

class CProcessApiTable : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(m_folder.path().empty());
        m_dir = m_folder.path();
        // Emptied per test so no mapping carries over into the next test.
        g_responsible.clear();
    }
    void TearDown() override
    {
        // Children a test already ended are killed and waited on too; the goal is that no started
        // child outlives its test.
        for (int pid : m_children) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        // WithoutTheResponsibilityQueryNothingIsKilled relies on no query being left installed
        // from an earlier test.
        CProcessApi::SetWebKitQueryForTest(nullptr, nullptr);
    }
    // A copy of sleep under the given name, so that its processes can be told apart.
    std::string Program(const std::string& name)
    {
        std::string path = m_dir + "/" + name;
        // The single quotes keep the shell from splitting the path; the names used here contain no
        // quotes.
        std::string command = "cp /bin/sleep '" + path + "'";
        EXPECT_EQ(0, system(command.c_str()));
        return path;
    }
    // Starts program and waits until it runs the program's own executable.
    int Start(const std::string& program)
    {
        CProcessApi::ProcessAttributes attributes;
        // "30" seconds keeps each copy running well past any check in these tests.
        EXPECT_EQ(0u, m_api.Launch(attributes, program.c_str(), "30", nullptr));
        m_children.push_back(attributes.processId);
        char path[4096];
        // Right after Launch the child may not yet show the copy's path. Polling every 5 ms for up
        // to 10 s avoids a race with the path-based lookups.
        eventually([&] { return proc_pidpath(attributes.processId, path, sizeof(path)) > 0 && program == path; },
                   std::chrono::seconds(10), std::chrono::milliseconds(5));
        return attributes.processId;
    }
    // IsRunning answers PROCESS_API_ERROR_UNKNOWN for a pid the API has already reaped, as
    // CProcessApi_test shows.
    bool Reaped(int pid) { return m_api.IsRunning(pid) == PROCESS_API_ERROR_UNKNOWN; }

    TempFolder m_folder;
    std::string m_dir;
    CProcessApi m_api;
    std::vector<int> m_children;
};

TEST_F(CProcessApiTable, RecordsAndCommandNames)
{
    kinfo_proc* info = nullptr;
    // A null output pointer makes the lookup fail.
    EXPECT_FALSE(CProcessApi::GetProcessInfo(nullptr, getpid()));
    // On success the record is allocated for the caller, who releases it with free.
    ASSERT_TRUE(CProcessApi::GetProcessInfo(&info, getpid()));
    EXPECT_EQ(getpid(), info->p_pid);
    free(info);
    // When no process has the pid, the call fails and leaves info null.
    EXPECT_FALSE(CProcessApi::GetProcessInfo(&info, 0x3ffffff0));
    EXPECT_EQ(nullptr, info);

    int pid = Start(Program("sleepyhead"));
    char name[32];
    EXPECT_EQ(0u, CProcessApi::GetProcessPathName(pid, name, sizeof(name)));
    EXPECT_STREQ("sleepyhead", name);
    // A 5-byte buffer keeps 4 characters and the terminator: "sleepyhead" becomes "slee".
    EXPECT_EQ(0u, CProcessApi::GetProcessPathName(pid, name, 5));
    EXPECT_STREQ("slee", name);
    EXPECT_EQ(PROCESS_API_ERROR_PROCESS_NOT_FOUND, CProcessApi::GetProcessPathName(0x3ffffff0, name, sizeof(name)));
}

TEST_F(CProcessApiTable, OnlyRunningAndSleepingProcessesAreAlive)
{
    EXPECT_TRUE(CProcessApi::ProcessIsAlive(getpid()));
    EXPECT_FALSE(CProcessApi::ProcessIsAlive(0x3ffffff0));

    int stopped = Start(Program("stopper"));
    EXPECT_TRUE(CProcessApi::ProcessIsAlive(stopped));
    // The WUNTRACED wait confirms the stop before checking, so the false result really comes from
    // the stopped state.
    kill(stopped, SIGSTOP);
    int status = 0;
    ASSERT_EQ(stopped, waitpid(stopped, &status, WUNTRACED));
    EXPECT_FALSE(CProcessApi::ProcessIsAlive(stopped));

    CProcessApi::ProcessAttributes attributes;
    ASSERT_EQ(0u, m_api.Launch(attributes, "/bin/true", nullptr));
    m_children.push_back(attributes.processId);
    // WNOWAIT waits for the exit but leaves the child unreaped, so ProcessIsAlive sees a zombie.
    ASSERT_EQ(0, waitid(P_PID, static_cast<id_t>(attributes.processId), nullptr, WEXITED | WNOWAIT));
    EXPECT_FALSE(CProcessApi::ProcessIsAlive(attributes.processId));  // a zombie
}

TEST_F(CProcessApiTable, TerminateProcessByNameKillsExactPathsOldEnough)
{
    unsigned long killed = 9;
    unsigned long youngest = 9;
    // The outputs start at 9 to show that even a refused call zeroes both of them.
    EXPECT_EQ(PROCESS_API_ERROR_BAD_PARAMETER, CProcessApi::TerminateProcessByName(nullptr, killed, 0, &youngest));
    EXPECT_EQ(0u, killed);
    EXPECT_EQ(0u, youngest);

    std::string target = Program("target");
    int first = Start(target);
    int second = Start(target);
    // "targetx" begins with the same path, so sparing it shows that only exact paths match.
    int other = Start(Program("targetx"));

    // Started just now: both spared, the younger one's age reported.
    EXPECT_EQ(0u, CProcessApi::TerminateProcessByName(target.c_str(), killed, 60000, &youngest));
    EXPECT_EQ(0u, killed);
    EXPECT_LT(youngest, 60000u);
    EXPECT_TRUE(CProcessApi::ProcessIsAlive(first));

    // A minimum age of 0 makes every match old enough, and a null youngest pointer is accepted.
    EXPECT_EQ(0u, CProcessApi::TerminateProcessByName(target.c_str(), killed, 0, nullptr));
    EXPECT_EQ(2u, killed);
    // Reaped shows that the API both killed and waited for each process.
    EXPECT_TRUE(Reaped(first));
    EXPECT_TRUE(Reaped(second));
    EXPECT_TRUE(CProcessApi::ProcessIsAlive(other));
}

TEST_F(CProcessApiTable, BrowsersAreKilledOnlyWithAWebKitProcess)
{
    // The copy carries the WebKit networking name; the query gets its path and the lookup
    // function.
    std::string webKit = Program("com.apple.WebKit.Networking");
    CProcessApi::SetWebKitQueryForTest(webKit.c_str(), &fakeResponsibleFor);
    std::string browser = Program("browser");
    int lone = Start(browser);
    // With no networking process running, the browser gets no partner and the result is 0.
    EXPECT_EQ(0, CProcessApi::GetWebKitProcessForBrowser(lone));

    LogRecorder log;
    int withWebKit = Start(browser);
    int networking = Start(webKit);
    // The networking process runs, but fakeResponsibleFor returns -1 for it, so the lookup fails
    // and logs a warning.
    EXPECT_EQ(0, CProcessApi::GetWebKitProcessForBrowser(withWebKit));  // query fails: logged
    EXPECT_TRUE(log.contains("Couldn't get the process responsible for WebKit process with path " + webKit, 'W'));

    // Mapping networking to withWebKit is what makes it that browser's WebKit process.
    g_responsible[networking] = withWebKit;
    EXPECT_EQ(networking, CProcessApi::GetWebKitProcessForBrowser(withWebKit));
    // lone still has no partner, because only one mapping exists.
    EXPECT_EQ(0, CProcessApi::GetWebKitProcessForBrowser(lone));

    unsigned long killed = 9;
    unsigned long leftRunning = 9;
    EXPECT_EQ(PROCESS_API_ERROR_BAD_PARAMETER,
              CProcessApi::TerminateBrowserWithWebKitProcess(nullptr, killed, leftRunning));
    // Of the two browser processes, only the one paired with a networking process is killed; lone
    // is counted as left running, and the networking process itself is untouched.
    EXPECT_EQ(0u, CProcessApi::TerminateBrowserWithWebKitProcess(browser.c_str(), killed, leftRunning));
    EXPECT_EQ(1u, killed);
    EXPECT_EQ(1u, leftRunning);
    EXPECT_TRUE(Reaped(withWebKit));
    EXPECT_TRUE(CProcessApi::ProcessIsAlive(lone));
    EXPECT_TRUE(CProcessApi::ProcessIsAlive(networking));
}

TEST_F(CProcessApiTable, WithoutTheResponsibilityQueryNothingIsKilled)
{
    LogRecorder log;
    std::string browser = Program("browser");
    int pid = Start(browser);
    // With no query installed the lookup returns 0 and logs an error about loading the library.
    EXPECT_EQ(0, CProcessApi::GetWebKitProcessForBrowser(pid));
    EXPECT_TRUE(log.contains("CHModuleMgr::STLoadLibrary", 'E'));
    unsigned long killed = 9;
    unsigned long leftRunning = 9;
    // Termination refuses with GLOBAL_ERROR_NOT_INITIALIZED and zeroes both counts rather than
    // guessing pairs.
    EXPECT_EQ(GLOBAL_ERROR_NOT_INITIALIZED,
              CProcessApi::TerminateBrowserWithWebKitProcess(browser.c_str(), killed, leftRunning));
    EXPECT_EQ(0u, killed);
    EXPECT_EQ(0u, leftRunning);
    EXPECT_TRUE(CProcessApi::ProcessIsAlive(pid));
}

}  // namespace
