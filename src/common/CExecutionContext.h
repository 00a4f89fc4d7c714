// A single-threaded reactor: one event list and one timer list that one
// thread drives with WaitOnTimersAndEvents. At most one context exists per
// instance number; creation, acquisition and release are counted under a
// process-wide lock and may be called from any thread. Everything registered
// on a context belongs to the thread that runs its turns; other threads
// reach it only by setting one of its events.
#pragma once

#include <cstdint>
#include <vector>

#include "CEventList.h"
#include "CTimerList.h"

class CManualLock;

class CExecutionContext {
public:
    typedef uint32_t INSTANCE_ID;

    // Creates the context of id with an acquisition count of 1 held by the
    // caller. EXECUTIONCONTEXT_ERROR_ALREADY_INITIALIZED when it exists.
    static unsigned long CreateMultitonInstance(CExecutionContext*& out, INSTANCE_ID id);
    // The context of id with one more acquisition, or null when none exists.
    static CExecutionContext* acquireInstance(INSTANCE_ID id);
    // Current acquisition count (0 when none exists).
    static uint32_t GetAcquisitionCount(INSTANCE_ID id);
    // Gives one acquisition back; the last one deletes the context.
    void releaseInstance();

    // One turn: waits on the events for at most the time to the next timer
    // expiry (capped at maxWaitMs; 0 polls), fires the events that are ready,
    // then the timers that are due. Returns the event wait's failure (timers
    // then unchecked) or the timer pass's result.
    unsigned long WaitOnTimersAndEvents(unsigned long maxWaitMs, bool flag);
    // The same with a maximum of 0 (poll true) or 0xFFFFFFFF.
    unsigned long WaitOnTimersAndEvents(bool poll);

    CEventList& getEventList() { return m_eventList; }
    CTimerList& getTimerList() { return m_timerList; }
    INSTANCE_ID getInstanceId() const { return m_instanceId; }

    CExecutionContext(long& result, INSTANCE_ID id);
    ~CExecutionContext();

    CExecutionContext(const CExecutionContext&) = delete;
    CExecutionContext& operator=(const CExecutionContext&) = delete;

private:
    struct INSTANCE_INFO {
        CExecutionContext* context;
        uint32_t acquisitionCount;
    };
    static CManualLock& sm_AcquisitionLock();
    static std::vector<INSTANCE_INFO>& sm_InstanceVector();

    INSTANCE_ID m_instanceId;
    // Declared in this order so that the timer list is destroyed first.
    CEventList m_eventList;
    CTimerList m_timerList;
};
