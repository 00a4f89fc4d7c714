#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "CAutoReleaseSharedAccessLock.h"
#include "ClientIfcCoreFixture.h"
#include "PreferenceInfo.h"

namespace {

// Holds "Internal Access" exclusively on a thread of its own, as a rebuild does.
class LockingClient : public RecordingClient {
public:
    void holdExclusively(std::promise<void>& held, std::shared_future<void> release)
    {
        m_holder = std::thread([this, &held, release] {
            CAutoReleaseSharedAccessLock guard(getInternalAccessLock());
            EXPECT_EQ(0, guard.Lock(CSharedAccessLock::EXCLUSIVE));
            held.set_value();
            release.wait();
        });
    }
    void join()
    {
        if (m_holder.joinable())
            m_holder.join();
    }

private:
    std::thread m_holder;
};

}  // namespace

class ClientIfcBaseTest : public ClientIfcCoreTest {};

TEST_F(ClientIfcBaseTest, CallsWhileTheCoreIsHeldExclusivelyAnswerTheirRefusalValues)
{
    LockingClient client;
    ASSERT_TRUE(client.attach(ClientType_CLI, true, true, false));
    PreferenceInfo* empty = nullptr;
    {
        std::promise<void> held;
        std::promise<void> release;
        client.holdExclusively(held, release.get_future().share());
        held.get_future().wait();
        m_log.clear();

        EXPECT_EQ(static_cast<VPNState>(0xFFFFFFFFu), client.getCurrentVPNState());
        EXPECT_EQ(static_cast<STATE>(9), client.getCurrentState());
        EXPECT_EQ(VPNSS_MT_DISABLED, client.getCurrentVPNSubState());
        EXPECT_FALSE(client.isVPNServiceReady());
        EXPECT_FALSE(client.isOperatingMode(OM_CLI_CLIENT));
        EXPECT_TRUE(client.getHostNames().empty());
        EXPECT_EQ(static_cast<VPN_TUNNEL_SCOPE>(2), client.getVpnTunnelScope());
        EXPECT_EQ(static_cast<NETENV_STATE>(1), client.getCurrentNetEnvState());
        EXPECT_EQ(static_cast<VPNError>(1), client.getLastVpnError());
        const ConnectPromptInfo prompt = client.getConnectPromptInfo();
        EXPECT_EQ(0u, prompt.countPromptEntry());
        EXPECT_EQ("", prompt.getMessage());
        EXPECT_EQ("", prompt.getSubmitButtonName());
        empty = &client.getPreferences();
        EXPECT_EQ(empty, &client.getPreferences());
        EXPECT_EQ(0u, empty->countPreferences());
        client.notice("dropped", MsgType_Error);
        EXPECT_TRUE(m_log.contains("CAutoReleaseSharedAccessLock::Lock", 'E'));

        release.set_value();
        client.join();
    }
    EXPECT_TRUE(client.isVPNServiceReady());
    EXPECT_TRUE(client.isOperatingMode(OM_CLI_CLIENT));
    EXPECT_NE(empty, &client.getPreferences());
    for (const auto& n : client.noticesCopy())
        EXPECT_NE("dropped", n.text);
}

// An application without EventAvailable receives its callbacks at once,
// on the thread that posts; the callback may call the API again.
TEST_F(ClientIfcBaseTest, NonEventModelDeliversOnThePostingThread)
{
    class Reentrant : public RecordingClient {
    public:
        void NoticeCB(const std::string& text, MessageType type, bool sensitive) override
        {
            RecordingClient::NoticeCB(text, type, sensitive);
            if (text == "first" || text == "second")
                threads.push_back(std::this_thread::get_id());
            if (text == "first")
                notice("second", MsgType_Info);
        }
        std::vector<std::thread::id> threads;
    };
    auto client = attachedClient<Reentrant>();
    std::thread poster([&] { client->notice("first", MsgType_Info); });
    const std::thread::id posterId = poster.get_id();
    poster.join();
    const auto notices = client->noticesCopy();
    ASSERT_EQ(2u, notices.size());
    EXPECT_EQ("first", notices[0].text);
    EXPECT_EQ("second", notices[1].text);
    ASSERT_EQ(2u, client->threads.size());
    EXPECT_EQ(posterId, client->threads[0]);
    EXPECT_EQ(posterId, client->threads[1]);
}

// The default EventAvailable runs on a posting thread that holds the queue's
// lock; it must take none of the core's locks, or a thread holding a core
// lock while posting (connect holds the data lock) would wait for it in the
// opposite order. Two threads post while the core's locks are busy.
TEST_F(ClientIfcBaseTest, DefaultEventAvailableTakesNoCoreLock)
{
    auto client = attachedClient();
    std::atomic<bool> stop{false};
    std::thread connecting([&] {
        // Holds the data lock while it posts notices and the Disconnected state.
        while (!stop)
            client->connect("");
    });
    std::thread posting([&] {
        for (int i = 0; i < 200; ++i) {
            client->setWMHint(WMHint_Open, WMHintReason_UserAttention);
            client->notice("tick", MsgType_Info);
            client->getState();
        }
    });
    std::promise<void> done;
    std::thread watcher([&] {
        posting.join();
        stop = true;
        connecting.join();
        done.set_value();
    });
    const bool finished = done.get_future().wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    ASSERT_TRUE(finished) << "deadlock between the queue's lock and a core lock";
    watcher.join();
}

// Answers given inside callbacks take the data lock under the queue's lock;
// connect posts while it serialises requests. The two must not wait for
// each other: a callback answers while another thread is inside connect.
TEST_F(ClientIfcBaseTest, AnswersInsideCallbacksDoNotWaitForConnect)
{
    class Answering : public RecordingClient {
    public:
        void NoticeCB(const std::string& text, MessageType type, bool sensitive) override
        {
            RecordingClient::NoticeCB(text, type, sensitive);
            setBannerResponse(true);
            (void)getConnectPromptInfo();
        }
    };
    auto client = attachedClient<Answering>();
    client->setBanner("banner");  // the question the first answer is taken for
    std::atomic<bool> stop{false};
    std::thread connecting([&] {
        while (!stop)
            client->connect("");
    });
    std::thread posting([&] {
        for (int i = 0; i < 200; ++i)
            client->notice("tick", MsgType_Info);
    });
    std::promise<void> done;
    std::thread watcher([&] {
        posting.join();
        stop = true;
        connecting.join();
        done.set_value();
    });
    const bool finished = done.get_future().wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    ASSERT_TRUE(finished) << "deadlock between the queue's lock and the data lock";
    watcher.join();
    EXPECT_TRUE(client->getUserResponse());
}
