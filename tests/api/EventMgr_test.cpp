/*
 * Drives EventMgr, a queue between posting code and a ClientIfcBase client, through gmock clients.
 * Posts of states, notices, prompts, hints and other kinds are queued. A post that finds the queue
 * empty raises EventAvailable, and ProcessEvents hands the queued items to the client's callbacks
 * in a fixed order by kind. The fixture's EventRecordingClient turns each delivery into one log
 * line, so a whole drain can be compared with one expected vector. Other tests cover the attach
 * and shutdown lifecycle, draining from inside EventAvailable, drains racing worker-thread posts,
 * and what the queue writes to the debug log.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CAppLogCustomConfig.h"
#include "CEventNotificationTlv.h"
#include "CUserNoticeData.h"
#include "ClientIfcBase.h"
#include "ConnectPromptInfo.h"
#include "EventMgr.h"
#include "MsgWithArg.h"
#include "PromptEntry.h"
#include "ReturnCodes.h"
#include "VPNStats.h"
#include "support/LogRecorder.h"
#include "support/TempFolder.h"

using ::testing::_;
using ::testing::InSequence;
using ::testing::Invoke;
using ::testing::NiceMock;

namespace {

// Mocks the client callbacks so a test can either expect calls directly or, through
// EventRecordingClient, give them logging defaults.
class MockClient : public ClientIfcBase {
public:
    MOCK_METHOD(void, StatsCB, (VPNStats&), (override));
    MOCK_METHOD(void, StateCB, (VPNState, VPNSubState, std::string), (override));
    MOCK_METHOD(void, BannerCB, (const std::string&), (override));
    MOCK_METHOD(void, PreConnectReminderCB, (const std::string&), (override));
    MOCK_METHOD(void, NoticeCB, (const std::string&, MessageType, bool), (override));
    MOCK_METHOD(void, ExitNoticeCB, (const std::string&, int), (override));
    MOCK_METHOD(void, ServiceReadyCB, (), (override));
    MOCK_METHOD(void, UserPromptCB, (ConnectPromptInfo&), (override));
    MOCK_METHOD(void, WMHintCB, (WMHint, WMHintReason), (override));
    MOCK_METHOD(void, deliverWebLaunchHostCB, (const std::string&), (override));
    MOCK_METHOD(void, CertBlockedCB, (const std::string&), (override));
    MOCK_METHOD(void, CertWarningCB, (const std::string&, const std::list<std::string>&, bool), (override));
    MOCK_METHOD(void, EventAvailable, (), (override));
    MOCK_METHOD(void, EventNotificationInternalCB, (const std::shared_ptr<CEventNotificationTlv>&), (override));
};

// Records every delivery as one line, in order.
class EventRecordingClient : public NiceMock<MockClient> {
public:
    // As a NiceMock, unexpected calls pass silently; EventAvailable gets no default here and
    // leaves no line, so the log holds deliveries only.
    EventRecordingClient()
    {
        // Enum values are logged as integer casts, so CONNECTING shows as "state 0 ..." and
        // DISCONNECTED as "state 4 ..." in the expected logs; the substate is not logged.
        ON_CALL(*this, StateCB(_, _, _)).WillByDefault(Invoke([this](VPNState s, VPNSubState, std::string text) {
            log.push_back("state " + std::to_string(static_cast<int>(s)) + " " + text);
        }));
        ON_CALL(*this, NoticeCB(_, _, _)).WillByDefault(Invoke([this](const std::string& t, MessageType, bool) {
            log.push_back("notice " + t);
        }));
        // Only the prompt's message is logged, none of its entries.
        ON_CALL(*this, UserPromptCB(_)).WillByDefault(Invoke([this](ConnectPromptInfo& p) {
            log.push_back("prompt " + p.getMessage());
        }));
        ON_CALL(*this, ExitNoticeCB(_, _)).WillByDefault(Invoke([this](const std::string& t, int code) {
            log.push_back("exit " + t + " " + std::to_string(code));
        }));
        ON_CALL(*this, WMHintCB(_, _)).WillByDefault(Invoke([this](WMHint h, WMHintReason r) {
            log.push_back("hint " + std::to_string(static_cast<int>(h)) + " " + std::to_string(static_cast<int>(r)));
        }));
        ON_CALL(*this, ServiceReadyCB()).WillByDefault(Invoke([this] { log.push_back("ready"); }));
        ON_CALL(*this, StatsCB(_)).WillByDefault(Invoke([this](VPNStats&) { log.push_back("stats"); }));
        ON_CALL(*this, deliverWebLaunchHostCB(_)).WillByDefault(Invoke([this](const std::string& h) {
            log.push_back("host " + h);
        }));
        ON_CALL(*this, BannerCB(_)).WillByDefault(Invoke([this](const std::string& b) { log.push_back("banner " + b); }));
        ON_CALL(*this, PreConnectReminderCB(_)).WillByDefault(Invoke([this](const std::string& r) {
            log.push_back("reminder " + r);
        }));
        // Reasons are logged only as a count and the flag as a trailing " import", so two reasons
        // with the flag set read "certwarning <host> 2 import".
        ON_CALL(*this, CertWarningCB(_, _, _))
            .WillByDefault(Invoke([this](const std::string& h, const std::list<std::string>& reasons, bool import) {
                log.push_back("certwarning " + h + " " + std::to_string(reasons.size()) + (import ? " import" : ""));
            }));
        ON_CALL(*this, CertBlockedCB(_)).WillByDefault(Invoke([this](const std::string& h) {
            log.push_back("certblocked " + h);
        }));
    }
    // Appended from callbacks on whichever thread runs ProcessEvents; the fixture drains only on
    // the test thread.
    std::vector<std::string> log;
};

// Builds a prompt with the given message and type, credentials by default; tests post the returned
// object.
ConnectPromptInfo makePrompt(const std::string& message, ConnectPromptType type = ConnectPrompt_Credentials)
{
    ConnectPromptInfo prompt("Connect");
    prompt.setMessage(message);
    prompt.setConnectPromptType(type);
    return prompt;
}

class EventMgrTest : public ::testing::Test {
protected:
    // client is declared before mgr, so it is built first and destroyed last, outliving the queue
    // that holds its address. Attaching here lets posts notify and drains deliver from the start
    // of every fixture test.
    EventMgrTest() : mgr(&client) { mgr.setAttached(); }

    // Clearing first makes the result hold only what this one ProcessEvents delivered, not lines
    // from earlier drains.
    std::vector<std::string> drain()
    {
        client.log.clear();
        mgr.ProcessEvents();
        return client.log;
    }

    EventRecordingClient client;
    EventMgr mgr;
};

using Log = std::vector<std::string>;

}  // namespace

TEST_F(EventMgrTest, DeliversOneOfEachKindInTheFixedOrder)
{
    // All twelve posts land in a queue that starts empty, so only the first raises EventAvailable.
    EXPECT_CALL(client, EventAvailable()).Times(1);
    // The posts run roughly in reverse of the delivery order checked below, which shows that
    // delivery follows a fixed priority by kind, exit notice first and blocked certificate last,
    // not the posting order.
    mgr.setCertBlocked("blocked.example");
    mgr.setCertWarning("warn.example", {"expired", "untrusted"}, true);
    mgr.setPreConnectReminder("remember");
    mgr.setBanner("welcome");
    mgr.setActiveHost("web.example");
    VPNStats stats;
    mgr.setStats(&stats);
    mgr.setServiceReady();
    ConnectPromptInfo prompt = makePrompt("login");
    // setConnectPromptInfo and setState return 0 for an accepted post; the refusal codes appear in
    // later tests.
    EXPECT_EQ(0u, mgr.setConnectPromptInfo(prompt));
    CUserNoticeData notice("first notice", MsgType_Info, false, false, false, false);
    mgr.addMessage(notice);
    EXPECT_EQ(0u, mgr.setState(CONNECTING, VPNSS_NORMAL, "Connecting", true));
    mgr.setWMHint(WMHint_Open, WMHintReason_UserAttention);
    mgr.setExitNotice("bye", 3);
    EXPECT_TRUE(mgr.isEventAvailable());

    // A warning and a blocked question waiting together each get their own host.
    EXPECT_EQ((Log{"exit bye 3", "hint 1 5", "state 0 Connecting", "notice first notice", "prompt login", "ready",
                   "stats", "host web.example", "banner welcome", "reminder remember",
                   "certwarning warn.example 2 import", "certblocked blocked.example"}),
              drain());
    // After a full drain the queue is empty again, while getState keeps the last committed state.
    EXPECT_FALSE(mgr.isEventAvailable());
    EXPECT_EQ(CONNECTING, mgr.getState());
}

TEST_F(EventMgrTest, NotifiesOncePerEmptyToNonEmptyTransition)
{
    // The second post finds the first still queued and does not notify again.
    EXPECT_CALL(client, EventAvailable()).Times(1);
    mgr.setState(CONNECTING, VPNSS_NORMAL, "Connecting", true);
    mgr.setState(CONNECTED, VPNSS_NORMAL, "Connected", true);
    EXPECT_EQ((Log{"state 0 Connecting", "state 1 Connected"}), drain());
    ::testing::Mock::VerifyAndClearExpectations(&client);

    // Unforced repeat of the committed state: nothing queued, but the post
    // found the queue empty and still notifies.
    EXPECT_CALL(client, EventAvailable()).Times(1);
    // Dropped because it matches the committed state and substate exactly; returning 0 shows a
    // dropped post is not an error.
    EXPECT_EQ(0u, mgr.setState(CONNECTED, VPNSS_NORMAL, "Connected", false));
    EXPECT_EQ(Log{}, drain());
    ::testing::Mock::VerifyAndClearExpectations(&client);

    EXPECT_CALL(client, EventAvailable()).Times(1);
    // The substate differs from the committed one, so even this unforced post is queued; the
    // forced repeat after it is queued too, giving two state lines.
    mgr.setState(CONNECTED, VPNSS_SESSION_EXPIRING, "Connected", false);
    mgr.setState(CONNECTED, VPNSS_SESSION_EXPIRING, "Connected again", true);
    EXPECT_EQ((Log{"state 1 Connected", "state 1 Connected again"}), drain());
}

TEST_F(EventMgrTest, DisconnectedWaitsForAPendingPrompt)
{
    // Each case lists its posts by keyword and the log that one drain is expected to produce.
    struct Case {
        const char* name;
        std::vector<std::string> posts;
        Log expected;
    } cases[] = {
        // Disconnected holds the whole state queue until the prompt is shown.
        {"connecting-prompt-disconnected",
         {"connecting", "prompt", "notice", "disconnected"},
         {"notice n", "prompt p", "state 0 C", "state 4 D"}},
        // A later non-Disconnected state lifts the hold.
        {"prompt-disconnected-connecting",
         {"prompt", "disconnected", "connecting"},
         {"state 4 D", "state 0 C", "prompt p"}},
        // Without a prompt, Disconnected is not held.
        {"disconnected-notice", {"notice", "disconnected"}, {"state 4 D", "notice n"}},
    };
    // Every case builds its own client and queue, so logs and held states cannot leak between
    // cases; the fixture's mgr is unused here.
    for (const Case& c : cases) {
        EventRecordingClient owner;
        EventMgr queue(&owner);
        queue.setAttached();
        ConnectPromptInfo prompt = makePrompt("p");
        CUserNoticeData notice("n", MsgType_Info, false, false, false, false);
        for (const std::string& post : c.posts) {
            if (post == "connecting")
                EXPECT_EQ(0u, queue.setState(CONNECTING, VPNSS_NORMAL, "C", true));
            else if (post == "disconnected")
                EXPECT_EQ(0u, queue.setState(DISCONNECTED, VPNSS_NORMAL, "D", true));
            else if (post == "prompt")
                EXPECT_EQ(0u, queue.setConnectPromptInfo(prompt));
            else
                queue.addMessage(notice);
        }
        // In the first case C stays behind the prompt although it was posted before it, so the
        // notice and prompt come out first; in the second the trailing C lifts the hold and both
        // states precede the prompt.
        queue.ProcessEvents();
        EXPECT_EQ(c.expected, owner.log) << c.name;
    }
}

TEST_F(EventMgrTest, SingleSignOnLogoutPromptRefusesDisconnectedAndNewPrompts)
{
    ConnectPromptInfo logout = makePrompt("logout", ConnectPrompt_SSOLogout);
    ConnectPromptInfo other = makePrompt("other");
    // A logout prompt is queued on top of a committed Connected state.
    ASSERT_EQ(0u, mgr.setState(CONNECTED, VPNSS_NORMAL, "Connected", true));
    ASSERT_EQ(0u, mgr.setConnectPromptInfo(logout));

    // Queued logout prompt.
    EXPECT_EQ(EVENTMGR_ERROR_SSO_LOGOUT_PENDING, mgr.setState(DISCONNECTED, VPNSS_NORMAL, "D", true));
    // A different prompt is refused as well, and the refused Disconnected never commits, so
    // getState still reports Connected.
    EXPECT_EQ(EVENTMGR_ERROR_SSO_LOGOUT_PENDING, mgr.setConnectPromptInfo(other));
    EXPECT_EQ(CONNECTED, mgr.getState());
    // Pins the refusal code to a fixed number, so a change to its value fails this test.
    EXPECT_EQ(0xFED1000Au, EVENTMGR_ERROR_SSO_LOGOUT_PENDING);

    // Delivered logout prompt: still refused until it is released.
    EXPECT_EQ((Log{"state 1 Connected", "prompt logout"}), drain());
    // After delivery the queue keeps the logout prompt as pending until
    // clearPendingConnectPromptInfo, and the refusals now rest on that pending prompt.
    ASSERT_NE(nullptr, mgr.getPendingConnectPromptInfo());
    EXPECT_EQ(ConnectPrompt_SSOLogout, mgr.getPendingConnectPromptInfo()->getConnectPromptType());
    EXPECT_EQ(EVENTMGR_ERROR_SSO_LOGOUT_PENDING, mgr.setState(DISCONNECTED, VPNSS_NORMAL, "D", true));
    EXPECT_EQ(EVENTMGR_ERROR_SSO_LOGOUT_PENDING, mgr.setConnectPromptInfo(other));
    // Neither refused post left anything queued.
    EXPECT_EQ(Log{}, drain());

    // Releasing the pending prompt lifts both refusals.
    mgr.clearPendingConnectPromptInfo();
    EXPECT_EQ(nullptr, mgr.getPendingConnectPromptInfo());
    // With no logout prompt pending, Disconnected commits at once.
    EXPECT_EQ(0u, mgr.setState(DISCONNECTED, VPNSS_NORMAL, "D", true));
    EXPECT_EQ(DISCONNECTED, mgr.getState());
    // Other states are never refused.
    EXPECT_EQ(0u, mgr.setConnectPromptInfo(logout));
    EXPECT_EQ(0u, mgr.setState(CONNECTING, VPNSS_NORMAL, "C", true));
}

TEST_F(EventMgrTest, PromptsAndExitNoticesKeepOnlyTheLatest)
{
    ConnectPromptInfo first = makePrompt("first");
    ConnectPromptInfo second = makePrompt("second");
    // A second prompt replaces the queued one instead of queuing beside it; exit notices behave
    // the same, so each kind yields one line.
    mgr.setConnectPromptInfo(first);
    mgr.setConnectPromptInfo(second);
    mgr.setExitNotice("one", 1);
    mgr.setExitNotice("two", 2);
    EXPECT_EQ((Log{"exit two 2", "prompt second"}), drain());

    // The delivered prompt is a copy owned by the queue, with the default origin.
    ConnectPromptInfo* delivered = mgr.getPendingConnectPromptInfo();
    ASSERT_NE(nullptr, delivered);
    // The pending prompt sits at a different address from the posted one, so the caller's object
    // is not referenced after posting.
    EXPECT_NE(&second, delivered);
    EXPECT_EQ("second", delivered->getMessage());
    EXPECT_EQ(1u, delivered->getPromptOrigin());
}

TEST_F(EventMgrTest, NoticesAreTranslatedWithTheirArgumentsAndClearedWithAnEmptyInformation)
{
    // "%1$s" is a positional placeholder filled by addArgument, so the delivered text reads
    // "Contacting gw.example.".
    MsgWithArg message("Contacting %1$s.");
    message.addArgument(std::string("gw.example"));
    CUserNoticeData withArgs(message, MsgType_Warn, false, false, false, false);
    // The last constructor flag reaches NoticeCB as its third argument; the three flags before it
    // are false in every notice posted in this file.
    CUserNoticeData sensitive("token 1234", MsgType_Error, false, false, false, true);
    {
        // InSequence makes gmock fail if the three notices arrive in any order other than the one
        // posted.
        InSequence order;
        EXPECT_CALL(client, NoticeCB("Contacting gw.example.", MsgType_Warn, false));
        EXPECT_CALL(client, NoticeCB("", MsgType_Info, false));
        EXPECT_CALL(client, NoticeCB("token 1234", MsgType_Error, true));
    }
    mgr.addMessage(withArgs);
    // clearMessage posts a notice of its own, an empty Info text, between the two others.
    mgr.clearMessage();
    mgr.addMessage(sensitive);
    mgr.ProcessEvents();
}

TEST_F(EventMgrTest, NotifyStateReannouncesTheLastCommittedState)
{
    // Before any setState, re-announcing posts the initial state, which reads back as 0xFFFFFFFF
    // with the text "Unknown" and a normal substate.
    mgr.notifyState();
    EXPECT_CALL(client, StateCB(static_cast<VPNState>(0xFFFFFFFFu), VPNSS_NORMAL, "Unknown"));
    mgr.ProcessEvents();
    EXPECT_EQ(static_cast<VPNState>(0xFFFFFFFFu), mgr.getState());

    mgr.setState(CONNECTED, VPNSS_SESSION_EXPIRING, "Connected", true);
    // notifyState queues the same committed values again, so this drain delivers two identical
    // StateCB calls.
    mgr.notifyState();
    EXPECT_CALL(client, StateCB(CONNECTED, VPNSS_SESSION_EXPIRING, "Connected")).Times(2);
    mgr.ProcessEvents();
}

TEST(EventMgrLifecycle, DetachedPostsNotifyOnAttachAndShutDownDeliversNothing)
{
    // Built without setAttached, so the manager starts detached.
    NiceMock<MockClient> client;
    EventMgr mgr(&client);

    // Detached: nothing is notified nor delivered; attaching notifies once.
    EXPECT_CALL(client, EventAvailable()).Times(0);
    mgr.setState(CONNECTING, VPNSS_NORMAL, "Connecting", true);
    mgr.setServiceReady();
    EXPECT_CALL(client, StateCB(_, _, _)).Times(0);
    // The state and ready posts stay queued: while detached, neither notification nor delivery
    // happens.
    mgr.ProcessEvents();
    EXPECT_FALSE(mgr.isAttached());
    ::testing::Mock::VerifyAndClearExpectations(&client);

    EXPECT_CALL(client, EventAvailable()).Times(1);
    // Attaching finds the queue non-empty and notifies once for everything posted while detached.
    mgr.setAttached();
    EXPECT_TRUE(mgr.isAttached());
    ::testing::Mock::VerifyAndClearExpectations(&client);

    // Shut down for good: queued and later events are never delivered and
    // no post notifies.
    mgr.setShutdown();
    // Shutdown also clears the attachment.
    EXPECT_TRUE(mgr.isShutdown());
    EXPECT_FALSE(mgr.isAttached());
    EXPECT_CALL(client, EventAvailable()).Times(0);
    EXPECT_CALL(client, StateCB(_, _, _)).Times(0);
    EXPECT_CALL(client, ServiceReadyCB()).Times(0);
    EXPECT_CALL(client, NoticeCB(_, _, _)).Times(0);
    mgr.ProcessEvents();
    CUserNoticeData notice("late", MsgType_Info, false, false, false, false);
    mgr.addMessage(notice);
    mgr.ProcessEvents();
    // Attaching after shutdown has no effect: nothing notifies or drains, and the queued events
    // are still reported as available.
    mgr.setAttached();
    mgr.ProcessEvents();
    EXPECT_TRUE(mgr.isEventAvailable());
}

TEST(EventMgrLifecycle, PostsAfterShutDownToAnEmptyQueueAreNotNotified)
{
    NiceMock<MockClient> client;
    EventMgr mgr(&client);
    // Shut down right after attaching, while the queue is still empty.
    mgr.setAttached();
    mgr.setShutdown();
    EXPECT_CALL(client, EventAvailable()).Times(0);
    EXPECT_CALL(client, StateCB(_, _, _)).Times(0);
    // This post reaches an empty queue, yet no EventAvailable follows and the next drain delivers
    // nothing.
    mgr.setState(CONNECTED, VPNSS_NORMAL, "Connected", true);
    mgr.ProcessEvents();
}

// Without its own EventAvailable an application drains on the posting
// thread; a callback that posts re-enters the queue on the same thread.
TEST(EventMgrNonEventModel, DrainsOnThePostingThreadAndAcceptsPostsFromCallbacks)
{
    NiceMock<MockClient> client;
    EventMgr mgr(&client);
    mgr.setAttached();
    // EventAvailable drains synchronously, so setState below returns only after everything queued
    // has been delivered, including items posted from callbacks.
    ON_CALL(client, EventAvailable()).WillByDefault(Invoke([&] { mgr.ProcessEvents(); }));
    std::vector<std::string> seen;
    EXPECT_CALL(client, StateCB(CONNECTED, VPNSS_NORMAL, _)).WillOnce(Invoke([&](VPNState, VPNSubState, std::string) {
        seen.push_back("state");
        CUserNoticeData notice("from callback", MsgType_Info, false, false, false, false);
        // This post runs inside the drain; the nested drain delivers the notice before addMessage
        // returns, which puts "notice" between "state" and "posted".
        mgr.addMessage(notice);
        seen.push_back("posted");
    }));
    EXPECT_CALL(client, NoticeCB("from callback", MsgType_Info, false)).WillOnce(Invoke([&](auto&, auto, auto) {
        seen.push_back("notice");
    }));
    mgr.setState(CONNECTED, VPNSS_NORMAL, "Connected", true);
    EXPECT_EQ((std::vector<std::string>{"state", "notice", "posted"}), seen);
    // Nothing remains queued once the outer setState has returned.
    EXPECT_FALSE(mgr.isEventAvailable());
}

// Workers post; the application hears EventAvailable on a worker thread,
// only records it, and drains on its own thread.
TEST(EventMgrThreads, WorkerPostsAreDeliveredOnTheApplicationThreadInOrder)
{
    // Four workers each post 50 notices and 50 hints, so the loop below waits for 400 deliveries.
    constexpr int kWorkers = 4;
    constexpr int kPerWorker = 50;
    NiceMock<MockClient> client;
    EventMgr mgr(&client);
    mgr.setAttached();

    std::mutex mutex;
    std::condition_variable available;
    bool eventAvailable = false;
    const std::thread::id appThread = std::this_thread::get_id();
    bool notifiedOnAppThread = false;
    // Runs on the posting thread; it only sets the flag under the mutex and wakes the test thread,
    // never draining itself.
    ON_CALL(client, EventAvailable()).WillByDefault(Invoke([&] {
        std::lock_guard<std::mutex> guard(mutex);
        // Stays false only while every notification arrives on a worker thread, which the final
        // check expects.
        notifiedOnAppThread = notifiedOnAppThread || std::this_thread::get_id() == appThread;
        eventAvailable = true;
        available.notify_one();
    }));

    // Notices and hints from each worker keep their order; hints overtake notices.
    std::map<std::string, int> lastNotice;
    int delivered = 0;
    bool callbackOffAppThread = false;
    // These callbacks run only on the test thread, as callbackOffAppThread checks, so lastNotice
    // and delivered are read and written there alone.
    ON_CALL(client, NoticeCB(_, _, _)).WillByDefault(Invoke([&](const std::string& text, MessageType, bool) {
        callbackOffAppThread = callbackOffAppThread || std::this_thread::get_id() != appThread;
        // Text "w2:17" splits into worker "w2" and number 17, and 17 must directly follow 16 from
        // that worker.
        const std::string worker = text.substr(0, text.find(':'));
        const int n = std::stoi(text.substr(text.find(':') + 1));
        auto it = lastNotice.find(worker);
        EXPECT_TRUE(it == lastNotice.end() || it->second + 1 == n) << text;
        lastNotice[worker] = n;
        ++delivered;
    }));
    int hints = 0;
    // Hints carry no worker tag, so they are only counted.
    ON_CALL(client, WMHintCB(_, _)).WillByDefault(Invoke([&](WMHint, WMHintReason) {
        callbackOffAppThread = callbackOffAppThread || std::this_thread::get_id() != appThread;
        ++hints;
        ++delivered;
    }));

    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w) {
        // w is captured by value because the loop variable moves on before the thread reads it.
        workers.emplace_back([&mgr, w] {
            for (int i = 0; i < kPerWorker; ++i) {
                CUserNoticeData notice("w" + std::to_string(w) + ":" + std::to_string(i), MsgType_Info, false, false,
                                       false, false);
                mgr.addMessage(notice);
                mgr.setWMHint(WMHint_Open, WMHintReason_UserAttention);
            }
        });
    }

    // One 20-second deadline bounds the whole loop, so a lost notification fails the test instead
    // of hanging it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (delivered < 2 * kWorkers * kPerWorker) {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(available.wait_until(lock, deadline, [&] { return eventAvailable; }))
            << "delivered " << delivered;
        // The flag is cleared before draining, so a post arriving during ProcessEvents sets it
        // again and is picked up in the next round.
        eventAvailable = false;
        lock.unlock();
        mgr.ProcessEvents();
    }
    // All 400 deliveries have been seen, so every post is already done and the joins return.
    for (std::thread& t : workers)
        t.join();
    // 4 × 50 gives 200 hints, and all four workers must appear among the notices.
    EXPECT_EQ(kWorkers * kPerWorker, hints);
    EXPECT_EQ(kWorkers, static_cast<int>(lastNotice.size()));
    EXPECT_FALSE(notifiedOnAppThread);
    EXPECT_FALSE(callbackOffAppThread);
    EXPECT_FALSE(mgr.isEventAvailable());
}

// With verbose state logging on, the queue logs states by number only:
// neither prompt values nor notice texts reach the log.
TEST(EventMgrLogging, PromptValuesAndNoticeTextsAreNotLogged)
{
    TempFolder folder;
    // Turns on the vpn_state debug-log setting through a configuration file in a temporary folder.
    TempFolder::write(folder / "debuglogconfig.json", R"({"vpn_state": 1})");
    // Leaves the file readable and writable by its owner only.
    chmod((folder / "debuglogconfig.json").c_str(), 0600);
    CAppLogCustomConfig::SetConfigurationFilePathForTesting(folder / "debuglogconfig.json");
    {
        // LogRecorder captures log output for this block; closing the block also destroys the
        // client and manager before the configuration path is reset below.
        LogRecorder log;
        NiceMock<MockClient> client;
        EventMgr mgr(&client);
        mgr.setAttached();

        ConnectPromptInfo prompt = makePrompt("Enter your password");
        // This entry's value must reach the prompt callback but never the log.
        prompt.addPromptEntry(new PromptEntry(PromptEntry::Password, "Password:", Prompt_Password, "s3cret-pw",
                                              std::map<std::string, std::string>()));
        std::string seenPassword;
        EXPECT_CALL(client, UserPromptCB(_)).WillOnce(Invoke([&](ConnectPromptInfo& p) {
            seenPassword = p.getPromptEntry(PromptEntry::Password)->getValue();
        }));
        mgr.setConnectPromptInfo(prompt);
        // Posted with the flag that NoticeCB reports as its third argument; its digits must not
        // appear in the log.
        CUserNoticeData notice("one-time code 987654", MsgType_Info, false, false, false, true);
        mgr.addMessage(notice);
        mgr.setState(CONNECTED, VPNSS_NORMAL, "Connected", true);
        mgr.ProcessEvents();

        EXPECT_EQ("s3cret-pw", seenPassword);
        // States are logged as numbers: "1 0" is CONNECTED with the normal substate.
        EXPECT_TRUE(log.contains("Commit setting state 1 0"));
        EXPECT_TRUE(log.contains("Invoking StateCB state=1 substate=0"));
        EXPECT_FALSE(log.contains("s3cret-pw"));
        EXPECT_FALSE(log.contains("987654"));
    }
    CAppLogCustomConfig::SetConfigurationFilePathForTesting("");
}
