/*
 * Implements the scoped guard; it holds a shared pointer, so the lock stays alive for as long as
 * any guard refers to it.
 */
#include "CAutoReleaseSharedAccessLock.h"

#include "CAppLog.h"
#include "ReturnCodes.h"

CAutoReleaseSharedAccessLock::CAutoReleaseSharedAccessLock(std::shared_ptr<CSharedAccessLock> lock)
    : m_lock(std::move(lock)), m_locked(false)
{
}

CAutoReleaseSharedAccessLock::~CAutoReleaseSharedAccessLock()
{
    // A guard whose Lock failed or was never called gives nothing back. A failed Unlock is only
    // logged, since a destructor cannot report it.
    if (!m_locked)
        return;
    const long result = m_lock->Unlock();
    if (result != 0)
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CSharedAccessUnlock::Unlock", static_cast<unsigned int>(result));
}

long CAutoReleaseSharedAccessLock::Lock(CSharedAccessLock::LockRequestType type)
{
    if (!m_lock)
        return GLOBAL_ERROR_NULL_POINTER;
    const long result = m_lock->Lock(type);
    if (result == 0)
        m_locked = true;
    return result;
}
