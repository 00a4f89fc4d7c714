/*
 * One-shot timers whose expiry is a monotonic time, with (0, 0) meaning stopped. A timer given a
 * list is registered with it on construction. It enters the list's running set on StartTimer and
 * leaves it on StopTimer, on expiry or on destruction, and the list's CheckExpired fires it
 * through processExpiredTimer. A timer on no list fires only when its own CheckExpired is called.
 * When both callback kinds are set, the callback object is used rather than the function.
 */
#include "CTimer.h"

#include <string>

#include "CAppLog.h"
#include "CTimerList.h"
#include "ITimerCB.h"
#include "ReturnCodes.h"

CTimer::CTimer(long& result, CTimerList* list, TimerCallback callback, void* context, unsigned long timerId)
    : CTimer(result, list, nullptr, callback, context, timerId)
{
}

CTimer::CTimer(long& result, CTimerList* list, ITimerCB* callback, void* context, unsigned long timerId)
    : CTimer(result, list, callback, nullptr, context, timerId)
{
}

CTimer::CTimer(long& result, CTimerList* list, ITimerCB* callbackObject, TimerCallback callbackFunction,
               void* context, unsigned long timerId)
    : m_timerList(nullptr),
      m_inRunningSet(false),
      m_callbackObject(callbackObject),
      m_callbackFunction(callbackFunction),
      m_context(context),
      m_timerId(timerId)
{
    // AddTimer calls setTimerList, which refuses a timer with no callback. So with a list given, a
    // null callback yields TIMER_ERROR_NO_CALLBACK from the list, and the check below applies only
    // when list is null.
    result = basicConstructor(list);
    if (result == 0 && callbackObject == nullptr && callbackFunction == nullptr)
        result = TIMER_ERROR_BAD_PARAMETER;
}

long CTimer::basicConstructor(CTimerList* list)
{
    // With no list the timer stays free-standing and is fired only by polling CheckExpired.
    if (list == nullptr)
        return 0;
    unsigned long rc = list->AddTimer(this);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CTimerList::AddTimer", static_cast<unsigned int>(rc));
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CTimer::basicConstructor", static_cast<unsigned int>(rc));
    }
    return static_cast<long>(rc);
}

CTimer::~CTimer()
{
    // m_timerList is non-null only while the timer is on a list; RemoveTimer also takes the timer
    // out of the running set.
    if (m_timerList != nullptr) {
        unsigned long rc = m_timerList->RemoveTimer(this);
        if (rc != 0)
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CTimerList::RemoveTimer", static_cast<unsigned int>(rc));
    }
}

unsigned long CTimer::StartTimer(unsigned long milliseconds)
{
    m_expiry = CTimeVal::MonotonicNow();
    // For example, 1500 ms becomes (1, 500000) added to the current monotonic time.
    m_expiry += CTimeVal(static_cast<int64_t>(milliseconds / 1000), static_cast<int32_t>((milliseconds % 1000) * 1000));
    if (m_timerList == nullptr)
        return 0;

    // A timer started while its list fires timers is due after that pass's
    // reference time, so the pass never fires it.
    const CTimeVal& reference = m_timerList->passReference();
    // Without this bump, a timer restarted from a callback with 0 ms would be due at the pass's
    // reference time and fire again in the same pass. One microsecond past the reference is never
    // due in that pass.
    if (!reference.IsZero() && m_expiry.CompareTime(reference) <= 0) {
        m_expiry = reference;
        m_expiry += CTimeVal(0, 1);
    }
    unsigned long rc = m_timerList->addTimerToRunning(this);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CTimerList::addTimerToRunning", static_cast<unsigned int>(rc));
        // A timer the list did not accept is left stopped, so IsRunning agrees with the list's
        // running set.
        m_expiry = CTimeVal();
    }
    return rc;
}

unsigned long CTimer::StopTimer()
{
    // The expiry is cleared before the timer leaves the set; removeTimerFromRunning returns 0 for
    // a timer that is not in the set.
    m_expiry = CTimeVal();
    if (m_timerList == nullptr)
        return 0;
    unsigned long rc = m_timerList->removeTimerFromRunning(this);
    if (rc != 0)
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CTimerList::removeTimerFromRunning", static_cast<unsigned int>(rc));
    return rc;
}

unsigned long CTimer::CheckExpired()
{
    if (!IsRunning())
        return TIMER_ERROR_TIMER_NOT_RUNNING;
    if (m_expiry.CompareTime(CTimeVal::MonotonicNow()) > 0)
        return 0;
    // On a list, the timer leaves the running set before its callback runs, so a restart from
    // inside the callback adds it back.
    if (m_timerList != nullptr) {
        unsigned long rc = m_timerList->removeTimerFromRunning(this);
        if (rc != 0) {
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CTimerList::removeTimerFromRunning", static_cast<unsigned int>(rc));
            return rc;
        }
    }
    unsigned long rc = processExpiredTimer();
    if (rc != 0)
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CTimer::processExpiredTimer", static_cast<unsigned int>(rc));
    return rc;
}

unsigned long CTimer::processExpiredTimer()
{
    // The expiry is cleared before the callback so the callback may restart the timer. With no
    // callback at all, the timer is still left stopped.
    m_expiry = CTimeVal();
    if (m_callbackObject != nullptr)
        m_callbackObject->OnTimerExpired(m_context, m_timerId);
    else if (m_callbackFunction != nullptr)
        m_callbackFunction(m_context, m_timerId);
    else
        return TIMER_ERROR_NO_CALLBACK;
    return 0;
}

unsigned long CTimer::TimeToExpired(unsigned long& milliseconds) const
{
    if (!IsRunning())
        return TIMER_ERROR_TIMER_NOT_RUNNING;
    // Rounded up, so that a wait of this length never ends before the expiry.
    std::string status;
    // GetMsecsRemaining gives 0 for a passed or exact expiry and whole milliseconds plus one
    // otherwise.
    milliseconds = m_expiry.GetMsecsRemaining(status, CTimeVal::MonotonicNow());
    return 0;
}

unsigned long CTimer::setTimerList(CTimerList* list)
{
    // Only joining a list is checked; passing null always succeeds and detaches the timer.
    if (list != nullptr) {
        if (m_timerList != nullptr)
            return TIMER_ERROR_TIMER_IS_ALREADY_ON_A_LIST;
        if (m_callbackObject == nullptr && m_callbackFunction == nullptr)
            return TIMER_ERROR_NO_CALLBACK;
    }
    m_timerList = list;
    return 0;
}

void CTimer::EmptyOnTimerExpired(void*, unsigned long) {}
