// Shell commands with and without a time limit, line splitting, the pipe
// holder and environment variables.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "AutoPipe.h"
#include "CCommandShell.h"
#include "EnvVar.h"
#include "ReturnCodes.h"
#include "support/Eventually.h"
#include "support/LogRecorder.h"

namespace {

using Clock = std::chrono::steady_clock;

// A fractional count lets elapsed time be compared exactly against a whole-second limit.
double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// True once the process is gone or only waits to be reaped by whoever
// inherited it.
bool ended(pid_t pid)
{
    // Signal 0 only probes for existence. ESRCH means the process is gone, while any other failure
    // counts as still running.
    if (kill(pid, 0) != 0) {
        return errno == ESRCH;
    }
    // The state letter follows the last ')', since the command name inside the parentheses may
    // contain one too. "Z" marks a process that has ended and only waits to be reaped.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t close = line.rfind(')');
    return close != std::string::npos && line.compare(close, 3, ") Z") == 0;
}

// The child's pid, printed by the command as its first line, must be reaped
// once the call returns. Pids on the next lines are commands the shell
// started; they must end too (they are killed with it; their new parent
// reaps them a moment later).
void expectReaped(const std::string& output)
{
    std::istringstream lines(output);
    std::string line;
    std::getline(lines, line);
    // A first line that is not a number gives 0, which the next check rejects.
    const pid_t pid = static_cast<pid_t>(std::atol(line.c_str()));
    ASSERT_GT(pid, 0) << output.substr(0, 40);
    // The shell itself must be fully reaped, not even a zombie, so the probe fails with ESRCH.
    EXPECT_EQ(kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
    // Stops at the first empty or non-numeric line, so the "more" lines of the printing case end
    // the scan.
    while (std::getline(lines, line) && !line.empty() && line.find_first_not_of("0123456789") == std::string::npos) {
        const pid_t started = static_cast<pid_t>(std::atol(line.c_str()));
        // Polls every 10 ms for up to 2 seconds, since the inheriting parent reaps these with a
        // delay.
        EXPECT_TRUE(eventually([&] { return ended(started); }, std::chrono::seconds(2), std::chrono::milliseconds(10)))
            << "command " << started << " of shell " << pid << " still runs";
    }
}

TEST(CCommandShell, ExtractLines)
{
    struct Case {
        std::string output;
        std::list<std::string> expected;
    } cases[] = {
        {"a\r\nb\n\nc", {"a", "b", ""}},
        {"", {}},
        {"no line feed", {}},
        {"x\rjunk\r\ny\n", {"x", "y"}},
        {"\n\n", {"", ""}},
    };
    // A line ends at "\n", and the text from the first "\r" in it is dropped. For example,
    // "x\rjunk\r\n" gives "x". Text after the last "\n" is lost, and the found lines are appended
    // after the existing "kept".
    for (const Case& c : cases) {
        std::list<std::string> lines = {"kept"};
        CCommandShell::ExtractLines(c.output, lines);
        std::list<std::string> expected = c.expected;
        expected.push_front("kept");
        EXPECT_EQ(lines, expected) << c.output;
    }
}

TEST(CCommandShell, CapturesOutputOnBothPaths)
{
    struct Case {
        const char* command;
        std::string expected;
    } cases[] = {
        {"printf 'one\\ntwo\\n'", "one\ntwo\n"},
        {"echo line; exit 3", "line\n"},             // the exit status is not examined
        {"echo out; echo err >&2", "out\n"},          // standard error is not captured
        {"head -c 200000 /dev/zero | tr '\\0' a", std::string(200000, 'a')},
        {"true", ""},
    };
    for (const Case& c : cases) {
        // Limit 0 runs the command without a time limit, and 30 takes the timed path; both must
        // capture the same output.
        for (unsigned int limit : {0u, 30u}) {
            CCommandShell shell(c.command);
            // The output is replaced rather than appended to, so "stale" must be gone.
            std::string output = "stale";
            EXPECT_EQ(shell.Execute(output, limit), 0u) << c.command << " limit " << limit;
            EXPECT_EQ(output, c.expected) << c.command << " limit " << limit;
        }
    }
}

TEST(CCommandShell, TimeLimitHolds)
{
    struct Case {
        const char* what;
        const char* command;
        unsigned int limit;
    } cases[] = {
        {"silent command", "echo $$; exec sleep 10", 2},
        {"command that keeps printing", "echo $$; while :; do echo more; done", 1},
        {"command that closed its output and runs on", "echo $$; sleep 10 & echo $!; exec >&-; wait", 1},
        {"shell that ended, its command holding the output", "echo $$; sleep 10 & echo $!", 1},
        {"command started in a subshell", "echo $$; (sleep 10 & echo $!; wait)", 1},
    };
    // Each command prints the shell's pid first. Where it starts a background command, that pid
    // follows, so expectReaped can check both.
    for (const Case& c : cases) {
        LogRecorder log;
        CCommandShell shell(c.command);
        std::string output;
        const auto start = Clock::now();
        // A timed-out run returns GLOBAL_ERROR_UNEXPECTED. It must last at least the limit and end
        // within 2 seconds after it, whether the command keeps printing, stays silent or leaves
        // its output held open by a child.
        EXPECT_EQ(shell.Execute(output, c.limit), GLOBAL_ERROR_UNEXPECTED) << c.what;
        const double elapsed = secondsSince(start);
        EXPECT_GE(elapsed, c.limit) << c.what;
        EXPECT_LT(elapsed, c.limit + 2.0) << c.what;
        EXPECT_TRUE(log.contains("External Command: \"" + std::string(c.command) + "\" has timed out.", 'E'))
            << c.what;
        expectReaped(output);
    }
}

TEST(CCommandShell, EmptyAndNullCommands)
{
    // A default-constructed shell has no command. The string and file forms refuse it and leave
    // the output untouched.
    CCommandShell empty;
    std::string output = "unchanged";
    EXPECT_EQ(empty.Execute(output, 0), GLOBAL_ERROR_NOT_INITIALIZED);
    EXPECT_EQ(empty.Execute(output, 5), GLOBAL_ERROR_NOT_INITIALIZED);
    EXPECT_EQ(output, "unchanged");
    std::ofstream file;
    EXPECT_EQ(empty.Execute(file, 0), GLOBAL_ERROR_NOT_INITIALIZED);

    std::list<std::string> lines;
    EXPECT_EQ(empty.Execute(lines), 0u);  // runs the empty shell line
    EXPECT_TRUE(lines.empty());

    std::ostringstream stream;
    // The static forms refuse a null command.
    EXPECT_EQ(CCommandShell::Execute(nullptr, stream, 0), GLOBAL_ERROR_BAD_PARAMETER);
    EXPECT_EQ(CCommandShell::Execute(nullptr, lines), GLOBAL_ERROR_BAD_PARAMETER);
}

TEST(CCommandShell, ListFileAndLoggedForms)
{
    std::list<std::string> lines;
    // Splitting follows ExtractLines: "\r" is cut off and the unterminated "c" is dropped.
    EXPECT_EQ(CCommandShell::Execute("printf 'a\\r\\nb\\n\\nc'", lines), 0u);
    EXPECT_EQ(lines, (std::list<std::string>{"a", "b", ""}));

    char path[] = "/tmp/cmdshell_test_XXXXXX";
    // mkstemp only reserves a unique name; the descriptor is closed at once because the stream
    // reopens the path.
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    {
        std::ofstream file(path);
        CCommandShell shell("echo to-file");
        EXPECT_EQ(shell.Execute(file, 5), 0u);
    }
    std::ifstream in(path);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "to-file\n");
    unlink(path);

    LogRecorder log;
    CCommandShell logged("printf 'x\\ny\\n'");
    // The log line holds the command in quotes, the time taken and the raw output, at importance
    // 'I'.
    EXPECT_EQ(logged.ExecuteAndLogResults(), 0u);
    EXPECT_TRUE(log.contains("Command 'printf 'x\\ny\\n'' took ", 'I'));
    EXPECT_TRUE(log.contains(" ms. Output: x\ny\n", 'I'));
}

TEST(AutoPipe, ClosesEachEndOnce)
{
    long result = -1;
    // Pipe creation reports its result through this reference.
    AutoPipe pipe(result);
    ASSERT_EQ(result, 0);
    EXPECT_NE(pipe.Get(AutoPipe::READ_END), -1);
    // The read end is created close-on-exec.
    EXPECT_NE(fcntl(pipe.Get(AutoPipe::READ_END), F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_EQ(pipe.Close(AutoPipe::READ_END), 0u);
    EXPECT_EQ(pipe.Get(AutoPipe::READ_END), -1);
    // The stored end is already -1, so a second close does nothing and still returns 0.
    EXPECT_EQ(pipe.Close(AutoPipe::READ_END), 0u);
}

TEST(AutoPipe, FailedCloseDoesNotCloseAReusedDescriptorLater)
{
    LogRecorder log;
    int reused = -1;
    {
        long result = -1;
        AutoPipe pipe(result);
        ASSERT_EQ(result, 0);
        const int writeEnd = pipe.Get(AutoPipe::WRITE_END);
        close(writeEnd);  // behind the holder's back
        // Closing an already closed number fails and is logged. The holder must then forget it, or
        // its destructor would close whatever reuses that number.
        EXPECT_EQ(pipe.Close(AutoPipe::WRITE_END), GLOBAL_ERROR_UNEXPECTED);
        EXPECT_TRUE(log.contains("close", 'E'));
        reused = open("/dev/null", O_RDONLY | O_CLOEXEC);
        ASSERT_EQ(reused, writeEnd);  // the lowest free number comes back
    }
    EXPECT_NE(fcntl(reused, F_GETFD), -1);  // still open after the holder is gone
    close(reused);
}

TEST(EnvVar, Get)
{
    // The cases show that one leading "$" is ignored, while "$$", an empty name or an unset name
    // all give an empty string.
    setenv("VLM_ENVVAR_TEST", "value", 1);
    struct Case {
        const char* name;
        const char* expected;
    } cases[] = {
        {"VLM_ENVVAR_TEST", "value"},
        {"$VLM_ENVVAR_TEST", "value"},
        {"$", ""},
        {"", ""},
        {"VLM_ENVVAR_UNSET_NAME", ""},
        {"$$VLM_ENVVAR_TEST", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(EnvVar::Get(c.name), c.expected) << c.name;
    // Removed so the variable does not leak into later tests.
    unsetenv("VLM_ENVVAR_TEST");
}

}  // namespace
