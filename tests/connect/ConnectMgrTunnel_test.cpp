// Tunnel hand-over against the simulated agent: the start parameters sent,
// the wait for the agent's report (instant, Disconnected, silent), and the
// profile check that comes first.
#include <chrono>
#include <thread>

#include "ConnectMgrAgentFixture.h"
#include "OperatingMode.h"
#include "ProfileMgr.h"
#include "ProxyIfc.h"
#include "ReturnCodes.h"
#include "XmlAggAuthMgr.h"

// Fixture for handing the tunnel to the simulated agent; its one helper starts the manager with a
// session already in place.
class ConnectMgrTunnelTest : public ConnectMgrAgentTest {
protected:
    ConnectMgr& startWithSession(const std::vector<std::string>& agentOptions, bool bypassDownloader = true)
    {
        ConnectMgr& manager = start(agentOptions, bypassDownloader);
        // The cookie holds an escaped '=' ("%3D"), so the first test can check that the unescaped
        // form "SESSION=TOKEN" is what reaches the agent.
        manager.m_connectIfcData.setAuthCookie("SESSION%3DTOKEN");
        return manager;
    }
};

TEST_F(ConnectMgrTunnelTest, InstantConnectedAnswerIsNotLost)
{
    ConnectMgr& manager = startWithSession({});
    manager.m_connectIfcData.setConfigCookie("m:dart&sh:ABCDEF");
    // The proxy's host and user must show up in the start parameters, and its password must reach
    // the agent without ever appearing in the log.
    ProxyIfc* proxy = new ProxyIfc(PROXY_TYPE_BASIC, false);
    proxy->m_host = "proxy.test";
    proxy->m_port = "3128";
    proxy->setProxyUser("puser");
    proxy->setProxyPswd("ppass");
    manager.m_connectIfcData.setProxy(proxy);
    // The agent answers Connected at once. The elapsed-time check shows that the wait ends on that
    // answer and does not run on to a time limit.
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(0, manager.initiateTunnel());
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(20));
    EXPECT_EQ(STATE_CONNECTED, agent().getCurrentState());

    // Exactly one start-parameter line must reach the agent for one initiateTunnel call.
    const std::vector<std::string> sent = received("STARTPARMS");
    ASSERT_EQ(1u, sent.size());
    const std::string& line = sent.front();
    // Streaming the whole line makes a failed search print what was actually sent.
    EXPECT_NE(std::string::npos, line.find("\"SGURL\": \"https://gw.corp.test\"")) << line;
    EXPECT_NE(std::string::npos, line.find("\"SGFriendlyHostName\": \"Corp\""));
    EXPECT_NE(std::string::npos, line.find("\"InvokedByCode\": \"tc\""));
    // The config cookie's fields flow into the start parameters: "m:dart" becomes CfgModules
    // "dart" and "sh:ABCDEF" becomes CfgServerCertTp "ABCDEF".
    EXPECT_NE(std::string::npos, line.find("\"CfgModules\": \"dart\""));
    EXPECT_NE(std::string::npos, line.find("\"CfgServerCertTp\": \"ABCDEF\""));
    EXPECT_NE(std::string::npos, line.find("\"ProxyHost\": \"proxy.test\""));
    EXPECT_NE(std::string::npos, line.find("\"ProxyUser\": \"puser\""));
    // The session token is unescaped; it and the proxy password travel to the
    // agent (shown here through the peer's secrets field) and are never logged.
    EXPECT_NE(std::string::npos, line.find("SESSION=TOKEN"));
    EXPECT_NE(std::string::npos, line.find("ppass"));
    // m_log holds what the manager logged during this test. Neither the unescaped token nor the
    // proxy password may appear in it.
    EXPECT_FALSE(m_log.contains("SESSION"));
    EXPECT_FALSE(m_log.contains("ppass"));
}

// Each case gets its own manager and agent and is torn down with stop() before the next case runs.
// SCOPED_TRACE names the case in any failure.
TEST_F(ConnectMgrTunnelTest, AgentOutcomes)
{
    struct Case {
        const char* name;
        std::vector<std::string> agentOptions;
        long expected;
    };
    const Case cases[] = {
        // The agent refuses the start parameters and reports Disconnected.
        {"disconnected", {"--misbehave", "fail-start=1"}, static_cast<long>(CONNECTMGR_ERROR_UNEXPECTED)},
        // The agent acknowledges and then stays silent: the wait ends at its bound.
        {"silent", {"--misbehave", "fail-start=0"}, static_cast<long>(EVENT_ERROR_WAIT_TIMEOUT)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The short wait bound is set before the manager starts, which keeps the silent case well
        // inside the 10-second elapsed check.
        TunnelInitiationWait::SetLimitForTest(2000);
        ConnectMgr& manager = startWithSession(c.agentOptions);
        const auto begin = std::chrono::steady_clock::now();
        EXPECT_EQ(c.expected, manager.initiateTunnel());
        EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(10));
        // In both outcomes the start parameters were sent exactly once, so each failure comes from
        // the agent's report or its absence, not from the checks that happen before sending.
        EXPECT_NE(STATE_CONNECTED, agent().getCurrentState());
        EXPECT_EQ(1u, received("STARTPARMS").size());
        stop();
    }
}

// The agent goes away after the start parameters: nobody is left to report
// the tunnel, so the wait ends when the link is found down, not at its bound.
TEST_F(ConnectMgrTunnelTest, LostAgentLinkEndsTheWait)
{
    // The bound is far above the 25-second check below. A pass therefore shows that the wait ended
    // because the link went down, not because the bound was reached.
    TunnelInitiationWait::SetLimitForTest(60000);
    ConnectMgr& manager = startWithSession({"--misbehave", "fail-start=0"});
    // The thread polls every 20 ms, for up to 20 seconds, until the start parameters have arrived.
    // It then resets m_peer to drop the agent's link, and it does this even if the deadline ran
    // out first.
    std::thread killer([this] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (received("STARTPARMS").empty() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        m_peer.reset();
    });
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(static_cast<long>(CONNECTMGR_ERROR_UNEXPECTED), manager.initiateTunnel());
    killer.join();
    // The 25 seconds cover the killer's 20-second deadline plus a margin.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(25));
    EXPECT_EQ(1u, received("STARTPARMS").size());
}

TEST_F(ConnectMgrTunnelTest, NothingIsSentWhenTheProfileOrTheConfigurationIsWrong)
{
    struct Case {
        const char* name;
        bool bypass;
        bool aggAuth;
        const char* cookie;
        long expected;  // 0: any failure
    };
    const Case cases[] = {
        {"profile hash differs", true, false, "fu:corp.xml&fh:0000000000000000000000000000000000000000",
         static_cast<long>(CONNECTMGR_ERROR_PROFILE_MISMATCH)},
        {"profile missing locally", true, false, "fu:absent.xml&fh:00", static_cast<long>(CONNECTMGR_ERROR_PROFILE_MISMATCH)},
        {"configuration without server hash", true, true, "", static_cast<long>(CONNECTMGR_ERROR_PARSING_CONFIG_XML)},
        {"downloader not bypassed", false, false, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The profile is written again before each case's manager starts, so every case sees the
        // same local corp.xml.
        writeProfile("corp.xml", "", hostEntry("Corp", "gw.corp.test"));
        ConnectMgr& manager = startWithSession({}, c.bypass);
        manager.m_connectIfcData.setConfigCookie(c.cookie);
        // This case marks aggregate auth as active and feeds a complete reply whose configuration
        // has no server-cert-hash. The expected result for this is
        // CONNECTMGR_ERROR_PARSING_CONFIG_XML.
        if (c.aggAuth) {
            manager.m_aggAuth.m_aggAuthFlag = "1";
            XmlAggAuthMgr reply;
            ASSERT_EQ(0u, manager.m_aggAuth.processXML(
                              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<config-auth client=\"vpn\" "
                              "type=\"complete\" aggregate-auth-version=\"2\"><session-token>T</session-token>"
                              "<config client=\"vpn\" type=\"private\"><vpn-base-config><optional-modules>x"
                              "</optional-modules></vpn-base-config></config></config-auth>",
                              reply, true));
        }
        const long rc = manager.initiateTunnel();
        // An expected value of 0 stands for "any failure", so for that case only a nonzero result
        // is required.
        if (c.expected != 0)
            EXPECT_EQ(c.expected, rc);
        else
            EXPECT_NE(0, rc);
        // All four cases must fail before anything is sent to the agent.
        EXPECT_TRUE(received("STARTPARMS").empty());
        stop();
    }
}

TEST_F(ConnectMgrTunnelTest, SecondaryAddressFirstWhenThePrimaryFailed)
{
    ConnectMgr& manager = startWithSession({});
    ASSERT_EQ(0, manager.m_connectIfcData.updateHostAddresses("192.0.2.1", "192.0.2.2"));
    manager.m_connectIfcData.m_bUsePrimaryIPAddress = false;
    EXPECT_EQ(0, manager.initiateTunnel());
    const std::vector<std::string> sent = received("STARTPARMS");
    ASSERT_EQ(1u, sent.size());
    EXPECT_NE(std::string::npos, sent.front().find("\"PrimarySGIPAddr\": \"192.0.2.2\""));
    EXPECT_NE(std::string::npos, sent.front().find("\"SecondarySGIPAddr\": \"192.0.2.1\""));
}

TEST_F(ConnectMgrTunnelTest, ManagementTunnelStartsWithItsOwnProfile)
{
    // The agent never reports Connected: an established management tunnel
    // would end the process through the application's exit notice.
    TunnelInitiationWait::SetLimitForTest(1000);
    ConnectMgr& manager = startWithSession({"--misbehave", "fail-start=0"});
    // The mode is set after start and before initiateTunnel, so only the tunnel hand-over runs as
    // a management tunnel client.
    m_client->setOperatingMode(OM_MGMT_TUNNEL_CLIENT);
    // The profile is checked where the client's tunnel scope keeps profiles.
    const std::string folder = ProfileMgr::getProfileDir(m_client->getVpnTunnelScope());
    ASSERT_TRUE(MakeSureDirectoryPathExists(folder.c_str()));
    // The cookie names profiles/corp.xml, yet the sent ProfileName is this file. In management
    // mode the management profile written here takes the cookie's place.
    TempFolder::write(folder + "VpnMgmtTunProfile.xml", "<QuarnVpnProfile/>\n");
    manager.m_connectIfcData.setConfigCookie("fu:profiles/corp.xml");
    // The agent stays silent, so the wait ends at the 1000 bound set above.
    EXPECT_EQ(static_cast<long>(EVENT_ERROR_WAIT_TIMEOUT), manager.initiateTunnel());
    // The mode is cleared before the ASSERT below, so a failing assert cannot return early and
    // leave the client in management mode.
    m_client->unsetOperatingMode(OM_MGMT_TUNNEL_CLIENT);
    const std::vector<std::string> sent = received("STARTPARMS");
    ASSERT_EQ(1u, sent.size());
    EXPECT_NE(std::string::npos, sent.front().find("\"ProfileName\": \"VpnMgmtTunProfile.xml\""));
}
