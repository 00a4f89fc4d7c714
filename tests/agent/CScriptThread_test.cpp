/*
 * Tests CScriptThread on real shell scripts written into a temporary script folder, with the log
 * captured by LogRecorder. Each test follows the same order: construct the thread (its first
 * argument reports the constructor's result), Start it, then WaitForCompletion or Release it. The
 * exit code the script returns shows up only in the log, never in WaitForCompletion's value. The
 * parameterised cases cover what Release does to a script that is still running.
 */
#include "CScriptThread.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cerrno>

#include "ReturnCodes.h"
#include "agent/ScriptFolder.h"

namespace {

class CScriptThreadTest : public ::testing::Test {
protected:
    LogRecorder m_log;
    ScriptFolder m_folder;
};

TEST_F(CScriptThreadTest, RunsScriptInItsFolderAndLogsExitCode)
{
    m_folder.writeScript("OnConnect.sh", "/bin/pwd > here\nexit 3");
    long result = -1;
    CScriptThread thread(result, m_folder.dir(), "OnConnect.sh", false);
    ASSERT_EQ(0, result);
    ASSERT_EQ(0u, thread.Start());
    unsigned int exitValue = 1;
    // exitValue stays 0 even though the script exits with 3, so the script's own code can be
    // checked only through the log line.
    ASSERT_EQ(0u, thread.WaitForCompletion(exitValue, 0xFFFFFFFF));
    EXPECT_EQ(0u, exitValue);
    std::string full = m_folder.path("OnConnect.sh");
    EXPECT_TRUE(m_log.contains("Launching script \"" + full + "\"."));
    EXPECT_TRUE(m_log.contains("Script \"" + full + "\" exited with code 3."));
    // The script's pwd output ends up in "here" inside the folder, which proves the script ran
    // with its own folder as the working directory.
    EXPECT_EQ(m_folder.dir() + "\n", TempFolder::read(m_folder.path("here")));

    int abandoned = -1;
    EXPECT_EQ(0u, thread.Release(abandoned, false));  // no longer running: no failure
    EXPECT_EQ(0, abandoned);
}

TEST_F(CScriptThreadTest, NonExecutableScriptEndsWithLauncherExitCode)
{
    // The false argument writes the file without execute permission, so the launcher fails and the
    // log gives the launcher's exit code instead of the script's.
    m_folder.writeScript("OnConnect", "exit 0", false);
    long result = -1;
    CScriptThread thread(result, m_folder.dir(), "OnConnect", false);
    ASSERT_EQ(0, result);
    ASSERT_EQ(0u, thread.Start());
    unsigned int exitValue = 1;
    ASSERT_EQ(0u, thread.WaitForCompletion(exitValue, 0xFFFFFFFF));
    EXPECT_EQ(0u, exitValue);
    EXPECT_TRUE(m_log.contains("Script \"" + m_folder.path("OnConnect") + "\" exited with code 239."));
}

TEST_F(CScriptThreadTest, ReleaseOfUnstartedThreadIsNoFailure)
{
    long result = -1;
    // This thread is built with terminateOnNextEvent set but is never started, and Release must
    // still succeed and report nothing abandoned.
    CScriptThread thread(result, m_folder.dir(), "OnConnect", true);
    ASSERT_EQ(0, result);
    int abandoned = -1;
    EXPECT_EQ(0u, thread.Release(abandoned, false));
    EXPECT_EQ(0, abandoned);
}

// A running script released: terminated when asked and the release is not
// final; abandoned (left running, id handed back) otherwise.
struct ReleaseCase {
    bool terminateOnNextEvent;
    // Passed as Release's second argument; a final release never terminates, even with
    // terminateOnNextEvent set.
    bool final;
    // The expected outcome: true means the script was killed and reaped, false means it was left
    // running and its pid handed back.
    bool terminated;
};
// GoogleTest uses this to print a parameter, here as three digits such as "101".
void PrintTo(const ReleaseCase& c, std::ostream* os)
{
    *os << c.terminateOnNextEvent << c.final << c.terminated;
}

class CScriptThreadReleaseTest : public CScriptThreadTest, public ::testing::WithParamInterface<ReleaseCase> {};

TEST_P(CScriptThreadReleaseTest, RunningScriptIsTerminatedOrAbandoned)
{
    const ReleaseCase& c = GetParam();
    // The script writes its pid to "pid" and keeps running, so Release meets a live process; the
    // test polls until the file holds a nonzero pid.
    m_folder.writeScript("OnConnect", ScriptFolder::pidScript("pid"));
    long result = -1;
    CScriptThread thread(result, m_folder.dir(), "OnConnect", c.terminateOnNextEvent);
    ASSERT_EQ(0, result);
    ASSERT_EQ(0u, thread.Start());
    ASSERT_TRUE(ScriptFolder::waitFor([&] { return m_folder.readPid("pid") != 0; }));
    int pid = m_folder.readPid("pid");

    int abandoned = -1;
    EXPECT_EQ(0u, thread.Release(abandoned, c.final));
    std::string full = m_folder.path("OnConnect");
    if (c.terminated) {
        EXPECT_TRUE(m_log.contains("Terminating script \"" + full + "\"."));
        EXPECT_EQ(0, abandoned);
        // kill with signal 0 also succeeds on an unreaped zombie, so -1 shows the process has both
        // ended and been waited for.
        EXPECT_EQ(-1, kill(pid, 0));  // ended and reaped
    } else {
        EXPECT_TRUE(m_log.contains("Abandoning script \"" + full + "\"."));
        EXPECT_EQ(pid, abandoned);
        EXPECT_EQ(0, kill(pid, 0));  // still running
        // The abandoned script is still a child of the test process, so the test kills and reaps
        // it itself to leave no process behind.
        kill(pid, SIGKILL);
        EXPECT_EQ(pid, waitpid(pid, nullptr, 0));
    }
}

// Three cases give the names Terminate, Abandon and TerminateFinal; only the first one expects
// termination.
INSTANTIATE_TEST_SUITE_P(Cases, CScriptThreadReleaseTest,
                         ::testing::Values(ReleaseCase{true, false, true}, ReleaseCase{false, false, false},
                                           ReleaseCase{true, true, false}),
                         [](const ::testing::TestParamInfo<ReleaseCase>& info) {
                             return std::string(info.param.terminateOnNextEvent ? "Terminate" : "Abandon") +
                                    (info.param.final ? "Final" : "");
                         });

}  // namespace
