/*
 * Tests CProcessApi's Launch, WaitForProcess, IsRunning, Terminate and priority calls using real
 * children such as /bin/sh, /bin/sleep and /bin/touch. FakeVerifier routes both IsValid overloads
 * into one mocked Check that takes plain strings, so gmock can match the executed path, the signer
 * list and the other fields. Children report what they saw by writing files into a per-test
 * temporary folder, and Read returns those files. RunShell launches a script and waits up to 10 s
 * for its exit code; StartSleeper leaves a long-running child for the wait and terminate tests.
 */
#include "CProcessApi.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "CCEvent.h"
#include "IVerifyFileSignature.h"
#include "ReturnCodes.h"
#include "support/LogRecorder.h"
#include "support/TempFolder.h"

namespace {

using ::testing::_;
using ::testing::ElementsAre;
using ::testing::Return;
using Clock = std::chrono::steady_clock;

// Routes both IsValid overloads to Check, and GetTimestamp always reports success, so the mocked
// Check decides every outcome.
class FakeVerifier : public IVerifyFileSignature {
public:
    // Records every check as strings ("" for null).
    MOCK_METHOD(unsigned long, Check,
                (std::string file, std::vector<std::string> signers, uint64_t killDate, std::string identifier,
                 std::string minVersion));

    unsigned long IsValid(const char* file, const char* signer, uint64_t killDate, const char* identifier,
                          const char* minVersion) override
    {
        // Wrapping the single signer in a one-element vector sends both overloads through the same
        // conversion.
        return IsValid(file, std::vector<const char*>{signer}, killDate, identifier, minVersion);
    }
    unsigned long IsValid(const char* file, std::vector<const char*> signers, uint64_t killDate,
                          const char* identifier, const char* minVersion) override
    {
        std::vector<std::string> names;
        for (const char* signer : signers) {
            names.push_back(Text(signer));
        }
        return Check(Text(file), names, killDate, Text(identifier), Text(minVersion));
    }
    unsigned long GetTimestamp(const char*, uint64_t&) override { return 0; }

private:
    static std::string Text(const char* text) { return text != nullptr ? text : ""; }
};

class CProcessApiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(m_folder.path().empty());
        m_dir = m_folder.path();
    }
    // Opens the file fresh on each call, so a later run of a child that rewrites the same name is
    // seen.
    std::string Read(const std::string& name)
    {
        std::ifstream in(m_dir + "/" + name);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }
    // Runs a shell command as a child and returns its exit code.
    unsigned int RunShell(CProcessApi::ProcessAttributes& attributes, const std::string& script)
    {
        // Launch returns right after starting the child, so the wait below collects the script's
        // exit code.
        EXPECT_EQ(0u, m_api.Launch(attributes, "/bin/sh", "-c", script.c_str(), nullptr));
        unsigned int exitCode = 0;
        EXPECT_EQ(0u, m_api.WaitForProcess(attributes.processId, exitCode, nullptr, false, 10000));
        return exitCode;
    }
    // The default 30 s outlasts every wait in these tests, so the child ends only when a test ends
    // it.
    int StartSleeper(const char* seconds = "30")
    {
        CProcessApi::ProcessAttributes attributes;
        EXPECT_EQ(0u, m_api.Launch(attributes, "/bin/sleep", seconds, nullptr));
        EXPECT_GT(attributes.processId, 0);
        return attributes.processId;
    }

    TempFolder m_folder;
    std::string m_dir;
    CProcessApi m_api;
};

TEST_F(CProcessApiTest, ExecutedPathJoinsDirectoryAndProgram)
{
    // The cases show the joining rules. A trailing slash in the folder is not doubled, a null
    // folder leaves the program as given, and an empty folder leaves an absolute path unchanged.
    struct Case {
        const char* dir;
        const char* program;
        const char* executed;
    } cases[] = {
        {"/usr/bin", "open", "/usr/bin/open"},
        {"/usr/bin/", "open", "/usr/bin/open"},
        {nullptr, "open", "open"},
        {"", "/bin/true", "/bin/true"},
    };
    for (const auto& c : cases) {
        FakeVerifier verifier;
        ASSERT_EQ(0u, m_api.SetVerifyFileSignature(&verifier));
        // Launch passes on the verifier's 55 unchanged, which proves the check ran on the joined
        // path and that its code reaches the caller.
        EXPECT_CALL(verifier, Check(c.executed, _, _, _, _)).WillOnce(Return(55));
        CProcessApi::ProcessAttributes attributes;
        attributes.verifySignature = true;
        attributes.executableDir = c.dir;
        // Each case gets its own verifier, which is registered anew before the launch.
        EXPECT_EQ(55u, m_api.Launch(attributes, c.program, nullptr)) << c.executed;
    }
}

TEST_F(CProcessApiTest, SignatureCheckHappensBeforeAnyFork)
{
    LogRecorder log;
    CProcessApi::ProcessAttributes attributes;
    attributes.verifySignature = true;
    std::string marker = m_dir + "/ran";
    // Asking for a signature check before any verifier is set fails with
    // PROCESS_API_ERROR_BAD_HANDLE.
    EXPECT_EQ(PROCESS_API_ERROR_BAD_HANDLE,
              m_api.Launch(attributes, "/bin/touch", marker.c_str(), nullptr));
    EXPECT_EQ(PROCESS_API_ERROR_BAD_PARAMETER, m_api.SetVerifyFileSignature(nullptr));

    FakeVerifier verifier;
    ASSERT_EQ(0u, m_api.SetVerifyFileSignature(&verifier));
    attributes.signerName = "First Signer";
    attributes.alternateSignerName = "Second Signer";
    attributes.signingIdentifier = "com.example.tool";
    attributes.minFileVersion = "1.2";
    // Index 1 selects the marker path, the second entry of the argument list, as the file to
    // verify in place of /bin/touch.
    attributes.verifyArgIndex = 1;
    // With no kill date set, the check gets CProcessApi::DEFAULT_KILL_DATE, and both signer names
    // arrive in order.
    EXPECT_CALL(verifier, Check(marker, ElementsAre("First Signer", "Second Signer"), CProcessApi::DEFAULT_KILL_DATE,
                                "com.example.tool", "1.2"))
        .WillOnce(Return(PROCESS_API_ERROR_NO_SIG));
    // The preset 77 shows that a refused launch zeroes processId.
    attributes.processId = 77;
    EXPECT_EQ(PROCESS_API_ERROR_NO_SIG, m_api.Launch(attributes, "/bin/touch", marker.c_str(), nullptr));
    EXPECT_EQ(0, attributes.processId);
    EXPECT_TRUE(log.contains("VerifyFileSignature IsValid", 'E'));
    // A child that had started despite the refusal would have made the marker within 100 ms, so
    // its absence shows no fork happened.
    usleep(100 * 1000);
    EXPECT_NE(0, access(marker.c_str(), F_OK));

    // An index beyond the arguments verifies the executed path; an accepted file runs.
    attributes.verifyArgIndex = 5;
    // With no first signer set, only the alternate signer is passed on.
    attributes.signerName = nullptr;
    EXPECT_CALL(verifier, Check("/bin/touch", ElementsAre("Second Signer"), _, _, _))
        .WillOnce(Return(0));
    ASSERT_EQ(0u, m_api.Launch(attributes, "/bin/touch", marker.c_str(), nullptr));
    unsigned int exitCode = 9;
    EXPECT_EQ(0u, m_api.WaitForProcess(attributes.processId, exitCode, nullptr, false, 0xFFFFFFFF));
    EXPECT_EQ(0u, exitCode);
    EXPECT_EQ(0, access(marker.c_str(), F_OK));
}

TEST_F(CProcessApiTest, RefusesMissingProgram)
{
    CProcessApi::ProcessAttributes attributes;
    // The preset 5 shows that processId is zeroed by the first refusal.
    attributes.processId = 5;
    EXPECT_EQ(PROCESS_API_ERROR_BAD_PARAMETER, m_api.Launch(attributes, std::vector<const char*>{}));
    EXPECT_EQ(0, attributes.processId);
    // A list whose first entry is null counts as having no program, just like an empty list.
    EXPECT_EQ(PROCESS_API_ERROR_BAD_PARAMETER, m_api.Launch(attributes, std::vector<const char*>{nullptr}));
    EXPECT_EQ(PROCESS_API_ERROR_BAD_PARAMETER, m_api.Launch(attributes, nullptr));
    unsigned int exitCode = 0;
    // Pid 0 is refused.
    EXPECT_EQ(PROCESS_API_ERROR_BAD_PARAMETER, m_api.WaitForProcess(0, exitCode, nullptr, false, 100));
}

TEST_F(CProcessApiTest, FailedStartsShowInTheExitStatus)
{
    std::string plain = m_dir + "/plain";
    std::ofstream(plain) << "data\n";
    // Mode 0644 leaves the file non-executable, which gives the 239 case below.
    chmod(plain.c_str(), 0644);
    struct Case {
        std::vector<const char*> args;
        const char* const* environment;
        const char* user;
        unsigned int exitCode;
    };
    const char* badEnvironment[] = {"GOOD=1", "NOEQUALSSIGN", nullptr};
    // Launch succeeds in every case; a start failure inside the child shows only as its exit code.
    // A missing program gives 238, a non-executable file or a folder gives 239, and an environment
    // entry without '=' or an unknown user gives 255.
    Case cases[] = {
        {{"/nonexistent/program"}, nullptr, nullptr, 238},
        {{"no-such-program-anywhere"}, nullptr, nullptr, 238},
        {{plain.c_str()}, nullptr, nullptr, 239},
        {{m_dir.c_str()}, nullptr, nullptr, 239},
        {{"/bin/true"}, badEnvironment, nullptr, 255},
        {{"/bin/true"}, nullptr, "no-such-user-here", 255},
        {{"/bin/false"}, nullptr, nullptr, 1},
        {{"true"}, nullptr, nullptr, 0},
    };
    for (const auto& c : cases) {
        CProcessApi::ProcessAttributes attributes;
        attributes.environment = c.environment;
        attributes.runAsUser = c.user != nullptr;
        attributes.userName = c.user;
        ASSERT_EQ(0u, m_api.Launch(attributes, c.args)) << c.args[0];
        unsigned int exitCode = 0;
        EXPECT_EQ(0u, m_api.WaitForProcess(attributes.processId, exitCode, nullptr, false, 10000)) << c.args[0];
        EXPECT_EQ(c.exitCode, exitCode) << c.args[0];
    }
}

TEST_F(CProcessApiTest, ChildGetsArgumentsWorkingDirectoryAndEnvironment)
{
    CProcessApi::ProcessAttributes attributes;
    // VLM_FIRST appears twice; the expected "again two" shows that the later entry wins.
    const char* environment[] = {"VLM_FIRST=one", "VLM_SECOND=two", "VLM_FIRST=again", nullptr};
    attributes.environment = environment;
    attributes.workingDir = m_dir.c_str();
    // The shell's exit code 0 also shows that PATH is non-empty in the child.
    EXPECT_EQ(0u, RunShell(attributes, "echo \"$VLM_FIRST $VLM_SECOND\" > env; pwd > cwd; test -n \"$PATH\""));
    EXPECT_EQ("again two\n", Read("env"));
    EXPECT_EQ(m_dir + "\n", Read("cwd"));

    // Both forms pass the same argument list, ending at the first null.
    std::string script = "printf '%s|' \"$@\" > " + m_dir + "/args";
    CProcessApi::ProcessAttributes byList;
    // With -c, "sh" becomes $0, so "$@" holds "a b", "" and "c", and printf writes "a b||c|".
    ASSERT_EQ(0u, m_api.Launch(byList, "/bin/sh", "-c", script.c_str(), "sh", "a b", "", "c", nullptr));
    unsigned int exitCode = 1;
    ASSERT_EQ(0u, m_api.WaitForProcess(byList.processId, exitCode, nullptr, false, 10000));
    EXPECT_EQ("a b||c|", Read("args"));
    CProcessApi::ProcessAttributes byVector;
    // The vector form stops at its first null, so "ignored" is never passed.
    ASSERT_EQ(0u, m_api.Launch(byVector, {"/bin/sh", "-c", script.c_str(), "sh", "x", nullptr, "ignored"}));
    ASSERT_EQ(0u, m_api.WaitForProcess(byVector.processId, exitCode, nullptr, false, 10000));
    EXPECT_EQ("x|", Read("args"));
}

TEST_F(CProcessApiTest, DescriptorsOfTheParentDoNotReachTheChild)
{
    int fd = open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
    ASSERT_GE(fd, 3);
    CProcessApi::ProcessAttributes attributes;
    // The shell exits 1 when the descriptor is missing in the child, and that is the result the
    // test expects.
    EXPECT_EQ(1u, RunShell(attributes, "test -e /proc/self/fd/" + std::to_string(fd) + " && exit 0; exit 1"));
    close(fd);
}

TEST_F(CProcessApiTest, HandedOverDescriptorIsTheOnlyOneKept)
{
    {
        std::ofstream(m_dir + "/script.sh") << "echo ran \"$1\" > " << m_dir << "/out\n";
    }
    // Both descriptors close on exec; inheritFd must keep the first one open in the child anyway.
    const int kept = open((m_dir + "/script.sh").c_str(), O_RDONLY | O_CLOEXEC);
    const int other = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(kept, 3);
    ASSERT_GE(other, 3);
    // The shell reads the script through the kept descriptor, even after the
    // file on disk is gone.
    ASSERT_EQ(0, unlink((m_dir + "/script.sh").c_str()));
    const std::string procPath = "/proc/self/fd/" + std::to_string(kept);
    CProcessApi::ProcessAttributes attributes;
    attributes.inheritFd = kept;
    // The fd number is the same in the child, so /proc/self/fd/N there names the kept descriptor,
    // and through it the unlinked script.
    ASSERT_EQ(0u, m_api.Launch(attributes, "/bin/sh", procPath.c_str(), "arg", nullptr));
    unsigned int exitCode = 1;
    ASSERT_EQ(0u, m_api.WaitForProcess(attributes.processId, exitCode, nullptr, false, 10000));
    EXPECT_EQ(0u, exitCode);
    EXPECT_EQ("ran arg\n", Read("out"));
    // RunShell reuses attributes with inheritFd still set, so only that descriptor survives and
    // the check for other exits 1.
    EXPECT_EQ(1u, RunShell(attributes, "test -e /proc/self/fd/" + std::to_string(other) + " && exit 0; exit 1"));
    close(kept);
    close(other);
}

TEST_F(CProcessApiTest, RunAsUserStartsWithOnlyTheGivenEnvironment)
{
    // Switching users needs root, and the check needs a nobody account to exist.
    if (geteuid() != 0 || getpwnam("nobody") == nullptr) {
        GTEST_SKIP() << "needs root and the nobody account";
    }
    // Mode 0777 lets nobody write the env and uid files into the test folder.
    chmod(m_dir.c_str(), 0777);
    CProcessApi::ProcessAttributes attributes;
    const char* environment[] = {"VLM_ONLY=yes", nullptr};
    attributes.environment = environment;
    attributes.runAsUser = true;
    attributes.userName = "nobody";
    attributes.workingDir = m_dir.c_str();
    // The shell adds PWD itself.
    EXPECT_EQ(0u, RunShell(attributes, "/usr/bin/env | /bin/grep -v ^PWD= > env; /usr/bin/id -u > uid"));
    // Only the given entry is present, so nothing from the parent's environment reaches the child.
    EXPECT_EQ("VLM_ONLY=yes\n", Read("env"));
    EXPECT_EQ(std::to_string(getpwnam("nobody")->pw_uid) + "\n", Read("uid"));
}

TEST_F(CProcessApiTest, DetachedLaunchLeavesNoChild)
{
    CProcessApi::ProcessAttributes attributes;
    attributes.detach = true;
    // The preset 42 shows that a detached launch returns no pid.
    attributes.processId = 42;
    std::string marker = m_dir + "/detached";
    ASSERT_EQ(0u, m_api.Launch(attributes, "/bin/sh", "-c", ("sleep 0.2; touch " + marker).c_str(), nullptr));
    EXPECT_EQ(0, attributes.processId);
    int status = 0;
    // ECHILD means the test process has no child left to reap, so the detached program is not its
    // child.
    EXPECT_EQ(-1, waitpid(-1, &status, WNOHANG));  // nothing left to reap
    EXPECT_EQ(ECHILD, errno);
    // The marker appears about 0.2 s after launch; the loop polls every 20 ms for up to 10 s.
    auto deadline = Clock::now() + std::chrono::seconds(10);
    while (access(marker.c_str(), F_OK) != 0 && Clock::now() < deadline) {
        usleep(20 * 1000);
    }
    EXPECT_EQ(0, access(marker.c_str(), F_OK));
}

TEST_F(CProcessApiTest, TimeLimitEndsTheWaitButNotTheChild)
{
    int pid = StartSleeper();
    unsigned int exitCode = 0;
    auto start = Clock::now();
    // When the 500 ms limit runs out, the wait returns PROCESS_API_ERROR_WAIT_TIMEOUT and sets
    // exitCode to 1, while the sleeper keeps running.
    EXPECT_EQ(PROCESS_API_ERROR_WAIT_TIMEOUT, m_api.WaitForProcess(pid, exitCode, nullptr, false, 500));
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(500));
    EXPECT_EQ(1u, exitCode);
    EXPECT_EQ(0u, m_api.IsRunning(pid));
    EXPECT_EQ(0u, m_api.Terminate(pid));
    // Terminate also reaps the child, so IsRunning no longer knows the pid.
    EXPECT_EQ(PROCESS_API_ERROR_UNKNOWN, m_api.IsRunning(pid));
}

TEST_F(CProcessApiTest, ChildEndedBySignalCountsAsTimeout)
{
    // Both an unlimited and a 5 s limit are tried, so the result does not depend on a timer.
    for (unsigned int limit : {0xFFFFFFFFu, 5000u}) {
        int pid = StartSleeper();
        kill(pid, SIGKILL);
        unsigned int exitCode = 0;
        // A child ended by a signal gives the same result as a timeout,
        // PROCESS_API_ERROR_WAIT_TIMEOUT with exitCode 1.
        EXPECT_EQ(PROCESS_API_ERROR_WAIT_TIMEOUT, m_api.WaitForProcess(pid, exitCode, nullptr, false, limit));
        EXPECT_EQ(1u, exitCode);
    }
}

TEST_F(CProcessApiTest, CancelEventInterruptsTheWait)
{
    long result = -1;
    // The constructor reports through result; 0 means the event was created.
    CCEvent cancel(result, -1, CCEvent::EVENT_HANDLE_READ, "cancel");
    ASSERT_EQ(0, result);
    int pid = StartSleeper();
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        cancel.SetEvent();
    });
    unsigned int exitCode = 0;
    auto start = Clock::now();
    // Setting the event after 200 ms ends the unlimited wait with
    // PROCESS_API_ERROR_WAIT_INTERRUPTED, well inside 1.5 s.
    EXPECT_EQ(PROCESS_API_ERROR_WAIT_INTERRUPTED, m_api.WaitForProcess(pid, exitCode, &cancel, false, 0xFFFFFFFF));
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1500));
    canceller.join();
    // Only the wait was interrupted; the child is still running until Terminate.
    EXPECT_EQ(0u, m_api.IsRunning(pid));
    m_api.Terminate(pid);
}

TEST_F(CProcessApiTest, SuspendedTimerWaitsForTheChild)
{
    int pid = StartSleeper("1");
    std::thread suspender([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // Suspending the timer at 100 ms, before the 300 ms limit, lets the wait run on until the
        // 1 s sleeper exits with 0.
        m_api.ResetWaitTimer(true);
    });
    unsigned int exitCode = 7;
    EXPECT_EQ(0u, m_api.WaitForProcess(pid, exitCode, nullptr, false, 300));
    EXPECT_EQ(0u, exitCode);
    suspender.join();
    m_api.ResetWaitTimer(false);
}

TEST_F(CProcessApiTest, IsRunningReapsAnEndedChild)
{
    CProcessApi::ProcessAttributes attributes;
    ASSERT_EQ(0u, m_api.Launch(attributes, "/bin/true", nullptr));
    auto deadline = Clock::now() + std::chrono::seconds(10);
    unsigned long rc = 0;
    // IsRunning reports 0 while the child runs. The first non-zero answer is
    // PROCESS_API_ERROR_NOTRUNNING, which also reaps the child; after that it answers
    // PROCESS_API_ERROR_UNKNOWN.
    while ((rc = m_api.IsRunning(attributes.processId)) == 0 && Clock::now() < deadline) {
        usleep(10 * 1000);
    }
    EXPECT_EQ(PROCESS_API_ERROR_NOTRUNNING, rc);
    EXPECT_EQ(PROCESS_API_ERROR_UNKNOWN, m_api.IsRunning(attributes.processId));
}

TEST_F(CProcessApiTest, TerminateKillsAChildThatIgnoresSigterm)
{
    CProcessApi::ProcessAttributes attributes;
    ASSERT_EQ(0u, m_api.Launch(attributes, "/bin/sh", "-c", "trap '' TERM; while :; do sleep 0.1; done", nullptr));
    usleep(200 * 1000);  // let the shell install its trap
    auto start = Clock::now();
    // SIGTERM is ignored, so Terminate must force the end within CProcessApi::TERMINATE_GRACE_MS
    // plus 3 s of slack.
    EXPECT_EQ(0u, m_api.Terminate(attributes.processId));
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(CProcessApi::TERMINATE_GRACE_MS + 3000));
    // kill with signal 0 fails because the process is gone and reaped.
    EXPECT_NE(0, kill(attributes.processId, 0));
    EXPECT_EQ(PROCESS_API_ERROR_UNKNOWN, m_api.Terminate(attributes.processId));
}

TEST(CProcessApiPriority, ReturnsThePreviousPriority)
{
    EXPECT_EQ(static_cast<int>(getpid()), CProcessApi::GetCurrentProcessId());
    // The nice value belongs to the calling thread here: change it on a thread of its own.
    std::thread([] {
        int priority = 5;
        int before = getpriority(PRIO_PROCESS, 0);
        // SetThreadPriority reads the new value from priority and writes the previous one back
        // into it.
        ASSERT_EQ(0u, CProcessApi::SetThreadPriority(priority));
        EXPECT_EQ(before, priority);
        EXPECT_EQ(5, getpriority(PRIO_PROCESS, 0));
        // Only root may lower the nice value below its current 5.
        if (geteuid() == 0) {
            // -1 is a priority, not a failed read.
            priority = -1;
            ASSERT_EQ(0u, CProcessApi::SetThreadPriority(priority));
            priority = 2;
            EXPECT_EQ(0u, CProcessApi::SetThreadPriority(priority));
            // The previous value -1 comes back as 2 is set.
            EXPECT_EQ(-1, priority);
        }
    }).join();
}

}  // namespace
