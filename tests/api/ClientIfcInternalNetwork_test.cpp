/*
 * Tests how the client interface turns network environment, control and type states into
 * operating-mode bits, status-line texts, state messages, captive-portal texts and a
 * connect-prompt header. The NetworkStatusTest fixture attaches one recording client per test and
 * drives it through network(), which casts raw numbers into the enum types and forwards them with
 * a browser flag. message() asks the core for a state message and resolves it through the message
 * catalog into a string. Within one test body each network() call and each operating-mode change
 * stays in effect for the checks that follow, so order matters. AlwaysOnProfileTest instead writes
 * a profile and attaches a fresh client on each loop pass.
 */
#include <gtest/gtest.h>

#include "ClientIfcCoreFixture.h"
#include "MsgCatalog.h"
#include "MsgWithArg.h"

namespace {

// An all-ones cast outside the states used here; it serves as a previous state in a row that
// expects the same text as a previous state of DISCONNECTING.
constexpr VPNState kNoState = static_cast<VPNState>(0xFFFFFFFFu);

// These casts let tests pass raw numbers straight into the enum-typed parameters, including 128,
// which the core logs as unknown.
NETENV_STATE env(uint32_t value)
{
    return static_cast<NETENV_STATE>(value);
}
NETCTRL_STATE ctrl(uint32_t value)
{
    return static_cast<NETCTRL_STATE>(value);
}
NETWORK_TYPE net(uint32_t value)
{
    return static_cast<NETWORK_TYPE>(value);
}

}  // namespace

class NetworkStatusTest : public ClientIfcCoreTest {
protected:
    void SetUp() override
    {
        ClientIfcCoreTest::SetUp();
        // Attached before each test so every network() call reaches a live core; TearDown releases
        // it before the base fixture's own teardown runs.
        client = attachedClient();
    }
    void TearDown() override
    {
        client.reset();
        ClientIfcCoreTest::TearDown();
    }
    // The last argument to setNetworkStates is always false in this fixture; browser defaults to
    // true, and only the captive-portal test passes false.
    void network(uint32_t environment, uint32_t control, uint32_t type, bool browser = true)
    {
        client->setNetworkStates(env(environment), ctrl(control), net(type), browser, false);
    }
    // The status message and its type as the core fills them.
    std::pair<std::string, MessageType> message(VPNState state, VPNState previous, VPNSubState subState,
                                                uint32_t environment)
    {
        // getStateMessage fills text with a catalog message and its arguments and returns the
        // message type; getMessage then resolves it into out, so expectations compare final text.
        MsgWithArg text;
        const MessageType type = client->core().getStateMessage(state, previous, subState, env(environment), text);
        std::string out;
        MsgCatalog::getMessage(text, out, true);
        return {out, type};
    }

    // Owned by the fixture and reset in TearDown.
    std::unique_ptr<RecordingClient> client;
};

TEST_F(NetworkStatusTest, NetworkStatesDeriveTheModeBits)
{
    // The previous state reads 32 even though no earlier network() call was made in this test.
    network(1, 2, 1);
    EXPECT_TRUE(client->isOperatingMode(OM_NETWORK_IMPAIRED));
    EXPECT_FALSE(client->isOperatingMode(OM_TRUSTED_NETWORK));
    EXPECT_TRUE(client->isOperatingMode(OM_DISCONNECT_ALLOWED));
    EXPECT_EQ(env(32), client->getPreviousNetEnvState());
    EXPECT_EQ(env(1), client->getCurrentNetEnvState());

    // An unknown environment is logged and leaves the bit as it was.
    network(128, 2, 0);
    EXPECT_TRUE(m_log.contains("Unknown Network Environment state: 128", 'E'));
    EXPECT_TRUE(client->isOperatingMode(OM_NETWORK_IMPAIRED));
    // Only the type changed from the first call (1 to 0) and trusted is now set, so that bit
    // follows the type or control, not the environment.
    EXPECT_TRUE(client->isOperatingMode(OM_TRUSTED_NETWORK));

    network(16, 2, 2);
    // Environment 16 clears the impaired bit that environments 1 and 128 left set, and type 2
    // leaves trusted cleared.
    EXPECT_FALSE(client->isOperatingMode(OM_NETWORK_IMPAIRED));
    EXPECT_FALSE(client->isOperatingMode(OM_TRUSTED_NETWORK));
}

TEST_F(NetworkStatusTest, StatusTextsOfDisconnectedAndQuarantinedStates)
{
    // Always on, network accessible: the control state read now decides.
    client->core().setOperatingMode(OM_ALWAYS_ON);
    network(32, 0, 1);
    EXPECT_TRUE(client->isOperatingMode(OM_DISCONNECT_ALLOWED));  // "AllowVPNDisconnect" is "true"
    EXPECT_EQ("VPN Connection Required", client->getNetworkStatusText(DISCONNECTED, VPNSS_NORMAL, env(32), ctrl(0)));
    network(32, 2, 1);
    EXPECT_EQ("Network Access: Blocked", client->getNetworkStatusText(DISCONNECTED, VPNSS_NORMAL, env(32), ctrl(1)));

    // Impaired environments show the environment; a portal on a trusted
    // network shows blocked access.
    network(4, 2, 1);
    EXPECT_EQ("Limited Access - DNS Failure",
              client->getNetworkStatusText(DISCONNECTED, VPNSS_NORMAL, env(4), ctrl(2)));
    network(8, 2, 0);
    // Type 0 is the same type that set the trusted bit in the first test, which makes this the
    // trusted-network portal case.
    EXPECT_EQ("Network Access: Blocked", client->getNetworkStatusText(DISCONNECTED, VPNSS_NORMAL, env(8), ctrl(2)));

    // Quarantine is added on top of always-on; CONNECTED shows the quarantine text while
    // RECONNECTING still shows its own.
    client->core().setOperatingMode(OM_QUARANTINED);
    EXPECT_EQ("Quarantined - Remediation Required",
              client->getNetworkStatusText(CONNECTED, VPNSS_NORMAL, env(32), ctrl(2)));
    EXPECT_EQ("Reconnecting", client->getNetworkStatusText(RECONNECTING, VPNSS_NORMAL, env(32), ctrl(2)));
}

TEST_F(NetworkStatusTest, StateMessages)
{
    // The host holds a %s so the expected texts below show it inserted literally, never used as a
    // format.
    client->core().getConnectMgr()->SetConnectHost("gw.%s.example");
    // Each row gives state, previous state, raw substate and environment, then the expected
    // resolved text and type; an empty text is expected for substate 1 with environment 64 and for
    // state 8.
    const struct {
        VPNState state, previous;
        uint32_t subState, environment;
        const char* text;
        MessageType type;
    } cases[] = {
        {CONNECTING, DISCONNECTED, 0, 32, "Establishing VPN session...", MsgType_Info},
        {CONNECTED, CONNECTING, 0, 32, "Connected to gw.%s.example.", MsgType_Info},
        {RECONNECTING, CONNECTED, 512, 32, "Optimizing connection...", MsgType_Info},
        {RECONNECTING, CONNECTED, 0, 32, "Reconnecting to gw.%s.example...", MsgType_Info},
        {RECONNECTING, CONNECTED, 1, 2, "Reconnecting, waiting for a usable network interface...", MsgType_Info},
        {RECONNECTING, CONNECTED, 1, 64, "", MsgType_Info},
        {DISCONNECTING, CONNECTED, 0, 32, "Disconnect in progress, please wait...", MsgType_Info},
        {DISCONNECTED, CONNECTED, 0, 1, "Verify your network connection.", MsgType_Info},
        {DISCONNECTED, CONNECTED, 0, 4, "Network error. Unable to lookup host names.", MsgType_Info},
        {DISCONNECTED, CONNECTED, 0, 8, "Use a browser to gain access.", MsgType_Warn},
        {DISCONNECTED, CONNECTED, 0, 32, "VPN session ended.", MsgType_Info},
        {DISCONNECTED, DISCONNECTING, 0, 32, "Ready to connect.", MsgType_Info},
        {DISCONNECTED, kNoState, 0, 32, "Ready to connect.", MsgType_Info},
        {PAUSING, CONNECTED, 0, 32, "Pausing VPN session...", MsgType_Info},
        {PAUSED, PAUSING, 0, 32, "VPN session paused.", MsgType_Info},
        {static_cast<VPNState>(8), CONNECTED, 0, 32, "", MsgType_Info},
    };
    // Failure output names state, substate and environment so the failing row can be found.
    for (const auto& c : cases) {
        const auto result = message(c.state, c.previous, static_cast<VPNSubState>(c.subState), c.environment);
        EXPECT_EQ(c.text, result.first) << c.state << "/" << c.subState << "/" << c.environment;
        EXPECT_EQ(c.type, result.second) << c.state << "/" << c.subState << "/" << c.environment;
    }

    // Control 1 with type 0 switches DISCONNECTED and PAUSED to trusted-network texts, and the
    // environment 8 text to its browser form, since browser defaults to true.
    network(32, 1, 0);
    EXPECT_EQ("On a trusted network.", message(DISCONNECTED, DISCONNECTED, VPNSS_NORMAL, 32).first);
    EXPECT_EQ("On a trusted network - VPN session paused.", message(PAUSED, PAUSING, VPNSS_NORMAL, 32).first);
    EXPECT_EQ("Use the Quarn Velmora - Web Browser to gain access.",
              message(DISCONNECTED, CONNECTED, VPNSS_NORMAL, 8).first);

    // Error-suppressed mode after a notice that was not a state message: nothing.
    client->notice("plain", MsgType_Warn);
    // The plain notice is sent before suppression is set, so the last notice is not a state
    // message when the rule is applied.
    client->core().setOperatingMode(OM_ERROR_SUPPRESSED);
    EXPECT_EQ("", message(DISCONNECTED, CONNECTED, VPNSS_NORMAL, 32).first);
}

TEST_F(NetworkStatusTest, CaptivePortalTextsFollowPolicyNetworkAndBrowser)
{
    // Expected texts join a first sentence chosen by control (2 gives gateway, 1 gives Internet)
    // with a second chosen by the browser flag or, under always-on, by policy.
    const std::string gateway = "The service provider in your current location is restricting access to the secure "
                                "gateway. ";
    const std::string internet = "The service provider in your current location is restricting access to the "
                                 "Internet. ";
    const std::string visit = "You need to log on with the service provider before you can establish a VPN session. "
                              "You can try this by visiting any website with your browser.";
    const std::string browser = "You need to log on with the service provider before you can establish a VPN "
                                "session, using the Quarn Velmora - Web Browser.";
    const std::string lowered = "The Quarn Velmora protection settings must be lowered for you to log on with the "
                                "service provider. Your current enterprise security policy does not allow this.";

    network(8, 2, 0);
    EXPECT_EQ(gateway + visit, client->getCaptivePortalDetectedMsg());
    network(8, 1, 1, true);
    EXPECT_EQ(internet + browser, client->getCaptivePortalDetectedMsg());
    network(8, 1, 1, false);
    EXPECT_EQ(internet + visit, client->getCaptivePortalDetectedMsg());

    // Always on with the default closed failure policy and no remediation allowed.
    client->core().setOperatingMode(OM_ALWAYS_ON);
    EXPECT_FALSE(client->policyAllowsCaptivePortalRemediation());
    // The policy sentence replaces the browser or visit sentence; the last network() call still
    // had browser false and control 1.
    EXPECT_EQ(internet + lowered, client->getCaptivePortalDetectedMsg());
    EXPECT_EQ("Access restricted by Tivarel protection settings.",
              message(DISCONNECTED, CONNECTED, VPNSS_NORMAL, 8).first);

    // Returns true in the same state where policyAllowsCaptivePortalRemediation returned false, so
    // it does not follow that check; control 0 turns it false.
    EXPECT_TRUE(client->CanRemediateCaptivePortal());
    network(8, 0, 1);
    EXPECT_FALSE(client->CanRemediateCaptivePortal());
}

TEST_F(NetworkStatusTest, StatusPromptCarriesTheNetworkLineFirst)
{
    ConnectPromptInfo prompt("Connect");
    // The prompt starts with one input entry; insertStateToConnectPrompt must add the header entry
    // ahead of it, giving two names with net_access first.
    prompt.addPromptEntry(new PromptEntry("username", "Username:", Prompt_Input, "", {}));
    network(4, 2, 1);
    client->insertStateToConnectPrompt(prompt);
    std::list<std::string> names;
    prompt.getListPromptNames(names);
    ASSERT_EQ(2u, names.size());
    EXPECT_EQ("net_access", names.front());
    EXPECT_EQ(Prompt_Header, prompt.getListPromptEntry().front()->getPromptType());
}

class AlwaysOnProfileTest : public ClientIfcCoreTest {};

// With always-on, a trusted network and the trusted-network policy
// "Connect", disconnecting is allowed only by "AllowVPNDisconnect".
TEST_F(AlwaysOnProfileTest, DisconnectAllowedFollowsAllowVPNDisconnectAlone)
{
    // Each pass writes its own profile and attaches a new client, so the two values share no
    // client state.
    for (const char* allow : {"true", "false"}) {
        writeProfile("p.xml",
                     std::string("<AutomaticVPNPolicy>true<TrustedDNSDomains>corp.test</TrustedDNSDomains>"
                                 "<TrustedNetworkPolicy>Connect</TrustedNetworkPolicy>"
                                 "<UntrustedNetworkPolicy>Connect</UntrustedNetworkPolicy>"
                                 "<AlwaysOn>true<AllowVPNDisconnect>") +
                         allow + "</AllowVPNDisconnect></AlwaysOn></AutomaticVPNPolicy>",
                     hostEntry("Corp", "corp.example"));
        auto client = attachedClient();
        client->core().setOperatingMode(OM_ALWAYS_ON);
        // Type 0 and type 1 are both checked: the disconnect bit must follow the profile value
        // whichever type is given.
        client->setNetworkStates(env(32), ctrl(2), net(0), true, false);
        EXPECT_EQ(std::string(allow) == "true", client->isOperatingMode(OM_DISCONNECT_ALLOWED)) << allow;
        client->setNetworkStates(env(32), ctrl(2), net(1), true, false);
        EXPECT_EQ(std::string(allow) == "true", client->isOperatingMode(OM_DISCONNECT_ALLOWED)) << allow;
    }
}
