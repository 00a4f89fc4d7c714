#include "CManualLock.h"

#include <cerrno>
#include <ctime>

#include "CAppLog.h"

namespace {
// Bound on waiting for another thread's hold when the lock is destroyed.
constexpr long kDestroyWaitSeconds = 5;
}

CManualLock::CManualLock(unsigned long) : m_holdCount(0)
{
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&m_mutex, &attr);
    pthread_mutexattr_destroy(&attr);
}

CManualLock::~CManualLock()
{
    // Taking the mutex here waits for any other holder; once it is ours, every
    // counted hold is the calling thread's and can be given back. The wait is
    // a try-lock loop rather than a timed lock: thread checkers see try-locks,
    // and a lock taken by an unseen call makes every later unlock look wrong.
    if (!WaitToHoldForDestroy()) {
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "pthread_mutex_trylock", static_cast<unsigned int>(EBUSY),
                       "Lock %p destroyed while another thread holds it", static_cast<void*>(this));
        return;
    }
    while (m_holdCount != 0) {
        --m_holdCount;
        pthread_mutex_unlock(&m_mutex);
    }
    pthread_mutex_unlock(&m_mutex);
    pthread_mutex_destroy(&m_mutex);
}

bool CManualLock::WaitToHoldForDestroy()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long long deadlineMs = now.tv_sec * 1000LL + now.tv_nsec / 1000000 + kDestroyWaitSeconds * 1000LL;
    const timespec pause{0, 1000000};  // 1 ms between tries
    for (;;) {
        if (pthread_mutex_trylock(&m_mutex) == 0)
            return true;
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_sec * 1000LL + now.tv_nsec / 1000000 >= deadlineMs)
            return false;
        nanosleep(&pause, nullptr);
    }
}

uint64_t CManualLock::Lock()
{
    pthread_mutex_lock(&m_mutex);
    return ++m_holdCount;
}

bool CManualLock::TryLock()
{
    if (pthread_mutex_trylock(&m_mutex) != 0)
        return false;
    ++m_holdCount;
    return true;
}

uint64_t CManualLock::Unlock()
{
    // The extra trylock proves the caller holds the mutex (or that nobody does)
    // before the count is read or changed.
    if (pthread_mutex_trylock(&m_mutex) != 0)
        return 0;  // another thread holds it
    if (m_holdCount == 0) {
        pthread_mutex_unlock(&m_mutex);
        return 0;
    }
    uint64_t count = --m_holdCount;
    pthread_mutex_unlock(&m_mutex);
    pthread_mutex_unlock(&m_mutex);
    return count;
}
