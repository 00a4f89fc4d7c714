#include "CCommandShell.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <thread>

#include "AutoPipe.h"
#include "CAppLog.h"
#include "ReturnCodes.h"
#include "SysUtils.h"

extern char** environ;

std::mutex CCommandShell::sm_forkMutex;

namespace {

const size_t kReadBlockSize = 1024;
const int kPollTimeoutMs = 1;
const std::chrono::seconds kKillReapLimit(5);
const std::chrono::milliseconds kReapInterval(10);

void logErrno(const char* callee, int error)
{
    char text[128];
    VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, callee, error, "%s", strerror_r(error, text, sizeof(text)));
}

// Kills the child with every process of its group (the commands the shell
// started) and reaps the child, trying for at most kKillReapLimit. The child
// leads the group and is not yet reaped, so the group id is still its own.
void killShellAndReap(pid_t child, const char* command)
{
    if (kill(-child, SIGKILL) != 0) {
        kill(child, SIGKILL);
    }
    const auto deadline = std::chrono::steady_clock::now() + kKillReapLimit;
    for (;;) {
        int status = 0;
        const pid_t rc = waitpid(child, &status, WNOHANG);
        if (rc == child) {
            return;
        }
        if (rc < 0) {
            if (errno == EINTR) {
                continue;
            }
            logErrno("waitpid", errno);
            return;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR,
                          "External Command: \"%s\" did not respond to SIGKILL within the termiation timeout period.",
                          command);
            return;
        }
        std::this_thread::sleep_for(kReapInterval);
    }
}

// Waits for a child that has closed its output until the deadline; false
// when it is still running then.
bool reapBefore(pid_t child, std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        int status = 0;
        const pid_t rc = waitpid(child, &status, WNOHANG);
        if (rc == child) {
            return true;
        }
        if (rc < 0) {
            if (errno == EINTR) {
                continue;
            }
            logErrno("waitpid", errno);
            return true;  // nothing left to wait for
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollTimeoutMs));
    }
}

unsigned long timedOut(pid_t child, const char* command)
{
    VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "External Command: \"%s\" has timed out.", command);
    killShellAndReap(child, command);
    return GLOBAL_ERROR_UNEXPECTED;
}

}  // namespace

CCommandShell::CCommandShell() {}

CCommandShell::CCommandShell(const char* command) : m_command(command != nullptr ? command : "") {}

CCommandShell::~CCommandShell() {}

unsigned long CCommandShell::Execute(std::string& output, unsigned int timeoutSeconds)
{
    if (m_command.empty()) {
        return GLOBAL_ERROR_NOT_INITIALIZED;
    }
    std::ostringstream captured;
    const unsigned long rc = Execute(m_command.c_str(), captured, timeoutSeconds);
    output = captured.str();
    return rc;
}

unsigned long CCommandShell::Execute(std::ofstream& output, unsigned int timeoutSeconds)
{
    if (m_command.empty()) {
        return GLOBAL_ERROR_NOT_INITIALIZED;
    }
    return Execute(m_command.c_str(), output, timeoutSeconds);
}

unsigned long CCommandShell::Execute(const char* command, std::ostream& output, unsigned int timeoutSeconds)
{
    if (command == nullptr) {
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    return timeoutSeconds == 0 ? ExecuteNoTimeoutHelper(command, output)
                               : ExecuteTimeoutHelper(command, output, timeoutSeconds);
}

unsigned long CCommandShell::Execute(std::list<std::string>& lines)
{
    return Execute(m_command.c_str(), lines);
}

unsigned long CCommandShell::Execute(const char* command, std::list<std::string>& lines)
{
    if (command == nullptr) {
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    std::ostringstream captured;
    const unsigned long rc = ExecuteNoTimeoutHelper(command, captured);
    if (rc == 0) {
        ExtractLines(captured.str(), lines);
    }
    return rc;
}

void CCommandShell::ExtractLines(const std::string& output, std::list<std::string>& lines)
{
    size_t start = 0;
    for (size_t end = output.find('\n'); end != std::string::npos; end = output.find('\n', start)) {
        std::string line = output.substr(start, end - start);
        const size_t cr = line.find('\r');
        if (cr != std::string::npos) {
            line.erase(cr);
        }
        lines.push_back(line);
        start = end + 1;
    }
}

unsigned long CCommandShell::ExecuteAndLogResults()
{
    const uint32_t startMs = GetCurrentTimeMillis();
    std::list<std::string> lines;
    const unsigned long rc = Execute(lines);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CCommandShell::Execute", static_cast<unsigned int>(rc));
        return rc;
    }
    std::string joined;
    for (const std::string& line : lines) {
        joined += line;
        joined += '\n';
    }
    const uint32_t elapsedMs = GetCurrentTimeMillis() - startMs;
    VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Command '%s' took %u ms. Output: %s", m_command.c_str(), elapsedMs,
                  joined.c_str());
    return 0;
}

unsigned long CCommandShell::ExecuteNoTimeoutHelper(const char* command, std::ostream& output)
{
    // "e": the stream's descriptor is not inherited by other children.
    FILE* stream = popen(command, "re");
    if (stream == nullptr) {
        logErrno("popen", errno);
        return GLOBAL_ERROR_UNEXPECTED;
    }
    char block[kReadBlockSize];
    size_t count;
    do {
        count = fread(block, 1, sizeof(block), stream);
        output.write(block, static_cast<std::streamsize>(count));
    } while (count == sizeof(block));

    unsigned long result = 0;
    if (ferror(stream)) {
        logErrno("fread", errno);
        result = GLOBAL_ERROR_UNEXPECTED;
    }
    if (pclose(stream) == -1) {
        logErrno("pclose", errno);
    }
    return result;
}

unsigned long CCommandShell::ExecuteTimeoutHelper(const char* command, std::ostream& output, unsigned int timeoutSeconds)
{
    if (command == nullptr) {
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    // Everything the child needs is prepared before the fork: between fork
    // and exec it calls only async-signal-safe functions.
    char shellName[] = "sh";
    char shellFlag[] = "-c";
    char* const argv[] = {shellName, shellFlag, const_cast<char*>(command), nullptr};

    std::unique_lock<std::mutex> forkLock(sm_forkMutex);
    long pipeResult = 0;
    AutoPipe pipe(pipeResult);
    if (pipeResult != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "AutoPipe::AutoPipe", static_cast<unsigned int>(pipeResult));
        return static_cast<unsigned long>(pipeResult);
    }
    const int readEnd = pipe.Get(AutoPipe::READ_END);
    const int writeEnd = pipe.Get(AutoPipe::WRITE_END);

    const pid_t child = fork();
    if (child < 0) {
        logErrno("fork", errno);
        return GLOBAL_ERROR_UNEXPECTED;
    }
    if (child == 0) {
        // Its own process group, so that a time-out ends the commands the
        // shell started as well.
        setpgid(0, 0);
        close(readEnd);
        if (writeEnd != STDOUT_FILENO) {
            if (dup2(writeEnd, STDOUT_FILENO) < 0) {  // the copy is not close-on-exec
                _exit(1);
            }
            close(writeEnd);
        } else if (fcntl(STDOUT_FILENO, F_SETFD, 0) < 0) {
            _exit(1);
        }
        execve("/bin/sh", argv, environ);
        _exit(1);
    }

    // Also set here, so the group exists before any kill below whichever of
    // the two runs first; fails harmlessly once the child has run exec.
    setpgid(child, child);
    pipe.Close(AutoPipe::WRITE_END);
    forkLock.unlock();
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + std::chrono::seconds(timeoutSeconds);

    char block[kReadBlockSize];
    for (;;) {
        struct pollfd watch = {readEnd, POLLIN, 0};
        const int ready = poll(&watch, 1, kPollTimeoutMs);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            logErrno("poll", errno);
            killShellAndReap(child, command);  // not left running or unreaped
            return GLOBAL_ERROR_UNEXPECTED;
        }
        if (watch.revents & (POLLERR | POLLNVAL)) {
            killShellAndReap(child, command);
            return GLOBAL_ERROR_UNEXPECTED;
        }
        if (watch.revents & POLLIN) {
            ssize_t n = read(readEnd, block, sizeof(block));
            if (n > 0) {
                output.write(block, n);
            }
            // After hang-up everything still buffered is read at once.
            while ((watch.revents & POLLHUP) && n != 0) {
                n = read(readEnd, block, sizeof(block));
                if (n > 0) {
                    output.write(block, n);
                } else if (n < 0) {
                    if (errno == EINTR) {
                        continue;
                    }
                    logErrno("read", errno);
                    break;
                }
            }
        }
        if (watch.revents & POLLHUP) {
            break;
        }
        // Checked on every turn, so a command that keeps printing is stopped too.
        if (std::chrono::steady_clock::now() - start >= std::chrono::seconds(timeoutSeconds)) {
            pipe.Close(AutoPipe::READ_END);
            return timedOut(child, command);
        }
    }

    // The child closed its output; it still gets only the rest of its time to end.
    pipe.Close(AutoPipe::READ_END);
    if (!reapBefore(child, deadline)) {
        return timedOut(child, command);
    }
    return 0;
}
