// A POSIX thread that runs an IRunnable (or the object's own Run when a
// subclass overrides it) and can be joined. One controlling thread starts,
// waits for and destroys the object; the fields are not locked.
#pragma once

#include <pthread.h>

#include "IRunnable.h"

class CThread : public IRunnable {
public:
    // Runs the object's own Run (for subclasses). stackSize 0: system default.
    explicit CThread(unsigned int stackSize = 0);
    // Runs the given runnable, which must outlive the thread.
    CThread(IRunnable& runnable, unsigned int stackSize);
    // result: 0, or THREAD_ERROR_BAD_PARAMETER when runnable is null.
    CThread(long& result, IRunnable* runnable, unsigned int stackSize);
    // Copies runnable and stack size; not started. A copy of an object that
    // runs its own Run runs the copy's Run.
    CThread(CThread& other);
    CThread& operator=(const CThread&) = delete;
    // A thread that was started and not joined is joined here (its runnable
    // must already have been asked to stop); it is never cancelled. Called on
    // the thread itself, or for a fire-and-forget clone, nothing is waited for.
    ~CThread() override;

    long Run() override;          // 0
    IRunnable* Clone() override;  // null
    void Destroy() override;      // logs that it is not implemented

    // Creates the thread. THREAD_ERROR_INVALID_STATE when already started,
    // THREAD_ERROR_INVALID_STACK_SIZE, THREAD_ERROR_CREATE_FAILED.
    unsigned long Start();
    // Joins the thread and stores the low 32 bits of Run's result. Only an
    // infinite wait (0xFFFFFFFF) is supported; other timeouts give
    // THREAD_ERROR_BAD_PARAMETER. THREAD_ERROR_INVALID_STATE when not started,
    // THREAD_ERROR_INVALID_CALLER from the thread itself.
    unsigned long WaitForCompletion(unsigned int& exitCode, unsigned int timeout);
    // Runs a Clone() of the runnable on a detached thread, which calls the
    // clone's Destroy() when Run returns. THREAD_ERROR_NOT_IMPLEMENTED when the
    // runnable cannot be cloned.
    unsigned long FireAndForget();
    // Whether the caller is this object's thread.
    bool IsCurrentThread() const;
    // Ends the calling thread with exitCode when it is this object's thread;
    // otherwise returns THREAD_ERROR_INVALID_CALLER.
    unsigned long TerminateSelf(unsigned int exitCode);
    // Records the caller's identifier as this object's thread and returns it.
    pthread_t CacheCurrentThreadID();
    static pthread_t GetCurrentThreadID();

private:
    unsigned long createThread(void* (*entry)(void*), void* argument);
    static void* threadEntry(void* object);
    static void* fireAndForgetEntry(void* clone);
    void waitForStarter();

    bool m_started;
    IRunnable* m_runnable;
    unsigned int m_stackSize;
    bool m_fireAndForget;
    pthread_t m_threadId;
    // Held by the starter until m_threadId is stored, so that the new thread
    // sees its own identifier from the first instruction of Run.
    pthread_mutex_t m_startGate;
};
