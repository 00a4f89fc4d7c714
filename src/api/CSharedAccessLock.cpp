/*
 * A named, re-entrant reader-writer lock with per-thread hold counts. Lock and Unlock take m_lock
 * and then work on three pieces of state: the lock state, the hold count of each thread in
 * m_holders, and m_pending, a queue of request groups that are either one exclusive thread or a
 * bundle of shared threads. Lock calls acquireLock in a loop; each call grants the request, queues
 * the caller or fails it, and a queued caller waits on the CWaitNotify and checks again after
 * every wakeup. Unlock lowers the caller's count and, once no holder remains, wakes all waiters so
 * that the front group can proceed.
 */
#include "CSharedAccessLock.h"

#include <algorithm>

#include "CAppLog.h"
#include "ReturnCodes.h"

namespace {

// Verbose-logging component "shared_access_lock".
const CUST_LOG_COMPONENT SharedAccessLockComponent = 17;

// The message is only built when verbose logging is on for this component and level. The
// do-while(0) lets the macro stand as a single statement after an if.
#define SAL_VERBOSE(level, ...)                                                                            \
    do {                                                                                                   \
        const std::string component_ = CAppLog::IsLogVerboseMessage(SharedAccessLockComponent, (level));   \
        if (!component_.empty())                                                                           \
            CAppLog::LogVerboseMessage(__FUNCTION__, __FILE__, __LINE__, Logging::IMPORTANCE_INFO,         \
                                       component_, (level), __VA_ARGS__);                                  \
    } while (0)

// Thread identifiers are logged as numbers.
int threadNumber(pthread_t thread)
{
    return static_cast<int>(thread);
}

// Both exclusive kinds take the lock alone. The fail variant differs only in refusing to wait
// behind another thread's exclusive hold or queued exclusive request.
bool isExclusive(CSharedAccessLock::LockRequestType type)
{
    return type == CSharedAccessLock::EXCLUSIVE || type == CSharedAccessLock::EXCLUSIVE_FAIL_IF_EXCLUSIVE;
}

// These kinds fail with GLOBAL_ERROR_RESOURCE_NOT_AVAILABLE instead of waiting when another thread
// holds the lock exclusively or an exclusive request is queued.
bool isFailIfExclusive(CSharedAccessLock::LockRequestType type)
{
    return type == CSharedAccessLock::EXCLUSIVE_FAIL_IF_EXCLUSIVE ||
           type == CSharedAccessLock::SHARED_FAIL_IF_EXCLUSIVE;
}

// The request may continue in a group it already waits in.
bool fitsGroup(const CSharedAccessLock::PendingRequests& group, CSharedAccessLock::LockRequestType type)
{
    // A shared request fits a shared group. An exclusive one fits only an exclusive group of one
    // thread, so a waiter that asks again with the other kind is refused as incompatible.
    return group.m_exclusive == isExclusive(type) && (!isExclusive(type) || group.m_threads.size() == 1);
}

}  // namespace

void CSharedAccessLock::CWaitNotify::notify_all()
{
    m_condition.notify_all();
}

void CSharedAccessLock::CWaitNotify::wait(std::unique_lock<CManualLock>& lock)
{
    // As with a condition variable, m_lock is released while blocked and taken back before
    // returning. A wakeup promises nothing, which is why Lock runs acquireLock again after each
    // one.
    m_condition.wait(lock);
}

// Takes ownership of waitNotify and leaves the caller's pointer empty. getThreadId names the
// caller on every Lock and Unlock, so holders and waiters are keyed by what it returns.
CSharedAccessLock::CSharedAccessLock(const std::string& name, pthread_t (*getThreadId)(),
                                     std::unique_ptr<CWaitNotify>& waitNotify)
    : m_name(name), m_getThreadId(getThreadId), m_waitNotify(std::move(waitNotify)), m_state(UNLOCKED)
{
    VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Shared Access Lock '%s' created", m_name.c_str());
}

CSharedAccessLock::~CSharedAccessLock()
{
    VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Shared Access Lock '%s' destroyed", m_name.c_str());
}

// A value outside the enumeration gives "UNKNOWN", as in GetLockStateStr.
const char* CSharedAccessLock::GetLockRequestTypeStr(LockRequestType type)
{
    switch (type) {
    case EXCLUSIVE:
        return "EXCLUSIVE";
    case SHARED:
        return "SHARED";
    case PRIORITY_SHARED:
        return "PRIORITY_SHARED";
    case EXCLUSIVE_FAIL_IF_EXCLUSIVE:
        return "EXCLUSIVE_FAIL_IF_EXCLUSIVE";
    case SHARED_FAIL_IF_EXCLUSIVE:
        return "SHARED_FAIL_IF_EXCLUSIVE";
    }
    return "UNKNOWN";
}

const char* CSharedAccessLock::GetLockStateStr(LockState state)
{
    switch (state) {
    case UNLOCKED:
        return "UNLOCKED";
    case HELD_EXCLUSIVE:
        return "HELD_EXCLUSIVE";
    case HELD_SHARED:
        return "HELD_SHARED";
    }
    return "UNKNOWN";
}

long CSharedAccessLock::Lock(LockRequestType type)
{
    // The identity is read before m_lock is taken. Every check below runs with m_lock held.
    const pthread_t thread = m_getThreadId();
    std::unique_lock<CManualLock> guard(m_lock);
    if (type > SHARED_FAIL_IF_EXCLUSIVE) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "'%s': thread '%d' requested invalid Lock Request Type '%d'",
                      m_name.c_str(), threadNumber(thread), static_cast<int>(type));
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    // On each pass acquireLock gives one of three outcomes: true means granted; false with result
    // 0 means the caller is queued or still queued; false with a nonzero result means the request
    // failed.
    for (;;) {
        long result = 0;
        if (acquireLock(result, thread, type)) {
            SAL_VERBOSE(3, "'%s': thread '%d' granted Lock Request Type '%s'", m_name.c_str(), threadNumber(thread),
                        GetLockRequestTypeStr(type));
            return 0;
        }
        if (result != 0) {
            // A failed request must not stay queued: a group nobody waits for
            // would block every later request for good.
            const bool dropped = dropPendingRequest(thread);
            // m_lock is released before notifying, so woken waiters can take it at once. They are
            // woken only when an entry was removed, because that may uncover the next group.
            guard.unlock();
            if (dropped)
                m_waitNotify->notify_all();
            VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "CSharedLockAccess::acquireLock",
                           static_cast<unsigned int>(result), "'%s': thread '%d'", m_name.c_str(),
                           threadNumber(thread));
            return result;
        }
        SAL_VERBOSE(3, "'%s': thread '%d' waiting on lock", m_name.c_str(), threadNumber(thread));
        // The caller's entry stays in m_pending while it waits. That entry is how the next pass
        // knows the caller is at the front.
        m_waitNotify->wait(guard);
    }
}

// Sets the count to 1 and overwrites any existing count, so it serves first holds only. The state
// changes only when it was UNLOCKED; granting while HELD_SHARED adds one more reader. It always
// returns true, so acquireLock can return its result directly.
bool CSharedAccessLock::grant(pthread_t thread, LockRequestType type)
{
    const LockState before = m_state;
    m_holders[thread] = 1;
    if (before == UNLOCKED)
        m_state = isExclusive(type) ? HELD_EXCLUSIVE : HELD_SHARED;
    if (before == HELD_SHARED) {
        SAL_VERBOSE(2,
                    "'%s': '%s' access request granted to thread '%d', State '%s', '%zu' threads holding lock, "
                    "Pending Requests List size '%zu'",
                    m_name.c_str(), GetLockRequestTypeStr(type), threadNumber(thread), GetLockStateStr(m_state),
                    m_holders.size(), m_pending.size());
    } else {
        SAL_VERBOSE(2,
                    "'%s': '%s' Access granted to thread '%d', State '%s', '%zu' threads holding lock, "
                    "Pending Requests list size '%zu'",
                    m_name.c_str(), GetLockRequestTypeStr(type), threadNumber(thread), GetLockStateStr(m_state),
                    m_holders.size(), m_pending.size());
    }
    return true;
}

// Handles a thread whose new request contradicts the kind of the group it already waits in. It
// sets GLOBAL_ERROR_UNEXPECTED and returns false, so Lock then drops that thread's entry.
// fromUnlocked changes only the punctuation of the log text.
bool CSharedAccessLock::failIncompatible(long& result, pthread_t thread, LockRequestType type,
                                         const PendingRequests& group, bool fromUnlocked)
{
    VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR,
                  "'%s': Internal Error: REQUEST TYPE INCOMPATIBILITY%s Thread '%d', Request Type '%s', Pending Type "
                  "'%s', Pending Count '%zu', State '%s', '%zu' threads holding lock, Pending Requests list size "
                  "'%zu'",
                  m_name.c_str(), fromUnlocked ? "." : ",", threadNumber(thread), GetLockRequestTypeStr(type),
                  group.m_exclusive ? "EXCLUSIVE" : "SHARED", group.m_threads.size(), GetLockStateStr(m_state),
                  m_holders.size(), m_pending.size());
    result = GLOBAL_ERROR_UNEXPECTED;
    return false;
}

bool CSharedAccessLock::acquireLock(long& result, pthread_t thread, LockRequestType type)
{
    // result stays 0 unless the request fails.
    result = 0;
    const bool exclusive = isExclusive(type);
    auto holder = m_holders.find(thread);

    switch (m_state) {
    case HELD_EXCLUSIVE:
        // A thread that holds the lock exclusively may re-enter with any kind. For example,
        // exclusive then shared gives a count of 2, and the thread needs two Unlock calls.
        if (holder != m_holders.end()) {
            if (!exclusive) {
                SAL_VERBOSE(3,
                            "'%s': Shared re-entrant request by thread '%d' for lock held exclusively, State '%s', "
                            "'%zu' threads holding lock, Pending Requests list size '%zu'",
                            m_name.c_str(), threadNumber(thread), GetLockStateStr(m_state), m_holders.size(),
                            m_pending.size());
            }
            ++holder->second;
            SAL_VERBOSE(2,
                        "'%s': Re-entrant Exclusive Access granted to thread '%d', Ref Count '%u', State '%s', '%zu' "
                        "threads holding lock, Pending Requests list size '%zu'",
                        m_name.c_str(), threadNumber(thread), holder->second, GetLockStateStr(m_state),
                        m_holders.size(), m_pending.size());
            return true;
        }
        if (isFailIfExclusive(type)) {
            SAL_VERBOSE(3, "'%s': thread '%d',request type '%s', lock held exclusively", m_name.c_str(),
                        threadNumber(thread), GetLockRequestTypeStr(type));
            result = GLOBAL_ERROR_RESOURCE_NOT_AVAILABLE;
            return false;
        }
        return queueRequest(result, thread, type);

    case HELD_SHARED:
        if (holder != m_holders.end()) {
            if (!exclusive) {
                ++holder->second;
                SAL_VERBOSE(2,
                            "'%s': Re-entrant Shared Access granted to thread '%d', Ref Count '%u', State '%s', "
                            "'%zu' threads holding lock, Pending Requests list size '%zu'",
                            m_name.c_str(), threadNumber(thread), holder->second, GetLockStateStr(m_state),
                            m_holders.size(), m_pending.size());
                return true;
            }
            // A reader cannot upgrade. An exclusive request waits for an unlocked state, which the
            // reader's own hold would prevent, so the request fails at once instead.
            VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR,
                          "'%s': EXCLUSIVE RE-ENTRANT REQUEST by thread '%d' FOR LOCK HELD SHARED, State '%s', "
                          "'%zu' threads holding lock, Pending Requests list size '%zu'",
                          m_name.c_str(), threadNumber(thread), GetLockStateStr(m_state), m_holders.size(),
                          m_pending.size());
            result = GLOBAL_ERROR_UNEXPECTED;
            return false;
        }
        // Writers wait until every reader has left.
        if (exclusive)
            return queueRequest(result, thread, type);
        if (m_pending.empty())
            return grant(thread, type);
        // A reader whose shared group has reached the front joins the current readers and leaves
        // its group. The group is removed when its last member is served.
        if (m_pending.front().m_threads.count(thread) != 0) {
            PendingRequests& front = m_pending.front();
            if (front.m_exclusive)
                return failIncompatible(result, thread, type, front, false);
            front.m_threads.erase(thread);
            if (front.m_threads.empty())
                m_pending.pop_front();
            return grant(thread, type);
        }
        // PRIORITY_SHARED joins the readers even past queued writers. A plain shared request
        // queues behind them, so a steady flow of new readers cannot hold a writer back for good.
        if (type == PRIORITY_SHARED)
            return grant(thread, type);
        SAL_VERBOSE(3,
                    "'%s': Thread '%d' not at front of pending list and shared request is not a priority request, "
                    "State '%s', '%zu' threads holding lock, Pending Requests list size '%zu'",
                    m_name.c_str(), threadNumber(thread), GetLockStateStr(m_state), m_holders.size(),
                    m_pending.size());
        return queueRequest(result, thread, type);

    case UNLOCKED:
        if (m_pending.empty())
            return grant(thread, type);
        // Only the front group may proceed. Its member must still ask for the kind the group was
        // queued with.
        if (m_pending.front().m_threads.count(thread) != 0) {
            PendingRequests& front = m_pending.front();
            if (!fitsGroup(front, type))
                return failIncompatible(result, thread, type, front, true);
            front.m_threads.erase(thread);
            if (front.m_threads.empty())
                m_pending.pop_front();
            return grant(thread, type);
        }
        // For example, with pending [shared{B}, exclusive{D}], a new reader E queues because two
        // groups wait, so it does not jump ahead of D.
        if (exclusive || m_pending.front().m_exclusive || m_pending.size() >= 2) {
            SAL_VERBOSE(3,
                        "'%s': Thread '%d' not at front of pending list, State '%s', '%zu' threads holding lock, "
                        "Pending Requests list size '%zu'",
                        m_name.c_str(), threadNumber(thread), GetLockStateStr(m_state), m_holders.size(),
                        m_pending.size());
            return queueRequest(result, thread, type);
        }
        // One shared group waits and has not woken yet: join the readers now.
        return grant(thread, type);
    }
    // Reached only for a state outside the three handled above; such a request is queued.
    return queueRequest(result, thread, type);
}

// Returns false in every case. result 0 means the caller now waits; a nonzero result makes Lock
// remove any entry the caller already has.
bool CSharedAccessLock::queueRequest(long& result, pthread_t thread, LockRequestType type)
{
    // A thread that already waits keeps its entry. Otherwise a PRIORITY_SHARED request joins the
    // first shared group met in the scan, ahead of any writer queued later.
    for (PendingRequests& group : m_pending) {
        if (group.m_threads.count(thread) != 0) {
            if (!fitsGroup(group, type))
                return failIncompatible(result, thread, type, group, false);
            SAL_VERBOSE(2, "'%s': thread '%d' request continues pending", m_name.c_str(), threadNumber(thread));
            return false;
        }
        if (type == PRIORITY_SHARED && !group.m_exclusive) {
            group.m_threads.insert(thread);
            SAL_VERBOSE(2, "'%s': thread '%d' request continues pending", m_name.c_str(), threadNumber(thread));
            return false;
        }
    }

    // These kinds never queue behind a writer.
    if (isFailIfExclusive(type)) {
        const bool exclusivePending = std::any_of(m_pending.begin(), m_pending.end(),
                                                  [](const PendingRequests& group) { return group.m_exclusive; });
        if (exclusivePending) {
            SAL_VERBOSE(3, "'%s': thread '%d',request type '%s', an exclusive request is already pending",
                        m_name.c_str(), threadNumber(thread), GetLockRequestTypeStr(type));
            result = GLOBAL_ERROR_RESOURCE_NOT_AVAILABLE;
            return false;
        }
    }
    // A SHARED_FAIL_IF_EXCLUSIVE request never waits, even when no writer is queued; reaching this
    // point fails with GLOBAL_ERROR_UNEXPECTED.
    if (type == SHARED_FAIL_IF_EXCLUSIVE) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "'%s': SHARED_FAIL_IF_EXCLUSIVE request type not expected here",
                      m_name.c_str());
        result = GLOBAL_ERROR_UNEXPECTED;
        return false;
    }
    // Readers join the last group only if it is shared, so they are released together when it
    // reaches the front. For example, [exclusive{D}, shared{B}] plus reader C gives [exclusive{D},
    // shared{B, C}].
    if ((type == SHARED || type == PRIORITY_SHARED) && !m_pending.empty() && !m_pending.back().m_exclusive) {
        m_pending.back().m_threads.insert(thread);
        SAL_VERBOSE(2,
                    "'%s': Thread '%d', bundled Request Type '%s' in Pending Requests List shared requests, State "
                    "'%s', '%zu' threads holding lock, Pending Requests list size '%zu'",
                    m_name.c_str(), threadNumber(thread), GetLockRequestTypeStr(type), GetLockStateStr(m_state),
                    m_holders.size(), m_pending.size());
        return false;
    }
    // Otherwise a new group of one thread is appended, marked exclusive for either exclusive kind.
    // Since nothing else joins an exclusive group, each exclusive group holds a single thread.
    m_pending.emplace_back(isExclusive(type), thread);
    SAL_VERBOSE(2,
                "'%s': Thread '%d', added Request Type '%s' to Pending Requests List, State '%s', '%zu' threads "
                "holding lock, Pending Requests list size '%zu'",
                m_name.c_str(), threadNumber(thread), GetLockRequestTypeStr(type), GetLockStateStr(m_state),
                m_holders.size(), m_pending.size());
    return false;
}

// Removes the thread from the first group that contains it and erases that group if it is left
// empty. The return value tells Lock whether waiters need waking.
bool CSharedAccessLock::dropPendingRequest(pthread_t thread)
{
    for (auto group = m_pending.begin(); group != m_pending.end(); ++group) {
        if (group->m_threads.erase(thread) != 0) {
            if (group->m_threads.empty())
                m_pending.erase(group);
            // Returning right after the erase keeps the invalidated iterator from being used.
            return true;
        }
    }
    return false;
}

long CSharedAccessLock::Unlock()
{
    const pthread_t thread = m_getThreadId();
    std::unique_lock<CManualLock> guard(m_lock);
    auto holder = m_holders.find(thread);

    // No thread can validly release an unlocked lock. The three checks below only sort out which
    // way the bookkeeping disagrees.
    if (m_state == UNLOCKED) {
        // A holder entry while unlocked is inconsistent, so it is removed and reported.
        if (holder != m_holders.end()) {
            m_holders.erase(holder);
            VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR,
                          "'%s': thread '%d' IN LOCK POSSESSORS MAP during state '%s', '%zu' threads are holding "
                          "lock, Pending Requests List size is '%zu'",
                          m_name.c_str(), threadNumber(thread), GetLockStateStr(m_state), m_holders.size(),
                          m_pending.size());
            return GLOBAL_ERROR_UNEXPECTED;
        }
        if (m_holders.empty()) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR,
                          "'%s': thread '%d' ATTEMPTED RELEASE OF UNHELD LOCK, State '%s', '%zu' threads holding "
                          "lock, Pending Requests List size is '%zu'",
                          m_name.c_str(), threadNumber(thread), GetLockStateStr(m_state), m_holders.size(),
                          m_pending.size());
            return GLOBAL_ERROR_RESOURCE_NOT_ALLOCATED;
        }
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR,
                      "'%s': thread '%d', state '%s', '%zu' THREADS REMAIN IN LOCK POSSESSORS MAP, Pending Requests "
                      "List size is '%zu'",
                      m_name.c_str(), threadNumber(thread), GetLockStateStr(m_state), m_holders.size(),
                      m_pending.size());
        return GLOBAL_ERROR_UNEXPECTED;
    }

    // A thread that holds nothing cannot release a hold taken by another thread.
    if (holder == m_holders.end()) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR,
                      "'%s': thread '%d' ATTEMPTED RELEASE OF LOCK IT DOES NOT HOLD, state '%s', '%zu' threads "
                      "holding lock, Pending Requests List size '%zu'",
                      m_name.c_str(), threadNumber(thread), GetLockStateStr(m_state), m_holders.size(),
                      m_pending.size());
        return GLOBAL_ERROR_RESOURCE_NOT_ALLOCATED;
    }

    // Each grant needs its own Unlock. For example, a thread with count 2 is still a holder after
    // one call and leaves m_holders after the second. The state becomes UNLOCKED only when the
    // last holder of any kind leaves.
    const uint32_t count = --holder->second;
    if (count == 0)
        m_holders.erase(holder);
    if (m_holders.empty())
        m_state = UNLOCKED;
    SAL_VERBOSE(2,
                "'%s': thread '%d' '%s', Ref Count '%u', state '%s', '%zu' threads holding lock, Pending Requests "
                "List size '%zu'",
                m_name.c_str(), threadNumber(thread), m_state == UNLOCKED ? "fully releases lock" : "gives up lock",
                count, GetLockStateStr(m_state), m_holders.size(), m_pending.size());
    // Waiters are woken only once the lock is free, and only after m_lock is released. A reader
    // that leaves while other readers stay wakes nobody.
    if (m_state == UNLOCKED) {
        guard.unlock();
        m_waitNotify->notify_all();
    }
    return 0;
}
