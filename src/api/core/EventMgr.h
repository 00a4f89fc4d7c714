// The queue that carries every callback of the API to the application.
//
// Any thread posts; posting into an empty queue calls the owner's
// EventAvailable() once, on the posting thread and with the queue lock held
// (not while detached or shut down; a notification held back while detached
// is given by setAttached()). ProcessEvents() then delivers the events on
// the calling thread, one at a time, in a fixed order of kinds: exit notice,
// hints, states, notices, prompt, service ready, statistics, web-launch host,
// banner, pre-connect reminder, certificate warning, certificate blocked.
//
// Lock order: the queue lock is taken after the API's own locks and before
// any lock taken inside EventAvailable() or a callback; the shutdown and
// attach locks are innermost. The queue lock is recursive and is held for a
// whole drain, so a callback may post on the same thread while other
// posting threads wait for the drain to end. The queue lock is always used:
// without it, threads posting while another one drains would corrupt it.
#pragma once

#include <list>
#include <memory>
#include <string>

#include "CManualLock.h"
#include "ConnectPromptInfo.h"
#include "EventInst.h"
#include "MessageType.h"
#include "VPNState.h"
#include "VPNStats.h"
#include "WMHint.h"

class CUserNoticeData;
class ClientIfcBase;

class EventMgr {
public:
    // The owner (not owned) receives the callbacks and must outlive the queue.
    explicit EventMgr(ClientIfcBase* owner);
    virtual ~EventMgr();

    EventMgr(const EventMgr&) = delete;
    EventMgr& operator=(const EventMgr&) = delete;

    // Posting operations. None checks the shut-down flag: callers ask
    // isShutdown() or isAttached() first; after shut-down a post is kept but
    // never notified nor delivered.

    // Queues the notice, translated now (from its message with arguments when set).
    void addMessage(CUserNoticeData& notice);
    // Queues an empty information notice: the cue to clear the last message.
    void clearMessage();
    // One slot: replaces an exit notice not yet delivered.
    void setExitNotice(const std::string& text, int code);
    void setWMHint(WMHint hint, WMHintReason reason);
    // Replaces the prompt waiting for delivery by a copy. 0, or
    // EVENTMGR_ERROR_SSO_LOGOUT_PENDING (nothing changed) while a single
    // sign-on logout prompt is waiting or delivered.
    unsigned long setConnectPromptInfo(ConnectPromptInfo& prompt);
    // Commits and queues a state change. 0 (also when an unforced repeat of
    // the last state is dropped), or EVENTMGR_ERROR_SSO_LOGOUT_PENDING for
    // Disconnected while a single sign-on logout prompt is waiting or
    // delivered (nothing committed). Disconnected posted while a prompt waits
    // holds back every queued state until that prompt is delivered.
    unsigned long setState(VPNState state, VPNSubState subState, std::string text, bool force);
    // Queues the last committed state again.
    void notifyState();
    // Copies the statistics; null clears the pending statistics.
    void setStats(VPNStats* stats);
    void setServiceReady();
    void setActiveHost(const std::string& host);
    void setBanner(const std::string& banner);
    void setPreConnectReminder(const std::string& reminder);
    void setCertBlocked(const std::string& host);
    void setCertWarning(const std::string& host, const std::list<std::string>& reasons, bool importAllowed);

    // Delivers queued events on the calling thread until the queue is empty;
    // stops, leaving them queued, when shut down or not attached.
    void ProcessEvents();

    // The prompt last handed to UserPromptCB, owned by the queue; null when
    // none. Valid until clearPendingConnectPromptInfo() or the next delivery.
    ConnectPromptInfo* getPendingConnectPromptInfo();
    // Deletes the delivered prompt (lifting a single sign-on logout hold).
    void clearPendingConnectPromptInfo();
    // The last committed state; 0xFFFFFFFF before any.
    VPNState getState();

    // Marks the queue attached and gives a notification held back while detached.
    void setAttached();
    void unSetAttached();
    bool isAttached();
    // Final: the queue is detached and never delivers nor notifies again.
    void setShutdown();
    bool isShutdown();

    // Whether anything waits for delivery.
    bool isEventAvailable();
    bool isExitNoticeAvailable();
    bool isWMHintAvailable();
    bool isStateAvailable();
    bool isMessageAvailable();

private:
    using EventList = std::list<std::unique_ptr<EventInst>>;

    // Runs one change under the queue lock and notifies the owner when it
    // found the queue empty.
    template <class Change>
    auto post(Change change) -> decltype(change());
    // Caller holds the queue lock.
    bool isEmpty() const;
    bool isSsoLogoutPending() const;
    void notifyIfPending();
    // Delivers the first event that applies; caller holds the queue lock.
    void deliverOne();
    static std::unique_ptr<EventInst> take(EventList& list);

    ClientIfcBase* m_owner;
    EventList m_notices;
    EventList m_hints;
    EventList m_states;
    std::string m_exitNotice;
    int m_exitCode;
    std::unique_ptr<ConnectPromptInfo> m_deliveredPrompt;
    std::unique_ptr<ConnectPromptInfo> m_queuedPrompt;
    bool m_promptPending;
    bool m_stateHeld;
    VPNStats m_stats;
    bool m_statsPending;
    bool m_serviceReadyPending;
    std::string m_webLaunchHost;
    bool m_webLaunchHostPending;
    std::string m_banner;
    bool m_bannerPending;
    std::string m_preConnectReminder;
    bool m_preConnectReminderPending;
    bool m_notifyPending;
    CManualLock m_queueLock;
    CManualLock m_shutdownLock;
    CManualLock m_attachLock;
    bool m_shutdown;
    bool m_attached;
    VPNState m_lastState;
    VPNSubState m_lastSubState;
    std::string m_lastStateText;
    // Separate hosts, so that a warning and a blocked question waiting
    // together each name their own server.
    std::string m_certWarningHost;
    std::string m_certBlockedHost;
    std::list<std::string> m_certReasons;
    bool m_certBlockedPending;
    bool m_certWarningPending;
    bool m_importAllowed;
};
