/*
 * Runs the notification thread behind ClientIfc. API threads push agent notifications onto
 * m_eventQueue under m_queueLock and signal m_queueEvent. run() wakes on that event and turns
 * queued notices into pending event codes plus a monotonic debounce deadline. Once the deadline
 * has passed and the core reports kStateDisconnected, it rebuilds the core through
 * ClientIfcTransmigration with "App API Access" held exclusively, then re-attaches with the
 * remembered client type and capabilities. attach must come first, because it creates the event
 * and starts the thread; the destructor sets m_stopThread and signals the event before it joins.
 */
#include "ClientIfcData.h"

#include <vector>

#include "ApiThread.h"
#include "ApiUtil.h"
#include "CAppLog.h"
#include "CAutoReleaseSharedAccessLock.h"
#include "CCEvent.h"
#include "CStringUtils.h"
#include "CThread.h"
#include "ClientIfc.h"
#include "PreferenceMgr.h"
#include "ReturnCodes.h"
#include "SysUtils.h"

namespace {

// Debounce delays after a file-change notification and after "disconnected".
const CTimeVal kDebounceDelay(1, 0);
// Example: a profile notice at monotonic time T sets the deadline to T+1 s; a "disconnected"
// notice at T+0.5 s replaces it with T+2.5 s, counting from that notice rather than extending the
// earlier deadline.
const CTimeVal kDisconnectedDebounceDelay(2, 0);
// Retry interval of a rebuild held back by a connect request, and how many
// tries make one progress entry (one minute).
const uint32_t kRetryIntervalMs = 100;
// The progress entry is written on tries 0, 600, 1200 and so on, since the check is iterations %
// kRetryLogEvery == 0.
const uint64_t kRetryLogEvery = 600;
// Longest single wait of the thread: it wakes at least this often to check
// its stop request, so that stopping never depends on the wake-up signal.
const uint32_t kMaxWaitMs = 1000;
// How long the thread sleeps between checks while a finished debounce waits
// for the tunnel to go down (the "disconnected" notification usually wakes it
// earlier).
const uint32_t kDisconnectedRecheckMs = 1000;
// Wait for the thread to report that it runs.
const uint32_t kDataThreadStartWaitMs = 2000;

// These values go into m_pendingEventCodes, but the switches below compare the raw codes 1, 2 and
// 3, so the constants and those case labels must stay in step.
const CEventNotificationTlv::EVENT_CODE kPolicyChanged = static_cast<CEventNotificationTlv::EVENT_CODE>(1);
const CEventNotificationTlv::EVENT_CODE kProfileChanged = static_cast<CEventNotificationTlv::EVENT_CODE>(2);
const CEventNotificationTlv::EVENT_CODE kDisconnected = static_cast<CEventNotificationTlv::EVENT_CODE>(3);

// A rebuild runs only when getCurrentState() returns exactly this value.
const STATE kStateDisconnected = static_cast<STATE>(4);

// Logs only when IsLogAggVerboseMessage returns a non-empty component for one of the given
// components at level 3, so the format arguments are evaluated only when a message is written. The
// do/while makes the macro a single statement.
#define NTF_VERBOSE(components, ...)                                                                        \
    do {                                                                                                    \
        const std::string component_ = CAppLog::IsLogAggVerboseMessage((components), 3);                    \
        if (!component_.empty())                                                                            \
            CAppLog::LogVerboseMessage(__FUNCTION__, __FILE__, __LINE__, Logging::IMPORTANCE_INFO,          \
                                       component_, 3, __VA_ARGS__);                                         \
    } while (0)

// The function-local static is built on first use, so the constants need no particular global
// initialisation order.
const std::vector<CUST_LOG_COMPONENT>& fileComponents()
{
    static const std::vector<CUST_LOG_COMPONENT> components{kLocalPolicyComponent, kProfilesComponent};
    return components;
}

// The loop messages add the VPN API component to the two file-change components.
const std::vector<CUST_LOG_COMPONENT>& loopComponents()
{
    static const std::vector<CUST_LOG_COMPONENT> components{kVpnApiComponent, kLocalPolicyComponent,
                                                            kProfilesComponent};
    return components;
}

const char* capabilityText(bool full)
{
    return full ? "Principal" : "Diminished";
}

}  // namespace

const char* const ClientIfcData::RestartNoticeText =
    "Policy settings were updated and a system restart is required for all updates to take effect. Please "
    "restart your computer as soon as possible.";

// m_clientIfc is converted to ClientIfcBase* below, so every core call goes through the base
// interface.
ClientIfcData::ClientIfcData(ClientIfc* owner)
    : m_clientIfc(owner),
      m_systemRestartReason(static_cast<CEventNotificationTlv::SYSTEM_RESTART_REASON>(0)),
      m_threadRunning(false),
      m_threadStarted(false),
      m_stopThread(false),
      m_attached(false),
      m_clientType(ClientType_GUI),
      m_fullCapabilities(false)
{
    // The instance is held for the object's lifetime and released in the destructor after the
    // join. A missing instance is only logged, and construction carries on.
    m_preferenceMgr.reset(PreferenceMgr::acquireInstance());
    if (m_preferenceMgr.get() == nullptr) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Preference Manager instance has not been created as required.");
    }

    std::unique_ptr<CSharedAccessLock::CWaitNotify> waitNotify(new CSharedAccessLock::CWaitNotify());
    // The same lock object is handed out by getAppApiAccessLock and taken EXCLUSIVE for a rebuild.
    // Owners are identified by CThread::GetCurrentThreadID.
    m_appApiAccessLock = std::make_shared<CSharedAccessLock>("App API Access", &CThread::GetCurrentThreadID,
                                                             waitNotify);

    ClientIfcBase* base = m_clientIfc;
    // The result of hasFullCapabilities is discarded; only the call inside the standalone bracket
    // matters. The same three calls are repeated after each rebuild for the new core.
    base->setStandaloneConnection(true);
    base->hasFullCapabilities();
    base->setStandaloneConnection(false);
}

ClientIfcData::~ClientIfcData()
{
    // Join whatever was started, also a thread that never reported running
    // within the start wait: it uses this object until it ends.
    if (m_threadStarted) {
        NTF_VERBOSE(fileComponents(), "Terminating Event Notification Monitoring thread");
        // Set before the signal, so run() sees it right after its wait returns and exits without
        // draining the queue. A rebuild's retry loop sees it on its next pass.
        m_stopThread = true;
        unsigned long rc = m_queueEvent->SetEvent(true);
        if (rc != 0) {
            VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "CCEvent::SetEvent", rc,
                           "Event Notification message processing failure");
        }
        // Joined before the preference manager, queue, thread object and event are released,
        // because the thread uses all of them.
        m_thread->JoinThread();
    }
    m_preferenceMgr.reset();
    {
        CManualLockGuard hold(m_queueLock);
        m_eventQueue.clear();
    }
    // The thread object goes before the event it waits on.
    m_thread.reset();
    m_queueEvent.reset();
}

bool ClientIfcData::attach(ClientType clientType, bool fullCapabilities, bool suppressAutoConnect)
{
    // A repeat call keeps the first call's client type and flags; detach clears the flag, so a
    // later attach applies new values.
    if (m_attached) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Already attached");
        return true;
    }
    // Stored before the core attach, so a refused attach still leaves this type for
    // enqueueEventNtfctn's management check.
    m_clientType = clientType;

    // The management client gets no event and no thread, and enqueueEventNtfctn drops its
    // notifications.
    if (clientType != ClientType_MGMT) {
        // The event and the thread are created once and survive detach, so a re-attach reuses
        // them.
        if (!m_queueEvent) {
            long rc = 0;
            // The constructor reports failure through rc. On failure the unique_ptr frees the
            // event, and attach fails before touching the core.
            std::unique_ptr<CCEvent> event(new CCEvent(rc, -1, CCEvent::EVENT_HANDLE_READ, "EventNotification"));
            if (rc != 0) {
                VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CCEvent::CCEvent", static_cast<unsigned int>(rc));
                return false;
            }
            m_queueEvent = std::move(event);
        }
        if (!m_thread) {
            // attach goes on to the core attach whether or not the thread started.
            startThread();
        }
    }

    ClientIfcBase* base = m_clientIfc;
    // Only the re-attach after a rebuild passes true as the last argument; here
    // suppressAutoConnect is passed through as given.
    m_attached = base->attach(clientType, fullCapabilities, suppressAutoConnect, false);
    if (!m_attached) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "ClientIfcBase::attach failure");
        return false;
    }
    // Remembered so that a rebuild requests the same capabilities and can compare them with what
    // the new core grants.
    m_fullCapabilities = base->hasFullCapabilities();
    VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Given full capabilities: '%s'", m_fullCapabilities ? "YES" : "NO");
    return true;
}

void ClientIfcData::detach()
{
    if (!m_attached) {
        return;
    }
    // Cleared before the core detach, so a rebuild that reads m_attached afterwards skips its
    // re-attach.
    m_attached = false;
    m_fullCapabilities = false;
    ClientIfcBase* base = m_clientIfc;
    base->detach();
}

void ClientIfcData::startThread()
{
    NTF_VERBOSE(fileComponents(), "Starting Event Notification Monitoring thread");
    m_thread.reset(new ApiThread(this));
    // On a start failure m_threadStarted stays false, so the destructor neither signals nor joins.
    // m_thread is already set, though, so later attach calls do not try again.
    if (!m_thread->StartThread()) {
        return;
    }
    m_threadStarted = true;
    const uint32_t start = GetCurrentTimeMillis();
    // Polls every millisecond for at most 2000 ms. The unsigned subtraction keeps the elapsed time
    // correct across a wrap of the millisecond counter.
    while (!m_threadRunning && GetCurrentTimeMillis() - start < kDataThreadStartWaitMs) {
        milliseconds_sleep(1);
    }
    if (!m_threadRunning) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING,
                      "Event Notification Thread still not seen running after 2 second delay");
    }
}

void ClientIfcData::EventNotificationInternalCB(const std::shared_ptr<CEventNotificationTlv>& notification)
{
    // The callback returns nothing, so a failure can only be logged.
    unsigned long rc = enqueueEventNtfctn(notification);
    if (rc != 0) {
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "ClientIfcData::enqueueEventNtfctn", rc,
                       "Event Notification message processing failure");
    }
}

unsigned long ClientIfcData::enqueueEventNtfctn(const std::shared_ptr<CEventNotificationTlv>& notification)
{
    // Uses the client type of the most recent attach call.
    if (m_clientType == ClientType_MGMT) {
        return 0;
    }
    if (!m_queueEvent) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Event Notification message processing is not currently active");
        return GLOBAL_ERROR_NOT_INITIALIZED;
    }
    NTF_VERBOSE(fileComponents(), "Enqueueing event notification message for handling thread");
    {
        CManualLockGuard hold(m_queueLock);
        // The push happens under the lock and the signal follows its release, so the item is
        // already visible when run() wakes.
        m_eventQueue.push_back(notification);
    }
    unsigned long rc = m_queueEvent->SetEvent(true);
    if (rc != 0) {
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "CCEvent::SetEvent", rc,
                       "Event Notification message processing failure");
        // On a signal failure the item stays queued, and the thread's next timed wake-up, at most
        // kMaxWaitMs later, handles it.
        return rc;
    }
    return 0;
}

std::shared_ptr<CEventNotificationTlv> ClientIfcData::getNextEventNtfctn()
{
    CManualLockGuard hold(m_queueLock);
    if (m_eventQueue.empty()) {
        // Items come out in arrival order.
        return nullptr;
    }
    std::shared_ptr<CEventNotificationTlv> next = m_eventQueue.front();
    m_eventQueue.pop_front();
    return next;
}

bool ClientIfcData::isQueueEmpty()
{
    CManualLockGuard hold(m_queueLock);
    return m_eventQueue.empty();
}

bool ClientIfcData::waitForWakeUp(uint32_t timeoutMs)
{
    unsigned long rc = m_queueEvent->WaitEvent(timeoutMs, false, false);
    // A timeout counts as a normal wake-up; run() stops on any other error.
    if (rc != 0 && rc != EVENT_ERROR_WAIT_TIMEOUT) {
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "CCEvent::waitEvent", rc,
                       "Terminating Event Notification Thread due to wait event error");
        return false;
    }
    return true;
}

void ClientIfcData::run()
{
    m_threadRunning = true;
    NTF_VERBOSE(loopComponents(), "Event Notification Monitoring thread started");
    while (!m_stopThread) {
        std::string status;
        // status receives text only for the log line below.
        uint32_t wait = m_debounceEnd.GetMsecsRemaining(status, CTimeVal::MonotonicNow());
        if (!m_pendingEventCodes.empty() && wait == 0) {
            // The delay is over but the tunnel is not down yet: sleep until
            // the next notification (the agent link reports "disconnected")
            // or the next check, never in a busy loop.
            wait = kDisconnectedRecheckMs;
        }
        // Items still queued, such as those that arrived during a rebuild's retry loop, make the
        // wait zero so they are handled at once.
        if (!isQueueEmpty()) {
            wait = 0;
        }
        // Example: a deadline 2500 ms away is waited out in steps of 1000, 1000 and 500 ms, and
        // each pass rechecks the stop flag and the queue.
        if (wait > kMaxWaitMs) {
            wait = kMaxWaitMs;
        }
        NTF_VERBOSE(loopComponents(), "Notification event wait timeout is '%u' milliseconds, '%s'", wait,
                    status.c_str());
        if (!waitForWakeUp(wait)) {
            break;
        }
        // Checked after the wait, so a stop signalled during it ends the loop before any further
        // processing.
        if (m_stopThread) {
            break;
        }
        // The queue is handled first, so notices from this wait move the deadline before the
        // deadline is judged.
        processEventNotificationQueue();
        processEventDebouncing();
    }
    NTF_VERBOSE(loopComponents(), "Event Notification Monitoring thread terminated");
    // Also cleared when a wait failure ends the loop.
    m_threadRunning = false;
}

void ClientIfcData::processEventNotificationQueue()
{
    // Takes the lock once per item, so producers are held up only for the moment each removal
    // takes.
    for (std::shared_ptr<CEventNotificationTlv> notification = getNextEventNtfctn(); notification;
         notification = getNextEventNtfctn()) {
        CEventNotificationTlv::EVENT_CODE code{};
        long rc = notification->GetEventCode(code);
        if (rc != 0) {
            VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "CEventNotificationTlv::GetEventCode",
                           static_cast<unsigned int>(rc), "Event Notification message processing loop failure");
            // An unreadable code skips only that item.
            continue;
        }
        // Used only in the log: it shows whether a deadline was already running.
        const char* start = m_debounceEnd.IsZero() ? "Starting" : "Restarting";
        CTimeVal end = CTimeVal::MonotonicNow();
        switch (static_cast<uint32_t>(code)) {
        case 1:
            // Only the latest policy notice's restart reason is kept. A read failure falls back to
            // 0, which later rebuilds without a restart notice.
            rc = notification->GetSystemRestartReason(m_systemRestartReason);
            if (rc != 0) {
                VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CEventNotificationTlv::GetSystemRestartReason",
                           static_cast<unsigned int>(rc));
                m_systemRestartReason = static_cast<CEventNotificationTlv::SYSTEM_RESTART_REASON>(0);
            }
            VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Received local policy file changed notification, '%s' debounce",
                          start);
            // Each file-change notice sets the deadline to now plus 1 s and overwrites any later
            // one. Example: "disconnected" at T sets T+2 s, then a policy notice at T+0.2 s sets
            // T+1.2 s.
            end += kDebounceDelay;
            m_debounceEnd = end;
            // The set merges duplicates, so any number of policy notices leaves one entry.
            m_pendingEventCodes.insert(kPolicyChanged);
            break;
        case 2:
            VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Received profile file changed notification, '%s' debounce",
                          start);
            end += kDebounceDelay;
            m_debounceEnd = end;
            m_pendingEventCodes.insert(kProfileChanged);
            break;
        case 3:
            // A "disconnected" notice with nothing pending is ignored.
            if (!m_pendingEventCodes.empty()) {
                VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO,
                              "Received \"disconnected\" event notification following transimigration events, "
                              "'%s' debounce with twice the delay",
                              start);
                end += kDisconnectedDebounceDelay;
                m_debounceEnd = end;
            }
            break;
        default:
            VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unsupported event code '%d'", static_cast<int>(code));
            break;
        }
    }
}

void ClientIfcData::processEventDebouncing()
{
    if (m_pendingEventCodes.empty()) {
        return;
    }
    // Pending codes with a zero deadline are kept and checked again on every pass.
    if (m_debounceEnd.IsZero()) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Debouncing event notifications but debounce end time is ZERO");
        return;
    }
    const CTimeVal now = CTimeVal::MonotonicNow();
    // Before the deadline nothing changes; run() wakes again by then.
    if (now.CompareTime(m_debounceEnd) < 0) {
        CTimeVal remaining = m_debounceEnd;
        remaining -= now;
        NTF_VERBOSE(fileComponents(), "Event notification debounce still underway, '%lu' microseconds remaining.",
                    static_cast<unsigned long>(remaining.tv_sec * 1000000 + remaining.tv_usec));
        return;
    }
    ClientIfcBase* base = m_clientIfc;
    const STATE state = base->getCurrentState();
    // The codes and the deadline stay in place, so the rebuild is tried again on the next pass.
    if (state != kStateDisconnected) {
        NTF_VERBOSE(fileComponents(), "Event notification debounce completed, but not disconnected. Current state is '%s'.",
                    CStringUtils::VpnSessionStateToString(state, true).c_str());
        return;
    }

    bool rebuild = false;
    bool showRestartNotice = false;
    // Example: pending {policy, profile} with restart reason 1 gives a rebuild and the restart
    // notice. Reason 0 and unknown reasons still rebuild, but without the notice.
    for (CEventNotificationTlv::EVENT_CODE code : m_pendingEventCodes) {
        switch (static_cast<uint32_t>(code)) {
        case 1:
            switch (static_cast<uint32_t>(m_systemRestartReason)) {
            case 0:
                VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Policy settings were updated");
                break;
            case 1:
                VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Security policy settings were updated.");
                showRestartNotice = true;
                break;
            default:
                VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unrecognized system restart reason: '%d'",
                              static_cast<int>(m_systemRestartReason));
                break;
            }
            rebuild = true;
            break;
        case 2:
            VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Client profiles were updated");
            rebuild = true;
            break;
        default:
            VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unsupported debouncing event code for transmigration: '%d'",
                          static_cast<int>(code));
            break;
        }
    }
    // Cleared before the rebuild, so notices that arrive during it start a new debounce cycle
    // after it.
    m_pendingEventCodes.clear();
    m_systemRestartReason = static_cast<CEventNotificationTlv::SYSTEM_RESTART_REASON>(0);
    m_debounceEnd = CTimeVal();

    // Only unsupported codes were pending, and they are dropped.
    if (!rebuild) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "Expected debounced event code for transmigration, but found none.");
        return;
    }

    uint64_t iterations = 0;
    uint32_t rollovers = 0;
    bool delayed = false;
    while (!m_stopThread) {
        base->ResetQuarantinedReconnect();
        bool active = false;
        bool cleanup = false;
        {
            // The guard releases the exclusive hold at the end of this block, so the 100 ms sleep
            // below runs without it.
            CAutoReleaseSharedAccessLock guard(m_appApiAccessLock);
            long rc = guard.Lock(CSharedAccessLock::EXCLUSIVE);
            if (rc != 0) {
                VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR,
                               "CAutoReleaseSharedAccessLock::CAutoReleaseSharedAccessLock",
                               static_cast<unsigned int>(rc),
                               "Unable to exclusively acquire transmigration lock. Transmigration aborted.");
                // The pending codes were already cleared, so an aborted rebuild waits for a new
                // file-change notice.
                return;
            }
            active = base->isConnectRequestActive();
            cleanup = base->isConnectRequestCleanup();
            // The connect-request check and the rebuild take place within one exclusive hold.
            if (!active && !cleanup) {
                if (delayed) {
                    VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING,
                                  "Transmigration was delayed, Iteration Count '%lu', Rollover Count '%u', "
                                  "Milliseconds Interval '%lu'",
                                  static_cast<unsigned long>(iterations), rollovers,
                                  static_cast<unsigned long>(kRetryIntervalMs));
                }
                ClientIfcTransmigration();
                break;
            }
        }
        if (iterations % kRetryLogEvery == 0) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING,
                          "Delaying transmigration for active connect request completion, Iteration Count '%lu', "
                          "Rollover Count '%u', Milliseconds Interval '%lu', Connect Request Active '%s', Connect "
                          "Request Cleanup '%s'",
                          static_cast<unsigned long>(iterations), rollovers,
                          static_cast<unsigned long>(kRetryIntervalMs), active ? "YES" : "NO", cleanup ? "YES" : "NO");
        }
        // iterations is zero with delayed set only after the 64-bit counter wraps, so rollovers
        // counts those wraps.
        if (delayed && iterations == 0) {
            ++rollovers;
        }
        ++iterations;
        delayed = true;
        // Sleep on the event, so that a stop request ends the wait at once;
        // notifications that arrive meanwhile stay queued, and the thread's
        // loop handles them without waiting once the rebuild is over.
        m_queueEvent->WaitEvent(kRetryIntervalMs, false, false);
    }

    if (showRestartNotice) {
        // Shown after the loop, once the exclusive hold is released.
        base->notice(RestartNoticeText, static_cast<MessageType>(6), false, false, false, false);
    }
}

void ClientIfcData::ClientIfcTransmigration()
{
    // Runs on the notification thread with "App API Access" held exclusively by
    // processEventDebouncing.
    VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Commencing transmigration");
    ClientIfcBase* base = m_clientIfc;
    // Repeats the constructor's standalone hand-shake on the rebuilt core, with its result
    // discarded again.
    base->ClientIfcTransmigration();

    base->setStandaloneConnection(true);
    base->hasFullCapabilities();
    base->setStandaloneConnection(false);

    // Re-attaches only when the facade is attached and no stop is pending. It requests the
    // remembered type and capabilities and always suppresses auto connect.
    if (m_attached && !m_stopThread) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO,
                      "Re-attaching to VPN Agent IPC as '%s', '%s' full capabilities requested, and auto connect "
                      "suppressed",
                      ApiUtil::getClientTypeStr(m_clientType).c_str(), m_fullCapabilities ? "with" : "without");
        if (base->attach(m_clientType, m_fullCapabilities, true, true)) {
            const bool full = base->hasFullCapabilities();
            // A difference is only logged: m_fullCapabilities keeps the requested value, so the
            // final log line and later rebuilds use it rather than what the new core granted.
            if (full != m_fullCapabilities) {
                VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR,
                              "Transmigration re-attachment to VPN Agent IPC resulted in different capabilities. "
                              "Original: '%s'. New: '%s'",
                              capabilityText(m_fullCapabilities), capabilityText(full));
            } else {
                VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO,
                              "Transmigration re-attachment to VPN Agent IPC yielded the original capabilities");
            }
        } else {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "ClientIfcBase::attach failed");
        }
    }
    VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "'%s' Application Transmigration completed",
                  capabilityText(m_fullCapabilities));
}
