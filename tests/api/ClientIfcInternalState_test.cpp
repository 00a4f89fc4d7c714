#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include <chrono>
#include <thread>

#include "ClientIfcCoreFixture.h"
#include "support/AgentPeer.h"

namespace {

constexpr VPNState kNoStateYet = static_cast<VPNState>(0xFFFFFFFFu);

bool hasNotice(const std::vector<RecordingClient::Notice>& notices, const std::string& text,
               MessageType type = static_cast<MessageType>(99))
{
    return std::any_of(notices.begin(), notices.end(), [&](const RecordingClient::Notice& n) {
        return n.text == text && (type == 99 || n.type == type);
    });
}

bool hasHint(RecordingClient& client, WMHint hint, WMHintReason reason)
{
    std::lock_guard<std::mutex> guard(client.m_mutex);
    return std::find(client.hints.begin(), client.hints.end(), std::make_pair(hint, reason)) != client.hints.end();
}

}  // namespace

class StatePipelineTest : public ClientIfcCoreTest {
protected:
    void SetUp() override
    {
        ClientIfcCoreTest::SetUp();
        client = attachedClient();
        agent = client->core().getAgentIfc(true);
        ASSERT_NE(nullptr, agent);
    }
    void TearDown() override
    {
        client.reset();
        ClientIfcCoreTest::TearDown();
    }
    // Reports a state as the agent link does after its first one.
    void report(VPNState state, VPNState previous, VPNSubState subState = VPNSS_NORMAL)
    {
        client->setState(state, previous, subState, true, false);
    }

    std::unique_ptr<RecordingClient> client;
    AgentIfc* agent = nullptr;
};

TEST_F(StatePipelineTest, InitialConnectedIsQueuedAnnouncedAndStartsTheTunnelClock)
{
    EXPECT_EQ(0, client->getLastDisconnectTime());
    client->initState(CONNECTED, kNoStateYet, VPNSS_NORMAL);
    const auto states = client->statesCopy();
    ASSERT_EQ(1u, states.size());
    EXPECT_EQ(CONNECTED, states[0].state);
    EXPECT_EQ("Connected", states[0].text);
    // Without the agent's session information there is nothing new to announce.
    EXPECT_FALSE(hasNotice(client->noticesCopy(), "Connected to secure gateway."));
    EXPECT_EQ(1, client->getLastDisconnectTime());
    // "MinimizeOnConnect" is "true" by default.
    EXPECT_TRUE(hasHint(*client, WMHint_Minimize, WMHintReason_UserAttention));

    // A second Connected neither minimises again nor restarts the clock.
    client->clearRecords();
    client->resetLastDisconnectTime(42);
    report(CONNECTED, CONNECTED);
    EXPECT_FALSE(hasHint(*client, WMHint_Minimize, WMHintReason_UserAttention));
    EXPECT_EQ(42, client->getLastDisconnectTime());

    // The next Disconnected stamps the time of the disconnect.
    const long before = static_cast<long>(time(nullptr));
    report(DISCONNECTED, CONNECTED);
    EXPECT_GE(client->getLastDisconnectTime(), before);
}

TEST_F(StatePipelineTest, UnknownStateIsQueuedAsDisconnectedWithoutTheDisconnectedSteps)
{
    report(kNoStateYet, CONNECTED);
    const auto states = client->statesCopy();
    ASSERT_EQ(1u, states.size());
    EXPECT_EQ(DISCONNECTED, states[0].state);
    EXPECT_EQ("Unknown", states[0].text);
    EXPECT_FALSE(hasHint(*client, WMHint_Disconnected, WMHintReason_Disconnect));
}

// The unknown state has no message, yet its notice is posted empty. Being
// empty, it leaves "previous message a state message" as it was: with errors
// suppressed, a later state notice is still held back after a plain one.
TEST_F(StatePipelineTest, UnknownStatePostsAnEmptyNoticeThatLeavesThePreviousMessageKind)
{
    client->notice("plain", MsgType_Info, false, false, false, false);
    client->clearRecords();
    report(kNoStateYet, CONNECTED);
    const auto notices = client->noticesCopy();
    ASSERT_EQ(1u, notices.size());
    EXPECT_EQ("", notices[0].text);
    EXPECT_EQ(MsgType_Info, notices[0].type);

    client->core().setOperatingMode(OM_ERROR_SUPPRESSED);
    client->clearRecords();
    client->notice("next state", MsgType_Info, false, false, true, false);
    EXPECT_TRUE(client->noticesCopy().empty());
    client->core().unsetOperatingMode(OM_ERROR_SUPPRESSED);
}

TEST_F(StatePipelineTest, DisconnectingAfterDisconnectedIsDropped)
{
    report(DISCONNECTED, DISCONNECTING);
    EXPECT_TRUE(hasHint(*client, WMHint_Disconnected, WMHintReason_Disconnect));
    client->clearRecords();
    report(DISCONNECTING, DISCONNECTED);
    EXPECT_TRUE(client->statesCopy().empty());
    EXPECT_TRUE(client->noticesCopy().empty());
}

TEST_F(StatePipelineTest, ConnectFailureWithBackupServersLeftTriesTheNextServerInstead)
{
    // The backup attempt asks the agent about the host first; this agent
    // refuses at once (no connectivity), so the attempt fails quickly.
    client.reset();
    AgentPeer peer({"--state", "disconnected", "--misbehave", "refuse-connect-host=9"});
    ASSERT_NE(0, peer.port());
    ApiIpc::SetAgentPortForTest(peer.port());
    client = attachedClient();
    agent = client->core().getAgentIfc(true);
    for (int i = 0; i < 250 && agent->getCurrentState() != STATE_DISCONNECTED; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    client->clearRecords();

    client->core().getConnectMgr()->m_backupHostList.push_back("127.0.0.9");
    agent->SetConnectionFailure(static_cast<CONNECT_FAILURE_REASON>(1));
    report(DISCONNECTED, CONNECTING);
    // The core did not report the state itself: it tried the backup, whose
    // own failure ends in the one Disconnected state of the manager.
    EXPECT_TRUE(m_log.contains("Failed to contact"));
    EXPECT_TRUE(hasNotice(client->noticesCopy(), "Unable to contact 127.0.0.9."));
    ASSERT_EQ(1u, client->statesCopy().size());
    // The failure reason was consumed: the next report is shown.
    report(DISCONNECTED, CONNECTING);
    ASSERT_EQ(2u, client->statesCopy().size());
    client.reset();
}

TEST_F(StatePipelineTest, ReconnectingWaitingForNetworkNamesTheWait)
{
    client->setNetworkStates(static_cast<NETENV_STATE>(1), static_cast<NETCTRL_STATE>(2),
                             static_cast<NETWORK_TYPE>(1), true, false);
    report(RECONNECTING, CONNECTED, VPNSS_INDEFINITE_DELAY);
    const auto states = client->statesCopy();
    ASSERT_EQ(1u, states.size());
    EXPECT_EQ("Reconnecting (waiting for network connectivity)", states[0].text);
    EXPECT_TRUE(hasNotice(client->noticesCopy(), "Reconnecting, waiting for network connectivity...", MsgType_Info));
}

TEST_F(StatePipelineTest, ConnectFailureBehindCaptivePortalShowsThePortalMessageOnce)
{
    client->setNetworkStates(static_cast<NETENV_STATE>(8), static_cast<NETCTRL_STATE>(2),
                             static_cast<NETWORK_TYPE>(1), true, false);
    client->clearRecords();
    agent->SetConnectionFailure(static_cast<CONNECT_FAILURE_REASON>(1));
    report(DISCONNECTED, CONNECTING);
    const std::string portal = client->getCaptivePortalDetectedMsg();
    EXPECT_TRUE(hasNotice(client->noticesCopy(), portal, MsgType_Critical));
    EXPECT_TRUE(hasHint(*client, WMHint_Open, WMHintReason_UserAttention));

    client->clearRecords();
    agent->SetConnectionFailure(static_cast<CONNECT_FAILURE_REASON>(1));
    report(DISCONNECTED, CONNECTING);
    const auto notices = client->noticesCopy();
    EXPECT_FALSE(hasNotice(notices, portal));
    EXPECT_TRUE(hasNotice(notices,
                          "Could not connect to server.  Please verify Internet connectivity and server address.",
                          MsgType_Error));
}

// The agent link's IPC thread and the connection manager's thread report
// states at the same time, and no lock covers the whole pipeline: the
// pipeline's own flags (captive-portal message shown, quarantine message
// pending) are written by both. Under ThreadSanitizer a plain field here is
// reported as a data race; elsewhere the test checks that no report is lost.
TEST_F(StatePipelineTest, ReportsFromTwoThreadsAtOnceAreAllQueued)
{
    constexpr int kRounds = 300;
    std::atomic<bool> go{false};
    auto reporter = [&] {
        while (!go.load())
            std::this_thread::yield();
        for (int i = 0; i < kRounds; ++i) {
            client->setState(CONNECTED, CONNECTED, VPNSS_NORMAL, true, false);
            client->setState(RECONNECTING, RECONNECTING, VPNSS_NORMAL, true, false);
        }
    };
    std::thread ipcThread(reporter);
    std::thread connectMgrThread(reporter);
    go = true;
    ipcThread.join();
    connectMgrThread.join();
    EXPECT_EQ(static_cast<size_t>(4 * kRounds), client->statesCopy().size());
}

TEST_F(StatePipelineTest, ManagementTunnelClientExitsOnConnectedAndOnDisconnected)
{
    client.reset();
    std::unique_ptr<EventModelClient> mgmt(attachedClient<EventModelClient>().release());
    mgmt->core().setOperatingMode(OM_MGMT_TUNNEL_CLIENT);
    mgmt->setState(CONNECTED, CONNECTING, VPNSS_NORMAL, true, false);
    EXPECT_TRUE(m_log.contains("The management tunnel has been established, exiting."));
    m_log.clear();
    mgmt->setState(DISCONNECTED, kNoStateYet, VPNSS_NORMAL, true, false);
    EXPECT_FALSE(m_log.contains("The management tunnel has been terminated, exiting."));
    mgmt->setState(DISCONNECTED, CONNECTED, VPNSS_NORMAL, true, false);
    EXPECT_TRUE(m_log.contains("The management tunnel has been terminated, exiting."));
}

TEST_F(StatePipelineTest, QueriesAfterDetachAnswerNotReady)
{
    agent->setCurrentState(static_cast<STATE>(1));
    EXPECT_EQ(CONNECTED, client->getCurrentVPNState());
    EXPECT_EQ(static_cast<STATE>(1), client->getCurrentState());
    client->detach();
    EXPECT_EQ(kNoStateYet, client->getCurrentVPNState());
    EXPECT_EQ(static_cast<STATE>(9), client->getCurrentState());
    EXPECT_FALSE(client->isConnected(true));
    EXPECT_EQ("Unknown", client->getStateText());
    client->clearRecords();
    report(CONNECTED, CONNECTING);
    EXPECT_TRUE(client->statesCopy().empty());
}

TEST_F(StatePipelineTest, DisconnectWhileDisconnectedReportsDisconnectedAgain)
{
    agent->setCurrentState(static_cast<STATE>(4));
    client->disconnect();
    const auto states = client->statesCopy();
    ASSERT_EQ(1u, states.size());
    EXPECT_EQ(DISCONNECTED, states[0].state);

    client->clearRecords();
    agent->setCurrentState(static_cast<STATE>(1));
    // Connected: the agent link must send the command, which fails without
    // an agent; the user is told and no state is reported.
    client->disconnect();
    EXPECT_TRUE(client->statesCopy().empty());
    EXPECT_TRUE(hasNotice(client->noticesCopy(), "VPN disconnect request failed.", MsgType_Error));
}
