// A POSIX thread of the client API that runs an ApiRunnable. Every running
// API thread is registered from its first instruction to its end, so that
// IsApiThread() answers true on it; the owner starts, joins and destroys the
// object from one controlling thread.
#pragma once

#include <pthread.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <set>

class ApiRunnable;
class CManualLock;

class ApiThread {
public:
    // runnable is not owned and must stay alive until the thread is joined.
    explicit ApiThread(ApiRunnable* runnable);
    // Neither stops nor joins the thread; one that was never joined is
    // detached so that its resources go when it ends.
    virtual ~ApiThread();

    ApiThread(const ApiThread&) = delete;
    ApiThread& operator=(const ApiThread&) = delete;

    // Starts a thread running the runnable's run(); false (logged) only when
    // the thread could not be created.
    bool StartThread();
    // Returns once run() has returned. Logs a warning and returns at once on
    // an object whose thread never started, or when called on that thread.
    void JoinThread();
    // Whether the calling thread is a running API thread. Any thread may call.
    static bool IsApiThread();

private:
    // State the thread still uses after run() has returned, kept apart so
    // that the object may go before its thread ends.
    struct Shared {
        std::mutex startGate;  // held by StartThread until m_threadId is stored
        std::atomic<bool> running{false};
    };
    struct StartRecord {
        ApiRunnable* runnable;
        std::shared_ptr<Shared> shared;
    };

    static void* threadProcedure(void* record);
    static CManualLock& threadIdSetLock();
    static std::set<pthread_t>& threadIdSet();

    ApiRunnable* m_runnable;
    pthread_t m_threadId;
    std::shared_ptr<Shared> m_shared;  // the running flag and the start gate
    bool m_joined;
};
