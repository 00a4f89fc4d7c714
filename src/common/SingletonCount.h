// Counted acquisitions of a process-wide instance, shared by the singletons
// that keep an instance pointer and an acquisition count under a class lock.
#pragma once

#include "CManualLock.h"

namespace SingletonCount {

// One more acquisition of the registered instance; null (nothing counted)
// when none is registered.
template <class T, class N>
T* Acquire(CManualLock& lock, T* instance, N& count)
{
    CManualLockGuard guard(lock);
    if (instance != nullptr)
        ++count;
    return instance;
}

// Gives back one acquisition of `self`. True when `self` is to be deleted now:
// it is not the registered instance, or its last acquisition went (it is then
// unregistered). The caller deletes it after this returns, outside the lock.
template <class T, class N>
bool Release(CManualLock& lock, T*& instance, N& count, const T* self)
{
    CManualLockGuard guard(lock);
    if (self != instance)
        return true;
    if (count > 0)
        --count;
    if (count != 0)
        return false;
    instance = nullptr;
    return true;
}

}  // namespace SingletonCount
