#pragma once

#include <memory>

#include "CSharedAccessLock.h"

// Scoped guard: Lock takes the lock through it, the destructor releases it
// when that succeeded. One guard stands for one hold on one thread.
class CAutoReleaseSharedAccessLock {
public:
    explicit CAutoReleaseSharedAccessLock(std::shared_ptr<CSharedAccessLock> lock);
    virtual ~CAutoReleaseSharedAccessLock();

    CAutoReleaseSharedAccessLock(const CAutoReleaseSharedAccessLock&) = delete;
    CAutoReleaseSharedAccessLock& operator=(const CAutoReleaseSharedAccessLock&) = delete;

    // CSharedAccessLock::Lock's result; GLOBAL_ERROR_NULL_POINTER without a
    // lock. Call it once per guard: the destructor gives back one hold.
    long Lock(CSharedAccessLock::LockRequestType type);
    bool isLocked() const { return m_locked; }

private:
    std::shared_ptr<CSharedAccessLock> m_lock;
    bool m_locked;
};
