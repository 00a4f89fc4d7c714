// Test fixture for the API core: a temporary install root and home folder
// behind the storage paths, client profiles and preference files written by
// the test, the agent port pointed at a free loopback port (nothing listens
// unless the test starts the simulated agent there), and a recording
// application object.
#pragma once

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/LogRecorder.h"
#include "support/TempFolder.h"
#include "AgentIfc.h"
#include "support/ApiTestPaths.h"
#include "ApiThread.h"
#include "ApiIpc.h"
#include "CEventNotificationTlv.h"
#include "CStoragePath.h"
#include "ClientIfcBase.h"
#include "ClientIfcInternal.h"
#include "ConnectMgr.h"
#include "ConnectPromptInfo.h"
#include "OsVersion.h"
#include "VPNStats.h"

// Records every callback. Without the event model (the default) it does not
// override EventAvailable, so callbacks run on the posting thread; with it,
// EventAvailable only counts and the test drains with ProcessEvents.
class RecordingClient : public ClientIfcBase {
public:
    struct State {
        VPNState state;
        VPNSubState subState;
        std::string text;
    };
    struct Notice {
        std::string text;
        MessageType type;
        bool sensitive;
    };
    struct Prompt {
        std::string message;
        ConnectPromptType type;
        std::list<std::string> names;
        std::string firstLabel;
    };

    // handshake: do what the public facade does at construction, so that
    // attach accepts the object.
    explicit RecordingClient(bool handshake = true)
    {
        if (handshake) {
            setStandaloneConnection(true);
            hasFullCapabilities();
            setStandaloneConnection(false);
        }
    }

    void StatsCB(VPNStats&) override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        ++stats;
    }
    void StateCB(VPNState state, VPNSubState subState, std::string text) override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        states.push_back({state, subState, text});
        m_changed.notify_all();
    }
    void BannerCB(const std::string&) override {}
    void NoticeCB(const std::string& text, MessageType type, bool sensitive) override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        notices.push_back({text, type, sensitive});
    }
    void ServiceReadyCB() override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        ++serviceReady;
    }
    void UserPromptCB(ConnectPromptInfo& prompt) override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        Prompt record{prompt.getMessage(), prompt.getConnectPromptType(), {}, {}};
        prompt.getListPromptNames(record.names);
        if (!prompt.getListPromptEntry().empty())
            record.firstLabel = prompt.getListPromptEntry().front()->getPromptLabel();
        prompts.push_back(record);
    }
    void WMHintCB(WMHint hint, WMHintReason reason) override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        hints.push_back({hint, reason});
    }
    void CertBlockedCB(const std::string&) override {}
    void CertWarningCB(const std::string&, const std::list<std::string>&, bool) override {}
    void EventNotificationInternalCB(const std::shared_ptr<CEventNotificationTlv>& notification) override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        CEventNotificationTlv::EVENT_CODE code = static_cast<CEventNotificationTlv::EVENT_CODE>(0);
        notification->GetEventCode(code);
        eventCodes.push_back(static_cast<uint32_t>(code));
    }

    ClientIfcInternal& core() { return *getClientIfcInternal(); }

    // Waits up to the limit for a state callback satisfying the test.
    template <class Test>
    bool waitForState(Test test, std::chrono::milliseconds limit = std::chrono::milliseconds(10000))
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] {
            for (const State& s : states)
                if (test(s))
                    return true;
            return false;
        });
    }

    std::vector<Notice> noticesCopy()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return notices;
    }
    std::vector<State> statesCopy()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return states;
    }
    void clearRecords()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        states.clear();
        notices.clear();
        prompts.clear();
        hints.clear();
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<State> states;
    std::vector<Notice> notices;
    std::vector<Prompt> prompts;
    std::vector<std::pair<WMHint, WMHintReason>> hints;
    std::vector<uint32_t> eventCodes;
    int stats = 0;
    int serviceReady = 0;
};

// The application of the event model: EventAvailable only counts.
class EventModelClient : public RecordingClient {
public:
    void EventAvailable() override { ++available; }
    std::atomic<int> available{0};
};

class ClientIfcCoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CStoragePath::SetTestPaths(m_root.path(), m_home.path());
        ApiIpc::SetAgentPortForTest(freePort());
        ApiIpc::SetWaitLimitsForTest(3000, 3000, 1000);
        // One try at attach time, then the IPC thread waits long enough not
        // to try again during a test.
        ApiIpc::SetBackoffTableForTest({60000});
    }
    void TearDown() override
    {
        ApiIpc::SetWaitLimitsForTest(0, 0, 0);
        ApiIpc::SetBackoffTableForTest({});
        restoreApiTestPaths();
    }

    // A loopback port nothing listens on (bound, then released).
    static unsigned short freePort()
    {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        unsigned short port = 0;
        if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port = ntohs(address.sin_port);
        close(fd);
        return port;
    }

    std::string profileFolder() const { return m_root / "vpn/profile"; }
    std::string userPreferenceFile() const { return m_home / ".vpn/.tivarel"; }

    // A client profile with the given settings and host entries.
    void writeProfile(const std::string& name, const std::string& clientInit, const std::string& hostEntries)
    {
        ASSERT_TRUE(MakeSureDirectoryPathExists(profileFolder().c_str()));
        TempFolder::write(profileFolder() + "/" + name,
                          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<QuarnVpnProfile>"
                          "<ClientInitialization>" + clientInit + "</ClientInitialization>"
                          "<ServerList>" + hostEntries + "</ServerList></QuarnVpnProfile>\n");
    }
    static std::string hostEntry(const std::string& name, const std::string& address, const std::string& extra = "")
    {
        return "<HostEntry><HostName>" + name + "</HostName><HostAddress>" + address + "</HostAddress>" + extra +
               "</HostEntry>";
    }
    void writeUserPreferences(const std::string& body)
    {
        ASSERT_TRUE(MakeSureDirectoryPathExists((m_home / ".vpn").c_str()));
        TempFolder::write(userPreferenceFile(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<TivarelPreferences>\n" +
                                                    body + "\n</TivarelPreferences>\n");
    }
    void writePolicy(const std::string& body)
    {
        TempFolder::write(m_root / "TivarelLocalPolicy.xml",
                          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<TivarelLocalPolicy tqversion=\"5.0.0.1\">\n" +
                              body + "\n</TivarelLocalPolicy>\n");
    }

    // An attached command-line client without agent (the attach still succeeds).
    template <class Client = RecordingClient>
    std::unique_ptr<Client> attachedClient()
    {
        std::unique_ptr<Client> client(new Client());
        EXPECT_TRUE(client->attach(ClientType_CLI, true, true, false));
        client->clearRecords();
        return client;
    }

    LogRecorder m_log;
    TempFolder m_root;
    TempFolder m_home;
};
