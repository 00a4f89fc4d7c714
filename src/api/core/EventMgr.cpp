/*
 * Implements the callback queue. Every post goes through post(), which changes the queue under the
 * recursive queue lock. If the queue was empty when the post began, post() notifies the owner
 * after the change. Notices, hints and states queue as lists; exit notice, prompt, statistics and
 * the other kinds each hold one slot with a pending flag, so a later post replaces an undelivered
 * one. ProcessEvents() drains through deliverOne(), which picks one event per call by a fixed
 * priority. The attach and shut-down flags each have their own lock, and both are checked before
 * any notification or delivery.
 */
#include "EventMgr.h"

#include <utility>

#include "CAppLog.h"
#include "CUserNoticeData.h"
#include "ClientIfcBase.h"
#include "ReturnCodes.h"

namespace {

// Verbosity level passed to the state-logging macro.
constexpr CUST_LOG_LEVEL kVpnStateLevel = 1;
// Means that no state has been committed yet; getState() returns it until the first accepted
// setState().
constexpr VPNState kEventMgrNoState = static_cast<VPNState>(0xFFFFFFFFu);
// Origin stamped on a delivered prompt while the owner reports an active connect request.
constexpr uint32_t kEventMgrPromptOriginConnectRequest = 2;

}  // namespace

// Logs only when IsLogVerboseMessage() returns a non-empty component name for this level; that
// name is then passed on to LogVerboseMessage().
#define VLM_LOG_VPN_STATE(...)                                                                                \
    do {                                                                                                      \
        const std::string component_ = CAppLog::IsLogVerboseMessage(kVpnStateComponent, kVpnStateLevel);      \
        if (!component_.empty())                                                                              \
            CAppLog::LogVerboseMessage(__FUNCTION__, __FILE__, __LINE__, Logging::IMPORTANCE_INFO, component_, \
                                       kVpnStateLevel, __VA_ARGS__);                                          \
    } while (0)

// All pending flags start false, so the queue starts empty. "Unknown" is the text that
// notifyState() queues before any state has been committed.
EventMgr::EventMgr(ClientIfcBase* owner)
    : m_owner(owner),
      m_exitCode(0),
      m_promptPending(false),
      m_stateHeld(false),
      m_statsPending(false),
      m_serviceReadyPending(false),
      m_webLaunchHostPending(false),
      m_bannerPending(false),
      m_preConnectReminderPending(false),
      m_notifyPending(false),
      m_shutdown(false),
      m_attached(false),
      m_lastState(kEventMgrNoState),
      m_lastSubState(VPNSS_NORMAL),
      m_lastStateText("Unknown"),
      m_certBlockedPending(false),
      m_certWarningPending(false),
      m_importAllowed(false)
{
}

EventMgr::~EventMgr() = default;

// The notification runs after the change and before the queue lock is
// released, so that a drain cannot start between the two.
template <class Change>
auto EventMgr::post(Change change) -> decltype(change())
{
    // Recursive, so a callback running inside ProcessEvents() on this thread can post without
    // deadlocking.
    CManualLockGuard guard(m_queueLock);
    // Only a post into an empty queue arms the notification. For example, three posts before a
    // drain give a single EventAvailable() call. A flag left set while detached stays set until
    // setAttached().
    if (isEmpty())
        m_notifyPending = true;
    // notify is declared after guard, so it is destroyed first. It therefore runs while the lock
    // is still held, and also on every value returned by change().
    struct Notify {
        EventMgr& mgr;
        ~Notify() { mgr.notifyIfPending(); }
    } notify{*this};
    return change();
}

void EventMgr::notifyIfPending()
{
    // While detached or shut down the flag stays set, so the notification is not lost.
    if (m_notifyPending && !isShutdown() && isAttached()) {
        // Cleared first: a non-event-model owner drains from here, and a post
        // made by one of its callbacks notifies again on its own.
        m_notifyPending = false;
        m_owner->EventAvailable();
    }
}

bool EventMgr::isEmpty() const
{
    // An empty exit-notice text counts as nothing queued, so setExitNotice("", code) is never
    // delivered. Held states still count, so the drain loop keeps going until the prompt that
    // releases them has been delivered.
    return m_notices.empty() && m_hints.empty() && m_states.empty() && m_exitNotice.empty() && !m_promptPending &&
           !m_statsPending && !m_serviceReadyPending && !m_webLaunchHostPending && !m_bannerPending &&
           !m_preConnectReminderPending && !m_certBlockedPending && !m_certWarningPending;
}

bool EventMgr::isSsoLogoutPending() const
{
    // Covers a logout prompt still waiting in the slot, and a delivered one not yet cleared with
    // clearPendingConnectPromptInfo().
    return (m_promptPending && m_queuedPrompt && m_queuedPrompt->getConnectPromptType() == ConnectPrompt_SSOLogout) ||
           (m_deliveredPrompt && m_deliveredPrompt->getConnectPromptType() == ConnectPrompt_SSOLogout);
}

void EventMgr::addMessage(CUserNoticeData& notice)
{
    post([&] {
        // The message with arguments is preferred when present; otherwise the plain text is
        // translated.
        if (notice.getMsgWithArg() != nullptr)
            m_notices.push_back(
                std::make_unique<EventInst>(*notice.getMsgWithArg(), notice.getType(), notice.isSensitive()));
        else
            m_notices.push_back(std::make_unique<EventInst>(notice.getMessage(), notice.getType(), notice.isSensitive()));
    });
}

void EventMgr::clearMessage()
{
    post([&] { m_notices.push_back(std::make_unique<EventInst>(std::string(), MsgType_Info, false)); });
}

void EventMgr::setExitNotice(const std::string& text, int code)
{
    post([&] {
        m_exitNotice = text;
        m_exitCode = code;
    });
}

void EventMgr::setWMHint(WMHint hint, WMHintReason reason)
{
    post([&] { m_hints.push_back(std::make_unique<EventInst>(hint, reason)); });
}

unsigned long EventMgr::setConnectPromptInfo(ConnectPromptInfo& prompt)
{
    return post([&]() -> unsigned long {
        // Checked before anything is replaced, so while a logout prompt is waiting or delivered
        // the prompt slot cannot change.
        if (isSsoLogoutPending())
            return EVENTMGR_ERROR_SSO_LOGOUT_PENDING;
        // The queue keeps its own copy; the caller's prompt is not retained.
        m_queuedPrompt = std::make_unique<ConnectPromptInfo>(prompt);
        m_promptPending = true;
        return 0;
    });
}

unsigned long EventMgr::setState(VPNState state, VPNSubState subState, std::string text, bool force)
{
    // Logged before the lock is taken and before the repeat check, so dropped repeats are logged
    // too.
    VLM_LOG_VPN_STATE("setState %i %i", static_cast<int>(state), static_cast<int>(subState));
    return post([&]() -> unsigned long {
        // Example: posting (state S, substate N) twice returns 0 the second time and queues
        // nothing; with force it is queued again.
        if (!force && state == m_lastState && subState == m_lastSubState)
            return 0;
        if (state == DISCONNECTED) {
            if (isSsoLogoutPending())
                return EVENTMGR_ERROR_SSO_LOGOUT_PENDING;
            // Disconnected must not overtake a prompt that is still to be shown.
            m_stateHeld = m_promptPending;
        } else {
            // Any state other than Disconnected lifts the hold, which also releases states held
            // earlier.
            m_stateHeld = false;
        }
        VLM_LOG_VPN_STATE("Commit setting state %i %i", static_cast<int>(state), static_cast<int>(subState));
        // Committed at once, so getState() reports the new state even before StateCB has run.
        m_lastState = state;
        m_lastSubState = subState;
        m_lastStateText = text;
        m_states.push_back(std::make_unique<EventInst>(state, subState, text));
        return 0;
    });
}

void EventMgr::notifyState()
{
    // Bypasses the repeat check and the hold logic: the last committed values are queued as they
    // are.
    post([&] { m_states.push_back(std::make_unique<EventInst>(m_lastState, m_lastSubState, m_lastStateText)); });
}

void EventMgr::setStats(VPNStats* stats)
{
    post([&] {
        if (stats != nullptr)
            m_stats = *stats;
        // Null only clears the flag; the previous statistics stay stored but are not delivered.
        m_statsPending = stats != nullptr;
    });
}

void EventMgr::setServiceReady()
{
    post([&] { m_serviceReadyPending = true; });
}

void EventMgr::setActiveHost(const std::string& host)
{
    post([&] {
        m_webLaunchHost = host;
        m_webLaunchHostPending = true;
    });
}

void EventMgr::setBanner(const std::string& banner)
{
    post([&] {
        m_banner = banner;
        m_bannerPending = true;
    });
}

void EventMgr::setPreConnectReminder(const std::string& reminder)
{
    post([&] {
        m_preConnectReminder = reminder;
        m_preConnectReminderPending = true;
    });
}

void EventMgr::setCertBlocked(const std::string& host)
{
    post([&] {
        m_certBlockedHost = host;
        m_certBlockedPending = true;
    });
}

void EventMgr::setCertWarning(const std::string& host, const std::list<std::string>& reasons, bool importAllowed)
{
    post([&] {
        m_certWarningHost = host;
        m_certReasons = reasons;
        m_importAllowed = importAllowed;
        m_certWarningPending = true;
    });
}

void EventMgr::ProcessEvents()
{
    CManualLockGuard guard(m_queueLock);
    // isEmpty() is re-evaluated after every callback, so events posted by callbacks are delivered
    // in the same drain.
    while (!isEmpty()) {
        // Checked before each event, so a shut-down or detach from another thread stops the drain
        // between two callbacks.
        if (isShutdown() || !isAttached())
            return;
        deliverOne();
    }
}

std::unique_ptr<EventInst> EventMgr::take(EventList& list)
{
    if (list.empty())
        return nullptr;
    std::unique_ptr<EventInst> first = std::move(list.front());
    list.pop_front();
    return first;
}

// Every value is taken out of the queue before its callback runs, so that a
// callback posting on this thread (the lock is recursive) is not undone.
void EventMgr::deliverOne()
{
    if (!m_exitNotice.empty()) {
        // A moved-from string is in an unspecified state, so it is cleared explicitly to empty the
        // slot.
        const std::string text = std::move(m_exitNotice);
        m_exitNotice.clear();
        m_owner->ExitNoticeCB(text, m_exitCode);
    } else if (!m_hints.empty()) {
        std::unique_ptr<EventInst> hint = take(m_hints);
        m_owner->WMHintCB(hint->getHint(), hint->getHintReason());
    } else if (!m_states.empty() && !(m_promptPending && m_stateHeld)) {
        std::unique_ptr<EventInst> state = take(m_states);
        VLM_LOG_VPN_STATE("Invoking StateCB state=%i substate=%i", static_cast<int>(state->getState()),
                          static_cast<int>(state->getSubState()));
        m_owner->StateCB(state->getState(), state->getSubState(), state->getText());
        VLM_LOG_VPN_STATE("Invoked StateCB");
    } else if (!m_notices.empty()) {
        std::unique_ptr<EventInst> notice = take(m_notices);
        m_owner->NoticeCB(notice->getText(), notice->getType(), notice->isSensitive());
    } else if (m_promptPending) {
        m_promptPending = false;
        m_stateHeld = false;
        // The previous delivered prompt goes only after the callback: the
        // application may still refer to it until it is handed the new one.
        std::unique_ptr<ConnectPromptInfo> previous = std::move(m_deliveredPrompt);
        // The queued prompt is copied, not moved, so m_queuedPrompt keeps its value until a later
        // setConnectPromptInfo() replaces it.
        m_deliveredPrompt = std::make_unique<ConnectPromptInfo>(*m_queuedPrompt);
        // The origin is set on the delivered copy only.
        if (m_owner->isConnectRequestActive())
            m_deliveredPrompt->setPromptOrigin(kEventMgrPromptOriginConnectRequest);
        m_owner->UserPromptCB(*m_deliveredPrompt);
    } else if (m_serviceReadyPending) {
        m_serviceReadyPending = false;
        m_owner->ServiceReadyCB();
    } else if (m_statsPending) {
        m_statsPending = false;
        // Copied so that a post replacing the slot during the callback does not change the value
        // the callback holds.
        VPNStats stats(m_stats);
        m_owner->StatsCB(stats);
    } else if (m_webLaunchHostPending) {
        m_webLaunchHostPending = false;
        const std::string host = m_webLaunchHost;
        m_owner->deliverWebLaunchHostCB(host);
    } else if (m_bannerPending) {
        m_bannerPending = false;
        const std::string banner = m_banner;
        m_owner->BannerCB(banner);
    } else if (m_preConnectReminderPending) {
        m_preConnectReminderPending = false;
        const std::string reminder = m_preConnectReminder;
        m_owner->PreConnectReminderCB(reminder);
    } else if (m_certWarningPending) {
        m_certWarningPending = false;
        // Certificate warning is checked before certificate blocked; when both wait, the warning
        // is delivered first.
        const std::string host = std::move(m_certWarningHost);
        m_certWarningHost.clear();
        const std::list<std::string> reasons = std::move(m_certReasons);
        m_certReasons.clear();
        m_owner->CertWarningCB(host, reasons, m_importAllowed);
    } else if (m_certBlockedPending) {
        m_certBlockedPending = false;
        const std::string host = std::move(m_certBlockedHost);
        m_certBlockedHost.clear();
        m_owner->CertBlockedCB(host);
    }
}

ConnectPromptInfo* EventMgr::getPendingConnectPromptInfo()
{
    CManualLockGuard guard(m_queueLock);
    // The pointer outlives the lock; its lifetime is governed by delivery and clearing, not by
    // this guard.
    return m_deliveredPrompt.get();
}

void EventMgr::clearPendingConnectPromptInfo()
{
    CManualLockGuard guard(m_queueLock);
    m_deliveredPrompt.reset();
}

VPNState EventMgr::getState()
{
    CManualLockGuard guard(m_queueLock);
    return m_lastState;
}

void EventMgr::setAttached()
{
    // EventAvailable() is called after both locks are released, unlike in post().
    bool notify = false;
    {
        // The queue lock guards the notify-pending flag that posts write.
        CManualLockGuard queueGuard(m_queueLock);
        // Queue lock before attach lock, the same order notifyIfPending() uses through
        // isAttached().
        CManualLockGuard attachGuard(m_attachLock);
        notify = m_notifyPending;
        m_notifyPending = false;
        m_attached = true;
    }
    // Shut-down is checked after the locks are released, so a shut-down in between suppresses the
    // notification.
    if (notify && !isShutdown())
        m_owner->EventAvailable();
}

void EventMgr::unSetAttached()
{
    CManualLockGuard guard(m_attachLock);
    m_attached = false;
}

bool EventMgr::isAttached()
{
    CManualLockGuard guard(m_attachLock);
    return m_attached;
}

void EventMgr::setShutdown()
{
    {
        CManualLockGuard guard(m_shutdownLock);
        // The flag is set before detaching, so notifyIfPending() and ProcessEvents() stop on
        // either check.
        m_shutdown = true;
    }
    unSetAttached();
}

bool EventMgr::isShutdown()
{
    CManualLockGuard guard(m_shutdownLock);
    return m_shutdown;
}

bool EventMgr::isEventAvailable()
{
    CManualLockGuard guard(m_queueLock);
    return !isEmpty();
}

bool EventMgr::isExitNoticeAvailable()
{
    CManualLockGuard guard(m_queueLock);
    return !m_exitNotice.empty();
}

bool EventMgr::isWMHintAvailable()
{
    CManualLockGuard guard(m_queueLock);
    return !m_hints.empty();
}

bool EventMgr::isStateAvailable()
{
    CManualLockGuard guard(m_queueLock);
    return !m_states.empty();
}

bool EventMgr::isMessageAvailable()
{
    CManualLockGuard guard(m_queueLock);
    return !m_notices.empty();
}
