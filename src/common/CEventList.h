// The events of one reactor: one wait over all of them, then the callbacks
// of those that fired, in list order (always-waited events first). Belongs to
// the reactor's thread; nothing is locked. The list never owns its events.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class CCEvent;

class CEventList {
public:
    static constexpr size_t kMaxEvents = 1024;

    CEventList();
    // Detaches the events still on it (logged); they are not deleted.
    ~CEventList();

    CEventList(const CEventList&) = delete;
    CEventList& operator=(const CEventList&) = delete;

    // Type-1 events go after the other type-1 events, type-2 events at the end.
    // EVENTLIST_ERROR_LIMIT_EXCEEDED, EVENTLIST_ERROR_BAD_PARAMETER, or the
    // event's refusal to join.
    unsigned long AddEvent(CCEvent* event);
    // EVENTLIST_ERROR_BAD_PARAMETER, EVENTLIST_ERROR_EVENT_NOT_FOUND.
    unsigned long RemoveEvent(CCEvent* event);
    // Waits at most timeoutMs on the type-1 events and the pending type-2
    // events, then fires those that are ready (callbacks run here, and may
    // add or remove events). EVENT_ERROR_WAIT_TIMEOUT when none was ready,
    // EVENT_ERROR_WAIT_FAILED, or the first firing failure. An empty list
    // sleeps instead, and refuses an infinite wait (0xFFFFFFFF).
    unsigned long WaitOnEvents(unsigned int timeoutMs, bool unused = false);

    size_t size() const { return m_events.size(); }

private:
    uint32_t m_alwaysWaitCount;
    std::vector<CCEvent*> m_events;
};
