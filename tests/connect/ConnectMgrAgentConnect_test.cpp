// The connect-host notification and its answer, the server-certificate
// notice, and the gateway request the agent runs for the client, against the
// simulated agent.
#include "CIPAddr.h"
#include "ConnectMgrAgentFixture.h"
#include "OperatingMode.h"
#include "ReturnCodes.h"

// An empty subclass so these tests run under their own suite name on top of the agent fixture.
class ConnectMgrAgentConnectTest : public ConnectMgrAgentTest {};

TEST_F(ConnectMgrAgentConnectTest, AnsweredNotificationTakesAddressesAndIdentity)
{
    // The simulated agent is started with the two addresses it answers with and a proxy string.
    ConnectMgr& manager = start({"--primary-address", "192.0.2.10", "--secondary-address", "192.0.2.11",
                                 "--proxy-string", "127.0.0.1:3128"});
    manager.m_aggAuth.SetAggAuthVersion(static_cast<AGGAUTH_VERSION>(2));
    // With false the proxy is left to the agent, so no public proxy list is built; the answer
    // supplies the FQDN, both addresses and the device identity.
    EXPECT_EQ(0, manager.NotifyAgentOfConnectHostCB("gw.corp.test", false));
    EXPECT_EQ("gw.corp.test", manager.getConnectHostFqdn());
    EXPECT_TRUE(manager.m_agentNotifyConnectResponse.responseValid);
    EXPECT_STREQ("192.0.2.10", manager.m_connectIfcData.m_primaryIPAddress.getIPAddrStr());
    EXPECT_STREQ("192.0.2.11", manager.m_connectIfcData.m_secondaryIPAddress.getIPAddrStr());
    // The init document was written again with the agent's device identity.
    const std::string init = manager.m_connectIfcData.m_aggAuthRequest.c_str();
    EXPECT_NE(std::string::npos, init.find("TESTDEVICEUNIQUEID")) << init;
    // The proxy decision was the agent's: no public proxy list of our own.
    EXPECT_EQ(nullptr, manager.m_pPublicProxies);

    // received lists the messages of one type the agent got; exactly one connect-host notification
    // carried the host name.
    const std::vector<std::string> sent = received("NAPT_CONNECT_HOST");
    ASSERT_EQ(1u, sent.size());
    EXPECT_NE(std::string::npos, sent.front().find("gw.corp.test"));

    // Deciding the proxy ourselves, the agent's proxy string is listed.
    EXPECT_EQ(0, manager.NotifyAgentOfConnectHostCB("gw.corp.test", true));
    EXPECT_NE(nullptr, manager.m_pPublicProxies);
    EXPECT_EQ("127.0.0.1:3128", manager.m_connectIfcData.getCachedProxyString());
}

TEST_F(ConnectMgrAgentConnectTest, RefusedNotificationIsADenial)
{
    ConnectMgr& manager = start({"--misbehave", "refuse-connect-host=1"});
    // A refusal returns CONNECT_DENIED_BY_AGENT, records no FQDN, sets the internal-error response
    // type and never logs from processNotifyAgentConnectResponse.
    EXPECT_EQ(static_cast<long>(CONNECTIFC_ERROR_CONNECT_DENIED_BY_AGENT),
              manager.NotifyAgentOfConnectHostCB("gw.corp.test", false));
    EXPECT_EQ("", manager.getConnectHostFqdn());
    EXPECT_EQ(ConnectIfcData::RESPONSE_INTERNAL_ERROR, manager.m_connectIfcData.getResponseType());
    EXPECT_FALSE(m_log.contains("ConnectMgr::processNotifyAgentConnectResponse"));
}

TEST_F(ConnectMgrAgentConnectTest, UnansweredNotificationIsNoResponse)
{
    // What a notification the agent did not answer within its bound leaves.
    ConnectMgr& manager = idleManager();
    // Clearing responseValid makes the response look unanswered; calling
    // processNotifyAgentConnectResponse directly then yields the no-response error, response type
    // 32 and no exchange object.
    manager.m_agentNotifyConnectResponse.responseValid = false;
    EXPECT_EQ(static_cast<long>(CONNECTMGR_ERROR_NO_RESPONSE_FROM_AGENT),
              manager.processNotifyAgentConnectResponse(false));
    EXPECT_EQ(32, static_cast<int>(manager.m_connectIfcData.getResponseType()));
    EXPECT_EQ(nullptr, manager.m_pConnectIfc);
    EXPECT_TRUE(m_log.contains("Invalid agent response"));
}

TEST_F(ConnectMgrAgentConnectTest, AcceptableServerCertificateNotice)
{
    ConnectMgr& manager = start({});
    long rc = 0;
    // rc is an out parameter and stays 0 when the address parses.
    CIPAddr address(rc, "192.0.2.7");
    ASSERT_EQ(0, rc);
    EXPECT_EQ(0, manager.NotifyAgentOfAcceptableServerCert(address));
    // Sent without waiting: give the agent a moment to log it.
    for (int i = 0; i < 50 && received("NAPT_SERVER_CERT_ACCEPTABLE").empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::vector<std::string> sent = received("NAPT_SERVER_CERT_ACCEPTABLE");
    ASSERT_EQ(1u, sent.size());
    EXPECT_NE(std::string::npos, sent.front().find("192.0.2.7"));
}

TEST_F(ConnectMgrAgentConnectTest, AgentAssistedRequestReportsTheAgentsResult)
{
    struct Case {
        const char* result;
        long expected;
        uint32_t exchangeState;
    };
    // The agent's result code is returned and stored unchanged; result 0 leaves the exchange
    // connected, result 7 leaves it idle. Each case starts and stops its own agent.
    const Case cases[] = {{"0", 0, ConnectIfc::STATE_CONNECTED}, {"7", 7, ConnectIfc::STATE_IDLE}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        ConnectMgr& manager = start({"--connect-data-result", c.result});
        manager.m_connectIfcData.setResponseType(ConnectIfcData::RESPONSE_USER_AUTHENTICATED);
        EXPECT_EQ(c.expected, manager.connectViaAgent(static_cast<AgentConnectRequestType>(1)));
        EXPECT_EQ(c.expected, manager.m_connectIfcData.m_connectMessageResult);
        EXPECT_EQ("gw.corp.test", manager.m_connectIfcData.getHost());
        ASSERT_NE(nullptr, manager.m_pConnectIfc);
        EXPECT_EQ(c.exchangeState, manager.m_pConnectIfc->m_exchangeState);
        EXPECT_EQ(1u, received("CONNECTIFCDATA").size());
        stop();
    }
}

TEST_F(ConnectMgrAgentConnectTest, AgentAssistedConnectNeedsAClientCertificate)
{
    ConnectMgr& manager = start({});
    // Without a client certificate, request type 0 fails with the null-pointer error and type 5
    // with the unexpected error, and no CONNECTIFCDATA reaches the agent.
    EXPECT_EQ(static_cast<long>(GLOBAL_ERROR_NULL_POINTER),
              manager.connectViaAgent(static_cast<AgentConnectRequestType>(0)));
    EXPECT_EQ(static_cast<long>(GLOBAL_ERROR_UNEXPECTED),
              manager.connectViaAgent(static_cast<AgentConnectRequestType>(5)));
    EXPECT_TRUE(received("CONNECTIFCDATA").empty());
    EXPECT_FALSE(manager.certNeedsAgentConnect(nullptr));
    // Agent-assisted connect is refused in the default mode and allowed once the management-tunnel
    // client mode is set.
    EXPECT_FALSE(manager.certAgentConnectAllowed());
    m_client->setOperatingMode(OM_MGMT_TUNNEL_CLIENT);
    EXPECT_TRUE(manager.certAgentConnectAllowed());
    m_client->unsetOperatingMode(OM_MGMT_TUNNEL_CLIENT);
}

TEST_F(ConnectMgrAgentConnectTest, TerminatingManagementTunnelIsWaitedForABoundedTime)
{
    // The connect road asks again after each "management tunnel terminating"
    // refusal; the refusals are counted and the asking ends.
    ConnectMgr& manager = start({"--misbehave", "refuse-connect-host=13", "--misbehave-connections", "0"});
    int terminating = 0;
    // The loop stops at the first refusal whose stop reason is no longer 13, and the cap of 100
    // keeps the test finite; after 29 such refusals the reason changes, and the response is left
    // pending with error text set.
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(static_cast<long>(CONNECTIFC_ERROR_CONNECT_DENIED_BY_AGENT),
                  manager.NotifyAgentOfConnectHostCB("gw.corp.test", false));
        if (static_cast<uint32_t>(manager.m_agentNotifyConnectResponse.connectStopReason) != 13)
            break;
        ++terminating;
    }
    EXPECT_EQ(29, terminating);
    EXPECT_EQ(ConnectIfcData::RESPONSE_CONNECT_PENDING, manager.m_connectIfcData.getResponseType());
    EXPECT_NE("", manager.m_connectIfcData.m_lastErrorText);
}
