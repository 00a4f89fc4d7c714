// Recursive mutex with a hold count. Lock/Unlock pairs may nest on one thread;
// Unlock is only to be called by the holding thread.
#pragma once

#include <pthread.h>
#include <cstdint>

class CManualLock {
public:
    explicit CManualLock(unsigned long unused = 500);
    virtual ~CManualLock();

    CManualLock(const CManualLock&) = delete;
    CManualLock& operator=(const CManualLock&) = delete;

    // Blocks until held; returns the new hold count.
    uint64_t Lock();
    // Takes the lock only when free or already held by the caller.
    bool TryLock();
    // Releases one hold; returns the new count, 0 when nothing was held.
    uint64_t Unlock();

private:
    pthread_mutex_t m_mutex;
    uint64_t m_holdCount;
};
