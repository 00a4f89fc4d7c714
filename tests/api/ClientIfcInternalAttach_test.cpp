/*
 * Covers ClientIfcBase::attach and detach: operating modes, refusals, profile settings that
 * disable the service, a missing preference store, repeated attach, and destruction and detach
 * timing. These run first with no agent listening and then against an AgentPeer simulated agent on
 * the test port. ProbeCountingClient counts EventAvailable calls made before the service is ready,
 * which are attach's probes. SequenceClient records state and notice callbacks in one ordered list
 * so a test can compare how they interleave.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <thread>

#include "ClientIfcCoreFixture.h"
#include "support/AgentPeer.h"

namespace {

// Counts attach's probe (the queue itself notifies only once attached)
// without taking part in the event model.
class ProbeCountingClient : public RecordingClient {
public:
    // Probes are told apart by isVPNServiceReady still being false. Calling the base keeps the
    // default behaviour, so this client stays outside the event model.
    void EventAvailable() override
    {
        if (!isVPNServiceReady())
            ++probes;
        RecordingClient::EventAvailable();
    }
    std::atomic<int> probes{0};
};

// Records state and notice callbacks in one list, in the order they arrive.
class SequenceClient : public RecordingClient {
public:
    struct Event {
        char kind;  // 'S' state, 'N' notice
        int value;  // the state or the message type
        std::string text;
        // Equality and PrintTo let EXPECT_EQ compare event vectors and print readable values on
        // failure.
        bool operator==(const Event& other) const
        {
            return kind == other.kind && value == other.value && text == other.text;
        }
        friend void PrintTo(const Event& e, std::ostream* out)
        {
            *out << e.kind << "(" << e.value << ") '" << e.text << "'";
        }
    };
    void StateCB(VPNState state, VPNSubState subState, std::string text) override
    {
        {
            // Appends in its own scope so the mutex is released before the base callback takes the
            // same non-recursive mutex. This order keeps state and notice entries in arrival
            // order.
            std::lock_guard<std::mutex> guard(m_mutex);
            sequence.push_back({'S', static_cast<int>(state), text});
        }
        RecordingClient::StateCB(state, subState, text);
    }
    void NoticeCB(const std::string& text, MessageType type, bool sensitive) override
    {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            sequence.push_back({'N', static_cast<int>(type), text});
        }
        RecordingClient::NoticeCB(text, type, sensitive);
    }
    std::vector<Event> sequenceCopy()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return sequence;
    }
    std::vector<Event> sequence;
};

}  // namespace

class AttachTest : public ClientIfcCoreTest {};

// With no agent listening, the CLI attach still succeeds and the service is ready. Detach clears
// readiness and marks the events as shut down.
TEST_F(AttachTest, CommandLineClientAttachesWithoutAgent)
{
    RecordingClient client;
    EXPECT_TRUE(client.attach(ClientType_CLI, true, true, false));
    EXPECT_TRUE(client.isOperatingMode(OM_CLI_CLIENT));
    EXPECT_FALSE(client.isOperatingMode(OM_GUI_CLIENT | OM_MGMT_TUNNEL_CLIENT));
    EXPECT_FALSE(client.isUsingEventModel());  // no EventAvailable of its own
    EXPECT_TRUE(client.isVPNServiceReady());
    EXPECT_TRUE(m_log.contains("'Client Type CLI' IPC attachment to Agent 'failed'.", 'I'));
    client.detach();
    EXPECT_FALSE(client.isVPNServiceReady());
    EXPECT_TRUE(client.isEventShutdown());
}

TEST_F(AttachTest, EventModelApplicationGetsTheConnectionManagerThread)
{
    // An EventAvailable override puts the client in the event model, so the service-ready callback
    // waits in the queue until ProcessEvents drains it.
    EventModelClient client;
    EXPECT_TRUE(client.attach(ClientType_GUI, true, true, false));
    EXPECT_TRUE(client.isUsingEventModel());
    EXPECT_TRUE(client.isOperatingMode(OM_GUI_CLIENT));
    client.ProcessEvents();
    EXPECT_EQ(1, client.serviceReady);
}

TEST_F(AttachTest, Refusals)
{
    {
        RecordingClient client;
        EXPECT_FALSE(client.attach(ClientType_MGMT, true, true, false));
        EXPECT_TRUE(m_log.contains("Full capabilities not allowed for mananagement tunnel client", 'E'));
        EXPECT_FALSE(client.isOperatingMode(OM_MGMT_TUNNEL_CLIENT));
    }
    {
        RecordingClient client;
        EXPECT_FALSE(client.attach(static_cast<ClientType>(4), true, true, false));
        EXPECT_TRUE(m_log.contains("Unsupported client type - 4", 'E'));
    }
    {
        // Without the handshake done in RecordingClient's constructor, attach refuses the object.
        RecordingClient bare(false);
        EXPECT_FALSE(bare.attach(ClientType_CLI, true, true, false));
        EXPECT_TRUE(m_log.contains("Improper use of API. ClientIfc is the intended interface to the API.", 'E'));
    }
    {
        RecordingClient client;
        EXPECT_TRUE(client.attach(ClientType_CLI, true, true, false));
        client.detach();
        // An object that has detached cannot attach again.
        EXPECT_FALSE(client.attach(ClientType_CLI, true, true, false));
        EXPECT_TRUE(m_log.contains("Improper use of API. Attach may not be called after detach.", 'E'));
    }
}

TEST_F(AttachTest, ServiceDisableTrueDisablesAndLeavesTheAgentAlone)
{
    // Only lowercase "true" disables the service: attach then fails, OM_VPN_SERVICE_DISABLED is
    // set and no agent link is attempted. "True" is treated as not disabled.
    for (const char* value : {"true", "True"}) {
        writeProfile("corp.xml", std::string("<ServiceDisable>") + value + "</ServiceDisable>",
                     hostEntry("Corp", "corp.example"));
        m_log.clear();
        RecordingClient client;
        const bool disabled = std::string(value) == "true";
        EXPECT_EQ(!disabled, client.attach(ClientType_CLI, true, true, false)) << value;
        EXPECT_EQ(disabled, client.isOperatingMode(OM_VPN_SERVICE_DISABLED)) << value;
        EXPECT_EQ(disabled, m_log.contains("VPN has been set to disabled")) << value;
        EXPECT_EQ(!disabled, m_log.contains("Performing attach to VPN Agent IPC")) << value;
        EXPECT_EQ(!disabled, client.isAvailable()) << value;
    }
}

TEST_F(AttachTest, MissingPreferenceStoreIsReportedAndRefused)
{
    // A store that cannot reload: built for no user and never loaded.
    PreferenceMgr* store = nullptr;
    // Creates the preference singleton first so that attach finds this store, which cannot reload.
    // It is released only after the client is gone.
    ASSERT_EQ(0u, PreferenceMgr::createSingletonInstance(store, true, nullptr, VPN_TUNNEL_SCOPE_USER, true,
                                                         std::weak_ptr<IProfilesCB>()));
    {
        RecordingClient client;
        EXPECT_FALSE(client.attach(ClientType_CLI, true, true, false));
        EXPECT_TRUE(m_log.contains("Failed to load preferences."));
        // Operations that need the store answer without it.
        EXPECT_EQ("", client.getDefaultHostName());
        EXPECT_TRUE(client.getHostNames().empty());
        EXPECT_FALSE(client.savePreferences());
        EXPECT_TRUE(client.isAvailable());
    }
    store->releaseInstance();
}

// A second attach neither probes the application again nor starts a second
// IPC thread, also while the first one is still trying to reach the agent.
TEST_F(AttachTest, SecondAttachStartsNothingAgain)
{
    // The second attach only warns: no agent attach is logged again, and the probe count stays at
    // 1.
    ProbeCountingClient client;
    EXPECT_TRUE(client.attach(ClientType_CLI, true, true, false));
    EXPECT_EQ(1, client.probes);
    m_log.clear();
    EXPECT_TRUE(client.attach(ClientType_CLI, true, true, false));
    EXPECT_TRUE(m_log.contains("Programming error: Attach already called.", 'W'));
    EXPECT_FALSE(m_log.contains("Performing attach to VPN Agent IPC"));
    EXPECT_FALSE(m_log.contains("The IPC thread is already running."));
    EXPECT_EQ(1, client.probes);
}

TEST_F(AttachTest, DestroyingANeverAttachedCoreDoesNotBlock)
{
    // A core that never attached must be destroyed within 10 seconds.
    const auto start = std::chrono::steady_clock::now();
    { RecordingClient client; }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

class AgentPeerAttachTest : public ClientIfcCoreTest {};

TEST_F(AgentPeerAttachTest, AttachReportsTheAgentStateAndDetachEndsTheLink)
{
    // Starts a simulated agent that reports disconnected and points the agent port at it. Port 0
    // means the agent did not start.
    AgentPeer peer({"--state", "disconnected"});
    ASSERT_NE(0, peer.port());
    ApiIpc::SetAgentPortForTest(peer.port());
    ProbeCountingClient client;
    ASSERT_TRUE(client.attach(ClientType_CLI, true, true, false));
    ASSERT_NE(nullptr, client.core().getAgentIfc(true));
    EXPECT_TRUE(client.core().getAgentIfc(true)->isConnectedToAgent());
    EXPECT_TRUE(client.hasFullCapabilities());
    EXPECT_TRUE(client.waitForState([](const RecordingClient::State& s) { return s.state == DISCONNECTED; }));
    EXPECT_EQ(DISCONNECTED, client.getCurrentVPNState());
    EXPECT_TRUE(m_log.contains("'Client Type CLI' IPC attachment to Agent 'succeeded'.", 'I'));

    m_log.clear();
    EXPECT_TRUE(client.attach(ClientType_CLI, true, true, false));
    EXPECT_TRUE(m_log.contains("Programming error: Attach already called.", 'W'));
    EXPECT_EQ(1, client.probes);

    // Detach must finish within 8 seconds, end the agent link and leave the state at the same
    // out-of-range value the core reports when unattached.
    const auto start = std::chrono::steady_clock::now();
    client.detach();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
    EXPECT_FALSE(client.core().getAgentIfc(true)->isConnectedToAgent());
    EXPECT_EQ(static_cast<VPNState>(0xFFFFFFFFu), client.getCurrentVPNState());
}

// The link's first, unknown state is reported as Disconnected "Unknown"
// and posts an empty notice (an application may clear its message line with
// it); the agent's own state and its notice follow. All four are queued
// before attach lets the queue drain, and a drain hands out queued states
// before queued notices.
TEST_F(AgentPeerAttachTest, AttachToADisconnectedAgentDeliversStatesAndNoticesInOrder)
{
    AgentPeer peer({"--state", "disconnected"});
    ASSERT_NE(0, peer.port());
    ApiIpc::SetAgentPortForTest(peer.port());
    SequenceClient client;
    ASSERT_TRUE(client.attach(ClientType_CLI, true, true, false));
    EXPECT_TRUE(client.waitForState([](const RecordingClient::State& s) { return s.text == "Disconnected"; }));
    // Polls up to 250 × 20 ms, about 5 seconds, for the agent's notice before detaching, because
    // the state wait above does not cover notices.
    const auto ready = [&] {
        for (const auto& e : client.sequenceCopy())
            if (e.kind == 'N' && e.text == "Ready to connect.")
                return true;
        return false;
    };
    for (int i = 0; i < 250 && !ready(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    client.detach();

    // Both states come before both notices because a drain hands out queued states first, not
    // because they arrived first.
    const std::vector<SequenceClient::Event> expected = {
        {'S', DISCONNECTED, "Unknown"},
        {'S', DISCONNECTED, "Disconnected"},
        {'N', MsgType_Info, ""},
        {'N', MsgType_Info, "Ready to connect."},
    };
    EXPECT_EQ(expected, client.sequenceCopy());
}

TEST_F(AgentPeerAttachTest, ConnectedTunnelIsReportedAsConnected)
{
    AgentPeer peer({"--state", "connected"});
    ASSERT_NE(0, peer.port());
    ApiIpc::SetAgentPortForTest(peer.port());
    RecordingClient client;
    ASSERT_TRUE(client.attach(ClientType_CLI, true, true, false));
    // waitForState scans every recorded state, so a single CONNECTED entry satisfies it.
    EXPECT_TRUE(client.waitForState([](const RecordingClient::State& s) { return s.state == CONNECTED; }));
    EXPECT_TRUE(client.isConnected(true));
    client.detach();
}

// An agent that accepts the link but never reports its state: attach waits
// for the link's first try only within its bound, then goes on.
TEST_F(AgentPeerAttachTest, AttachDoesNotWaitForeverForASilentAgent)
{
    AgentPeer peer({"--misbehave", "no-state-answer"});
    ASSERT_NE(0, peer.port());
    ApiIpc::SetAgentPortForTest(peer.port());
    // Shorter wait limits keep attach's bounded wait well under the 30-second check below.
    ApiIpc::SetWaitLimitsForTest(1000, 1000, 1000);
    RecordingClient client;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(client.attach(ClientType_CLI, true, true, false));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    client.detach();
}
