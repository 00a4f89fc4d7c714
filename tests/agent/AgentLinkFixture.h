// Test fixture of the agent link: an AgentIfc reporting to a recording
// client API object, against the simulated agent service on a free port,
// with a temporary install root and home folder and short waits.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "AgentIfc.h"
#include "ApiIpc.h"
#include "CStoragePath.h"
#include "ClientIfcBase.h"
#include "ClientIfcInternal.h"
#include "ConnectPromptInfo.h"
#include "VPNStats.h"
#include "support/AgentPeer.h"
#include "support/Eventually.h"
#include "support/TempFolder.h"

// Records what the link reports to the application.
class RecordingClient : public ClientIfcBase {
public:
    void StatsCB(VPNStats& stats) override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        ++m_stats;
        m_lastStats = stats;
    }
    void StateCB(VPNState state, VPNSubState, std::string) override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_states.push_back(state);
    }
    void BannerCB(const std::string&) override {}
    void NoticeCB(const std::string& notice, MessageType type, bool) override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_notices.emplace_back(notice, type);
    }
    void ExitNoticeCB(const std::string& notice, int code) override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_exits.emplace_back(notice, code);
    }
    void ServiceReadyCB() override {}
    void UserPromptCB(ConnectPromptInfo& prompt) override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        ++m_prompts;
        m_lastPrompt.reset(new ConnectPromptInfo(prompt));
    }
    void WMHintCB(WMHint, WMHintReason) override {}
    void CertBlockedCB(const std::string&) override {}
    void CertWarningCB(const std::string&, const std::list<std::string>&, bool) override {}
    void EventNotificationInternalCB(const std::shared_ptr<CEventNotificationTlv>&) override {}

    // The agent link of the core.
    AgentIfc* agentIfc() { return getClientIfcInternal() != nullptr ? getClientIfcInternal()->getAgentIfc(true) : nullptr; }

    bool hasNotice(const std::string& fragment)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return std::any_of(m_notices.begin(), m_notices.end(),
                           [&](const std::pair<std::string, MessageType>& n) {
                               return n.first.find(fragment) != std::string::npos;
                           });
    }
    // How many notices of exactly this text and type arrived.
    size_t noticeCount(const std::string& text, MessageType type)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return static_cast<size_t>(std::count(m_notices.begin(), m_notices.end(), std::make_pair(text, type)));
    }
    bool hasState(VPNState state)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return std::find(m_states.begin(), m_states.end(), state) != m_states.end();
    }
    std::vector<VPNState> states()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_states;
    }
    size_t statsCount()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_stats;
    }
    VPNStats lastStats()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_lastStats;
    }
    // A copy of the last prompt set, null before the first.
    std::unique_ptr<ConnectPromptInfo> lastPrompt()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_lastPrompt ? std::unique_ptr<ConnectPromptInfo>(new ConnectPromptInfo(*m_lastPrompt)) : nullptr;
    }
    std::vector<std::pair<std::string, int>> exits()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_exits;
    }

private:
    std::mutex m_mutex;
    std::vector<VPNState> m_states;
    std::vector<std::pair<std::string, MessageType>> m_notices;
    std::vector<std::pair<std::string, int>> m_exits;
    size_t m_stats = 0;
    size_t m_prompts = 0;
    std::unique_ptr<ConnectPromptInfo> m_lastPrompt;
    VPNStats m_lastStats;
};

class AgentLinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_installRoot = m_folder / "install";
        m_home = m_folder / "home";
        mkdir(m_installRoot.c_str(), 0700);
        mkdir(m_home.c_str(), 0700);
        const char* home = getenv("HOME");
        m_savedHome = home != nullptr ? home : "";
        setenv("HOME", m_home.c_str(), 1);
        CStoragePath::SetTestPaths(m_installRoot, m_home);
        ApiIpc::SetBackoffTableForTest({300});
        ApiIpc::SetWaitLimitsForTest(8000, 3000, 3000);
        ApiIpc::SetProcNetPathForTest("");
        ApiIpc::SetProcessUidForTest(-1);
    }

    void TearDown() override
    {
        m_agent = nullptr;
        // Detached first: the link must not call back into a half-destroyed client.
        if (m_client)
            m_client->detach();
        m_client.reset();
        m_peer.reset();
        ApiIpc::SetAgentPortForTest(0);
        ApiIpc::SetBackoffTableForTest({});
        ApiIpc::SetWaitLimitsForTest(0, 0, 0);
        ApiIpc::SetProcNetPathForTest("");
        ApiIpc::SetProcessUidForTest(-1);
        CStoragePath::SetTestPaths("", "");
        if (m_savedHome.empty())
            unsetenv("HOME");
        else
            setenv("HOME", m_savedHome.c_str(), 1);
    }

    // Starts the simulated service; the link connects to its port.
    void startPeer(const std::vector<std::string>& options = {})
    {
        // A log of its own per service started.
        m_peer.reset(new AgentPeer(m_folder / ("agent-" + std::to_string(++m_peerCount) + ".log"), options));
        ASSERT_NE(0, m_peer->port()) << "the simulated agent did not start";
        ApiIpc::SetAgentPortForTest(m_peer->port());
    }

    // The client API object and its agent link, the one under test.
    void makeAgent()
    {
        m_client.reset(new RecordingClient());
        m_agent = m_client->agentIfc();
        ASSERT_NE(nullptr, m_agent);
    }

    // Attaches the command-line client: the link's first attach attempt
    // (AgentIfc::AgentAttach), then event delivery. The link's result.
    bool attach()
    {
        // The core refuses an attach that did not come through the
        // application-level wrapper, which passes this gate first.
        m_client->setStandaloneConnection(true);
        m_client->hasFullCapabilities();
        m_client->setStandaloneConnection(false);
        m_client->attach(ClientType_CLI, true, true, false);
        return m_agent->isConnectedToAgent();
    }

    // Ends the link and the client API object.
    void release()
    {
        m_agent = nullptr;
        if (m_client)
            m_client->detach();
        m_client.reset();
        m_peer.reset();
    }

    static bool waitFor(const std::function<bool()>& condition, int milliseconds = 10000)
    {
        return eventually(condition, std::chrono::milliseconds(milliseconds));
    }

    TempFolder m_folder;
    std::string m_installRoot;
    std::string m_home;
    std::string m_savedHome;
    std::unique_ptr<AgentPeer> m_peer;
    int m_peerCount = 0;
    std::unique_ptr<RecordingClient> m_client;
    AgentIfc* m_agent = nullptr;  // owned by the client API object
};
