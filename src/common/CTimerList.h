// The timers of one reactor and the set of those running, kept in expiry
// order (sorted lazily). Belongs to the reactor's thread; nothing is locked.
// The list never owns its timers.
#pragma once

#include <vector>

#include "CTimeVal.h"

class CTimer;

class CTimerList {
public:
    CTimerList();
    // Detaches the timers still on it (logged); they are not deleted.
    ~CTimerList();

    CTimerList(const CTimerList&) = delete;
    CTimerList& operator=(const CTimerList&) = delete;

    // TIMERLIST_ERROR_BAD_PARAMETER, or the timer's refusal to join.
    unsigned long AddTimer(CTimer* timer);
    // TIMERLIST_ERROR_BAD_PARAMETER, TIMERLIST_ERROR_TIMER_NOT_FOUND.
    unsigned long RemoveTimer(CTimer* timer);
    unsigned long addTimerToRunning(CTimer* timer);
    unsigned long removeTimerFromRunning(CTimer* timer);

    // Fires every timer due at the start of the pass, in expiry order, each
    // once; timers (re)started by a callback wait for a later pass.
    unsigned long CheckExpired();
    // Milliseconds until the earliest expiry; 0xFFFFFFFF when none runs.
    unsigned long TimeToExpired(unsigned long& milliseconds);

    // Expiry order: <0, 0, >0; null or stopped entries sort last.
    static int compareTimers(const CTimer** a, const CTimer** b);

private:
    friend class CTimer;
    // Reference time of the pass in progress, (0, 0) outside a pass.
    const CTimeVal& passReference() const { return m_passReference; }
    unsigned long checkFront(CTimer* timer) const;

    bool m_sorted;
    std::vector<CTimer*> m_allTimers;
    std::vector<CTimer*> m_running;
    CTimeVal m_passReference;
};
