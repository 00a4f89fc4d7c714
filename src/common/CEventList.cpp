/*
 * Keeps a reactor's events in one vector whose first m_alwaysWaitCount entries are the
 * always-waited events and the rest conditional ones. AddEvent and RemoveEvent maintain that split
 * while linking each event to the list through setEventList. WaitOnEvents builds a poll set from
 * the vector and waits once through qvn_poll. It turns the results into readable and writable
 * descriptor sets, then walks the vector calling processSignaledEvent on each event that is ready.
 */
#include "CEventList.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <unordered_set>

#include "CAppLog.h"
#include "CCEvent.h"
#include "ReturnCodes.h"
#include "qvn_select.h"

namespace {
// Timeout that WaitOnEvents refuses on an empty list, where nothing could ever end the wait.
constexpr unsigned int kInfiniteWait = 0xFFFFFFFF;
}

CEventList::CEventList() : m_alwaysWaitCount(0) {}

CEventList::~CEventList()
{
    if (!m_events.empty()) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Deletion of event list containing '%zu' events", m_events.size());
        for (CCEvent* event : m_events) {
            if (event != nullptr)
                event->setEventList(nullptr);
        }
    }
}

unsigned long CEventList::AddEvent(CCEvent* event)
{
    if (m_events.size() >= kMaxEvents)
        return EVENTLIST_ERROR_LIMIT_EXCEEDED;
    if (event == nullptr)
        return EVENTLIST_ERROR_BAD_PARAMETER;
    // The event is linked before it is placed, so a refusal leaves the vector untouched.
    unsigned long rc = event->setEventList(this);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CCEvent::setEventList", static_cast<unsigned int>(rc));
        return rc;
    }
    if (event->GetEventType() == CCEvent::EVENT_TYPE_ALWAYS_WAIT) {
        // The first type-2 event (if any) moves to the end to make room.
        if (m_alwaysWaitCount < m_events.size()) {
            // Keeps always-wait events in a prefix: with two always-wait entries in [A1,A2,X,Y],
            // adding A3 gives [A1,A2,A3,Y,X], the displaced entry going to the end.
            m_events.push_back(m_events[m_alwaysWaitCount]);
            m_events[m_alwaysWaitCount] = event;
        } else {
            m_events.push_back(event);
        }
        ++m_alwaysWaitCount;
    } else {
        m_events.push_back(event);
    }
    return 0;
}

unsigned long CEventList::RemoveEvent(CCEvent* event)
{
    if (event == nullptr)
        return EVENTLIST_ERROR_BAD_PARAMETER;
    auto it = std::find(m_events.begin(), m_events.end(), event);
    if (it == m_events.end())
        return EVENTLIST_ERROR_EVENT_NOT_FOUND;
    const size_t position = static_cast<size_t>(it - m_events.begin());
    m_events.erase(it);
    event->setEventList(nullptr);
    // The position is taken before the erase; an entry inside the prefix shrinks the always-wait
    // count so the split stays aligned with the vector.
    if (position < m_alwaysWaitCount)
        --m_alwaysWaitCount;
    return 0;
}

unsigned long CEventList::WaitOnEvents(unsigned int timeoutMs, bool)
{
    if (m_events.empty()) {
        if (timeoutMs == kInfiniteWait) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Cannot do an infinite wait with no events on which to wait");
            return EVENTLIST_ERROR_BAD_PARAMETER;
        }
        // With no events the call is only a sleep of timeoutMs and reports 0.
        qvn_poll(nullptr, 0, timeoutMs);
        return 0;
    }

    std::vector<pollfd> fds;
    fds.reserve(m_events.size() * 2);
    for (size_t i = 0; i < m_events.size(); ++i) {
        CCEvent* event = m_events[i];
        if (event == nullptr)
            return EVENTLIST_ERROR_NULL_POINTER;
        // Entries past the prefix join the wait only while an operation is pending; a missing
        // event pipe aborts the whole wait before polling.
        if (i >= m_alwaysWaitCount && !event->IsOperationPending())
            continue;
        if (event->readDescriptor() < 0)
            return EVENTLIST_ERROR_BAD_EVENT_PIPE;
        fds.push_back({event->readDescriptor(), POLLIN, 0});
        // Descriptor 0 and negatives mean no watched descriptor; otherwise it is polled in the
        // direction of the handle type.
        if (event->watchedDescriptor() >= 1) {
            switch (event->handleType()) {
            case CCEvent::EVENT_HANDLE_READ:
                fds.push_back({event->watchedDescriptor(), POLLIN, 0});
                break;
            case CCEvent::EVENT_HANDLE_WRITE:
                fds.push_back({event->watchedDescriptor(), POLLOUT, 0});
                break;
            default:
                return EVENTLIST_ERROR_BAD_EVENT_HANDLE_TYPE;
            }
        }
    }

    int ready = qvn_poll(fds.data(), fds.size(), timeoutMs);
    // Timeout and failure return before any callback runs.
    if (ready == 0)
        return EVENT_ERROR_WAIT_TIMEOUT;
    if (ready < 0)
        return EVENT_ERROR_WAIT_FAILED;

    // Ready descriptors, as select's result sets: an event fires when its pipe
    // is readable or its watched descriptor is ready for its handle type.
    std::unordered_set<int> readable, writable;
    for (const pollfd& entry : fds) {
        if (qvn_poll_ready(entry.revents, entry.events == POLLOUT))
            (entry.events == POLLOUT ? writable : readable).insert(entry.fd);
    }

    // Callbacks may add or remove events, so the length is read at every step;
    // a fired event's descriptors leave both sets so that it fires only once.
    for (size_t i = 0; i < m_events.size(); ++i) {
        CCEvent* event = m_events[i];
        if (event == nullptr)
            continue;
        const int pipeFd = event->readDescriptor();
        const int watchedFd = event->watchedDescriptor();
        bool fire = pipeFd >= 0 && readable.count(pipeFd) != 0;
        if (!fire && watchedFd >= 1) {
            const auto& set = event->handleType() == CCEvent::EVENT_HANDLE_WRITE ? writable : readable;
            fire = set.count(watchedFd) != 0;
        }
        if (!fire)
            continue;
        // A descriptor shared by two events fires only the first in list order, because it is
        // erased here before the second is checked.
        readable.erase(pipeFd);
        writable.erase(pipeFd);
        if (watchedFd >= 1) {
            readable.erase(watchedFd);
            writable.erase(watchedFd);
        }
        // The first failing callback stops the pass; later ready events wait for the next call.
        unsigned long rc = event->processSignaledEvent(true);
        if (rc != 0) {
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CCEvent::processSignaledEvent", static_cast<unsigned int>(rc));
            return rc;
        }
    }
    return 0;
}
