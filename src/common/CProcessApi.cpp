/*
 * Starts, waits for and ends child processes, and searches the process table to kill processes by
 * executable path. Launch prepares a ChildPlan in the parent (arguments, exec candidates,
 * environment and account ids) and forks; runChild then applies the plan with only
 * async-signal-safe calls and execs. With detach, a second fork means the program is not the
 * caller's child. WaitForProcess polls against a monotonic start time that it shares with
 * ResetWaitTimer under m_waitLock. The table functions read the BSD process list and match records
 * by full executable path. The WebKit functions resolve a responsibility query from a system
 * library, or use a query and path set through SetWebKitQueryForTest.
 */
#include "CProcessApi.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "CAppLog.h"
#include "CCEvent.h"
#include "CHModuleMgr.h"
#include "OsVersion.h"
#include "CTimeVal.h"
#include "IVerifyFileSignature.h"
#include "ReturnCodes.h"
#include "SysUtils.h"
#include "proc_pidpath.h"
#include "process_descriptors.h"

#ifndef CLOSE_RANGE_CLOEXEC
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif

extern char** environ;

namespace {

// These exit codes let the parent tell setup failures apart from the program's own exit.
// EXIT_NO_PROGRAM means no candidate existed, EXIT_EXEC_FAILED covers any other exec error, and
// EXIT_SETUP_FAILED covers the second fork, the account switch and a bad environment.
constexpr int EXIT_NO_PROGRAM = 238;
constexpr int EXIT_EXEC_FAILED = 239;
constexpr int EXIT_SETUP_FAILED = 255;
constexpr unsigned int POLL_INTERVAL_MS = 20;
// This value blocks without polling only when there is also no cancel event. With an event, the
// poll loop treats it as about 49.7 days.
constexpr unsigned int NO_TIME_LIMIT = 0xFFFFFFFFu;

// Microseconds, so that a wait never ends before its full time limit.
uint64_t monotonicMicros()
{
    // Example: tv_sec 5 and tv_usec 250000 give 5250000.
    CTimeVal now = CTimeVal::MonotonicNow();
    return static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_usec);
}

uint32_t monotonicMillis()
{
    CTimeVal now = CTimeVal::MonotonicNow();
    // The result is cut to 32 bits and wraps after about 49.7 days. Terminate compares unsigned
    // differences, which stay correct across one wrap.
    return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_usec) / 1000u);
}

// The call is repeated only when a signal interrupts it; every other result or failure is returned
// unchanged.
pid_t waitRetrying(pid_t pid, int* status, int options)
{
    pid_t got;
    do {
        got = waitpid(pid, status, options);
    } while (got < 0 && errno == EINTR);
    return got;
}

// Everything the child needs, prepared before the fork so that the child
// makes only async-signal-safe calls between fork and exec.
struct ChildPlan {
    std::vector<char*> argv;           // null-terminated
    // Exec tries these paths in order until one starts or an error stops the search.
    std::vector<std::string> candidates;  // paths tried by exec, in order
    // Slot 1 is null until the child stores the candidate that failed with ENOEXEC.
    std::vector<char*> shellArgv;      // "/bin/sh" <candidate> args..., for files without a format
    // envp points into these strings, so they must not change once envp is built.
    std::vector<std::string> envStrings;
    std::vector<char*> envp;           // null-terminated
    // Set for a caller entry without a name and "="; the child then exits with EXIT_SETUP_FAILED
    // rather than running with part of the environment.
    bool environmentFailed = false;
    const char* workingDir = nullptr;
    bool detach = false;
    // A value of -1 means no descriptor is handed over.
    int inheritFd = -1;
    bool switchUser = false;
    // switchUser is set even when the account lookup fails; the child then exits, because
    // userKnown stays false.
    bool userKnown = false;
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
};

// Example: "A=1" passes, while "=1" and "A" fail.
bool validEnvironmentString(const char* entry)
{
    const char* equals = strchr(entry, '=');
    return equals != nullptr && equals != entry;
}

void setEnvironmentString(std::vector<std::string>& env, const std::string& entry)
{
    // The entry has already been validated, so find succeeds. For "PATH=/x" this gives 5, which
    // matches an existing "PATH=..." but not "PATHX=...".
    size_t nameLength = entry.find('=') + 1;  // name and "="
    for (auto& existing : env) {
        if (existing.compare(0, nameLength, entry, 0, nameLength) == 0) {
            existing = entry;
            return;
        }
    }
    env.push_back(entry);
}

// Resolves the account and its groups now; getpwnam and initgroups may not
// run in the forked child.
void prepareUser(ChildPlan& plan, const char* userName)
{
    plan.switchUser = true;
    // If the entry does not fit in 16384 bytes, found stays null and the lookup is logged as a
    // failure.
    std::vector<char> buffer(16384);
    struct passwd entry = {};
    struct passwd* found = nullptr;
    int error = getpwnam_r(userName, &entry, buffer.data(), buffer.size(), &found);
    if (found == nullptr) {
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "getpwnam", static_cast<unsigned int>(GLOBAL_ERROR_UNEXPECTED),
                       "error: %s; username: %s", error != 0 ? strerror(error) : "no such user", userName);
        return;
    }
    // The group list starts with 32 slots. While getgrouplist reports too few, it grows to count +
    // 1 and count becomes the new size. The final resize trims it to the number of groups written.
    int count = 32;
    plan.groups.resize(static_cast<size_t>(count));
    while (getgrouplist(userName, found->pw_gid, plan.groups.data(), &count) < 0) {
        plan.groups.resize(static_cast<size_t>(count) + 1);
        count = static_cast<int>(plan.groups.size());
    }
    plan.groups.resize(static_cast<size_t>(count));
    plan.uid = found->pw_uid;
    plan.gid = found->pw_gid;
    plan.userKnown = true;
}

// The child's environment: the parent's (none after a user switch) with the
// caller's strings set in order.
void prepareEnvironment(ChildPlan& plan, const CProcessApi::ProcessAttributes& attributes)
{
    // After an account switch the parent's environment is not passed on, so the program gets only
    // the caller's strings.
    if (!plan.switchUser) {
        for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
            plan.envStrings.emplace_back(*entry);
        }
    }
    // A caller entry replaces the entry of the same name. The first invalid entry stops
    // processing, and entries already applied stay.
    for (const char* const* entry = attributes.environment; entry != nullptr && *entry != nullptr; ++entry) {
        if (!validEnvironmentString(*entry)) {
            plan.environmentFailed = true;
            break;
        }
        setEnvironmentString(plan.envStrings, *entry);
    }
    // The pointers are taken only after every string is in place; adding strings later could move
    // them.
    for (auto& entry : plan.envStrings) {
        plan.envp.push_back(&entry[0]);
    }
    plan.envp.push_back(nullptr);
}

// The paths a path-searching exec tries: the path itself when it holds a
// "/", else each folder of the child's PATH (the system default without one).
void prepareCandidates(ChildPlan& plan, const std::string& path)
{
    // An empty path is tried as it stands; exec then fails with ENOENT, which gives
    // EXIT_NO_PROGRAM.
    if (path.find('/') != std::string::npos || path.empty()) {
        plan.candidates.push_back(path);
        return;
    }
    // The search uses the child's own PATH, so a PATH set through attributes.environment takes
    // effect.
    std::string searchPath = "/bin:/usr/bin";
    for (const auto& entry : plan.envStrings) {
        if (entry.compare(0, 5, "PATH=") == 0) {
            searchPath = entry.substr(5);
            break;
        }
    }
    // Example: PATH "/a::/b" and the name "ls" give "/a/ls", "ls" and "/b/ls"; an empty folder
    // tries the bare name.
    size_t start = 0;
    while (true) {
        size_t end = searchPath.find(':', start);
        std::string folder = searchPath.substr(start, end == std::string::npos ? std::string::npos : end - start);
        plan.candidates.push_back(folder.empty() ? path : folder + "/" + path);
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
}

// Runs in the forked child: only async-signal-safe calls. Never returns.
[[noreturn]] void runChild(ChildPlan& plan)
{
    // The intermediate child exits 0 once the grandchild exists, or 255 if that fork failed. Only
    // the grandchild goes on to exec.
    if (plan.detach) {
        pid_t grandchild = fork();
        if (grandchild != 0) {
            _exit(grandchild > 0 ? 0 : EXIT_SETUP_FAILED);
        }
    }
    // setgroups and setgid must come before setuid, because after setuid the process may no longer
    // change its groups.
    if (plan.switchUser) {
        if (!plan.userKnown || setgroups(plan.groups.size(), plan.groups.data()) != 0 || setgid(plan.gid) != 0 ||
            setuid(plan.uid) != 0) {
            _exit(EXIT_SETUP_FAILED);
        }
    }
    // A failed chdir is ignored, and the program starts in the inherited directory.
    if (plan.workingDir != nullptr) {
        (void)!chdir(plan.workingDir);
    }
    if (plan.environmentFailed) {
        _exit(EXIT_SETUP_FAILED);
    }
    // Descriptors inherited from the parent do not reach the program.
    (void)process_mark_descriptors_cloexec(3U);
    // Except the one the caller hands over (a file the program reads as /proc/self/fd/N).
    if (plan.inheritFd >= 0) {
        (void)fcntl(plan.inheritFd, F_SETFD, 0);
    }

    // If nothing is tried, error stays ENOENT.
    bool sawAccessDenied = false;
    int error = ENOENT;
    for (auto& candidate : plan.candidates) {
        execve(candidate.c_str(), plan.argv.data(), plan.envp.data());
        error = errno;
        if (error == ENOEXEC) {
            // A file without an executable format runs as a shell script.
            plan.shellArgv[1] = &candidate[0];
            execve(plan.shellArgv[0], plan.shellArgv.data(), plan.envp.data());
            error = errno;
        }
        // EACCES is remembered and the search goes on. Errors that mean the candidate is not there
        // also go on, and any other error stops the search.
        if (error == EACCES) {
            sawAccessDenied = true;
        } else if (error != ENOENT && error != ENOTDIR && error != ESTALE && error != ENODEV && error != ETIMEDOUT) {
            break;
        }
    }
    // Example: the first candidate gives EACCES and the last gives ENOENT; the child reports
    // EACCES and exits with EXIT_EXEC_FAILED, not EXIT_NO_PROGRAM.
    if (sawAccessDenied && (error == ENOENT || error == ENOTDIR)) {
        error = EACCES;
    }
    _exit(error == ENOENT ? EXIT_NO_PROGRAM : EXIT_EXEC_FAILED);
}

}  // namespace

// A null verifier is rejected and any verifier set earlier stays in place.
unsigned long CProcessApi::SetVerifyFileSignature(IVerifyFileSignature* verifier)
{
    if (verifier == nullptr) {
        return PROCESS_API_ERROR_BAD_PARAMETER;
    }
    m_verifier = verifier;
    return 0;
}

// The variadic list must end with a null pointer. A null program gives a list of one null, which
// the other overload rejects.
unsigned long CProcessApi::Launch(ProcessAttributes& attributes, const char* program, ...)
{
    std::vector<const char*> args;
    args.push_back(program);
    if (program != nullptr) {
        va_list list;
        va_start(list, program);
        for (const char* arg = va_arg(list, const char*); arg != nullptr; arg = va_arg(list, const char*)) {
            args.push_back(arg);
        }
        va_end(list);
    }
    return Launch(attributes, args);
}

unsigned long CProcessApi::Launch(ProcessAttributes& attributes, const std::vector<const char*>& args)
{
    // Cleared first so that every failure leaves 0.
    attributes.processId = 0;
    if (args.empty() || args[0] == nullptr) {
        return PROCESS_API_ERROR_BAD_PARAMETER;
    }

    ChildPlan plan;
    // The argument list ends at its first null entry.
    std::vector<std::string> argStrings;
    for (const char* arg : args) {
        if (arg == nullptr) {
            break;
        }
        argStrings.emplace_back(arg);
    }

    // Example: executableDir "/opt/x" and "tool" give "/opt/x/tool". Without a directory, the bare
    // name is searched along PATH.
    std::string path = attributes.executableDir != nullptr ? attributes.executableDir : "";
    if (!path.empty() && path.back() != '/') {
        path += '/';
    }
    path += argStrings[0];

    if (attributes.verifySignature) {
        if (m_verifier == nullptr) {
            return PROCESS_API_ERROR_BAD_HANDLE;
        }
        const char* file = path.c_str();
        // verifyArgIndex picks an argument to verify in place of the program path; 0 or an index
        // past the end verifies the path.
        if (attributes.verifyArgIndex != 0 && attributes.verifyArgIndex < argStrings.size()) {
            file = argStrings[attributes.verifyArgIndex].c_str();
        }
        std::vector<const char*> signers;
        if (attributes.signerName != nullptr) {
            signers.push_back(attributes.signerName);
        }
        if (attributes.alternateSignerName != nullptr) {
            signers.push_back(attributes.alternateSignerName);
        }
        unsigned long rc = m_verifier->IsValid(file, signers, attributes.killDate, attributes.signingIdentifier,
                                               attributes.minFileVersion);
        if (rc != 0) {
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "VerifyFileSignature IsValid", static_cast<unsigned int>(rc));
            return rc;
        }
    }

    // When runAsUser is set but userName is null, the process keeps the caller's account.
    if (attributes.runAsUser && attributes.userName != nullptr) {
        prepareUser(plan, attributes.userName);
    }
    prepareEnvironment(plan, attributes);
    prepareCandidates(plan, path);
    for (auto& arg : argStrings) {
        plan.argv.push_back(&arg[0]);
    }
    plan.argv.push_back(nullptr);
    // The array is static so shellArgv can hold a non-const char* that outlives this call.
    static char shell[] = "/bin/sh";
    plan.shellArgv.push_back(shell);
    plan.shellArgv.push_back(nullptr);  // the candidate, set in the child
    // This gives "/bin/sh", the candidate slot, then argv[1] onward including its terminating
    // null.
    plan.shellArgv.insert(plan.shellArgv.end(), plan.argv.begin() + 1, plan.argv.end());
    plan.workingDir = attributes.workingDir;
    plan.detach = attributes.detach;
    plan.inheritFd = attributes.inheritFd;

    // The plan is complete before the fork, so the child only reads memory that was prepared for
    // it.
    pid_t child = fork();
    if (child < 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "fork", static_cast<unsigned int>(errno));
        return PROCESS_API_ERROR_UNKNOWN;
    }
    if (child == 0) {
        runChild(plan);
    }
    // The grandchild's id never reaches the parent, so processId is 0. Reaping the intermediate
    // child keeps it from staying a zombie.
    if (attributes.detach) {
        // The intermediate child only forks and exits, so this wait is short.
        int status = 0;
        if (waitRetrying(child, &status, 0) != child) {
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "waitpid", static_cast<unsigned int>(errno));
        }
        attributes.processId = 0;
    } else {
        attributes.processId = child;
    }
    return 0;
}

unsigned long CProcessApi::WaitForProcess(int pid, unsigned int& exitCode, CCEvent* cancelEvent, bool,
                                          unsigned int timeoutMs)
{
    if (pid < 1) {
        return PROCESS_API_ERROR_BAD_PARAMETER;
    }
    // Any failure or timeout leaves exitCode at 1. The unnamed bool parameter is not used.
    exitCode = 1;
    int status = -1;

    // With no event and no limit, a single blocking waitpid is enough.
    if (cancelEvent == nullptr && timeoutMs == NO_TIME_LIMIT) {
        if (waitRetrying(pid, &status, 0) != pid) {
            return PROCESS_API_ERROR_UNKNOWN;
        }
    } else {
        {
            std::lock_guard<std::mutex> guard(m_waitLock);
            // m_waitStart is shared with ResetWaitTimer, so both write it under the lock.
            m_waitStart = monotonicMicros();
        }
        while (true) {
            {
                std::lock_guard<std::mutex> guard(m_waitLock);
                // A suspended wait never times out until ResetWaitTimer(false) restarts the
                // window. Example: timeoutMs 1500 ends once 1500000 microseconds have passed since
                // the last reset.
                if (!m_waitSuspended && monotonicMicros() - m_waitStart >= uint64_t(timeoutMs) * 1000u) {
                    break;
                }
            }
            int polled = 0;
            pid_t got = waitRetrying(pid, &polled, WNOHANG);
            if (got < 0) {
                VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "waitpid failed: %s", strerror(errno));
                return PROCESS_API_ERROR_UNKNOWN;
            }
            if (got == pid) {
                status = polled;
                break;
            }
            if (cancelEvent == nullptr) {
                milliseconds_sleep(POLL_INTERVAL_MS);
                continue;
            }
            // The event wait doubles as the pause. A signalled event gives
            // PROCESS_API_ERROR_WAIT_INTERRUPTED, and any other event failure gives
            // PROCESS_API_ERROR_UNKNOWN.
            unsigned long rc = cancelEvent->WaitEvent(POLL_INTERVAL_MS);
            if (rc == EVENT_ERROR_WAIT_TIMEOUT) {
                continue;
            }
            return rc == 0 ? PROCESS_API_ERROR_WAIT_INTERRUPTED : PROCESS_API_ERROR_UNKNOWN;
        }
    }

    // The low seven bits of the status hold a terminating signal. When the limit expires, status
    // is still -1, so those bits are 0x7f and the result is PROCESS_API_ERROR_WAIT_TIMEOUT.
    if ((status & 0x7f) != 0) {
        return PROCESS_API_ERROR_WAIT_TIMEOUT;
    }
    // Example: a status of 0x0300 gives exit code 3.
    exitCode = static_cast<unsigned int>((status >> 8) & 0xff);
    return 0;
}

void CProcessApi::ResetWaitTimer(bool suspend)
{
    // A running WaitForProcess picks up the new start time on its next poll; suspend true keeps it
    // from timing out.
    m_waitSuspended = suspend;
    std::lock_guard<std::mutex> guard(m_waitLock);
    m_waitStart = monotonicMicros();
}

unsigned long CProcessApi::Terminate(int pid)
{
    if (kill(pid, SIGTERM) != 0) {
        return PROCESS_API_ERROR_UNKNOWN;
    }
    // A child that ignores SIGTERM would hold the caller for good: after the
    // grace time it is killed.
    uint32_t start = monotonicMillis();
    while (true) {
        int status = 0;
        pid_t got = waitRetrying(pid, &status, WNOHANG);
        if (got != 0) {
            return 0;  // reaped, or not a child of ours to wait for
        }
        if (monotonicMillis() - start >= TERMINATE_GRACE_MS) {
            break;
        }
        milliseconds_sleep(POLL_INTERVAL_MS);
    }
    // The result of the kill is not checked, and the blocking reap waits until the child is gone.
    kill(pid, SIGKILL);
    int status = 0;
    waitRetrying(pid, &status, 0);
    return 0;
}

unsigned long CProcessApi::IsRunning(int pid)
{
    int status = 0;
    // Reaping an exited child uses up its status, so a later WaitForProcess on the same pid fails.
    pid_t got = waitRetrying(pid, &status, WNOHANG);
    if (got == 0) {
        return 0;
    }
    return got == pid ? PROCESS_API_ERROR_NOTRUNNING : PROCESS_API_ERROR_UNKNOWN;
}

int CProcessApi::GetCurrentProcessId()
{
    return static_cast<int>(getpid());
}

unsigned long CProcessApi::SetThreadPriority(int& priority)
{
    // -1 is a valid nice value: only errno tells a failed read.
    errno = 0;
    // These calls read and set the nice value of the whole process, and the old value is returned
    // through priority.
    int previous = getpriority(PRIO_PROCESS, 0);
    if (previous == -1 && errno != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_WARNING, "getpriority", static_cast<unsigned int>(errno));
        return PROCESS_API_ERROR_GET_THREAD_PRIORITY_FAILED;
    }
    if (setpriority(PRIO_PROCESS, 0, priority) != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_WARNING, "setpriority", static_cast<unsigned int>(errno));
        return PROCESS_API_ERROR_SET_THREAD_PRIORITY_FAILED;
    }
    priority = previous;
    return 0;
}

// ---- Process table ----

namespace {

constexpr size_t PATH_BUFFER_SIZE = 4096;
const char* const QUARANTINE_LIBRARY = "/usr/lib/system/libquarantine.dylib";
const char* const RESPONSIBILITY_SYMBOL = "responsibility_get_pid_responsible_for_pid";
const char* const WEBKIT_NETWORKING_PATH =
    "/System/Library/Frameworks/WebKit.framework/Versions/A/XPCServices/com.apple.WebKit.Networking.xpc/Contents/"
    "MacOS/com.apple.WebKit.Networking";
const char* const WEBKIT_NETWORKING_CRYPTEX_PATH =
    "/System/Volumes/Preboot/Cryptexes/OS/System/Library/Frameworks/WebKit.framework/Versions/A/XPCServices/"
    "com.apple.WebKit.Networking.xpc/Contents/MacOS/com.apple.WebKit.Networking";

// This lock guards the two test settings below, which Responsibility::load copies.
std::mutex g_seamLock;
std::string g_testWebKitPath;
CProcessApi::ResponsibilityQuery g_testQuery = nullptr;

struct FreeDeleter {
    void operator()(void* p) const { free(p); }
};

// The process table, freed when it goes out of scope.
struct ProcessList {
    std::unique_ptr<kinfo_proc, FreeDeleter> records;
    size_t count = 0;

    // The previous table is released and replaced even when the read fails.
    unsigned long read()
    {
        kinfo_proc* list = nullptr;
        unsigned long rc = GetBSDProcessList(&list, &count);
        records.reset(list);
        return rc;
    }
    kinfo_proc* begin() const { return records.get(); }
    kinfo_proc* end() const { return records.get() + count; }
};

bool executablePathIs(pid_t pid, const std::string& path)
{
    char buffer[PATH_BUFFER_SIZE];
    // This is an exact comparison with the full executable path, so a different path to the same
    // file does not match.
    return proc_pidpath(pid, buffer, sizeof(buffer)) > 0 && path == buffer;
}

// A record whose short name occurs in path and whose executable is path.
bool runsExecutable(const kinfo_proc& record, const std::string& path)
{
    // The short name is checked as a substring first, which avoids a path lookup for most
    // processes.
    return record.p_pid >= 1 && path.find(record.p_comm) != std::string::npos && executablePathIs(record.p_pid, path);
}

// The responsibility query, loaded from the system library for the time of
// one call (or the test's stand-in).
class Responsibility {
public:
    unsigned long load()
    {
        {
            std::lock_guard<std::mutex> guard(g_seamLock);
            m_query = g_testQuery;
            m_webKitPath = g_testWebKitPath;
        }
        // With no test path set, the path is chosen by the running OS version.
        if (m_webKitPath.empty()) {
            m_webKitPath = IsOS_MacOS_13_OrGreater() ? WEBKIT_NETWORKING_CRYPTEX_PATH : WEBKIT_NETWORKING_PATH;
        }
        // A query set by a test skips loading the library. Otherwise m_module keeps the library
        // loaded for as long as this object lives.
        if (m_query != nullptr) {
            return 0;
        }
        unsigned long rc = m_module.STLoadLibrary(QUARANTINE_LIBRARY, false);
        if (rc != 0) {
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CHModuleMgr::STLoadLibrary", static_cast<unsigned int>(rc));
            return rc;
        }
        void* address = nullptr;
        rc = m_module.STGetProcAddress(address, RESPONSIBILITY_SYMBOL, false);
        if (rc != 0) {
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CHModuleMgr::STGetProcAddress", static_cast<unsigned int>(rc));
            return rc;
        }
        m_query = reinterpret_cast<CProcessApi::ResponsibilityQuery>(address);
        return 0;
    }

    const std::string& webKitPath() const { return m_webKitPath; }

    // The process responsible for a WebKit process, below 1 (logged) on failure.
    int responsibleFor(pid_t webKitPid) const
    {
        // errno is cleared first so a failure that sets nothing is logged as 0.
        errno = 0;
        int responsible = m_query(webKitPid);
        if (responsible < 1) {
            int error = errno;
            VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING,
                          "Couldn't get the process responsible for WebKit process with path %s and PID %d[%d-%s]",
                          m_webKitPath.c_str(), static_cast<int>(webKitPid), error, strerror(error));
        }
        return responsible;
    }

private:
    CHModuleMgr m_module;
    CProcessApi::ResponsibilityQuery m_query = nullptr;
    std::string m_webKitPath;
};

// SIGKILL, then reap it when it is a child of ours. False (errno kept) when
// the signal cannot be sent.
bool killAndReap(pid_t pid)
{
    if (kill(pid, SIGKILL) != 0) {
        return false;
    }
    int status = 0;
    waitRetrying(pid, &status, 0);
    return true;
}

}  // namespace

bool CProcessApi::GetProcessInfo(kinfo_proc** info, int pid)
{
    if (info == nullptr) {
        return false;
    }
    *info = nullptr;
    // The caller owns the record and frees it with free(); on every failure *info stays null.
    auto* record = static_cast<kinfo_proc*>(calloc(1, sizeof(kinfo_proc)));
    if (record == nullptr) {
        return false;
    }
    if (pid < 0 || proc_info_read(pid, record) != 0) {
        free(record);
        return false;
    }
    *info = record;
    return true;
}

unsigned long CProcessApi::GetProcessPathName(int pid, char* buffer, int size)
{
    if (buffer == nullptr || size < 1) {
        return PROCESS_API_ERROR_BAD_PARAMETER;
    }
    kinfo_proc* info = nullptr;
    if (!GetProcessInfo(&info, pid)) {
        return PROCESS_API_ERROR_PROCESS_NOT_FOUND;
    }
    // strncpy may not terminate the string, so the last byte is forced to zero. A longer short
    // name is cut to size - 1 characters.
    strncpy(buffer, info->p_comm, static_cast<size_t>(size));
    buffer[size - 1] = '\0';
    free(info);
    return 0;
}

bool CProcessApi::ProcessIsAlive(int pid)
{
    kinfo_proc* info = nullptr;
    if (!GetProcessInfo(&info, pid)) {
        return false;
    }
    // Only the idle, running and sleeping states count as alive; stopped and zombie processes do
    // not.
    bool alive = info->p_stat == SIDL || info->p_stat == SRUN || info->p_stat == SSLEEP;
    free(info);
    return alive;
}

unsigned long CProcessApi::TerminateProcessByName(const char* path, unsigned long& killed, unsigned long minAgeMs,
                                                  unsigned long* youngestSpared)
{
    killed = 0;
    if (youngestSpared != nullptr) {
        *youngestSpared = 0;
    }
    if (path == nullptr) {
        return PROCESS_API_ERROR_BAD_PARAMETER;
    }
    ProcessList list;
    unsigned long rc = list.read();
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "GetBSDProcessList", static_cast<unsigned int>(rc));
        return PROCESS_API_ERROR_ENUM_FAILED;
    }
    // The clock is read only when an age filter applies.
    uint64_t now = minAgeMs != 0 ? GetCurrentTimeMicroseconds() : 0;
    std::string wanted = path;
    unsigned long result = 0;
    for (const kinfo_proc& record : list) {
        if (record.p_pid < 1 || !executablePathIs(record.p_pid, wanted)) {
            continue;
        }
        if (minAgeMs != 0) {
            uint64_t start = static_cast<uint64_t>(record.p_starttime.tv_sec) * 1000000u +
                             static_cast<uint64_t>(record.p_starttime.tv_usec);
            // Example: a start at 10000000 µs and now at 12500000 µs give an age of 2500 ms. A
            // start time later than now counts as age 0.
            unsigned long ageMs = start < now ? static_cast<unsigned long>((now - start) / 1000u) : 0;
            if (ageMs < minAgeMs) {
                // youngestSpared ends as the smallest age among the processes spared, and stays 0
                // when none were spared.
                if (youngestSpared != nullptr && (*youngestSpared == 0 || *youngestSpared > ageMs)) {
                    *youngestSpared = ageMs;
                }
                continue;
            }
        }
        // A failed kill is logged and the scan goes on; the call then returns
        // PROCESS_API_ERROR_TERMINATE_FAILED while killed counts the processes that were killed.
        if (killAndReap(record.p_pid)) {
            ++killed;
        } else {
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "kill", static_cast<unsigned int>(errno));
            result = PROCESS_API_ERROR_TERMINATE_FAILED;
        }
    }
    return result;
}

int CProcessApi::GetWebKitProcessForBrowser(int browserPid)
{
    // Returns 0 when the query cannot be loaded, the list cannot be read or no match is found.
    Responsibility responsibility;
    if (responsibility.load() != 0) {
        return 0;
    }
    ProcessList list;
    unsigned long rc = list.read();
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "GetBSDProcessList", static_cast<unsigned int>(rc));
        return 0;
    }
    int self = GetCurrentProcessId();
    for (const kinfo_proc& record : list) {
        if (!runsExecutable(record, responsibility.webKitPath())) {
            continue;
        }
        int responsible = responsibility.responsibleFor(record.p_pid);
        // The first WebKit process that answers to the browser or to this process wins; failed
        // queries (below 1) are skipped.
        if (responsible >= 1 && (responsible == browserPid || responsible == self)) {
            return record.p_pid;
        }
    }
    return 0;
}

unsigned long CProcessApi::TerminateBrowserWithWebKitProcess(const char* browserPath, unsigned long& killed,
                                                             unsigned long& leftRunning)
{
    killed = 0;
    leftRunning = 0;
    if (browserPath == nullptr) {
        return PROCESS_API_ERROR_BAD_PARAMETER;
    }
    Responsibility responsibility;
    unsigned long rc = responsibility.load();
    if (rc != 0) {
        return rc;
    }
    ProcessList list;
    rc = list.read();
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "GetBSDProcessList", static_cast<unsigned int>(rc));
        return PROCESS_API_ERROR_ENUM_FAILED;
    }
    std::string browser = browserPath;
    unsigned long result = 0;
    for (const kinfo_proc& record : list) {
        if (!runsExecutable(record, browser)) {
            continue;
        }
        bool hasWebKit = false;
        // Each browser process rescans the whole list and queries every WebKit process, so the
        // work grows with the square of the list length.
        for (const kinfo_proc& other : list) {
            if (runsExecutable(other, responsibility.webKitPath()) &&
                responsibility.responsibleFor(other.p_pid) == record.p_pid) {
                hasWebKit = true;
                break;
            }
        }
        // Browsers without a WebKit process are left running and only counted.
        if (!hasWebKit) {
            ++leftRunning;
        } else if (killAndReap(record.p_pid)) {
            ++killed;
        } else {
            VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "kill", static_cast<unsigned int>(errno),
                           "browser process with PID %d", static_cast<int>(record.p_pid));
            result = PROCESS_API_ERROR_TERMINATE_FAILED;
        }
    }
    return result;
}

void CProcessApi::SetWebKitQueryForTest(const char* webKitPath, ResponsibilityQuery query)
{
    std::lock_guard<std::mutex> guard(g_seamLock);
    // A null path lets load choose the path by OS version, and a null query makes load use the
    // system library again.
    g_testWebKitPath = webKitPath != nullptr ? webKitPath : "";
    g_testQuery = query;
}
