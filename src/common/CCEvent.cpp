/*
 * Implements an event as a non-blocking self-pipe. SetEvent and Signal write two bytes, ResetEvent
 * drains them, and WaitEvent polls the read end plus an optional watched descriptor. The three
 * public constructors delegate to one private constructor. It runs basicConstructor to check the
 * type, create the pipe and join a CEventList. After a wake, processSignaledEvent resets the pipe
 * before calling either the IEventCB object or the plain function. The destructor leaves the list
 * before closing the pipe.
 */
#include "CCEvent.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "CAppLog.h"
#include "CEventList.h"
#include "IEventCB.h"
#include "ReturnCodes.h"
#include "qvn_select.h"

namespace {
// What a signal writes into the pipe.
const char kSignalBytes[2] = {'x', 0};
// Bounds the EINTR retries in ResetEvent, so a steady stream of interrupts ends in
// EVENT_ERROR_RESET_FAILED instead of looping forever.
constexpr int kMaxReadInterrupts = 100;
}  // namespace

CCEvent::CCEvent(long& result, CEventList* list, EVENT_TYPE type, EventCallback callback, void* context,
                 unsigned long value, int descriptor, EVENT_HANDLE_TYPE handleType, const char*)
    : CCEvent(result, list, type, nullptr, callback, context, value, descriptor, handleType, true)
{
}

CCEvent::CCEvent(long& result, CEventList* list, EVENT_TYPE type, IEventCB* callback, void* context,
                 unsigned long value, int descriptor, EVENT_HANDLE_TYPE handleType, const char*)
    : CCEvent(result, list, type, callback, nullptr, context, value, descriptor, handleType, true)
{
}

// Passes needsCallback as false, so a stand-alone event is valid without any callback.
CCEvent::CCEvent(long& result, int descriptor, EVENT_HANDLE_TYPE handleType, const char*)
    : CCEvent(result, nullptr, EVENT_TYPE_STANDALONE, nullptr, nullptr, nullptr, 0, descriptor, handleType, false)
{
}

// The descriptors start at -1 so that closePipe and the destructor are harmless if the pipe is
// never created. m_eventList stays null here; only setEventList changes it.
CCEvent::CCEvent(long& result, CEventList* list, EVENT_TYPE type, IEventCB* callbackObject,
                 EventCallback callbackFunction, void* context, unsigned long value, int descriptor,
                 EVENT_HANDLE_TYPE handleType, bool needsCallback)
    : m_eventList(nullptr),
      m_eventType(type),
      m_callbackObject(callbackObject),
      m_callbackFunction(callbackFunction),
      m_context(context),
      m_value(value),
      m_operationPending(false),
      m_readFd(-1),
      m_writeFd(-1),
      m_watchedFd(0),
      m_handleType(handleType)
{
    result = basicConstructor(list, descriptor, handleType);
    // The callback check comes after basicConstructor, so the pipe is already open when result
    // becomes EVENT_ERROR_BAD_PARAMETER. The destructor still closes it.
    if (result == 0 && needsCallback && callbackObject == nullptr && callbackFunction == nullptr)
        result = EVENT_ERROR_BAD_PARAMETER;
}

long CCEvent::basicConstructor(CEventList* list, int descriptor, EVENT_HANDLE_TYPE handleType)
{
    unsigned long rc = 0;
    const unsigned int type = static_cast<unsigned int>(m_eventType);
    // The unsigned cast makes any value outside 0 to 2 exceed the limit. A stand-alone type
    // combined with a list is also refused.
    if (type > EVENT_TYPE_PENDING_WAIT || (type == EVENT_TYPE_STANDALONE && list != nullptr)) {
        rc = EVENT_ERROR_BAD_PARAMETER;
    } else {
        m_watchedFd = descriptor;
        m_handleType = handleType;
        // The pipe is created before AddEvent, so its read descriptor exists by the time the list
        // holds the event.
        rc = createPipe();
        if (rc != 0) {
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "createPipe", static_cast<unsigned int>(rc));
        } else if (list != nullptr) {
            rc = list->AddEvent(this);
            if (rc != 0)
                VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CEventList::AddEvent", static_cast<unsigned int>(rc));
        }
    }
    if (rc != 0)
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CCEvent::basicConstructor", static_cast<unsigned int>(rc));
    return static_cast<long>(rc);
}

unsigned long CCEvent::createPipe()
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        m_readFd = m_writeFd = -1;
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "::pipe", static_cast<unsigned int>(errno));
        return EVENT_ERROR_CREATE_FAILED;
    }
    m_readFd = fds[0];
    m_writeFd = fds[1];
    // Both ends are non-blocking: draining stops at an empty pipe, and a
    // signal into a full pipe (already signalled) never blocks its sender.
    for (int fd : fds) {
        int flags = ::fcntl(fd, F_GETFL);
        if (flags == -1) {
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "::fcntl(F_GETFL)", static_cast<unsigned int>(errno));
            // A failure on either end closes both, leaving the event with no pipe.
            closePipe();
            return EVENT_ERROR_CREATE_FAILED;
        }
        if (::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == -1) {
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "::fcntl(F_SETFL)", static_cast<unsigned int>(errno));
            closePipe();
            return EVENT_ERROR_CREATE_FAILED;
        }
    }
    return 0;
}

void CCEvent::closePipe()
{
    if (m_readFd >= 0)
        ::close(m_readFd);
    if (m_writeFd >= 0)
        ::close(m_writeFd);
    // Resetting to -1 makes a second call, such as from the destructor after a failed create,
    // close nothing.
    m_readFd = m_writeFd = -1;
}

CCEvent::~CCEvent()
{
    // Leaves the list before the descriptors are closed.
    if (m_eventList != nullptr) {
        unsigned long rc = m_eventList->RemoveEvent(this);
        if (rc != 0)
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CEventList::RemoveEvent", static_cast<unsigned int>(rc));
    }
    closePipe();
}

long CCEvent::Signal()
{
    // Unlike SetEvent, this neither retries on EINTR nor treats a full pipe as success.
    return static_cast<long>(::write(m_writeFd, kSignalBytes, sizeof kSignalBytes));
}

unsigned long CCEvent::SetEvent(bool logFailure)
{
    for (;;) {
        ssize_t written = ::write(m_writeFd, kSignalBytes, sizeof kSignalBytes);
        // Even a one-byte partial write leaves the pipe readable, which is enough to signal.
        if (written >= 1)
            return 0;
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return 0;  // the pipe is full, so the event is signalled already
        if (logFailure)
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "::write", static_cast<unsigned int>(errno));
        return EVENT_ERROR_SET_FAILED;
    }
}

unsigned long CCEvent::ResetEvent()
{
    // Clearing the pending flag together with draining means a reset also ends a pending
    // operation.
    m_operationPending = false;
    char buffer[16];
    int interrupts = 0;
    for (;;) {
        // Reads 16 bytes at a time until the non-blocking pipe reports EAGAIN, which means it is
        // empty.
        ssize_t got = ::read(m_readFd, buffer, sizeof buffer);
        if (got > 0)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return 0;
        if (got < 0 && errno == EINTR && ++interrupts <= kMaxReadInterrupts)
            continue;
        // A return of 0 means the write end is closed. That case, or too many interrupts, is
        // logged (with 0 for end-of-file) and fails.
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "::read", static_cast<unsigned int>(got < 0 ? errno : 0));
        return EVENT_ERROR_RESET_FAILED;
    }
}

unsigned long CCEvent::processSignaledEvent(bool invokeCallback)
{
    unsigned long rc = ResetEvent();
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CCEvent::ResetEvent", static_cast<unsigned int>(rc));
        return rc;
    }
    if (invokeCallback) {
        // The object callback takes precedence over the function callback. The value is narrowed
        // to int for the function.
        if (m_callbackObject != nullptr)
            m_callbackObject->OnEventSignaled(m_context, m_value);
        else if (m_callbackFunction != nullptr)
            m_callbackFunction(m_context, static_cast<int>(m_value));
        else
            return EVENT_ERROR_NO_CALLBACK;
    }
    return 0;
}

unsigned long CCEvent::WaitEvent(unsigned int timeoutMs, bool, bool invokeCallback)
{
    // The read descriptor is negative when pipe creation failed, so there is nothing to poll.
    if (m_readFd < 0)
        return EVENT_ERROR_NOT_INITIALIZED;

    // poll ignores an entry with fd -1, and count stays 1 unless a descriptor is watched.
    pollfd fds[2] = {{m_readFd, POLLIN, 0}, {-1, 0, 0}};
    nfds_t count = 1;
    // A watched descriptor is polled only when it is 1 or more and its handle type is read or
    // write.
    if (m_watchedFd >= 1 && (m_handleType == EVENT_HANDLE_READ || m_handleType == EVENT_HANDLE_WRITE)) {
        fds[1] = {m_watchedFd, static_cast<short>(m_handleType == EVENT_HANDLE_READ ? POLLIN : POLLOUT), 0};
        count = 2;
    }
    int ready = qvn_poll(fds, count, timeoutMs);
    if (ready == 0)
        return EVENT_ERROR_WAIT_TIMEOUT;
    if (ready < 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "qvn_poll", static_cast<unsigned int>(errno));
        return EVENT_ERROR_WAIT_FAILED;
    }
    // A wake from either descriptor leads here. If only the watched descriptor was ready, the
    // drain finds an empty pipe and returns 0, and the callback still runs.
    unsigned long rc = processSignaledEvent(invokeCallback);
    if (rc != 0)
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CCEvent::processSignaledEvent", static_cast<unsigned int>(rc));
    return rc;
}

unsigned long CCEvent::SetDescriptor(int descriptor, EVENT_HANDLE_TYPE handleType)
{
    // The unsigned cast rejects negative handle types as well as values above EVENT_HANDLE_WRITE.
    if (descriptor < 1 || static_cast<unsigned int>(handleType) > EVENT_HANDLE_WRITE)
        return EVENT_ERROR_BAD_PARAMETER;
    m_watchedFd = descriptor;
    m_handleType = handleType;
    return 0;
}

unsigned long CCEvent::setEventList(CEventList* list)
{
    // The checks apply only when joining; a null list is always accepted and simply leaves the
    // current one.
    if (list != nullptr) {
        if (m_eventList != nullptr)
            return EVENT_ERROR_EVENT_IS_ALREADY_ON_A_LIST;
        if (m_callbackObject == nullptr && m_callbackFunction == nullptr)
            return EVENT_ERROR_NO_CALLBACK;
        if (m_eventType != EVENT_TYPE_ALWAYS_WAIT && m_eventType != EVENT_TYPE_PENDING_WAIT)
            return EVENT_ERROR_EVENT_TYPE_INVALID_FOR_LISTS;
    }
    m_eventList = list;
    return 0;
}
