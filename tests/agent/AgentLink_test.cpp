// The agent link against the simulated agent service: attach, requests,
// state and statistics, detach, re-attach and the service's misbehaviours.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "AgentLinkFixture.h"
#include "CIpcDepot.h"
#include "CIpcTransport.h"
#include "ConnectIfcData.h"
#include "PromptEntry.h"
#include "ProxyIfc.h"
#include "ReturnCodes.h"

#include <thread>
#include "support/LogRecorder.h"

namespace {

using Clock = std::chrono::steady_clock;

long long elapsedMs(Clock::time_point since)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

}  // namespace

TEST_F(AgentLinkTest, AttachNegotiatesExchangesKeyAndReportsFirstState)
{
    startPeer({"--state", "connected"});
    makeAgent();
    ASSERT_TRUE(attach());

    EXPECT_TRUE(m_agent->isConnectedToAgent());
    EXPECT_TRUE(m_agent->isFullAgentConnection());
    EXPECT_FALSE(m_agent->isMgmtAgentConnection());
    EXPECT_EQ(1u, m_peer->received("MESSAGE_TYPE_BITMAP"));
    EXPECT_EQ(1u, m_peer->events("key-exchanged"));
    EXPECT_GE(m_peer->received("STATE"), 1u);
    EXPECT_TRUE(waitFor([&] { return m_agent->getCurrentState() == STATE_CONNECTED; }));
    EXPECT_TRUE(waitFor([&] { return m_client->hasState(CONNECTED); }));
    // Nothing the service saw broke the protocol.
    EXPECT_TRUE(m_peer->lines({"\"notes\""}).empty()) << m_peer->log();
}

TEST_F(AgentLinkTest, StateChangesStatisticsAndSessionInformationReachTheApplication)
{
    startPeer({"--state", "disconnected", "--sg-host", "gw.example.test"});
    makeAgent();
    ASSERT_TRUE(attach());
    ASSERT_TRUE(waitFor([&] { return m_agent->getCurrentState() == STATE_DISCONNECTED; }));

    m_peer->command("connect");
    ASSERT_TRUE(waitFor([&] { return m_client->hasState(CONNECTED); }));
    EXPECT_TRUE(m_client->hasState(CONNECTING));
    // Entering Connected without session information asks for it once; its
    // answer delivers the statistics.
    EXPECT_TRUE(waitFor([&] { return m_peer->received("SESSION_INFO") == 1; }));
    EXPECT_TRUE(waitFor([&] { return m_client->statsCount() > 0; }));
    EXPECT_TRUE(waitFor([&] { return m_agent->getStats().getStatValue(VPNStats::ServerHostName) == "gw.example.test"; }));

    // Counted before the command: the statistics can arrive before this
    // thread runs again.
    const size_t before = m_client->statsCount();
    m_peer->command("stats");
    EXPECT_TRUE(waitFor([&] { return m_client->statsCount() > before; }));
    EXPECT_TRUE(m_peer->lines({"\"notes\""}).empty()) << m_peer->log();
}

TEST_F(AgentLinkTest, DisconnectIsSentOnlyWhileTheTunnelIsActive)
{
    startPeer({"--state", "disconnected"});
    makeAgent();
    ASSERT_TRUE(attach());
    ASSERT_TRUE(waitFor([&] { return m_agent->getCurrentState() == STATE_DISCONNECTED; }));

    EXPECT_TRUE(m_agent->disconnect());
    m_peer->command("connect");
    ASSERT_TRUE(waitFor([&] { return m_agent->getCurrentState() == STATE_CONNECTED; }));
    EXPECT_EQ(0u, m_peer->received("CMD_DISCONNECT"));

    EXPECT_TRUE(m_agent->disconnect());
    EXPECT_TRUE(waitFor([&] { return m_peer->received("CMD_DISCONNECT") == 1; }));
    EXPECT_TRUE(waitFor([&] { return m_agent->getCurrentState() == STATE_DISCONNECTED; }));
    EXPECT_TRUE(waitFor([&] {
        const std::vector<VPNState> states = m_client->states();
        return !states.empty() && states.back() == DISCONNECTED;
    }));
}

// A disconnect queued while the link is up and dropped because the link went
// before the IPC thread wrote it is a failed request: the application gets one
// error notice instead of waiting for a Disconnected report that never comes.
TEST_F(AgentLinkTest, DisconnectDroppedWithTheLinkIsReportedAsFailed)
{
    const std::string failed = "VPN disconnect request failed.";
    const std::string reattachFailed = "Lost connection to VPN service. Reattach failed.";
    startPeer({"--state", "connected"});
    makeAgent();
    ASSERT_TRUE(attach());
    ASSERT_TRUE(waitFor([&] { return m_agent->getCurrentState() == STATE_CONNECTED; }));

    ApiIpc* ipc = m_agent->getApiIpc();
    ASSERT_NE(nullptr, ipc);
    ipc->holdSendQueueForTest(true);
    EXPECT_TRUE(m_agent->disconnect());
    // The service goes and stays away: the link is down, re-attaching fails.
    m_peer->stop();
    ASSERT_TRUE(waitFor([&] { return m_client->noticeCount(reattachFailed, MsgType_Warn) > 0; }));
    EXPECT_EQ(0u, m_client->noticeCount(failed, MsgType_Error));

    ipc->holdSendQueueForTest(false);
    EXPECT_TRUE(waitFor([&] { return m_client->noticeCount(failed, MsgType_Error) > 0; }));
    // Notices arrive in order: once a later re-attach attempt has reported,
    // a second report of the request would have arrived too.
    const size_t attempts = m_client->noticeCount(reattachFailed, MsgType_Warn);
    EXPECT_TRUE(waitFor([&] { return m_client->noticeCount(reattachFailed, MsgType_Warn) > attempts; }));
    EXPECT_EQ(1u, m_client->noticeCount(failed, MsgType_Error));
    EXPECT_EQ(0u, m_peer->received("CMD_DISCONNECT"));
}

TEST_F(AgentLinkTest, DetachRunsTheClosingHandshakeWithinItsBound)
{
    struct Case {
        const char* name;
        std::vector<std::string> options;
    };
    const Case cases[] = {
        {"peer closes", {}},
        {"peer keeps the socket open", {"--misbehave", "no-close-on-closing"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startPeer(c.options);
        makeAgent();
        ASSERT_TRUE(attach());
        const Clock::time_point start = Clock::now();
        m_agent->AgentDetach();
        EXPECT_LT(elapsedMs(start), ApiIpc::CLOSING_WAIT_MS + 2000);
        EXPECT_FALSE(m_agent->isConnectedToAgent());
        EXPECT_FALSE(m_agent->IsIpcThreadRunning());
        EXPECT_TRUE(waitFor([&] { return m_peer->received("IPC_CLOSING") == 1; }));
        release();
    }
}

TEST_F(AgentLinkTest, ReattachesWithTheShortBackoffAfterTheLinkDrops)
{
    startPeer();
    makeAgent();
    ASSERT_TRUE(attach());
    // The service drops the connection without the closing message.
    m_peer->command("drop");
    EXPECT_TRUE(waitFor([&] { return m_client->hasNotice("Lost connection to VPN service. Reattaching..."); }));
    EXPECT_TRUE(waitFor([&] { return m_peer->events("key-exchanged") == 2; }));
    EXPECT_TRUE(waitFor([&] { return m_agent->isConnectedToAgent(); }));
    EXPECT_EQ(2u, m_peer->events("accepted"));
}

// A re-attach that fails leaves the link reported down (an application that
// waits for the agent stops there), its notice queued before; a later one
// that succeeds reports it up again.
TEST_F(AgentLinkTest, FailedReattachReportsTheLinkDownUntilOneSucceeds)
{
    const std::string reattachFailed = "Lost connection to VPN service. Reattach failed.";
    startPeer({"--state", "connected"});
    makeAgent();
    ASSERT_TRUE(attach());
    // The service goes and stays away.
    m_peer->stop();
    ASSERT_TRUE(waitFor([&] { return !m_agent->isConnectedToAgent(); }));
    EXPECT_TRUE(waitFor([&] { return m_client->noticeCount(reattachFailed, MsgType_Warn) > 0; }));
    // It comes back: the next attempt attaches.
    startPeer({"--state", "connected"});
    EXPECT_TRUE(waitFor([&] { return m_agent->isConnectedToAgent(); }));
}

// Each misbehaviour of the service ends within its bound with the right result.
TEST_F(AgentLinkTest, MisbehavingServiceEndsEachWaitWithinItsBound)
{
    struct Case {
        const char* misbehaviour;
        bool attached;        // AgentAttach's result
        bool reattaches;      // a second connection follows
        const char* logText;  // our log entry that shows the outcome
    };
    const Case cases[] = {
        {"garbage-after-attach", true, true, "IPC Read Callback"},
        {"close-mid-message", false, true, "Lost the Agent IPC connection while waiting for the initial VPN state"},
        {"no-state-answer", true, false, "Initial VPN state not received from Agent as expected."},
        {"oversized-length", false, true, "IPC Read Callback"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.misbehaviour);
        LogRecorder log;
        startPeer({"--misbehave", c.misbehaviour});
        makeAgent();
        const Clock::time_point start = Clock::now();
        const bool attached = attach();
        // The first-state bound (3 s here) plus the negotiation and key
        // exchange, with room for a loaded machine.
        EXPECT_LT(elapsedMs(start), 3000 + 6000);
        EXPECT_EQ(c.attached, attached);
        EXPECT_TRUE(waitFor([&] { return log.contains(c.logText); }));
        if (c.reattaches) {
            EXPECT_TRUE(waitFor([&] { return m_peer->events("key-exchanged") >= 2; }));
            EXPECT_TRUE(waitFor([&] { return m_agent->isConnectedToAgent(); }));
        }
        release();
    }
}

TEST_F(AgentLinkTest, ManagementClientWithoutServiceEndsItsThread)
{
    // A port nobody listens on any more.
    startPeer();
    const unsigned short port = m_peer->port();
    m_peer.reset();
    ApiIpc::SetAgentPortForTest(port);
    LogRecorder log;
    makeAgent();
    {
        // A link of its own, for the management client (no event delivery
        // needed). Execution context 0 is run by one thread at a time, as in
        // a process with its one link: this link's thread ends, and the link
        // is gone, before the client's own link starts its thread.
        AgentIfc management(m_client.get());
        EXPECT_FALSE(management.AgentAttach(false, true));
        EXPECT_TRUE(waitFor([&] { return !management.IsIpcThreadRunning(); }, 3000));
        EXPECT_TRUE(log.contains("Unable to contact the VPN service."));
    }
    // The user-tunnel client keeps trying instead.
    EXPECT_FALSE(attach());
    EXPECT_TRUE(m_agent->IsIpcThreadRunning());
}

TEST_F(AgentLinkTest, ConnectHostNotificationCarriesTheAnswerOrTheStopReason)
{
    {
        startPeer({"--primary-address", "192.0.2.10"});
        makeAgent();
        ASSERT_TRUE(attach());
        ASSERT_EQ(0, m_agent->notifyAgentOfConnectHost("gw.example.test", "profile", "SSL", false));
        const AgentIfc::AGENT_NOTIFY_CONNECT_RESPONSE answer = m_agent->getConnectNotifyResponse();
        EXPECT_TRUE(answer.responseValid);
        EXPECT_TRUE(answer.connectContinue);
        EXPECT_EQ("gw.example.test", answer.profileHostAddress);
        EXPECT_EQ("192.0.2.10", answer.primaryHostIPAddress);
        release();
    }
    {
        startPeer({"--misbehave", "refuse-connect-host=9"});
        makeAgent();
        ASSERT_TRUE(attach());
        ASSERT_EQ(0, m_agent->notifyAgentOfConnectHost("gw.example.test", "profile", "SSL", false));
        const AgentIfc::AGENT_NOTIFY_CONNECT_RESPONSE answer = m_agent->getConnectNotifyResponse();
        EXPECT_TRUE(answer.responseValid);
        EXPECT_FALSE(answer.connectContinue);
        EXPECT_EQ(CNotifyAgentPreTunnelTlv::CONNECT_STOP_REASON_NO_CONNECTIVITY, answer.connectStopReason);
        EXPECT_TRUE(answer.primaryHostIPAddress.empty());
    }
}

// The waits for the agent's answer to a connect-host notification and to a
// connection-data request (60 s each) end at once with a failure when the
// link drops or the API is taken down meanwhile; a request made after the API
// was taken down fails at once.
TEST_F(AgentLinkTest, AnswerWaitsEndWhenTheLinkDropsOrTheApiGoes)
{
    enum class Request { ConnectHost, ConnectionData };
    enum class Detach { Never, During, Before };
    struct Case {
        const char* name;
        Request request;
        const char* misbehaviour;
        Detach detach;  // when the API is taken down
    };
    const Case cases[] = {
        {"connect host: the service closes the link on the notification", Request::ConnectHost,
         "close-on-connect-host", Detach::Never},
        {"connect host: the API is taken down while the service is silent", Request::ConnectHost, "no-answer=23",
         Detach::During},
        {"connect host: the API was taken down before", Request::ConnectHost, "no-answer=23", Detach::Before},
        {"connection data: the service closes the link on the request", Request::ConnectionData,
         "close-on-connect-ifc-data", Detach::Never},
        {"connection data: the API is taken down while the service is silent", Request::ConnectionData,
         "no-answer=19", Detach::During},
        {"connection data: the API was taken down before", Request::ConnectionData, "no-answer=19", Detach::Before},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startPeer({"--misbehave", c.misbehaviour});
        makeAgent();
        ASSERT_TRUE(attach());
        ConnectIfcData data;
        data.m_responseString = "<auth id=\"main\"/>";
        m_agent->setConnectIfcData(data);
        if (c.detach == Detach::Before)
            m_client->detach();
        long rc = 0;
        const Clock::time_point start = Clock::now();
        // The connection manager's thread, as it waits in a connect.
        std::thread waiter([&] {
            rc = c.request == Request::ConnectHost
                     ? m_agent->notifyAgentOfConnectHost("gw.example.test", "profile", "SSL", false)
                     : m_agent->sendAgentConnectIfcRequest(AGENT_CONNECT_REQUEST_SEND);
        });
        if (c.detach == Detach::During) {
            const char* sent = c.request == Request::ConnectHost ? "NAPT_CONNECT_HOST" : "CONNECTIFCDATA";
            EXPECT_TRUE(waitFor([&] { return m_peer->received(sent) == 1; }));
            m_client->detach();
        }
        waiter.join();
        // At most the closing handshake's bound, far below the answer's.
        EXPECT_LT(elapsedMs(start), ApiIpc::CLOSING_WAIT_MS + 3000);
        EXPECT_EQ(static_cast<long>(APIIPC_ERROR_IPC_TERMINATED), rc);
        const Clock::time_point destroying = Clock::now();
        release();
        EXPECT_LT(elapsedMs(destroying), ApiIpc::CLOSING_WAIT_MS + 3000);
    }
}

TEST_F(AgentLinkTest, StartParametersCarryCookieAndCredentialsToThePeerButNeverToTheLog)
{
    LogRecorder log;
    startPeer({"--log-secrets"});
    makeAgent();
    ASSERT_TRUE(attach());

    AgentIfc::START_PARAMS params;
    params.profileName = "profile";
    params.vpnType = PROTOCOL_TYPE_SSL;
    params.sgUrl = "https://gw.example.test/";
    params.primarySGAddr = "192.0.2.10";
    params.sgCookie = SecureString<std::string>("cookie-5ecret-value");
    params.proxyHost = "proxy.example.test";
    params.proxyUser = "proxy-user-name";
    params.proxyPassword = "proxy-pa55word";
    params.ikeIdentity = "not-for-ssl";
    params.sgFriendlyHostName = "Gateway";
    ASSERT_EQ(0, m_agent->SendStartParams(params));
    ASSERT_TRUE(waitFor([&] { return m_peer->received("STARTPARMS") == 1; }));

    const std::vector<std::string> start = m_peer->lines({"\"dir\": \"in\"", "\"name\": \"STARTPARMS\""});
    ASSERT_EQ(1u, start.size());
    EXPECT_NE(std::string::npos, start[0].find("cookie-5ecret-value"));
    EXPECT_NE(std::string::npos, start[0].find("proxy-pa55word"));
    EXPECT_NE(std::string::npos, start[0].find("DISPLAY"));
    EXPECT_NE(std::string::npos, start[0].find(std::to_string(getpid())));
    EXPECT_EQ(std::string::npos, start[0].find("not-for-ssl"));
    EXPECT_TRUE(m_peer->lines({"\"notes\""}).empty()) << m_peer->log();

    EXPECT_FALSE(log.contains("cookie-5ecret-value"));
    EXPECT_FALSE(log.contains("proxy-pa55word"));
    EXPECT_FALSE(log.contains("proxy-user-name"));

    AgentIfc::ClearStartParams(params);
    EXPECT_EQ(0u, params.sgCookie.length());
    EXPECT_TRUE(params.proxyPassword.empty());
    EXPECT_EQ("Gateway", params.sgFriendlyHostName);
}

// Token answers are routed to the request they answer by its request id. The
// simulated service does not answer here; the test delivers the answers to
// the link's handler as the IPC thread would.
TEST_F(AgentLinkTest, TokenAnswerIsTakenOnlyForTheRequestItAnswers)
{
    startPeer({"--state", "disconnected", "--misbehave", "no-answer=43", "--misbehave-connections", "0"});
    makeAgent();
    ASSERT_TRUE(attach());
    ASSERT_TRUE(waitFor([&] { return m_agent->getCurrentState() == STATE_DISCONNECTED; }));

    // Nothing else is written meanwhile: the first request gets id 7001.
    LogRecorder log;
    CIpcTransport::SetNextRequestId(7001);
    std::string decoded;
    std::thread lateAnswer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(3500));
        m_agent->onSSOTokenDecoded("tok-first-9c1", 7001);  // too late for request 7001
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        m_agent->onSSOTokenDecoded("tok-second-9c2", 7002);
    });
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(static_cast<long>(EVENT_ERROR_WAIT_TIMEOUT), m_agent->decodeSSOToken("Zmlyc3Q=", decoded));
    EXPECT_GE(elapsedMs(start), 2900);
    // Request 7002 waits while the late answer to 7001 arrives: only its own
    // answer releases it.
    EXPECT_EQ(0, m_agent->decodeSSOToken("c2Vjb25k", decoded));
    EXPECT_EQ("tok-second-9c2", decoded);
    lateAnswer.join();
    EXPECT_FALSE(log.contains("tok-first-9c1"));
    EXPECT_FALSE(log.contains("tok-second-9c2"));
    EXPECT_EQ(2u, m_peer->received("NAPT_EXTERNAL_SSO_TOKEN"));

    // An empty decoded token is a failure.
    std::thread emptyAnswer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        m_agent->onSSOTokenDecoded("", 7003);
    });
    EXPECT_EQ(static_cast<long>(GLOBAL_ERROR_UNEXPECTED), m_agent->decodeSSOToken("eA==", decoded));
    emptyAnswer.join();
}

TEST_F(AgentLinkTest, ConnectionDataComesBackFromTheAgent)
{
    // The answer takes a second, so that a second request meets the first.
    startPeer({"--connect-data-result", "7", "--delay-id", "19=1"});
    makeAgent();
    ASSERT_TRUE(attach());
    ConnectIfcData data;
    data.m_responseString = "<auth id=\"main\"/>";
    data.setLastError("none", 0, false);
    m_agent->setConnectIfcData(data);

    long second = 0;
    std::thread concurrent([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        second = m_agent->sendAgentConnectIfcRequest(AGENT_CONNECT_REQUEST_SEND);
    });
    ASSERT_EQ(0, m_agent->sendAgentConnectIfcRequest(AGENT_CONNECT_REQUEST_CONNECT));
    concurrent.join();
    EXPECT_EQ(static_cast<long>(GLOBAL_ERROR_UNEXPECTED), second);
    ConnectIfcData* answer = m_agent->getConnectIfcData();
    ASSERT_NE(nullptr, answer);
    EXPECT_TRUE(answer->isAgentResponseReceived());
    EXPECT_EQ(7, answer->m_connectMessageResult);
    EXPECT_STREQ("<auth id=\"main\"/>", answer->m_responseString.c_str());
    EXPECT_EQ(1u, m_peer->received("CONNECTIFCDATA"));
    EXPECT_TRUE(m_peer->lines({"\"notes\""}).empty()) << m_peer->log();
}

TEST_F(AgentLinkTest, GlobalPreferencesGoToTheAgent)
{
    startPeer();
    makeAgent();
    ASSERT_TRUE(attach());
    EXPECT_TRUE(m_agent->saveGlobalPreferences());
    EXPECT_TRUE(waitFor([&] { return m_peer->lines({"\"dir\": \"out\"", "\"name\": \"ACK_AGENT_PREFUPDT_RESULT\""}).size() == 1; }));
    EXPECT_EQ(1u, m_peer->received("PREFERENCE_UPDATE"));
    EXPECT_FALSE(m_client->hasNotice("Failed to update preferences."));
    EXPECT_TRUE(m_peer->lines({"\"notes\""}).empty()) << m_peer->log();
}

// The agent's proxy request becomes a prompt; the user's answer goes back
// enciphered, and the credentials never reach the log.
TEST_F(AgentLinkTest, ProxyRequestIsPromptedAndAnsweredEnciphered)
{
    LogRecorder log;
    startPeer({"--log-secrets"});
    makeAgent();
    ASSERT_TRUE(attach());
    m_peer->command("proxy-auth proxy.example.test corp Basic");
    ASSERT_TRUE(waitFor([&] { return m_client->lastPrompt() != nullptr; }));
    std::unique_ptr<ConnectPromptInfo> prompt = m_client->lastPrompt();
    EXPECT_EQ(ConnectPrompt_Proxy, prompt->getConnectPromptType());
    PromptEntry* user = prompt->getPromptEntry(ProxyIfc::UserTag);
    PromptEntry* password = prompt->getPromptEntry(ProxyIfc::PswdTag);
    ASSERT_NE(nullptr, user);
    ASSERT_NE(nullptr, password);
    user->setValue("proxy-user-4d1");
    password->setValue("proxy-pa55-4d2");
    m_agent->sendResponse(*prompt);

    ASSERT_TRUE(waitFor([&] {
        return m_peer->lines({"\"dir\": \"in\"", "\"name\": \"PROXYAUTH\"", "\"response\": true"}).size() == 1;
    }));
    const std::string answer =
        m_peer->lines({"\"dir\": \"in\"", "\"name\": \"PROXYAUTH\"", "\"response\": true"})[0];
    EXPECT_NE(std::string::npos, answer.find("proxy-user-4d1")) << answer;
    EXPECT_NE(std::string::npos, answer.find("proxy-pa55-4d2")) << answer;
    EXPECT_TRUE(m_peer->lines({"\"notes\""}).empty()) << m_peer->log();
    EXPECT_FALSE(log.contains("proxy-pa55-4d2"));
    EXPECT_FALSE(log.contains("proxy-user-4d1"));
}

TEST_F(AgentLinkTest, AgentTextIsNeverUsedAsAFormat)
{
    startPeer();
    makeAgent();
    ASSERT_TRUE(attach());
    m_peer->command("user-message 3 100% %s%n%x done");
    EXPECT_TRUE(waitFor([&] { return m_client->hasNotice("100% %s%n%x done"); }));
}

TEST_F(AgentLinkTest, TerminateRequestsEndOrReattachAsTheReasonSays)
{
    struct Case {
        const char* command;
        const char* text;
        int exitCode;      // -1: no exit notice
        bool reattaches;
    };
    const Case cases[] = {
        {"terminate 8", "Exiting. User tunnel started.", 0, false},
        {"terminate 7 300", "Exiting. Bypassing start before logon.", 100001, false},
        {"terminate 3", "The VPN service was stopped", -1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        startPeer({"--state", "disconnected"});
        makeAgent();
        ASSERT_TRUE(attach());
        m_peer->command(c.command);
        if (c.exitCode >= 0) {
            EXPECT_TRUE(waitFor([&] {
                for (const auto& exit : m_client->exits())
                    if (exit.first.find(c.text) != std::string::npos && exit.second == c.exitCode)
                        return true;
                return false;
            }));
        } else {
            EXPECT_TRUE(waitFor([&] { return m_client->hasNotice(c.text); }));
        }
        if (c.reattaches) {
            EXPECT_TRUE(waitFor([&] { return m_peer->events("key-exchanged") == 2; }));
            // A stopped service re-attaches without the re-attach notices.
            EXPECT_FALSE(m_client->hasNotice("Reattaching"));
        }
        release();
    }
}

TEST_F(AgentLinkTest, DifferingFipsModesShowTheErrorAndExitLater)
{
    // The agent runs in FIPS mode (policy bit 1), the API does not.
    startPeer({"--active-client-policy", "2"});
    makeAgent();
    attach();
    const Clock::time_point start = Clock::now();
    EXPECT_TRUE(waitFor([&] { return m_client->hasNotice("not both operating in FIPS Mode"); }, 3000));
    EXPECT_TRUE(m_client->exits().empty());
    ASSERT_TRUE(waitFor([&] { return !m_client->exits().empty(); }, 15000));
    EXPECT_GE(elapsedMs(start), static_cast<long long>(ApiIpc::FIPS_EXIT_DELAY_MS) - 3000);
    EXPECT_EQ(0, m_client->exits()[0].second);
    EXPECT_FALSE(m_agent->IsIpcThreadRunning());
}

TEST_F(AgentLinkTest, ListenerOfAnotherUserGetsNoSessionKey)
{
    LogRecorder log;
    startPeer();
    // A socket table in which the agent port is held by user 4242.
    char row[256];
    snprintf(row, sizeof row,
             "   0: 0100007F:%04X 00000000:0000 0A 00000000:00000000 00:00000000 00000000  4242        0 1 1 "
             "0000000000000000 100 0 0 10 0\n",
             m_peer->port());
    const std::string procNet = m_folder / "procnet";
    mkdir(procNet.c_str(), 0700);
    TempFolder::write(procNet + "/tcp",
                      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout "
                      "inode\n" +
                          std::string(row));
    TempFolder::write(procNet + "/tcp6", "  sl  local_address\n");
    ApiIpc::SetProcNetPathForTest(procNet);
    ApiIpc::SetProcessUidForTest(1000);
    // Not root: the service check runs; a stub answers "running".
    const std::string stubFolder = m_installRoot + "/" + ApiIpc::SERVICE_APP_DIR;
    ASSERT_EQ(0, std::system(("mkdir -p '" + stubFolder + "'").c_str()));
    const std::string stub = stubFolder + ApiIpc::SERVICE_APP_NAME;
    TempFolder::write(stub, "#!/bin/sh\nexit 0\n");
    chmod(stub.c_str(), 0755);

    makeAgent();
    EXPECT_FALSE(attach());
    EXPECT_TRUE(log.contains("is held by user id 4242"));
    EXPECT_EQ(0u, m_peer->received("MESSAGE_TYPE_BITMAP"));
    EXPECT_EQ(0u, m_peer->events("key-exchanged"));
}

TEST_F(AgentLinkTest, ServiceCheckRunsTheStatusProgramWithABound)
{
    struct Case {
        const char* name;
        const char* script;
        bool attached;
        const char* notice;
    };
    const Case cases[] = {
        {"running", "exit 0", true, nullptr},
        {"needs approval", "exit 4", false, "VPN service needs user approval."},
        {"hangs", "exec sleep 30", true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startPeer();
        ApiIpc::SetProcessUidForTest(static_cast<long>(getuid()) == 0 ? 1000 : -1);
        const std::string stubFolder = m_installRoot + "/" + ApiIpc::SERVICE_APP_DIR;
        ASSERT_EQ(0, std::system(("mkdir -p '" + stubFolder + "'").c_str()));
        const std::string stub = stubFolder + ApiIpc::SERVICE_APP_NAME;
        const std::string record = m_folder / "status-args";
        std::remove(record.c_str());
        TempFolder::write(stub, "#!/bin/sh\n[ \"$1\" = status ] && echo \"$@\" >> '" + record + "'\n" +
                                    "[ \"$1\" = status ] || exit 0\n" + c.script + "\n");
        chmod(stub.c_str(), 0755);
        // As root the real listener is trusted for a stand-in user too.
        makeAgent();
        const Clock::time_point start = Clock::now();
        EXPECT_EQ(c.attached, attach());
        EXPECT_LT(elapsedMs(start), 3000 + ApiIpc::CLOSING_WAIT_MS + 3000);
        EXPECT_EQ(0u, TempFolder::read(record).rfind("status\n", 0));
        if (c.notice != nullptr) {
            EXPECT_TRUE(waitFor([&] { return m_client->hasNotice(c.notice); }));
        }
        release();
    }
}
