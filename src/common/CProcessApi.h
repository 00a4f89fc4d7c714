// Starts child processes and waits for them. A launched child reports a
// failed start through its exit status: 238 the program does not exist, 239
// any other exec failure, 255 the user switch or an environment string failed.
// An instance holds no per-launch state: several threads may launch through
// one instance; the wait timer is shared by the waits on that instance.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "proc_list.h"

class CCEvent;
class IVerifyFileSignature;

class CProcessApi {
public:
    // Signing time before which the signature check refuses a program.
    static constexpr uint64_t DEFAULT_KILL_DATE = 1577836800;  // 2020-01-01T00:00:00Z

    struct ProcessAttributes {
        bool runAsUser = false;             // switch to userName in the child
        const char* executableDir = nullptr;  // joined with the first argument
        const char* workingDir = nullptr;   // null keeps the parent's
        bool verifySignature = false;
        const char* userName = nullptr;
        const char* const* environment = nullptr;  // NAME=value strings, null-terminated
        bool detach = false;                // run as a grandchild nobody waits for
        const char* alternateSignerName = nullptr;
        const char* signerName = nullptr;
        const char* signingIdentifier = nullptr;
        uint64_t killDate = DEFAULT_KILL_DATE;
        const char* minFileVersion = nullptr;
        uint32_t verifyArgIndex = 0;        // 0: verify the executed path; n: argument n
        int inheritFd = -1;                 // kept open in the program under the same number
                                            // (every other inherited descriptor closes)
        int32_t processId = 0;              // out: the child, 0 when detached or failed
    };

    CProcessApi() = default;
    virtual ~CProcessApi() = default;

    CProcessApi(const CProcessApi&) = delete;
    CProcessApi& operator=(const CProcessApi&) = delete;

    // Stores the verifier (not owned); null gives PROCESS_API_ERROR_BAD_PARAMETER.
    unsigned long SetVerifyFileSignature(IVerifyFileSignature* verifier);

    // Program and arguments up to the first null pointer; forwards to the vector form.
    virtual unsigned long Launch(ProcessAttributes& attributes, const char* program, ...);
    // Starts args[0] with the arguments. 0 once forked (a failed exec shows
    // in the exit status), PROCESS_API_ERROR_BAD_PARAMETER for no program,
    // PROCESS_API_ERROR_BAD_HANDLE for a signature check without a verifier,
    // the verifier's refusal, or PROCESS_API_ERROR_UNKNOWN when fork fails.
    // A program without "/" and without executableDir is searched on the
    // child's PATH.
    virtual unsigned long Launch(ProcessAttributes& attributes, const std::vector<const char*>& args);

    // Waits for a child of this process. timeoutMs 0xFFFFFFFF with no event:
    // one blocking wait, as the caller asked; otherwise polled every 20 ms.
    // 0 with exitCode set on a normal exit; PROCESS_API_ERROR_WAIT_TIMEOUT
    // (exitCode 1) when the limit ran out or a signal ended the child;
    // PROCESS_API_ERROR_WAIT_INTERRUPTED when cancelEvent was signalled (the
    // child is left running); PROCESS_API_ERROR_BAD_PARAMETER for pid < 1;
    // PROCESS_API_ERROR_UNKNOWN when the wait fails. The limit kills nothing.
    unsigned long WaitForProcess(int pid, unsigned int& exitCode, CCEvent* cancelEvent, bool unused,
                                 unsigned int timeoutMs);
    // Suspends (true) or resumes the time limit of a running wait and
    // restarts it from now; any thread may call it.
    void ResetWaitTimer(bool suspend);
    // SIGTERM, then reaps the process; one that has not ended after
    // TERMINATE_GRACE_MS gets SIGKILL. 0, or PROCESS_API_ERROR_UNKNOWN when
    // the signal cannot be sent.
    unsigned long Terminate(int pid);
    // 0 while the child runs; PROCESS_API_ERROR_NOTRUNNING once it ended (it
    // is reaped); PROCESS_API_ERROR_UNKNOWN when it is not a child (any more).
    unsigned long IsRunning(int pid);

    static int GetCurrentProcessId();
    // Sets the scheduling priority (nice value) of the calling process and
    // returns the previous one in priority.
    // PROCESS_API_ERROR_GET_THREAD_PRIORITY_FAILED / _SET_THREAD_PRIORITY_FAILED.
    static unsigned long SetThreadPriority(int& priority);

    static constexpr unsigned int TERMINATE_GRACE_MS = 5000;

    // Process table. Each call reads its own copy of the table; any thread.

    // True with a newly allocated record (freed by the caller with free()).
    static bool GetProcessInfo(kinfo_proc** info, int pid);
    // The short command name (at most 16 characters, not a path), cut to
    // size - 1 and zero-terminated. PROCESS_API_ERROR_PROCESS_NOT_FOUND,
    // PROCESS_API_ERROR_BAD_PARAMETER for no buffer.
    static unsigned long GetProcessPathName(int pid, char* buffer, int size);
    // True while the process exists and is being created, runnable or
    // sleeping; stopped and zombie processes are not alive.
    static bool ProcessIsAlive(int pid);
    // SIGKILLs every process whose executable path equals path and that is
    // at least minAgeMs old, and reaps it when it is a child. killed counts
    // them; youngestSpared (when given) the age of the youngest one spared.
    // PROCESS_API_ERROR_BAD_PARAMETER, PROCESS_API_ERROR_ENUM_FAILED, or
    // PROCESS_API_ERROR_TERMINATE_FAILED when a kill failed (the walk goes on).
    static unsigned long TerminateProcessByName(const char* path, unsigned long& killed, unsigned long minAgeMs,
                                                unsigned long* youngestSpared);
    // The WebKit networking process that browserPid (or this process) is
    // responsible for; 0 when there is none or the query is not available.
    static int GetWebKitProcessForBrowser(int browserPid);
    // SIGKILLs every instance of the browser executable that is responsible
    // for a WebKit networking process; killed counts them, leftRunning the
    // instances without one. PROCESS_API_ERROR_BAD_PARAMETER, the loader's
    // code when the responsibility query is not available,
    // PROCESS_API_ERROR_ENUM_FAILED, PROCESS_API_ERROR_TERMINATE_FAILED.
    static unsigned long TerminateBrowserWithWebKitProcess(const char* browserPath, unsigned long& killed,
                                                           unsigned long& leftRunning);

    // Test seam: the WebKit networking executable and the responsibility
    // query to use instead of the system's (nulls restore them).
    typedef int (*ResponsibilityQuery)(int pid);
    static void SetWebKitQueryForTest(const char* webKitPath, ResponsibilityQuery query);

private:
    IVerifyFileSignature* m_verifier = nullptr;
    uint64_t m_waitStart = 0;        // monotonic microseconds, under m_waitLock
    std::atomic<bool> m_waitSuspended{false};
    std::mutex m_waitLock;
};
