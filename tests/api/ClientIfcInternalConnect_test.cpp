// The API core's connect side: connect requests, automatic server selection
// and the active host, management-tunnel overrides, questions and their
// answers, prompt delivery and window hints, and the routing of answered
// prompt sets.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>

#include "CMgmtTunnelUtil.h"
#include "ClientIfcCoreFixture.h"
#include "PreferenceBase.h"
#include "PromptEntry.h"
#include "ProxyIfc.h"
#include "ReturnCodes.h"
#include "support/AgentPeer.h"

namespace {

const std::string kHosts =
    "<HostEntry><HostName>Corp East</HostName><HostAddress>east.corp.example</HostAddress></HostEntry>"
    "<HostEntry><HostName>Corp West</HostName><HostAddress>west.corp.example</HostAddress></HostEntry>";

// Records the active host and, optionally, answers prompts inside
// UserPromptCB the way an application does.
class ConnectClient : public RecordingClient {
public:
    void deliverWebLaunchHostCB(const std::string& host) override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        activeHosts.push_back(host);
    }
    void UserPromptCB(ConnectPromptInfo& prompt) override
    {
        RecordingClient::UserPromptCB(prompt);
        if (!answer)
            return;
        answer(prompt);
    }
    std::vector<std::string> activeHostsCopy()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return activeHosts;
    }
    std::vector<Prompt> promptsCopy()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return prompts;
    }

    std::function<void(ConnectPromptInfo&)> answer;
    std::vector<std::string> activeHosts;
};

ConnectPromptInfo credentialsPrompt(ConnectPromptType type = ConnectPrompt_Credentials)
{
    ConnectPromptInfo prompt((std::string()));
    prompt.setMessage("Please enter your username and password.");
    prompt.setConnectPromptType(type);
    prompt.addPromptEntry(new PromptEntry(PromptEntry::Username, "Username:", Prompt_Input, "",
                                          std::map<std::string, std::string>()));
    prompt.addPromptEntry(new PromptEntry(PromptEntry::Password, "Password:", Prompt_Password, "",
                                          std::map<std::string, std::string>()));
    return prompt;
}

ConnectPromptInfo statusPrompt(const std::string& message)
{
    ConnectPromptInfo prompt((std::string()));
    prompt.setMessage(message);
    prompt.setConnectPromptType(ConnectPrompt_StatusMessage);
    return prompt;
}

std::string entryValue(const ConnectPromptInfo& prompt, const std::string& name)
{
    PromptEntry* entry = prompt.getPromptEntry(name);
    return entry != nullptr ? entry->getValue() : "<none>";
}

bool hasNotice(RecordingClient& client, const std::string& text)
{
    for (const auto& n : client.noticesCopy())
        if (n.text == text)
            return true;
    return false;
}

bool hasState(RecordingClient& client, VPNState state)
{
    for (const auto& s : client.statesCopy())
        if (s.state == state)
            return true;
    return false;
}

}  // namespace

// ---- connect requests -------------------------------------------------------

// Profile gateways on loopback ports where nothing listens: an accepted
// request never leaves the machine.
class ConnectRequestTest : public ClientIfcCoreTest {
protected:
    void SetUp() override
    {
        ClientIfcCoreTest::SetUp();
        m_east = "127.0.0.1:" + std::to_string(freePort());
        m_west = "127.0.0.1:" + std::to_string(freePort());
        m_hosts = hostEntry("Corp East", m_east) + hostEntry("Corp West", m_west);
    }
    void TearDown() override
    {
        m_client.reset();
        m_agent.reset();
        ClientIfcCoreTest::TearDown();
    }

    // Starts the agent, disconnected (with the further options), writes the
    // profile, then makes m_client (it reads the profile) and attaches it:
    // it has then seen Disconnected.
    void attachToDisconnectedAgent(const std::vector<std::string>& options = {})
    {
        std::vector<std::string> arguments = {"--state", "disconnected"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        m_agent.reset(new AgentPeer(arguments));
        ASSERT_NE(0, m_agent->port());
        ApiIpc::SetAgentPortForTest(m_agent->port());
        writeProfile("corp.xml", "", m_hosts);
        m_client.reset(new ConnectClient());
        ASSERT_TRUE(m_client->attach(ClientType_CLI, true, true, false));
        ASSERT_TRUE(m_client->waitForState([](const RecordingClient::State& s) { return s.state == DISCONNECTED; }));
    }

    std::string m_east;
    std::string m_west;
    std::string m_hosts;
    std::unique_ptr<AgentPeer> m_agent;
    std::unique_ptr<ConnectClient> m_client;
};

TEST_F(ConnectRequestTest, RefusalsPostTheirNoticeAndReportDisconnected)
{
    const struct {
        const char* name;
        bool fullCapabilities;
        const char* host;
        const char* notice;
    } cases[] = {
        {"empty host", true, "", "Please enter a secure gateway to connect to."},
        {"capability not requested", false, "vpn.example",
         "Connect capability is unavailable. The function was not requested by this application. Contact your "
         "system administrator."},
        {"no agent", true, "vpn.example", "Connect capability is unavailable because the VPN service is unavailable."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectClient client;
        ASSERT_TRUE(client.attach(ClientType_CLI, c.fullCapabilities, true, false));
        client.clearRecords();
        EXPECT_FALSE(client.connect(c.host));
        EXPECT_TRUE(hasNotice(client, c.notice));
        EXPECT_TRUE(hasState(client, DISCONNECTED));
    }
}

// A refusal reports Disconnected only while the agent's tunnel is down: with
// a tunnel up that report would be false, and as the last state shown it
// would swallow the Disconnecting of the next disconnect.
TEST_F(ConnectRequestTest, RefusalReportsDisconnectedOnlyWhileTheTunnelIsDown)
{
    writeProfile("corp.xml", "", m_hosts);
    const struct {
        const char* agentState;
        VPNState shown;  // the state the attach reports
        bool alwaysOn;   // refused before the connection manager: host outside the profiles
        bool disconnectedReported;
    } cases[] = {
        {"connected", CONNECTED, false, false},
        {"reconnecting", RECONNECTING, false, false},
        {"connected", CONNECTED, true, false},
        {"disconnected", DISCONNECTED, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.agentState) + (c.alwaysOn ? ", Always On" : ""));
        AgentPeer peer({"--state", c.agentState, "--disconnect-delay", "0.2"});
        ASSERT_NE(0, peer.port());
        ApiIpc::SetAgentPortForTest(peer.port());
        ConnectClient client;
        ASSERT_TRUE(client.attach(ClientType_CLI, true, true, false));
        ASSERT_TRUE(client.waitForState([&](const RecordingClient::State& s) { return s.state == c.shown; }));
        if (c.alwaysOn)
            client.core().setOperatingMode(OM_ALWAYS_ON);
        client.clearRecords();

        // The second profile host: the attach may announce the first, the default.
        EXPECT_FALSE(client.connect(c.alwaysOn ? "evil.example" : m_west));
        EXPECT_EQ(c.disconnectedReported, hasState(client, DISCONNECTED));
        EXPECT_EQ(c.shown != DISCONNECTED, client.isConnected(true));
        if (c.shown != DISCONNECTED) {
            // Nor is the refused host announced as the one the tunnel goes to.
            const auto hosts = client.activeHostsCopy();
            EXPECT_EQ(hosts.end(), std::find(hosts.begin(), hosts.end(), c.alwaysOn ? "evil.example" : "Corp West"));
        }
        if (c.shown == CONNECTED) {
            // The tunnel is taken down as usual: Disconnecting, then Disconnected.
            client.clearRecords();
            client.disconnect();
            EXPECT_TRUE(client.waitForState([](const RecordingClient::State& s) { return s.state == DISCONNECTED; }));
            // (A late report of the attach's Connected may come first.)
            std::vector<VPNState> shown;
            for (const auto& s : client.statesCopy())
                if (s.state != CONNECTED)
                    shown.push_back(s.state);
            ASSERT_FALSE(shown.empty());
            EXPECT_EQ(DISCONNECTING, shown.front());
        }
        client.detach();
    }
}

TEST_F(ConnectRequestTest, AcceptedHostIsTrimmedAndHandedToTheConnectionManager)
{
    ASSERT_NO_FATAL_FAILURE(attachToDisconnectedAgent());
    ConnectClient& client = *m_client;
    m_log.clear();

    client.connect("  " + m_east + " \t");
    EXPECT_TRUE(m_log.contains("VPN connection to " + m_east + " has been requested by the user."));
    const auto hosts = client.activeHostsCopy();
    ASSERT_FALSE(hosts.empty());
    EXPECT_EQ("Corp East", hosts.back());  // the profile's name for the address
}

TEST_F(ConnectRequestTest, AlwaysOnAllowsOnlyProfileHosts)
{
    ASSERT_NO_FATAL_FAILURE(attachToDisconnectedAgent());
    ConnectClient& client = *m_client;
    client.core().setOperatingMode(OM_ALWAYS_ON);

    const struct {
        std::string host;
        bool allowed;
    } cases[] = {
        {m_east, true},
        {"Corp West", true},  // "/"-free literal host name of the profile
        {"evil.example", false},
        {"https://evil.example/%s%n", false},  // outside text only ever an argument
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        client.clearRecords();
        m_log.clear();
        const bool accepted = client.connect(c.host);
        EXPECT_TRUE(c.allowed || !accepted);
        EXPECT_EQ(!c.allowed, hasNotice(client, "Connections to this secure gateway are not permitted."));
        EXPECT_EQ(c.allowed, m_log.contains("has been requested by the user."));
    }
    EXPECT_TRUE(m_log.contains("SG 'https://evil.example/%s%n' not found in the profile", 'W'));
}

// The automatic connect of attach (or of a selection result) marks itself
// in progress while another thread's connect, the agent's request on the
// IPC thread, reads the mark to decide whether error pop-ups are
// suppressed. ThreadSanitizer reports a plain field here as a data race.
TEST_F(ConnectRequestTest, AutomaticConnectBesideAnotherThreadsConnect)
{
    // The agent refuses each connect at once, so that the attempts are quick.
    ASSERT_NO_FATAL_FAILURE(attachToDisconnectedAgent({"--misbehave", "refuse-connect-host=9"}));
    ConnectClient& client = *m_client;
    m_log.clear();

    std::atomic<bool> done{false};
    std::thread automatic([&] {
        while (!done.load())
            client.core().autoConnectIfEnabled(true);  // suppressed: marks itself and stops
    });
    // A new gateway each time: a retry to a gateway that just failed waits.
    for (int i = 0; i < 5; ++i) {
        const std::string host = "127.0.0.1:" + std::to_string(freePort());
        client.core().connect(host, 0);
        EXPECT_TRUE(m_log.contains("VPN connection to " + host + " has been requested by the VPN agent."));
    }
    done = true;
    automatic.join();
}

// ---- automatic server selection ------------------------------------------------

class ServerSelectionTest : public ClientIfcCoreTest {
protected:
    static std::string selection(bool on)
    {
        return std::string("<EnableAutomaticServerSelection UserControllable=\"true\">") + (on ? "true" : "false") +
               "</EnableAutomaticServerSelection>";
    }
};

TEST_F(ServerSelectionTest, WithoutProfileHostsTheFeatureSwitchesItselfOff)
{
    writeProfile("corp.xml", selection(true), "");
    auto client = attachedClient<ConnectClient>();
    client->core().handleAHSPreferences(2);
    EXPECT_TRUE(m_log.contains("OGS is enabled", 'I'));
    EXPECT_TRUE(client->core().isOperatingMode(OM_AUTOMATIC_SERVER_SELECTION));
    client->core().startAHS(2, ProxyIfc(PROXY_TYPE_BASIC, false));
    EXPECT_TRUE(
        m_log.contains("There are no secure gateways configured in the profile(s). OGS will be disabled.", 'E'));
    EXPECT_FALSE(client->core().isOperatingMode(OM_AUTOMATIC_SERVER_SELECTION));
}

TEST_F(ServerSelectionTest, TurningThePreferenceOffRestoresTheDefaultHost)
{
    writeProfile("corp.xml", selection(false), kHosts);
    auto client = attachedClient<ConnectClient>();
    client->core().setOperatingMode(OM_AUTOMATIC_SERVER_SELECTION);
    client->core().setAHSState(1);
    client->core().AHSSelectedHost(2, {"west.corp.example"}, 0, "");
    EXPECT_EQ("Corp West", client->getDefaultHostName());  // the selected gateway

    client->core().handleAHSPreferences(2);
    EXPECT_TRUE(m_log.contains("OGS is disabled", 'I'));
    EXPECT_FALSE(client->core().isOperatingMode(OM_AUTOMATIC_SERVER_SELECTION));
    EXPECT_TRUE(client->core().getAHSHostList().empty());
    EXPECT_EQ("Corp East", client->getDefaultHostName());
    ASSERT_FALSE(client->activeHostsCopy().empty());
    EXPECT_EQ("Corp East", client->activeHostsCopy().back());
}

TEST_F(ServerSelectionTest, RunStateDecidesWhetherARunStarts)
{
    writeProfile("corp.xml", selection(true), kHosts);
    auto client = attachedClient<ConnectClient>();
    ClientIfcInternal& core = client->core();
    core.setOperatingMode(OM_AUTOMATIC_SERVER_SELECTION);

    core.setAHSState(1);  // running: nothing starts
    core.startAHS(2, ProxyIfc(PROXY_TYPE_BASIC, false));
    EXPECT_TRUE(client->activeHostsCopy().empty());

    core.setAHSState(2);  // finished: a connection reuses the result
    core.startAHS(0, ProxyIfc(PROXY_TYPE_BASIC, false));
    EXPECT_TRUE(m_log.contains("OGS was already performed, previous selection will be used.", 'I'));
    EXPECT_EQ(2u, core.getAHSState());
    EXPECT_TRUE(client->activeHostsCopy().empty());
}

// A real run against profile gateways on a loopback port where nothing
// listens: it starts, shows "Automatic Selection" and the searching prompt,
// and its result comes back on the results thread.
TEST_F(ServerSelectionTest, RunDeliversTheActiveHostAndItsResult)
{
    const std::string address = "127.0.0.1:" + std::to_string(freePort());
    writeProfile("corp.xml", selection(true), hostEntry("Loop", address));
    auto client = attachedClient<ConnectClient>();
    ClientIfcInternal& core = client->core();
    core.setOperatingMode(OM_AUTOMATIC_SERVER_SELECTION);
    core.startAHS(2, ProxyIfc(PROXY_TYPE_BASIC, false));
    ASSERT_TRUE(core.isOperatingMode(OM_AUTOMATIC_SERVER_SELECTION)) << "the run could not be made";
    const auto hosts = client->activeHostsCopy();
    ASSERT_FALSE(hosts.empty());
    EXPECT_EQ("Automatic Selection", hosts.front());

    // A second start while running does nothing.
    core.startAHS(2, ProxyIfc(PROXY_TYPE_BASIC, false));
    EXPECT_EQ(hosts.size(), client->activeHostsCopy().size());

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (core.getAHSState() == 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(2u, core.getAHSState());
    bool searching = false;
    bool finished = false;
    for (const auto& p : client->promptsCopy()) {
        searching = searching || p.message == "Searching for optimal server. Please wait...";
        finished = finished || p.message == "Ready to connect." || p.message == "On a trusted network.";
    }
    EXPECT_TRUE(searching);
    EXPECT_TRUE(finished);
}

// With selection results not to be cached, attach measures nothing; the
// first connect starts a run instead of connecting, and the connection
// follows the run's result.
TEST_F(ServerSelectionTest, RestrictedCachingConnectFollowsTheRun)
{
    AgentPeer peer({"--state", "disconnected"});
    ASSERT_NE(0, peer.port());
    ApiIpc::SetAgentPortForTest(peer.port());
    writePolicy("<RestrictPreferenceCaching>AutomaticServerSelection</RestrictPreferenceCaching>");
    const std::string address = "127.0.0.1:" + std::to_string(freePort());
    writeProfile("corp.xml", selection(true), hostEntry("Loop", address));
    ConnectClient client;
    ASSERT_TRUE(client.attach(ClientType_CLI, true, true, false));
    ASSERT_TRUE(client.waitForState([](const RecordingClient::State& s) { return s.state == DISCONNECTED; }));
    ClientIfcInternal& core = client.core();
    ASSERT_TRUE(core.IsAHSCachingRestricted());
    core.setOperatingMode(OM_AUTOMATIC_SERVER_SELECTION);
    client.clearRecords();

    core.startAHS(4, ProxyIfc(PROXY_TYPE_BASIC, false));  // process launch: no run
    EXPECT_EQ(0u, core.getAHSState());
    EXPECT_TRUE(client.activeHostsCopy().empty());

    m_log.clear();
    EXPECT_FALSE(client.connect("some.other.example"));
    EXPECT_TRUE(hasState(client, DISCONNECTED));
    EXPECT_FALSE(m_log.contains("has been requested by the user."));
    ASSERT_FALSE(client.activeHostsCopy().empty());
    EXPECT_EQ("Automatic Selection", client.activeHostsCopy().front());

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (core.getAHSState() == 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(2u, core.getAHSState());
    // The result's connect (refused by the connection manager for now) went
    // to the selected gateway, and the wait for a result is over.
    EXPECT_TRUE(m_log.contains("VPN connection to Loop has been requested"));
    EXPECT_FALSE(core.isAutoConnectPostAHS());
}

TEST_F(ServerSelectionTest, AuthenticatingProxyResultAsksForProxyCredentials)
{
    writeProfile("corp.xml", selection(true), kHosts);
    auto client = attachedClient<ConnectClient>();
    ClientIfcInternal& core = client->core();
    core.setAHSState(1);
    core.AHSSelectedHost(2, {}, static_cast<long>(HEADENDSELECTION_ERROR_AUTH_PROXY_DETECTED), "Corp %s realm");
    EXPECT_EQ(0u, core.getAHSState());
    const auto prompts = client->promptsCopy();
    ASSERT_EQ(1u, prompts.size());
    EXPECT_EQ(ConnectPrompt_Proxy, prompts[0].type);
    EXPECT_EQ("Please enter the requested proxy credentials.", prompts[0].message);
    const auto& names = prompts[0].names;
    EXPECT_NE(names.end(), std::find(names.begin(), names.end(), ProxyIfc::UserTag));
    EXPECT_NE(names.end(), std::find(names.begin(), names.end(), ProxyIfc::PswdTag));

    // Results that arrive while no run is going are dropped.
    core.AHSSelectedHost(2, {"east.corp.example"}, 0, "");
    EXPECT_TRUE(m_log.contains("Received when OGS is not running.", 'W'));
    EXPECT_TRUE(core.getAHSHostList().empty());
}

// ---- management-tunnel overrides ---------------------------------------------

TEST(MgmtTunnelUtilTest, MandatoryValuesReplaceOthersExactly)
{
    const struct {
        PreferenceId id;
        const char* given;
        const char* expected;
        bool changed;
    } cases[] = {
        {BlockUntrustedServers, "TRUE", "true", true},
        {BlockUntrustedServers, "true", "true", false},
        {AutoConnectOnStart, "true", "false", true},
        {AutoReconnectBehavior, "DisconnectOnSuspend", "ReconnectAfterResume", true},
        {CertificateStoreMac, "All", "System", true},
        {ServiceDisable, "true", "true", false},  // not in the table
    };
    for (const auto& c : cases) {
        std::string value = c.given;
        bool changed = !c.changed;
        CMgmtTunnelUtil::OverridePreferenceValue(c.id, value, changed);
        EXPECT_EQ(c.expected, value) << c.id << " " << c.given;
        EXPECT_EQ(c.changed, changed) << c.id << " " << c.given;
    }
    EXPECT_FALSE(CMgmtTunnelUtil::IsPreferenceOverridable(ServiceDisable));
    EXPECT_TRUE(CMgmtTunnelUtil::IsPreferenceOverridable(ShowPreConnectMessage));
}

class MgmtOverrideTest : public ClientIfcCoreTest {};

TEST_F(MgmtOverrideTest, OnlyTheManagementTunnelIsOverridden)
{
    auto client = attachedClient();
    ClientIfcInternal& core = client->core();
    EXPECT_FALSE(core.IsPreferenceOverridable(AutoConnectOnStart));  // user tunnel
    std::string value = "true";
    bool changed = true;
    core.OverridePreferenceValue(AutoConnectOnStart, value, changed);
    EXPECT_EQ("true", value);
    EXPECT_FALSE(changed);

    // A management-tunnel profile that asks for automatic connect ends with "false".
    const std::string folder = m_root / "vpn/profile/mgmttun";
    ASSERT_TRUE(MakeSureDirectoryPathExists(folder.c_str()));
    TempFolder::write(folder + "/VpnMgmtTunProfile.xml",
                      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<QuarnVpnProfile><ClientInitialization>"
                      "<AutoConnectOnStart UserControllable=\"true\">true</AutoConnectOnStart>"
                      "</ClientInitialization><ServerList>" +
                          hostEntry("Mgmt", "mgmt.corp.example") + "</ServerList></QuarnVpnProfile>\n");
    CInstanceSmartPtr<PreferenceMgr> store(PreferenceMgr::acquireInstance());
    ASSERT_TRUE(store);
    store->loadPreferencesForHost("mgmt.corp.example", VPN_TUNNEL_SCOPE_MANAGEMENT);
    EXPECT_TRUE(core.IsPreferenceOverridable(AutoConnectOnStart));
    EXPECT_FALSE(core.IsPreferenceOverridable(ServiceDisable));
    std::string stored;
    ASSERT_EQ(0u, store->getPreferenceValue(AutoConnectOnStart, stored));
    EXPECT_EQ("false", stored);
    store->loadPreferencesForHost("", VPN_TUNNEL_SCOPE_USER);
    EXPECT_FALSE(core.IsPreferenceOverridable(AutoConnectOnStart));
}

// ---- questions, prompts and hints -----------------------------------------------

class QuestionsTest : public ClientIfcCoreTest {};

TEST_F(QuestionsTest, AnAnswerCountsOnlyForTheQuestionItAnswers)
{
    auto client = attachedClient();
    ClientIfcInternal& core = client->core();

    // Answered before anyone waits: kept.
    core.setCertBlocked("gw.example");
    client->setCertBlockedResponse(true);
    EXPECT_TRUE(core.isUserResponseSet());
    EXPECT_TRUE(core.getUserResponse());

    // A late answer to a banner never answers the certificate question.
    core.setBanner("Welcome");
    core.setCertWarning("gw.example", {"untrusted"}, true);
    EXPECT_FALSE(core.isUserResponseSet());
    client->setBannerResponse(true);
    EXPECT_FALSE(core.isUserResponseSet());
    EXPECT_TRUE(m_log.contains("Answer ignored", 'W'));
    client->setCertWarningResponse(false, true);
    EXPECT_TRUE(core.isUserResponseSet());
    EXPECT_FALSE(core.getUserResponse());
    EXPECT_TRUE(core.getCertImportResponse());
    // A second answer to the same question changes nothing.
    client->setCertWarningResponse(true, false);
    EXPECT_FALSE(core.getUserResponse());
    EXPECT_TRUE(core.getCertImportResponse());

    // The pre-connect reminder's answer is seen by a wait that starts later.
    core.setPreConnectReminder("Remember the policy");
    EXPECT_FALSE(core.isUserResponseSet());
    client->setPreConnectReminderResponse();
    EXPECT_TRUE(core.isUserResponseSet());
}

// The connection manager's wait ends with the answer to its question only,
// also when the answer came first, and a late answer to another question
// does not end it.
TEST_F(QuestionsTest, ConnectionManagerWaitEndsWithItsOwnAnswer)
{
    auto client = attachedClient<EventModelClient>();
    ClientIfcInternal& core = client->core();
    ASSERT_TRUE(core.isUsingEventModel());
    ConnectMgr* manager = core.getConnectMgr();
    ASSERT_NE(nullptr, manager);

    // Answered before the wait starts.
    core.setPreConnectReminder("Remember the policy");
    client->setPreConnectReminderResponse();
    EXPECT_EQ(0, manager->waitForUserResponse());

    core.setBanner("Welcome");
    core.setCertWarning("gw.example", {"untrusted"}, false);
    auto waited = std::async(std::launch::async, [manager] { return manager->waitForUserResponse(); });
    client->setBannerResponse(true);  // late: not the question waited for
    EXPECT_EQ(std::future_status::timeout, waited.wait_for(std::chrono::milliseconds(300)));
    client->setCertWarningResponse(true, false);
    ASSERT_EQ(std::future_status::ready, waited.wait_for(std::chrono::seconds(10)));
    EXPECT_EQ(0, waited.get());
    EXPECT_TRUE(core.getUserResponse());
}

TEST_F(QuestionsTest, PromptsRaiseTheWindowUnlessStatusMessages)
{
    auto client = attachedClient<ConnectClient>();
    ClientIfcInternal& core = client->core();
    ConnectPromptInfo prompt = credentialsPrompt();
    core.setUserPrompt(prompt);
    ConnectPromptInfo status = statusPrompt("Ready to connect.");
    core.setUserPrompt(status);
    const auto prompts = client->promptsCopy();
    ASSERT_EQ(2u, prompts.size());
    EXPECT_EQ(ConnectPrompt_Credentials, prompts[0].type);
    EXPECT_EQ(ConnectPrompt_StatusMessage, prompts[1].type);
    int raises = 0;
    for (const auto& h : client->hints)
        raises += h.first == WMHint_Open && h.second == WMHintReason_UserAttention;
    EXPECT_EQ(1, raises);

    // Gateway texts are arguments of the log format, never the format.
    ConnectPromptInfo hostile = statusPrompt("%s%s%n%d");
    core.setUserPrompt(hostile);
    EXPECT_TRUE(m_log.contains("%s%s%n%d"));

    client->detach();
    client->clearRecords();
    ConnectPromptInfo late = credentialsPrompt();
    core.setUserPrompt(late);
    core.setBanner("late");
    core.setWMHint(WMHint_Open, WMHintReason_UserAttention);
    EXPECT_TRUE(client->promptsCopy().empty());
    EXPECT_TRUE(client->hints.empty());
    EXPECT_TRUE(m_log.contains("Received when API service not ready", 'W'));
}

TEST_F(QuestionsTest, PromptWhileSsoLogoutWaitsIsOnlyLogged)
{
    auto client = attachedClient<ConnectClient>();
    ConnectPromptInfo logout((std::string()));
    logout.setConnectPromptType(ConnectPrompt_SSOLogout);
    client->core().sendSSoLogoutPrompt(logout);
    ConnectPromptInfo prompt = credentialsPrompt();
    client->core().setUserPrompt(prompt);
    EXPECT_EQ(1u, client->promptsCopy().size());
    EXPECT_TRUE(m_log.contains("EventMgr::setConnectPromptInfo", 'I'));

    // Submitting the logout prompt answers the question and lifts the hold.
    client->UserSubmit();
    EXPECT_TRUE(client->core().isUserResponseSet());
    client->core().setUserPrompt(prompt);
    EXPECT_EQ(2u, client->promptsCopy().size());
}

// ---- user prompts and answers ----------------------------------------------------

class UserSubmitTest : public ClientIfcCoreTest {};

TEST_F(UserSubmitTest, WithoutADeliveredPromptNothingChanges)
{
    auto client = attachedClient();
    client->UserSubmit();
    EXPECT_TRUE(m_log.contains("UserSubmit failed: NULL ConnectPromptInfo", 'E'));
    EXPECT_EQ(0u, client->getConnectPromptInfo().countPromptEntry());
}

TEST_F(UserSubmitTest, AnswersGoToTheirOwner)
{
    const struct {
        const char* name;
        ConnectPromptType type;
        bool cancel;
        bool agentRequest;
        bool toConnectionManager;
    } cases[] = {
        {"credentials", ConnectPrompt_Credentials, false, false, true},
        {"cancelled credentials", ConnectPrompt_Credentials, true, false, false},
        {"cancelled certificate-import password", ConnectPrompt_CertificateImport, true, false, true},
        {"agent's request", ConnectPrompt_Proxy, false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto client = attachedClient<ConnectClient>();
        client->answer = [&](ConnectPromptInfo& prompt) {
            prompt.getPromptEntry(PromptEntry::Username)->setValue("alice");
            prompt.getPromptEntry(PromptEntry::Password)->setValue("s3cr3t-Pa55");
            prompt.setCanceled(c.cancel);
            client->UserSubmit();
        };
        m_log.clear();
        ConnectPromptInfo prompt = credentialsPrompt(c.type);
        prompt.setAgentRequest(c.agentRequest);
        client->core().setUserPrompt(prompt);
        EXPECT_EQ(c.toConnectionManager, m_log.contains("Processing user response."));
        const ConnectPromptInfo stored = client->getConnectPromptInfo();
        EXPECT_EQ("alice", entryValue(stored, PromptEntry::Username));
        // Whoever took the answers wiped the stored password.
        if (c.agentRequest || c.toConnectionManager) {
            EXPECT_EQ("", entryValue(stored, PromptEntry::Password));
        }
        EXPECT_FALSE(m_log.contains("s3cr3t-Pa55"));
    }
}

TEST_F(UserSubmitTest, StatusPromptAnswers)
{
    // The command-line client ignores them.
    {
        auto client = attachedClient<ConnectClient>();
        client->answer = [&](ConnectPromptInfo&) { client->UserSubmit(); };
        ConnectPromptInfo status = statusPrompt("Ready to connect.");
        client->core().setUserPrompt(status);
        EXPECT_EQ(1u, client->promptsCopy().size());
        EXPECT_TRUE(client->noticesCopy().empty());
    }
    // The graphical client reconnects; with no host at all it asks for one.
    {
        auto client = attachedClient<ConnectClient>();
        client->core().setOperatingMode(OM_GUI_CLIENT);
        client->answer = [&](ConnectPromptInfo& prompt) {
            if (prompt.getMessage() == "Ready to connect.")
                client->UserSubmit();
        };
        ConnectPromptInfo status = statusPrompt("Ready to connect.");
        client->core().setUserPrompt(status);
        const auto prompts = client->promptsCopy();
        ASSERT_EQ(2u, prompts.size());
        EXPECT_EQ("Please enter a secure gateway to connect to.", prompts[1].message);
    }
}

TEST_F(UserSubmitTest, ProxyAnswerRestartsSelectionWhenNothingWasSelected)
{
    writeProfile("corp.xml", "", "");
    auto client = attachedClient<ConnectClient>();
    client->core().setOperatingMode(OM_AUTOMATIC_SERVER_SELECTION);
    client->answer = [&](ConnectPromptInfo& prompt) {
        prompt.getPromptEntry(ProxyIfc::UserTag)->setValue("proxyuser");
        prompt.getPromptEntry(ProxyIfc::PswdTag)->setValue("proxy-secret-1");
        client->UserSubmit();
    };
    ProxyIfc proxy(PROXY_TYPE_BASIC, false);
    client->core().setProxyAuthPrompts(&proxy, proxy.m_message);
    // The selection was started again (and, with no gateway, switched off).
    EXPECT_TRUE(m_log.contains("There are no secure gateways configured in the profile(s).", 'E'));
    EXPECT_FALSE(m_log.contains("Processing user response."));
    EXPECT_FALSE(m_log.contains("proxy-secret-1"));
}

TEST_F(UserSubmitTest, TunnelGroupChangeReshowsTheFormWithTheGroup)
{
    auto client = attachedClient<ConnectClient>();
    EXPECT_FALSE(client->setNewTunnelGroup("Staff"));
    EXPECT_TRUE(m_log.contains("setNewTunnelGroup failed: NULL ConnectPromptInfo", 'E'));

    ConnectPromptInfo prompt = credentialsPrompt();
    std::map<std::string, std::string> groups = {{"Staff", "staff"}, {"Guests", "guests"}};
    prompt.addPromptEntry(new PromptEntry(PromptEntry::GroupList, "Group:", Prompt_Combo, "Guests", groups));
    client->core().setUserPrompt(prompt);
    ASSERT_EQ(1u, client->promptsCopy().size());
    EXPECT_TRUE(client->setNewTunnelGroup("Staff"));
    EXPECT_EQ(2u, client->promptsCopy().size());
}

// The application of the event model drains on its own thread; an answer
// given inside UserPromptCB there re-shows a prompt while worker threads
// show prompts: neither may wait for the other.
class EventModelConnectClient : public ConnectClient {
public:
    void EventAvailable() override { ++available; }
    std::atomic<int> available{0};
};

TEST_F(UserSubmitTest, AnswersInsideCallbacksDoNotWaitForPromptingThreads)
{
    auto client = attachedClient<EventModelConnectClient>();
    ASSERT_TRUE(client->core().isUsingEventModel());
    client->core().setOperatingMode(OM_GUI_CLIENT);
    client->answer = [&](ConnectPromptInfo& prompt) {
        if (prompt.getMessage() == "Ready to connect.")
            client->UserSubmit();  // no host: shows the prompt again
    };
    std::atomic<bool> stop{false};
    std::vector<std::thread> workers;
    for (int w = 0; w < 2; ++w) {
        workers.emplace_back([&, w] {
            for (int i = 0; i < 300; ++i) {
                ConnectPromptInfo prompt = w == 0 ? statusPrompt("Ready to connect.") : credentialsPrompt();
                client->core().setUserPrompt(prompt);
            }
        });
    }
    std::thread application([&] {
        while (!stop)
            client->ProcessEvents();
    });
    std::promise<void> done;
    std::thread watcher([&] {
        for (std::thread& t : workers)
            t.join();
        stop = true;
        application.join();
        done.set_value();
    });
    const bool finished = done.get_future().wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    ASSERT_TRUE(finished) << "deadlock between the queue's lock and the prompt lock";
    watcher.join();
    EXPECT_FALSE(client->promptsCopy().empty());
}
