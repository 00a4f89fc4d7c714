// The connection manager's thread, event queue, request flags and timers.
#include <chrono>
#include <thread>

#include "ApiThread.h"
#include "CTimer.h"
#include "ConnectMgrFixture.h"
#include "OperatingMode.h"
#include "ReturnCodes.h"

using Id = ConnectMgr::ConnectEventId;

namespace {
// Pops ids until the queue reports NoEvent and returns them in the order they came out. The queue
// is empty afterwards, which several tests use to start a fresh round.
std::vector<Id> drain(ConnectMgr& manager)
{
    std::vector<Id> ids;
    for (Id id = manager.getNextConnectEventId(); id != Id::NoEvent; id = manager.getNextConnectEventId())
        ids.push_back(id);
    return ids;
}
// A non-zero result from TimeToExpired is read as 0 ms, so a stopped timer reports 0.
unsigned long idleTimerMs(ConnectMgr& manager)
{
    unsigned long ms = 0;
    if (manager.m_pAuthIdleTimer->TimeToExpired(ms) != 0)
        return 0;
    return ms;
}
}  // namespace

TEST_F(ConnectMgrTest, QueueKeepsOrderAndStopGoesFirst)
{
    ConnectMgr& manager = idleManager();
    // Before createConnectEvent there is no queue, so nothing can be dequeued.
    EXPECT_EQ(Id::NoEvent, manager.getNextConnectEventId());
    ASSERT_EQ(0, manager.createConnectEvent());

    EXPECT_TRUE(manager.activateConnectEvent(Id::UserResponse));
    EXPECT_TRUE(manager.activateConnectEvent(Id::IpcMessage));
    EXPECT_TRUE(manager.activateConnectEvent(Id::CancelAuth));
    // stopEventLoop is queued last but comes out first; the other three ids keep their arrival
    // order behind it.
    manager.stopEventLoop();
    EXPECT_EQ((std::vector<Id>{Id::StopEventLoop, Id::UserResponse, Id::IpcMessage, Id::CancelAuth}), drain(manager));
}

TEST_F(ConnectMgrTest, ConnectsQueuedAfterAStopAreDroppedAndClearTheActiveFlag)
{
    ConnectMgr& manager = idleManager();
    ASSERT_EQ(0, manager.createConnectEvent());
    manager.stopEventLoop();

    // Once a stop is queued, both connect ids are refused. Each refusal also clears the
    // active-request flag, so the flag cannot be left set by a connect that will never run.
    for (Id id : {Id::Connect, Id::ConnectWithoutNotify}) {
        manager.setConnectRequestActive(true);
        EXPECT_FALSE(manager.activateConnectEvent(id));
        EXPECT_FALSE(manager.isConnectRequestActive());
    }
    // The end of a connection still gets through to the draining loop.
    EXPECT_TRUE(manager.activateConnectEvent(Id::Disconnected));
    EXPECT_EQ((std::vector<Id>{Id::StopEventLoop, Id::Disconnected}), drain(manager));
}

TEST_F(ConnectMgrTest, ConnectRequestRefusedByTheQueueLeavesNoRequestBehind)
{
    ConnectMgr& manager = idleManager();
    // The agent is put in the disconnected state so connectRequest is willing to start; with the
    // connected state below it refuses.
    agent().setCurrentState(STATE_DISCONNECTED);
    // No loop runs: the queue refuses, and the next request is not blocked.
    EXPECT_FALSE(manager.connectRequest("vpn.example", true, true));
    EXPECT_FALSE(manager.isConnectRequestActive());
    EXPECT_TRUE(m_log.contains("Failed to activate connect event"));

    // After the queue exists the same request is accepted, and both host getters report the
    // requested host.
    ASSERT_EQ(0, manager.createConnectEvent());
    EXPECT_TRUE(manager.connectRequest("vpn.example", true, true));
    EXPECT_TRUE(manager.isConnectRequestActive());
    EXPECT_EQ("vpn.example", manager.getConnectHost());
    EXPECT_EQ("vpn.example", manager.GetConnectHostCurrent());
    // A second request while one is active is refused and queues nothing more.
    EXPECT_FALSE(manager.connectRequest("other.example", true, false));
    EXPECT_TRUE(m_log.contains("Connection already in progress"));
    // The refused second request queued nothing, so exactly one Connect is waiting.
    EXPECT_EQ((std::vector<Id>{Id::Connect}), drain(manager));

    agent().setCurrentState(STATE_CONNECTED);
    // The active flag is cleared so that only the connected state can be the reason for the
    // refusal that follows.
    manager.setConnectRequestActive(false);
    EXPECT_FALSE(manager.connectRequest("vpn.example", true, true));
    EXPECT_TRUE(m_log.contains("A new connection will not be initiated"));
}

// Whether an attempt only lists the groups is set by each request of the
// API (an ordinary connect after a group-list request is ordinary again) and
// kept by the manager's own requests again for the same attempt (a retry, a
// backup server), which give no mode.
TEST_F(ConnectMgrTest, GroupListModeIsSetByTheApiRequestAndKeptByItsRetries)
{
    ConnectMgr& manager = idleManager();
    agent().setCurrentState(STATE_DISCONNECTED);
    ASSERT_EQ(0, manager.createConnectEvent());
    const struct {
        std::optional<bool> mode;
        bool groupListOnly;
    } requests[] = {{true, true}, {std::nullopt, true}, {false, false}, {std::nullopt, false}, {true, true}};
    for (const auto& request : requests) {
        SCOPED_TRACE(request.mode ? (*request.mode ? "group list" : "ordinary") : "retry");
        {
            // What the previous attempt left: its sign-on ended it.
            CManualLockGuard guard(manager.m_stateLock);
            manager.m_groupListEnd = ClientIfcBase::GroupListEnd::SignedOn;
        }
        // Clears the flag so each round's connectRequest is not refused as a request already in
        // progress.
        manager.setConnectRequestActive(false);
        ASSERT_TRUE(manager.connectRequest("vpn.example", true, true, request.mode));
        CManualLockGuard guard(manager.m_stateLock);
        EXPECT_EQ(request.groupListOnly, manager.m_bGroupListOnly);
        // A request of the API starts without that end.
        EXPECT_EQ(request.mode.has_value() ? ClientIfcBase::GroupListEnd::None : ClientIfcBase::GroupListEnd::SignedOn,
                  manager.getGroupListRequestEnd());
        // Empties the queued Connect so each round begins with an empty queue.
        drain(manager);
    }
}

TEST_F(ConnectMgrTest, WithoutAConnectEventOnlyTheEndOfLoopIdsAreQuiet)
{
    ConnectMgr& manager = idleManager();
    // Clears the log so the checks below see only what these three calls write.
    m_log.clear();
    // Without a queue, Disconnected and StopEventLoop are refused silently. Any other id is
    // refused with a log line that gives its numeric value, which is 1 for UserResponse.
    EXPECT_FALSE(manager.activateConnectEvent(Id::Disconnected));
    EXPECT_FALSE(manager.activateConnectEvent(Id::StopEventLoop));
    EXPECT_FALSE(m_log.contains("Cannot establish a connection"));
    EXPECT_FALSE(manager.activateConnectEvent(Id::UserResponse));
    EXPECT_TRUE(m_log.contains("Cannot establish a connection at this time. Event ID '1'."));
}

TEST_F(ConnectMgrTest, ThreadSignalsItsStartAndEndsWithoutAnAgentLink)
{
    ConnectMgr& manager = idleManager();
    ApiThread thread(&manager);
    ASSERT_TRUE(thread.StartThread());
    // The first wait returns 0 and a second returns CONNECTMGR_ERROR_BAD_HANDLE, so the start can
    // be waited for only once.
    EXPECT_EQ(0, manager.WaitForConnectThreadToStart());
    EXPECT_EQ(CONNECTMGR_ERROR_BAD_HANDLE, manager.WaitForConnectThreadToStart());
    // The thread's loop ends by itself here, so the join returns without a stop request.
    thread.JoinThread();
    // The ended loop took its connect event with it.
    EXPECT_FALSE(manager.activateConnectEvent(Id::CancelAuth));
}

TEST_F(ConnectMgrTest, TimerCallbacks)
{
    ConnectMgr& manager = idleManager();
    ASSERT_EQ(0, manager.createConnectEvent());
    // An unknown timer context of 5 is logged and queues nothing.
    manager.OnTimerExpired(nullptr, 5);
    EXPECT_TRUE(m_log.contains("Unknown timer user context (5)"));
    EXPECT_EQ(Id::NoEvent, manager.getNextConnectEventId());

    // Context 0 queues one AuthPoll.
    manager.OnTimerExpired(nullptr, 0);
    EXPECT_EQ((std::vector<Id>{Id::AuthPoll}), drain(manager));

    // The idle timer cancels the unanswered prompt once per request.
    manager.setConnectRequestActive(true);
    manager.OnTimerExpired(nullptr, 1);
    manager.OnTimerExpired(nullptr, 1);
    EXPECT_TRUE(manager.isAuthCancelled());
    EXPECT_EQ((std::vector<Id>{Id::CancelAuth}), drain(manager));
    manager.setConnectRequestActive(true);
    EXPECT_FALSE(manager.isAuthCancelled());
}

TEST_F(ConnectMgrTest, IdleTimerLengthFollowsThePromptAndNeverOverflows)
{
    ConnectMgr& manager = idleManager();
    struct Case {
        ConnectPromptType type;
        int32_t gatewaySeconds;
        unsigned long atLeastMs;
        unsigned long atMostMs;
    };
    // Each window allows for the time passed between starting the timer and reading it back. The
    // defaults are 180 s for credentials and 1800 s for SSO, and a non-zero gateway value of 30 s
    // replaces the default. In the last case 5,000,000 s is 5,000,000,000 ms, which is above
    // 4,294,967,295.
    const Case cases[] = {
        {ConnectPrompt_Credentials, 0, 179000, 180001},
        {ConnectPrompt_SSO, 0, 1799000, 1800001},
        {ConnectPrompt_Credentials, 30, 29000, 30001},
        // 5,000,000 s in ms does not fit 32 bits: held at the largest value
        // instead of wrapping to a short time.
        {ConnectPrompt_Credentials, 5000000, 4294000000ul, 4294967295ul},
    };
    for (const Case& c : cases) {
        // The gateway's idle timeout is set before the prompt, because the prompt handler reads it
        // when it starts the timer.
        manager.m_connectIfcData.m_authIdleTimeout = c.gatewaySeconds;
        ConnectPromptInfo prompt("");
        prompt.setConnectPromptType(c.type);
        manager.onUserPromptRequested(prompt);
        const unsigned long ms = idleTimerMs(manager);
        EXPECT_GE(ms, c.atLeastMs) << c.gatewaySeconds;
        EXPECT_LE(ms, c.atMostMs) << c.gatewaySeconds;
        // Cancelling returns 0 and stops the timer, so each case starts a new one from zero.
        EXPECT_EQ(0, manager.cancelAuthIdleTimer());
        EXPECT_FALSE(manager.m_pAuthIdleTimer->IsRunning());
    }
    ConnectPromptInfo status("");
    status.setConnectPromptType(ConnectPrompt_StatusMessage);
    // A status message is not a question, so it starts no idle timer.
    manager.onUserPromptRequested(status);
    EXPECT_FALSE(manager.m_pAuthIdleTimer->IsRunning());
}

TEST_F(ConnectMgrTest, InvokedByCodeFollowsTheOperatingMode)
{
    ConnectMgr& manager = idleManager();
    struct Case {
        uint32_t modes;
        const char* code;
    };
    // With no mode the code is "mc" and the CLI mode alone gives "tc". GUI combined with CLI gives
    // "gc", so GUI outranks CLI, and start-before-logon combined with CLI gives "vg".
    for (const Case& c : {Case{0, "mc"}, Case{OM_CLI_CLIENT, "tc"}, Case{OM_GUI_CLIENT | OM_CLI_CLIENT, "gc"},
                          Case{OM_START_BEFORE_LOGON | OM_CLI_CLIENT, "vg"}}) {
        // All three modes are cleared first so no case inherits the previous case's modes.
        m_client->unsetOperatingMode(static_cast<OperatingMode>(OM_START_BEFORE_LOGON | OM_GUI_CLIENT | OM_CLI_CLIENT));
        if (c.modes != 0)
            m_client->setOperatingMode(static_cast<OperatingMode>(c.modes));
        EXPECT_EQ(c.code, manager.getInvokedByCode()) << c.modes;
    }
}

TEST_F(ConnectMgrTest, BackupServersComeFromTheHostEntryBeforeTheSettings)
{
    // The global settings list settings.example as the backup server. Corp has its own two-server
    // list and Plain has none.
    writeProfile("corp.xml",
                 "<BackupServerList><HostAddress>settings.example</HostAddress></BackupServerList>",
                 hostEntry("Corp", "vpn.corp.example",
                           "<BackupServerList><HostAddress>b1.example</HostAddress>"
                           "<HostAddress>b2.example</HostAddress></BackupServerList>") +
                     hostEntry("Plain", "plain.example"));
    ConnectMgr& manager = idleManager();

    manager.setBackupHostList("Corp");
    EXPECT_TRUE(manager.hasBackupServers());
    EXPECT_EQ("b1.example", manager.getNextBackupServer());
    EXPECT_EQ("b2.example", manager.getNextBackupServer());
    // The list is consumed in order and is not refilled: once it is used up, every further call
    // returns "" and hasBackupServers is false.
    EXPECT_EQ("", manager.getNextBackupServer());
    EXPECT_FALSE(manager.hasBackupServers());
    EXPECT_EQ("", manager.getNextBackupServer());
    EXPECT_EQ(CONNECTMGR_ERROR_NO_BACKUP_HOSTS, manager.AttemptBackupServers(true));

    // A host with no list of its own falls back to the backup list in the global settings.
    manager.setBackupHostList("Plain");
    EXPECT_EQ("settings.example", manager.getNextBackupServer());
}

TEST_F(ConnectMgrTest, BackupListIsSafeAgainstConcurrentReaders)
{
    ConnectMgr& manager = idleManager();
    std::atomic<bool> done(false);
    // One thread keeps reading while the main thread rebuilds and consumes the list 200 times. The
    // test makes no assertions, so it fails only by crashing or hanging, and it is most telling
    // under a race detector.
    std::thread reader([&] {
        while (!done)
            manager.hasBackupServers();
    });
    for (int i = 0; i < 200; ++i) {
        manager.setBackupHostList("vpn.example");
        manager.getNextBackupServer();
    }
    done = true;
    reader.join();
}

TEST_F(ConnectMgrTest, GroupInfoForTheInitDocument)
{
    ConnectMgr& manager = idleManager();
    // The URL path ends in /sales/east; the IPsec case below takes its last segment.
    manager.m_connectIfcData.setURL("https://vpn.example/sales/east");

    manager.m_connectIfcData.m_protocolType = PROTOCOL_TYPE_SSL;
    std::string select, access;
    // Over SSL no group is selected, and the access text is the whole URL.
    manager.getGroupInfo(select, access, false);
    EXPECT_EQ("", select);
    EXPECT_EQ(manager.m_connectIfcData.getURL(), access);

    manager.m_connectIfcData.m_protocolType = PROTOCOL_TYPE_IPSEC;
    // Over IPsec the access text is only the last path segment, "east".
    manager.getGroupInfo(select, access, false);
    EXPECT_EQ("east", access);

    // A chosen group is sent as it is and cached for the backup attempts.
    manager.setConnectGroup("Staff");
    // An explicit group goes into the select text unchanged and empties the access text.
    manager.getGroupInfo(select, access, false);
    EXPECT_EQ("Staff", select);
    EXPECT_EQ("", access);
    manager.setConnectGroup("");
    // With the group cleared and the last argument true, the group cached by the previous call
    // comes back.
    manager.getGroupInfo(select, access, true);
    EXPECT_EQ("Staff", select);
}

TEST_F(ConnectMgrTest, TunnelGroupChangeNeedsAggregateAuthentication)
{
    ConnectMgr& manager = idleManager();
    // In the idle manager aggregate authentication is off, so the change is refused, logged, and
    // no group is stored.
    EXPECT_EQ(CONNECTMGR_ERROR_UNEXPECTED, manager.setNewTunnelGroup("Staff"));
    EXPECT_EQ("", manager.getConnectGroup());
    EXPECT_TRUE(m_log.contains("called when aggregate authentication is disabled"));
}

TEST_F(ConnectMgrTest, ShownConnectErrorsFollowTheSuppressionMode)
{
    ConnectMgr& manager = attachedManager();
    // The second argument decides the level: false gives an Error notice and true a Critical one.
    manager.showConnectError("Gateway unreachable.", false);
    manager.showConnectError("Certificate refused.", true);
    const std::vector<RecordingClient::Notice> notices = m_client->noticesCopy();
    ASSERT_EQ(2u, notices.size());
    EXPECT_EQ(MsgType_Error, notices[0].type);
    EXPECT_EQ(MsgType_Critical, notices[1].type);

    // Gateway texts with printf directives are shown as they are.
    m_client->clearRecords();
    // The gateway text reaches the notice unchanged, with its directives still in it, and the
    // notice is a warning.
    manager.showBackupServerAttemptMsg("%s%n.example", "backup.example");
    ASSERT_EQ(1u, m_client->noticesCopy().size());
    EXPECT_NE(std::string::npos, m_client->noticesCopy()[0].text.find("%s%n.example"));
    EXPECT_EQ(MsgType_Warn, m_client->noticesCopy()[0].type);
}
