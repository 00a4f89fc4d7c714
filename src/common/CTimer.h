// A one-shot timer on the monotonic clock, normally on a CTimerList that an
// execution context drives. Belongs to the thread that runs that context.
#pragma once

#include "CTimeVal.h"

class CTimerList;
class ITimerCB;

class CTimer {
public:
    typedef void (*TimerCallback)(void* context, unsigned long timerId);

    // A stopped timer, put on list when one is given. result: 0, the list's
    // refusal, or TIMER_ERROR_BAD_PARAMETER for a null callback.
    CTimer(long& result, CTimerList* list, TimerCallback callback, void* context, unsigned long timerId);
    CTimer(long& result, CTimerList* list, ITimerCB* callback, void* context, unsigned long timerId);
    // Leaves its list.
    ~CTimer();

    CTimer(const CTimer&) = delete;
    CTimer& operator=(const CTimer&) = delete;

    // (Re)starts the timer to expire milliseconds from now.
    unsigned long StartTimer(unsigned long milliseconds);
    // Stops it; stopping a stopped timer is no error.
    unsigned long StopTimer();
    // For a timer on no list: fires it when expired. TIMER_ERROR_TIMER_NOT_RUNNING.
    unsigned long CheckExpired();
    // Stops the timer, then runs its callback. TIMER_ERROR_NO_CALLBACK.
    unsigned long processExpiredTimer();
    // Milliseconds until expiry, rounded up; 0 once due.
    // TIMER_ERROR_TIMER_NOT_RUNNING when stopped.
    unsigned long TimeToExpired(unsigned long& milliseconds) const;
    bool IsRunning() const { return !m_expiry.IsZero(); }

    // Joins (or with null leaves) a list; used by CTimerList.
    // TIMER_ERROR_TIMER_IS_ALREADY_ON_A_LIST, TIMER_ERROR_NO_CALLBACK.
    unsigned long setTimerList(CTimerList* list);

    // A callback that does nothing, for timers that only bound a wait.
    static void EmptyOnTimerExpired(void* context, unsigned long timerId);

private:
    friend class CTimerList;
    CTimer(long& result, CTimerList* list, ITimerCB* callbackObject, TimerCallback callbackFunction, void* context,
           unsigned long timerId);
    long basicConstructor(CTimerList* list);

    CTimerList* m_timerList;
    bool m_inRunningSet;
    ITimerCB* m_callbackObject;
    TimerCallback m_callbackFunction;
    void* m_context;
    unsigned long m_timerId;
    CTimeVal m_expiry;  // monotonic; (0, 0) when stopped
};
