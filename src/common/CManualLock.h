// Recursive mutex with a hold count. Lock/Unlock pairs may nest on one thread;
// Unlock by a thread that holds nothing changes nothing and returns 0.
#pragma once

#include <pthread.h>
#include <cstdint>

class CManualLock {
public:
    // The number is not used; callers pass 500.
    explicit CManualLock(unsigned long unused = 500);
    // Releases the calling thread's remaining holds. When another thread holds
    // the mutex, waits (at most 5 s) for it to be released before destroying it;
    // a mutex still held after that is left undestroyed rather than destroyed held.
    virtual ~CManualLock();

    CManualLock(const CManualLock&) = delete;
    CManualLock& operator=(const CManualLock&) = delete;

    // Blocks until held; returns the new hold count.
    uint64_t Lock();
    // Takes the lock only when free or already held by the caller.
    bool TryLock();
    // Releases one of the caller's holds; returns the new count, 0 when the
    // caller held nothing.
    uint64_t Unlock();

    // Standard Lockable names, so that std::unique_lock and
    // std::condition_variable_any can hold this lock.
    void lock() { Lock(); }
    bool try_lock() { return TryLock(); }
    void unlock() { Unlock(); }

private:
    // Takes the mutex for the destructor, trying until kDestroyWaitSeconds
    // have passed; false when another thread still holds it then.
    bool WaitToHoldForDestroy();

    pthread_mutex_t m_mutex;
    uint64_t m_holdCount;  // changed only while m_mutex is held
};

// Holds a CManualLock from construction to the end of the scope.
class CManualLockGuard {
public:
    explicit CManualLockGuard(CManualLock& lock) : m_lock(lock) { m_lock.Lock(); }
    ~CManualLockGuard() { m_lock.Unlock(); }

    CManualLockGuard(const CManualLockGuard&) = delete;
    CManualLockGuard& operator=(const CManualLockGuard&) = delete;

private:
    CManualLock& m_lock;
};
