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
    // counted hold is the calling thread's and can be given back.
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += kDestroyWaitSeconds;
    int rc = pthread_mutex_clocklock(&m_mutex, CLOCK_MONOTONIC, &deadline);
    if (rc != 0) {
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "pthread_mutex_clocklock", static_cast<unsigned int>(rc),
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
