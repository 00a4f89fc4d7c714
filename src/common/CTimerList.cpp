/*
 * Keeps the timers of one list, and their running subset, in two vectors of non-owned pointers.
 * Each timer's m_inRunningSet flag records whether it is in m_running. m_running is sorted by
 * expiry only on demand: CheckExpired sorts it before firing from the front, while TimeToExpired
 * scans it when it is unsorted. m_passReference is set only during CheckExpired, and
 * CTimer::StartTimer reads it to keep newly started timers out of the current pass.
 */
#include "CTimerList.h"

#include <algorithm>

#include "CAppLog.h"
#include "CTimer.h"
#include "ReturnCodes.h"

CTimerList::CTimerList() : m_sorted(true) {}

CTimerList::~CTimerList()
{
    if (!m_allTimers.empty()) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Deletion of timer list containing %d timers",
                      static_cast<int>(m_allTimers.size()));
        // Each timer is detached so that its own destructor no longer calls back into this list.
        for (CTimer* timer : m_allTimers) {
            timer->m_inRunningSet = false;
            timer->setTimerList(nullptr);
        }
    }
}

unsigned long CTimerList::AddTimer(CTimer* timer)
{
    if (timer == nullptr)
        return TIMERLIST_ERROR_BAD_PARAMETER;
    // setTimerList refuses a timer already on a list, so no timer appears in two lists or twice in
    // one.
    unsigned long rc = timer->setTimerList(this);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CTimer::setTimerList", static_cast<unsigned int>(rc));
        return rc;
    }
    timer->m_inRunningSet = false;
    m_allTimers.push_back(timer);
    return 0;
}

unsigned long CTimerList::RemoveTimer(CTimer* timer)
{
    if (timer == nullptr)
        return TIMERLIST_ERROR_BAD_PARAMETER;
    auto it = std::find(m_allTimers.begin(), m_allTimers.end(), timer);
    if (it == m_allTimers.end())
        return TIMERLIST_ERROR_TIMER_NOT_FOUND;
    m_allTimers.erase(it);
    unsigned long rc = removeTimerFromRunning(timer);
    if (rc != 0)
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CTimerList::removeTimerFromRunning", static_cast<unsigned int>(rc));
    timer->setTimerList(nullptr);
    return rc;
}

unsigned long CTimerList::addTimerToRunning(CTimer* timer)
{
    if (timer == nullptr || timer->m_timerList != this)
        return TIMERLIST_ERROR_BAD_PARAMETER;
    // The flag keeps a restarted timer from being added twice; the timer keeps its slot even
    // though its expiry changed.
    if (!timer->m_inRunningSet) {
        m_running.push_back(timer);
        timer->m_inRunningSet = true;
    }
    // Any start or restart with other timers running leaves the set unsorted.
    m_sorted = m_running.size() == 1;
    return 0;
}

unsigned long CTimerList::removeTimerFromRunning(CTimer* timer)
{
    if (timer == nullptr || timer->m_timerList != this)
        return TIMERLIST_ERROR_BAD_PARAMETER;
    if (!timer->m_inRunningSet)
        return 0;
    // The flag is cleared even when the search below fails.
    timer->m_inRunningSet = false;
    auto it = std::find(m_running.begin(), m_running.end(), timer);
    if (it == m_running.end())
        return TIMERLIST_ERROR_TIMER_NOT_FOUND;
    // In an unsorted set, moving the last entry into the gap avoids shifting; a sorted set uses
    // erase so its order is kept.
    if (!m_sorted && it != m_running.end() - 1) {
        // Out of order anyway: the last element takes its place.
        *it = m_running.back();
        m_running.pop_back();
    } else {
        m_running.erase(it);
    }
    // Zero or one remaining entries are sorted by definition.
    if (m_running.size() <= 1)
        m_sorted = true;
    return 0;
}

int CTimerList::compareTimers(const CTimer** a, const CTimer** b)
{
    const CTimer* left = *a;
    const CTimer* right = *b;
    const bool leftRunning = left != nullptr && left->IsRunning();
    const bool rightRunning = right != nullptr && right->IsRunning();
    if (!leftRunning || !rightRunning)
        return (leftRunning ? 0 : 1) - (rightRunning ? 0 : 1);
    return left->m_expiry.CompareTime(right->m_expiry);
}

unsigned long CTimerList::checkFront(CTimer* timer) const
{
    if (timer == nullptr) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Timer running list contains a NULL timer pointer");
        return TIMERLIST_ERROR_NULL_POINTER;
    }
    if (!timer->IsRunning()) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Timer running list contains a timer that is not running");
        return TIMER_ERROR_TIMER_NOT_RUNNING;
    }
    return 0;
}

unsigned long CTimerList::CheckExpired()
{
    if (m_running.empty())
        return 0;
    if (!m_sorted) {
        std::sort(m_running.begin(), m_running.end(), [](const CTimer* a, const CTimer* b) {
            return compareTimers(&a, &b) < 0;
        });
        m_sorted = true;
    }

    // One reference time for the whole pass; a callback may run a nested pass.
    const CTimeVal outerReference = m_passReference;
    m_passReference = CTimeVal::MonotonicNow();
    unsigned long rc = 0;
    while (!m_running.empty()) {
        CTimer* timer = m_running.front();
        rc = checkFront(timer);
        // The front is the earliest entry only because of the sort above. The first timer not yet
        // due ends the pass, with rc still 0.
        if (rc != 0 || timer->m_expiry.CompareTime(m_passReference) > 0)
            break;
        // The timer is taken out of the set before its callback, so the callback can restart or
        // stop it.
        timer->m_inRunningSet = false;
        m_running.erase(m_running.begin());
        rc = timer->processExpiredTimer();
        if (rc != 0) {
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CTimer::processExpiredTimer", static_cast<unsigned int>(rc));
            // A failed dispatch ends the pass, and any later due timers wait for the next pass.
            break;
        }
    }
    m_passReference = outerReference;
    return rc;
}

unsigned long CTimerList::TimeToExpired(unsigned long& milliseconds)
{
    if (m_running.empty()) {
        // With no running timer the result is 0xFFFFFFFF, the same value used for an infinite
        // wait.
        milliseconds = 0xFFFFFFFF;
        return 0;
    }
    CTimer* earliest = m_running.front();
    unsigned long rc = checkFront(earliest);
    if (rc != 0)
        return rc;
    // When unsorted, a linear scan finds the earliest entry and checks every entry on the way;
    // when sorted, the front already is the earliest.
    if (!m_sorted) {
        for (size_t i = 1; i < m_running.size(); ++i) {
            CTimer* timer = m_running[i];
            rc = checkFront(timer);
            if (rc != 0)
                return rc;
            if (timer->m_expiry.CompareTime(earliest->m_expiry) < 0)
                earliest = timer;
        }
    }
    rc = earliest->TimeToExpired(milliseconds);
    if (rc != 0)
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CTimer::TimeToExpired", static_cast<unsigned int>(rc));
    return rc;
}
