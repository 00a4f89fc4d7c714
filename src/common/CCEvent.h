// A waitable flag made of a self-pipe, optionally watching one further
// descriptor for readability or writability. SetEvent and Signal may be
// called from any thread; everything else belongs to the thread that waits on
// the event (the reactor's thread for an event on a CEventList).
#pragma once

#include "ISignalable.h"

class CEventList;
class IEventCB;

class CCEvent : public ISignalable {
public:
    enum EVENT_TYPE {
        EVENT_TYPE_STANDALONE = 0,      // never on a list
        EVENT_TYPE_ALWAYS_WAIT = 1,     // always waited on by its list
        EVENT_TYPE_PENDING_WAIT = 2,    // waited on only while an operation is pending
    };
    enum EVENT_HANDLE_TYPE {
        EVENT_HANDLE_READ = 0,
        EVENT_HANDLE_WRITE = 1,
    };
    typedef void (*EventCallback)(void* context, int value);

    // Each constructor sets result to 0, EVENT_ERROR_BAD_PARAMETER (type above
    // 2, type 0 with a list, or a null callback), EVENT_ERROR_CREATE_FAILED, or
    // the list's refusal. descriptor below 1: nothing watched. name is not kept.
    CCEvent(long& result, CEventList* list, EVENT_TYPE type, EventCallback callback, void* context,
            unsigned long value, int descriptor, EVENT_HANDLE_TYPE handleType, const char* name);
    CCEvent(long& result, CEventList* list, EVENT_TYPE type, IEventCB* callback, void* context,
            unsigned long value, int descriptor, EVENT_HANDLE_TYPE handleType, const char* name);
    // A stand-alone event (type 0, no list, no callback).
    CCEvent(long& result, int descriptor, EVENT_HANDLE_TYPE handleType, const char* name);
    // Leaves its list, then closes the pipe.
    ~CCEvent() override;

    CCEvent(const CCEvent&) = delete;
    CCEvent& operator=(const CCEvent&) = delete;

    // Signals the event without ever blocking (a full pipe is already
    // signalled). 0 or EVENT_ERROR_SET_FAILED (logged when logFailure).
    unsigned long SetEvent(bool logFailure = true);
    // Writes the signal and returns write's own result (bytes written or -1).
    long Signal() override;
    // Clears the pending flag and drains the pipe: several signals before one
    // reset count as one. 0 or EVENT_ERROR_RESET_FAILED.
    unsigned long ResetEvent();
    // Waits at most timeoutMs for the pipe or the watched descriptor, then
    // resets and (when invokeCallback) runs the callback. EVENT_ERROR_WAIT_TIMEOUT,
    // EVENT_ERROR_WAIT_FAILED, EVENT_ERROR_NOT_INITIALIZED for a closed pipe.
    unsigned long WaitEvent(unsigned int timeoutMs, bool unused = false, bool invokeCallback = false);
    // Resets the event and, when invokeCallback, runs the callback;
    // EVENT_ERROR_NO_CALLBACK when asked to run one it does not have.
    unsigned long processSignaledEvent(bool invokeCallback);

    void SetOperationPending() { m_operationPending = true; }
    bool IsOperationPending() const { return m_operationPending; }
    // EVENT_ERROR_BAD_PARAMETER for a descriptor below 1 or an unknown handle type.
    unsigned long SetDescriptor(int descriptor, EVENT_HANDLE_TYPE handleType);
    EVENT_TYPE GetEventType() const { return m_eventType; }

    // Joins (or with null leaves) a list; used by CEventList.
    // EVENT_ERROR_EVENT_IS_ALREADY_ON_A_LIST, EVENT_ERROR_NO_CALLBACK,
    // EVENT_ERROR_EVENT_TYPE_INVALID_FOR_LISTS.
    unsigned long setEventList(CEventList* list);

    // Used by CEventList's wait.
    int readDescriptor() const { return m_readFd; }
    int watchedDescriptor() const { return m_watchedFd; }
    EVENT_HANDLE_TYPE handleType() const { return m_handleType; }

private:
    // The common constructor; needsCallback: a null callback is refused.
    CCEvent(long& result, CEventList* list, EVENT_TYPE type, IEventCB* callbackObject, EventCallback callbackFunction,
            void* context, unsigned long value, int descriptor, EVENT_HANDLE_TYPE handleType, bool needsCallback);
    long basicConstructor(CEventList* list, int descriptor, EVENT_HANDLE_TYPE handleType);
    unsigned long createPipe();
    void closePipe();

    CEventList* m_eventList;
    EVENT_TYPE m_eventType;
    IEventCB* m_callbackObject;
    EventCallback m_callbackFunction;
    void* m_context;
    unsigned long m_value;
    bool m_operationPending;
    int m_readFd;
    int m_writeFd;
    int m_watchedFd;
    EVENT_HANDLE_TYPE m_handleType;
};
