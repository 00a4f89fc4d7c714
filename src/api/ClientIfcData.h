// Private state of the public facade ClientIfc: the outer "App API Access"
// lock, what the facade remembers of its attach, and the event-notification
// thread that debounces the agent's notices of changed policy and profile
// files and then rebuilds the API core ("transmigration") under that lock
// held exclusively, re-attaching the new core as the old one was attached.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <set>
#include <string>

#include "ApiRunnable.h"
#include "CEventNotificationTlv.h"
#include "CInstanceSmartPtr.h"
#include "CManualLock.h"
#include "CSharedAccessLock.h"
#include "CTimeVal.h"
#include "ClientType.h"

class ApiThread;
class CCEvent;
class ClientIfc;
class PreferenceMgr;

class ClientIfcData : public ApiRunnable {
public:
    // owner is not owned and outlives this object. Performs the interface
    // hand-shake on the owner's core, so that the core accepts attach.
    explicit ClientIfcData(ClientIfc* owner);
    // Stops the event-notification thread and joins it when it was started.
    ~ClientIfcData() override;

    ClientIfcData(const ClientIfcData&) = delete;
    ClientIfcData& operator=(const ClientIfcData&) = delete;

    // Called with "App API Access" held by the caller (ClientIfc). True when
    // attached (also when it already was); false when the notification event
    // cannot be created or the core refuses. Starts the notification thread
    // once (not for the management client).
    bool attach(ClientType clientType, bool fullCapabilities, bool suppressAutoConnect);
    // Detaches the core when attached; the notification thread keeps running.
    void detach();

    // Any API thread: queues a notification for the notification thread;
    // failures are logged.
    void EventNotificationInternalCB(const std::shared_ptr<CEventNotificationTlv>& notification);
    // 0, GLOBAL_ERROR_NOT_INITIALIZED before the first attach, or the
    // signalling failure. Management clients' notifications are dropped (0).
    unsigned long enqueueEventNtfctn(const std::shared_ptr<CEventNotificationTlv>& notification);
    // The oldest queued notification, removed; null when none.
    std::shared_ptr<CEventNotificationTlv> getNextEventNtfctn();

    // The notification thread's loop.
    void run() override;

    std::shared_ptr<CSharedAccessLock> getAppApiAccessLock() const { return m_appApiAccessLock; }
    bool isAttached() const { return m_attached; }

    // Text of the notice shown after a rebuild for a policy change that
    // needs a system restart.
    static const char* const RestartNoticeText;

private:
    void startThread();
    void processEventNotificationQueue();
    void processEventDebouncing();
    void ClientIfcTransmigration();
    // Waits at most timeoutMs for a notification or a stop request; false
    // after a wait failure (logged).
    bool waitForWakeUp(uint32_t timeoutMs);
    bool isQueueEmpty();

    ClientIfc* m_clientIfc;
    std::shared_ptr<CSharedAccessLock> m_appApiAccessLock;
    std::set<CEventNotificationTlv::EVENT_CODE> m_pendingEventCodes;
    CEventNotificationTlv::SYSTEM_RESTART_REASON m_systemRestartReason;
    CTimeVal m_debounceEnd;  // monotonic clock; zero: no delay running
    CManualLock m_queueLock;
    std::unique_ptr<CCEvent> m_queueEvent;
    std::unique_ptr<ApiThread> m_thread;
    std::atomic<bool> m_threadRunning;
    std::atomic<bool> m_threadStarted;
    std::atomic<bool> m_stopThread;
    std::deque<std::shared_ptr<CEventNotificationTlv>> m_eventQueue;
    std::atomic<bool> m_attached;
    std::atomic<ClientType> m_clientType;  // read by the API threads that queue notifications
    bool m_fullCapabilities;
    CInstanceSmartPtr<PreferenceMgr> m_preferenceMgr;
};
