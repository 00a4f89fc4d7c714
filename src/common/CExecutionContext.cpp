/*
 * Keeps one execution context per instance number in a process-wide table of context pointers and
 * acquisition counts, guarded by one lock that create, acquire, count and release all take. A
 * context deletes itself when its last acquisition is released, clearing its table slot so the
 * number can be created again. Each turn sizes the event wait from the timer list, waits on the
 * event list, then runs the timer list's expiry pass.
 */
#include "CExecutionContext.h"

#include "CAppLog.h"
#include "CManualLock.h"
#include "ReturnCodes.h"

namespace {
constexpr unsigned long kContextInfiniteWait = 0xFFFFFFFF;
constexpr unsigned long kFallbackWaitMs = 1000;
}  // namespace

// Both live for the whole process, so that a context released late during
// exit never meets a destroyed lock or vector.
CManualLock& CExecutionContext::sm_AcquisitionLock()
{
    static CManualLock* lock = new CManualLock(500);
    return *lock;
}

std::vector<CExecutionContext::INSTANCE_INFO>& CExecutionContext::sm_InstanceVector()
{
    static std::vector<INSTANCE_INFO>* instances = new std::vector<INSTANCE_INFO>();
    return *instances;
}

CExecutionContext::CExecutionContext(long& result, INSTANCE_ID id) : m_instanceId(id)
{
    result = 0;
}

CExecutionContext::~CExecutionContext() {}

unsigned long CExecutionContext::CreateMultitonInstance(CExecutionContext*& out, INSTANCE_ID id)
{
    CManualLockGuard guard(sm_AcquisitionLock());
    std::vector<INSTANCE_INFO>& instances = sm_InstanceVector();
    out = nullptr;
    // The table grows on demand: id 3 on an empty table gives four empty slots, 0 to 3.
    if (id >= instances.size())
        instances.resize(static_cast<size_t>(id) + 1, INSTANCE_INFO{nullptr, 0});

    INSTANCE_INFO& entry = instances[id];
    // A slot still counting acquisitions is refused even without a context.
    if (entry.context != nullptr || entry.acquisitionCount != 0) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Attempting to create a multiton instance class that already exists");
        return EXECUTIONCONTEXT_ERROR_ALREADY_INITIALIZED;
    }
    long result = 0;
    CExecutionContext* context = new CExecutionContext(result, id);
    if (result != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CExecutionContext", static_cast<unsigned int>(result));
        delete context;
        return static_cast<unsigned long>(result);
    }
    // The creator holds the first acquisition and must give it back with releaseInstance.
    entry = INSTANCE_INFO{context, 1};
    out = context;
    return 0;
}

CExecutionContext* CExecutionContext::acquireInstance(INSTANCE_ID id)
{
    CManualLockGuard guard(sm_AcquisitionLock());
    std::vector<INSTANCE_INFO>& instances = sm_InstanceVector();
    if (id >= instances.size() || instances[id].context == nullptr)
        return nullptr;
    ++instances[id].acquisitionCount;
    return instances[id].context;
}

uint32_t CExecutionContext::GetAcquisitionCount(INSTANCE_ID id)
{
    CManualLockGuard guard(sm_AcquisitionLock());
    const std::vector<INSTANCE_INFO>& instances = sm_InstanceVector();
    return id < instances.size() ? instances[id].acquisitionCount : 0;
}

void CExecutionContext::releaseInstance()
{
    CManualLockGuard guard(sm_AcquisitionLock());
    std::vector<INSTANCE_INFO>& instances = sm_InstanceVector();
    if (m_instanceId >= instances.size()) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING,
                      "Releasing an execution context instance that does not exist in the multiton vector");
        delete this;
        return;
    }
    INSTANCE_INFO& entry = instances[m_instanceId];
    // A context not recorded in its slot is deleted without touching the table, so the slot keeps
    // whatever it held.
    if (entry.context != this) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING,
                      "Releasing an execution context instance that does not match the multiton vector");
        delete this;
        return;
    }
    if (entry.acquisitionCount > 1) {
        --entry.acquisitionCount;
        return;
    }
    if (entry.acquisitionCount == 0)
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR,
                      "Releasing an execution context instance with a multiton acquisition count of zero");
    // The last release (count 1, or 0 after the logged error) clears the slot before the delete,
    // while the lock is still held.
    entry = INSTANCE_INFO{nullptr, 0};
    delete this;
}

unsigned long CExecutionContext::WaitOnTimersAndEvents(unsigned long maxWaitMs, bool flag)
{
    unsigned long wait = 0;
    // A maximum of 0 skips the timer query, so the event wait is a pure poll.
    if (maxWaitMs != 0) {
        unsigned long rc = m_timerList.TimeToExpired(wait);
        if (rc != 0) {
            VLM_LOG_RC_MSG(Logging::IMPORTANCE_WARNING, "CTimerList::TimeToExpired", static_cast<unsigned int>(rc),
                           "Defaulting to %d ms event wait", static_cast<int>(kFallbackWaitMs));
            // Example: a failed timer query with maxWaitMs 250 sets 1000, then the cap gives 250;
            // a timer due in 40 ms with an infinite maximum gives 40.
            wait = kFallbackWaitMs;
        }
        if (wait > maxWaitMs)
            wait = maxWaitMs;
    }

    unsigned long rc = m_eventList.WaitOnEvents(static_cast<unsigned int>(wait), flag);
    // A timeout is a normal outcome of the turn, so the timers are still checked after it.
    if (rc != 0 && rc != EVENT_ERROR_WAIT_TIMEOUT) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CEventList::WaitOnEvents", static_cast<unsigned int>(rc));
        return rc;
    }
    rc = m_timerList.CheckExpired();
    if (rc != 0)
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CTimerList::CheckExpired", static_cast<unsigned int>(rc));
    return rc;
}

unsigned long CExecutionContext::WaitOnTimersAndEvents(bool poll)
{
    // The flag handed to the event wait is always true here; WaitOnEvents ignores it.
    return WaitOnTimersAndEvents(poll ? 0 : kContextInfiniteWait, true);
}
