// The connection manager's thread draining its queue while the agent link is
// up (the simulated agent service on a free loopback port).
#include <chrono>
#include <thread>

#include "ConnectMgrFixture.h"
#include "support/AgentPeer.h"
#include "support/Eventually.h"

namespace {
}  // namespace

TEST_F(ConnectMgrTest, LoopDrainsWhileTheAgentLinkIsUpAndEndsOnStop)
{
    AgentPeer peer({"--state", "disconnected"});
    ASSERT_NE(0, peer.port());
    ApiIpc::SetAgentPortForTest(peer.port());
    // The manager's thread runs for an application of the event model.
    m_client.reset(new EventModelClient());
    ASSERT_TRUE(m_client->attach(ClientType_CLI, true, true, false));
    ASSERT_TRUE(eventually([&] {
        m_client->ProcessEvents();
        return agent().getCurrentState() == STATE_DISCONNECTED;
    }));
    ConnectMgr& manager = *m_client->core().getConnectMgr();

    ASSERT_TRUE(manager.activateConnectEvent(ConnectMgr::ConnectEventId::NextIkev2BackupHost));
    EXPECT_TRUE(eventually([&] { return m_log.contains("Backup server event set with no backup servers"); }));

    // A queued connect runs on the thread; its failure (nothing listens on
    // the gateway's port) ends the request.
    ASSERT_TRUE(manager.connectRequest("127.0.0.1:1", true, true));
    EXPECT_TRUE(eventually([&] { return m_log.contains("Connection failed."); }, std::chrono::milliseconds(20000)));
    EXPECT_TRUE(eventually([&] { return !manager.isConnectRequestActive(); }));

    manager.stopEventLoop();
    EXPECT_FALSE(manager.activateConnectEvent(ConnectMgr::ConnectEventId::Connect));
    // The loop ends: its connect event is gone.
    EXPECT_TRUE(eventually([&] { return !manager.activateConnectEvent(ConnectMgr::ConnectEventId::CancelAuth); }));
    const auto start = std::chrono::steady_clock::now();
    m_client->detach();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
}
