// Named, re-entrant shared/exclusive lock with a first-come queue of waiting
// request groups. Holds belong to the thread that getThreadId reports; each
// re-entry needs its own Unlock, and no thread can release another's hold.
//
// Request types: EXCLUSIVE and SHARED wait in queue order; PRIORITY_SHARED is
// granted at once while the lock is held shared and otherwise joins the
// earliest waiting shared group; the two FAIL_IF_EXCLUSIVE types fail at once
// (GLOBAL_ERROR_RESOURCE_NOT_AVAILABLE) when another thread holds the lock
// exclusively or an exclusive request waits. A shared hold is never upgraded.
// Lock waits without a time limit, as a lock must; a request that fails is
// taken out of the queue so that it never blocks later ones.
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "CManualLock.h"

class CSharedAccessLock {
public:
    enum LockRequestType : uint32_t {
        EXCLUSIVE = 0,
        SHARED = 1,
        PRIORITY_SHARED = 2,
        EXCLUSIVE_FAIL_IF_EXCLUSIVE = 3,
        SHARED_FAIL_IF_EXCLUSIVE = 4,
    };

    enum LockState : uint32_t {
        UNLOCKED = 0,
        HELD_EXCLUSIVE = 1,
        HELD_SHARED = 2,
    };

    // Where waiting callers sleep: wait releases the given lock while asleep
    // and takes it again before returning; notify_all wakes every sleeper.
    class CWaitNotify {
    public:
        CWaitNotify() {}
        virtual ~CWaitNotify() {}
        virtual void notify_all();
        virtual void wait(std::unique_lock<CManualLock>& lock);

    private:
        std::condition_variable_any m_condition;
    };

    // One group of waiting requests: an exclusive group holds one thread, a
    // shared group any number that are granted together.
    class PendingRequests {
    public:
        PendingRequests(bool exclusive, pthread_t thread) : m_exclusive(exclusive), m_threads{thread} {}
        virtual ~PendingRequests() {}

        bool m_exclusive;
        std::set<pthread_t> m_threads;
    };

    // Takes ownership of waitNotify (the caller's pointer is left empty; it
    // must not be null).
    CSharedAccessLock(const std::string& name, pthread_t (*getThreadId)(),
                      std::unique_ptr<CWaitNotify>& waitNotify);
    // No thread may hold or wait for the lock any more.
    virtual ~CSharedAccessLock();

    CSharedAccessLock(const CSharedAccessLock&) = delete;
    CSharedAccessLock& operator=(const CSharedAccessLock&) = delete;

    // 0 when the calling thread holds the lock; GLOBAL_ERROR_BAD_PARAMETER for
    // a type above 4, GLOBAL_ERROR_RESOURCE_NOT_AVAILABLE for a refused
    // FAIL_IF_EXCLUSIVE request, GLOBAL_ERROR_UNEXPECTED for an exclusive
    // request by a shared holder and for a SHARED_FAIL_IF_EXCLUSIVE request
    // that would have to wait. May wait without a time limit.
    long Lock(LockRequestType type);
    // Releases one hold of the calling thread; 0, or
    // GLOBAL_ERROR_RESOURCE_NOT_ALLOCATED when it holds nothing.
    long Unlock();

    // "UNKNOWN" for values out of range.
    static const char* GetLockRequestTypeStr(LockRequestType type);
    static const char* GetLockStateStr(LockState state);

private:
    // One decision, with m_lock held: true when granted; false with result 0
    // when the request waits, with a failure code when it fails.
    bool acquireLock(long& result, pthread_t thread, LockRequestType type);
    bool grant(pthread_t thread, LockRequestType type);
    bool queueRequest(long& result, pthread_t thread, LockRequestType type);
    bool failIncompatible(long& result, pthread_t thread, LockRequestType type, const PendingRequests& group,
                          bool fromUnlocked);
    // Takes the thread out of its pending group; true when it was in one.
    bool dropPendingRequest(pthread_t thread);

    std::string m_name;
    pthread_t (*m_getThreadId)();
    CManualLock m_lock;
    std::unique_ptr<CWaitNotify> m_waitNotify;
    LockState m_state;
    std::map<pthread_t, uint32_t> m_holders;
    std::list<PendingRequests> m_pending;
};
