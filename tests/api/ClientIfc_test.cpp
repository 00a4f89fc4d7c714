// The public facade: its outer "App API Access" lock, and the event-
// notification thread that debounces the agent's file-change notifications
// and rebuilds the core (against the simulated agent on a free port).
#include <time.h>

#include <atomic>
#include <future>

#include <functional>

#include "ClientIfcCoreFixture.h"
#include "ApiRunnable.h"
#include "CAutoReleaseSharedAccessLock.h"
#include "ClientIfc.h"
#include "ClientIfcData.h"
#include "PreferenceInfo.h"
#include "support/AgentPeer.h"
#include "support/Eventually.h"

namespace {

using namespace std::chrono_literals;

// An application of the event model, as the command-line program is.
class FacadeClient : public ClientIfc {
public:
    void StatsCB(VPNStats&) override {}
    // Callbacks may arrive on another thread than the test's, so each record is appended under
    // m_mutex; drainUntil reads the same vectors under that mutex.
    void StateCB(VPNState state, VPNSubState, std::string text) override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        states.push_back({state, text});
    }
    void BannerCB(const std::string&) override {}
    // Only text and type are kept; the restart-notice test matches on exactly these two.
    void NoticeCB(const std::string& text, MessageType type, bool) override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        notices.push_back({text, type});
    }
    void ServiceReadyCB() override {}
    void UserPromptCB(ConnectPromptInfo&) override {}
    void CertBlockedCB(const std::string&) override {}
    void CertWarningCB(const std::string&, const std::list<std::string>&, bool) override {}
    // Only raises a flag; the queued events are delivered later, on the test's own thread, when
    // drain calls ProcessEvents.
    void EventAvailable() override { m_available = true; }

    void drain()
    {
        // exchange clears the flag before processing, so an EventAvailable raised during
        // ProcessEvents sets it again and is handled by the next drain instead of being lost.
        if (m_available.exchange(false))
            ClientIfc::ProcessEvents();
    }
    // Drains until the condition holds or the time is up.
    bool drainUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit)
    {
        // The deadline is fixed once, so the condition is checked at least once even with a zero
        // limit; between rounds the loop sleeps 20 ms.
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            drain();
            {
                std::lock_guard<std::mutex> guard(m_mutex);
                // Evaluated under m_mutex, so the condition may read states and notices directly
                // while callbacks could still be appending.
                if (condition())
                    return true;
            }
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(20ms);
        }
    }

    using ClientIfc::getAppApiAccessLock;
    ClientIfcInternal* core() const { return getClientIfcInternal(); }

    std::mutex m_mutex;
    std::vector<std::pair<VPNState, std::string>> states;
    std::vector<std::pair<std::string, MessageType>> notices;
    // Atomic because EventAvailable and drain may run on different threads.
    std::atomic<bool> m_available{false};
};

// Builds a notification TLV with the given event code; a negative restartReason leaves the restart
// reason unset. Failures are non-fatal EXPECTs, so the TLV is returned either way.
std::shared_ptr<CEventNotificationTlv> notification(uint32_t code, int restartReason = -1)
{
    long rc = 0;
    auto tlv = std::make_shared<CEventNotificationTlv>(rc);
    EXPECT_EQ(0, rc);
    EXPECT_EQ(0, tlv->SetEventCode(static_cast<CEventNotificationTlv::EVENT_CODE>(code)));
    if (restartReason >= 0) {
        EXPECT_EQ(0, tlv->SetSystemRestartReason(
                         static_cast<CEventNotificationTlv::SYSTEM_RESTART_REASON>(restartReason)));
    }
    return tlv;
}

// Holds the lock from a thread of its own until released.
class LockHolder {
public:
    // m_thread is the last member, so the promises and atomics its lambda touches are built before
    // it starts. The thread locks, stores the result, signals m_holding, then blocks until
    // release; the guard gives the lock back as the lambda returns.
    LockHolder(std::shared_ptr<CSharedAccessLock> lock, CSharedAccessLock::LockRequestType type)
        : m_thread([this, lock, type] {
              CAutoReleaseSharedAccessLock guard(lock);
              m_rc = guard.Lock(type);
              m_holding.set_value();
              m_release.get_future().wait();
          })
    {
    }
    ~LockHolder()
    {
        // Must come before join: otherwise the thread waits on m_release forever and join never
        // returns.
        release();
        m_thread.join();
    }
    // Callable once only: a second get_future on the same promise throws std::future_error.
    void waitHolding() { m_holding.get_future().wait(); }
    void release()
    {
        // exchange makes release idempotent, since set_value twice on one promise throws and both
        // the test and the destructor call it.
        if (!m_released.exchange(true))
            m_release.set_value();
    }
    long rc() const { return m_rc; }

private:
    std::promise<void> m_holding;
    std::promise<void> m_release;
    std::atomic<bool> m_released{false};
    // Stays -1 until the thread has locked; only meaningful after waitHolding.
    std::atomic<long> m_rc{-1};
    std::thread m_thread;
};

// Wraps a lambda as an ApiRunnable so a test can run it on an ApiThread.
class ApiCall : public ApiRunnable {
public:
    explicit ApiCall(std::function<void()> call) : m_call(std::move(call)) {}
    void run() override { m_call(); }

private:
    std::function<void()> m_call;
};

// CPU time of all threads of the process, not wall time, so a waiting thread that busy-loops shows
// up as a large difference.
double processCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return now.tv_sec + now.tv_nsec / 1e9;
}

}  // namespace

class ClientIfcFacadeTest : public ClientIfcCoreTest {};

TEST_F(ClientIfcFacadeTest, ApplicationCallWaitsForTheExclusiveHolderWhileApiThreadsPassIt)
{
    FacadeClient client;
    // The exclusive hold is taken from another thread and kept until release.
    LockHolder rebuild(client.getAppApiAccessLock(), CSharedAccessLock::EXCLUSIVE);
    rebuild.waitHolding();
    ASSERT_EQ(0, rebuild.rc());

    // On an API thread the outer lock is skipped.
    std::atomic<bool> apiDone{false};
    ApiCall apiCall([&] {
        client.getDefaultHostName();
        apiDone = true;
    });
    ApiThread apiThread(&apiCall);
    ASSERT_TRUE(apiThread.StartThread());
    // Joining proves the call finished while the exclusive lock was still held.
    apiThread.JoinThread();
    EXPECT_TRUE(apiDone);

    // On an application thread the call waits until the lock is given back.
    auto call = std::async(std::launch::async, [&] { return client.isConnected(false); });
    // 200 ms without finishing shows the call is blocked on the lock; after release it must finish
    // within 10 s.
    EXPECT_EQ(std::future_status::timeout, call.wait_for(200ms));
    rebuild.release();
    ASSERT_EQ(std::future_status::ready, call.wait_for(10s));
    // The facade was never attached, so it answers not connected.
    EXPECT_FALSE(call.get());
}

TEST_F(ClientIfcFacadeTest, ProcessEventsPassesAWaitingExclusiveRequestOthersQueueBehindIt)
{
    FacadeClient client;
    auto lock = client.getAppApiAccessLock();
    // A shared holder is in first, so the exclusive request below must wait.
    LockHolder reader(lock, CSharedAccessLock::SHARED);
    reader.waitHolding();

    std::atomic<bool> exclusiveHeld{false};
    std::thread writer([&] {
        CAutoReleaseSharedAccessLock guard(lock);
        EXPECT_EQ(0, guard.Lock(CSharedAccessLock::EXCLUSIVE));
        exclusiveHeld = true;
    });
    std::this_thread::sleep_for(100ms);  // the exclusive request queues behind the reader
    EXPECT_FALSE(exclusiveHeld);

    auto drain = std::async(std::launch::async, [&] { client.ProcessEvents(); });
    // ProcessEvents must not queue behind the waiting exclusive request; if it did, it would hang
    // until the reader leaves.
    EXPECT_EQ(std::future_status::ready, drain.wait_for(5s)) << "ProcessEvents waited behind the exclusive request";
    // An ordinary call does queue behind the waiting writer even though only a shared holder is
    // in.
    auto shared = std::async(std::launch::async, [&] { return client.getDefaultHostName(); });
    EXPECT_EQ(std::future_status::timeout, shared.wait_for(200ms));

    // Releasing the reader admits the writer first; the queued shared call finishes after it.
    reader.release();
    writer.join();
    EXPECT_TRUE(exclusiveHeld);
    EXPECT_EQ(std::future_status::ready, shared.wait_for(10s));
}

TEST_F(ClientIfcFacadeTest, AttachAndDetachAreIdempotent)
{
    FacadeClient client;
    // Detach before any attach does nothing and logs no detach.
    client.detach();
    EXPECT_FALSE(m_log.contains("Performing detach from Agent IPC"));

    ASSERT_TRUE(client.attach(ClientType_CLI, true, true));  // no agent: the command-line client still attaches
    // A second attach succeeds without attaching again, whatever its arguments.
    EXPECT_TRUE(client.attach(ClientType_GUI, false, false));
    EXPECT_TRUE(m_log.contains("Already attached", 'I'));
    EXPECT_TRUE(client.isOperatingMode(static_cast<OperatingMode>(0x8000)));
    EXPECT_FALSE(client.isOperatingMode(static_cast<OperatingMode>(0x4)));
    client.detach();
    EXPECT_TRUE(m_log.contains("Performing detach from Agent IPC"));
}

TEST_F(ClientIfcFacadeTest, PreferencesAreHandedOutAsCopies)
{
    FacadeClient client;
    // A null argument is refused and logged as an error.
    EXPECT_FALSE(client.savePreferences(nullptr));
    EXPECT_TRUE(m_log.contains("Null preference info parameter", 'E'));

    std::shared_ptr<PreferenceInfo> first = client.getPreferences();
    std::shared_ptr<PreferenceInfo> second = client.getPreferences();
    ASSERT_TRUE(first && second);
    // Each call returns a distinct object, while the count still matches the facade's own.
    EXPECT_NE(first.get(), second.get());
    EXPECT_EQ(first->countPreferences(), client.getPreferencesCount());
}

TEST_F(ClientIfcFacadeTest, NotificationsNeedAnAttachAndManagementClientsIgnoreThem)
{
    {
        FacadeClient client;
        // Without an attach the notification is refused with a logged error.
        client.EventNotificationInternalCB(notification(2));
        EXPECT_TRUE(m_log.contains("Event Notification message processing is not currently active", 'E'));
    }
    m_log.clear();
    {
        FacadeClient client;
        // A management client accepts the call, but neither the error nor the notification's
        // processing appears in the log.
        client.attach(ClientType_MGMT, false, true);
        client.EventNotificationInternalCB(notification(2));
        EXPECT_FALSE(m_log.contains("Event Notification message processing is not currently active"));
        EXPECT_FALSE(m_log.contains("Received profile file changed notification"));
    }
}

// The rebuild against the simulated agent, which the IPC link reaches on a
// free port.
class ClientIfcRebuildTest : public ClientIfcCoreTest {
protected:
    std::unique_ptr<AgentPeer> startAgent(const std::vector<std::string>& options)
    {
        // The peer writes its events to agent.jsonl under the test root; the IPC link of clients
        // created afterwards is pointed at its port.
        std::unique_ptr<AgentPeer> agent(new AgentPeer(m_root / "agent.jsonl", options));
        EXPECT_NE(0, agent->port());
        ApiIpc::SetAgentPortForTest(agent->port());
        return agent;
    }
    size_t logCount(const std::string& fragment) const { return m_log.count(fragment); }
};

TEST_F(ClientIfcRebuildTest, BurstOfProfileChangesRebuildsOnceAfterTheLastAndReattaches)
{
    auto agent = startAgent({"--state", "disconnected"});
    FacadeClient client;
    ASSERT_TRUE(client.attach(ClientType_CLI, true, true));
    ASSERT_TRUE(client.hasFullCapabilities());
    // Waits for the attach's first state before the burst begins.
    client.drainUntil([&] { return !client.states.empty(); }, 5s);

    // Three notifications 300 ms apart: the log must show one debounce start and two restarts, and
    // the single rebuild comes at least 1 s after the last.
    for (int i = 0; i < 3; ++i) {
        if (i > 0)
            std::this_thread::sleep_for(300ms);
        client.EventNotificationInternalCB(notification(2));
    }
    const auto last = std::chrono::steady_clock::now();
    ASSERT_TRUE(eventually([&] { return m_log.contains("Application Transmigration completed"); }, 10000ms));
    EXPECT_GE(std::chrono::steady_clock::now() - last, 1s);
    EXPECT_EQ(1u, logCount("Commencing transmigration"));
    EXPECT_EQ(1u, logCount("'Starting' debounce"));
    EXPECT_EQ(2u, logCount("'Restarting' debounce"));
    EXPECT_TRUE(m_log.contains("Client profiles were updated", 'I'));
    EXPECT_TRUE(m_log.contains("Re-attaching to VPN Agent IPC as 'Client Type CLI', 'with' full capabilities"));
    EXPECT_TRUE(m_log.contains("'Principal' Application Transmigration completed"));
    // A new core, seen by its own negotiation with the agent (its address
    // may be the old core's again, once the allocator reuses that block).
    EXPECT_EQ(2u, agent->events("negotiated"));

    // The new core tells the application its state, forced.
    client.states.clear();
    EXPECT_TRUE(client.drainUntil([&] { return !client.states.empty(); }, 5s));
    EXPECT_TRUE(client.hasFullCapabilities());
    EXPECT_TRUE(client.isOperatingMode(static_cast<OperatingMode>(0x8000)));
}

TEST_F(ClientIfcRebuildTest, RestartNoticeFollowsThePolicyChangeOfTheLastReason)
{
    struct Case {
        std::vector<int> reasons;
        bool notice;
    };
    // One reason 1 gives the notice; a 0, alone or after a 1, does not, so only the last reason
    // decides.
    const std::vector<Case> cases = {{{1}, true}, {{0}, false}, {{1, 0}, false}};
    auto agent = startAgent({"--state", "disconnected"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reasons.size());
        m_log.clear();
        // A fresh facade per case keeps each case's notices and rebuild apart; the agent peer is
        // shared.
        FacadeClient client;
        ASSERT_TRUE(client.attach(ClientType_CLI, true, true));
        for (int reason : c.reasons)
            client.EventNotificationInternalCB(notification(1, reason));
        // The notice can only follow the rebuild, so that is awaited first.
        ASSERT_TRUE(eventually([&] { return m_log.contains("Application Transmigration completed"); }, 10000ms));
        // Looks for the restart text with type value 6; when no notice is expected the wait always
        // runs out, hence the shorter limit.
        const bool shown = client.drainUntil(
            [&] {
                for (const auto& n : client.notices)
                    if (n.first == ClientIfcData::RestartNoticeText && n.second == 6)
                        return true;
                return false;
            },
            c.notice ? 5s : 1500ms);
        EXPECT_EQ(c.notice, shown);
    }
}

TEST_F(ClientIfcRebuildTest, NoRebuildWhileTheTunnelIsUpAndNoSpinWhileWaiting)
{
    auto agent = startAgent({"--state", "connected"});
    FacadeClient client;
    ASSERT_TRUE(client.attach(ClientType_CLI, true, true));
    client.EventNotificationInternalCB(notification(3));  // nothing pending: no effect
    client.EventNotificationInternalCB(notification(2));
    std::this_thread::sleep_for(1200ms);  // the delay is over, the tunnel is still up

    // Over 2 s of waiting the process may use under 0.5 s of CPU, which a busy loop on the
    // notification thread would exceed.
    const double before = processCpuSeconds();
    std::this_thread::sleep_for(2s);
    EXPECT_LT(processCpuSeconds() - before, 0.5) << "the notification thread spins while it waits";
    EXPECT_FALSE(m_log.contains("Commencing transmigration"));
    EXPECT_FALSE(m_log.contains("following transimigration events"));

    // The tunnel goes down: the agent link's "disconnected" notification
    // arms the longer delay, then the rebuild runs.
    agent->command("disconnect");
    ASSERT_TRUE(eventually([&] { return m_log.contains("following transimigration events"); }, 10000ms));
    const auto disconnected = std::chrono::steady_clock::now();
    ASSERT_TRUE(eventually([&] { return m_log.contains("Application Transmigration completed"); }, 10000ms));
    // The rebuild must come at least 1.9 s after the disconnect is logged.
    EXPECT_GE(std::chrono::steady_clock::now() - disconnected, 1900ms);
    EXPECT_EQ(1u, logCount("Commencing transmigration"));
}

TEST_F(ClientIfcRebuildTest, DestroyingTheFacadeStopsAPendingRebuild)
{
    auto agent = startAgent({"--state", "connected"});
    {
        FacadeClient client;
        ASSERT_TRUE(client.attach(ClientType_CLI, true, true));
        // The facade is destroyed while the rebuild is still pending behind the up tunnel, and no
        // rebuild starts afterwards.
        client.EventNotificationInternalCB(notification(2));
    }
    EXPECT_FALSE(m_log.contains("Commencing transmigration"));
}
