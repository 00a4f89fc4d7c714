/*
 * Tests the CScriptingMgr singleton: which tunnel transitions launch OnConnect or OnDisconnect,
 * how a connect waits for session information and preferences, which conditions disable scripting,
 * how a script is looked up in the folder or by a gateway-given name, what happens to a script
 * still running at the next connect, and the captive-portal scripts. The fixture points the
 * storage path at a temporary root, creates execution context 0 and pumps it from the test thread.
 * Launches happen on script threads, so a test either waits for the exit line in the log or
 * destroys the manager, which joins those threads, before it checks what was launched.
 */
#include "CScriptingMgr.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <map>

#include "CExecutionContext.h"
#include "CStoragePath.h"
#include "IPreferenceReader.h"
#include "ReturnCodes.h"
#include "agent/ScriptFolder.h"

namespace {

class FakePreferences : public IPreferenceReader {
public:
    // A missing id returns PREFERENCEMGR_ERROR_PREFERENCE_NOT_FOUND and leaves value untouched,
    // which is how the "Missing" case disables scripting.
    unsigned long getPreferenceValue(PreferenceId id, std::string& value) override
    {
        auto found = values.find(id);
        if (found == values.end()) {
            return PREFERENCEMGR_ERROR_PREFERENCE_NOT_FOUND;
        }
        value = found->second;
        return 0;
    }
    // The defaults enable scripting and leave a running script alone at the next event; tests
    // change or erase entries before or after creating the manager.
    std::map<PreferenceId, std::string> values{{EnableScripting, "true"}, {TerminateScriptOnNextEvent, "false"}};
};

// Install root, storage path, execution context 0 (pumped by the test
// thread as the IPC thread would) and the manager.
class CScriptingMgrTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The test paths must be set before the storage path singleton is created so that it
        // resolves to the temporary root; TearDown clears them again.
        CStoragePath::SetTestPaths(m_folder.root(), m_folder.root() + "/home");
        CStoragePath* paths = nullptr;
        ASSERT_EQ(0u, CStoragePath::CreateSingletonInstance(paths));
        m_paths.reset(paths);
        CExecutionContext* context = nullptr;
        ASSERT_EQ(0u, CExecutionContext::CreateMultitonInstance(context, 0));
        m_context.reset(context);
    }
    void TearDown() override
    {
        // Teardown runs in the reverse order of creation, so the manager and its script threads
        // are gone before the context and the storage path are released.
        destroyManager();
        m_context.reset();
        m_paths.reset();
        CStoragePath::SetTestPaths("", "");
    }

    // A manager ready to launch: enabled, full connection, session
    // information and preferences received.
    void createManager(bool startBeforeLogon = false, bool ready = true)
    {
        CScriptingMgr* manager = nullptr;
        // With ready false, session information and preferences are never reported, so a connect
        // stays pending until the test supplies them itself.
        ASSERT_EQ(0u, CScriptingMgr::createSingletonInstance(manager, startBeforeLogon));
        m_manager.reset(manager);
        m_manager->SetPreferenceReader(&m_prefs);
        m_manager->SetFullAgentConnection(true);
        if (ready) {
            m_manager->SetInvokedBySBL(false);
            m_manager->PreferencesReloaded();
            // Runs execution context 0 once on the test thread so that the events queued by the
            // two calls above are handled.
            pump();
        }
    }
    // Joins the script threads: every launch has been logged afterwards.
    void destroyManager() { m_manager.reset(); }
    void pump() { m_context->WaitOnTimersAndEvents(0, false); }

    bool launched(const std::string& name) const
    {
        // Checks the log without waiting, so a false result means something only after
        // destroyManager has joined the script threads.
        return m_log.contains("Launching script \"" + m_folder.path(name) + "\".");
    }
    bool exited(const std::string& name) const
    {
        // Waits, for up to waitForLog's default time, for the exit line with code 0, so it also
        // proves that the launch completed.
        return ScriptFolder::waitForLog(m_log, "Script \"" + m_folder.path(name) + "\" exited with code 0.");
    }
    // Nothing launched within a short while (used where the manager must
    // stay alive, so that its threads cannot be joined first).
    bool noLaunchSoon() const { return !ScriptFolder::waitForLog(m_log, "Launching script", 200); }

    LogRecorder m_log;
    ScriptFolder m_folder;
    FakePreferences m_prefs;
    CInstanceSmartPtr<CStoragePath> m_paths;
    CInstanceSmartPtr<CExecutionContext> m_context;
    CInstanceSmartPtr<CScriptingMgr> m_manager;
};

TEST_F(CScriptingMgrTest, SingletonIsCreatedOnceAndCounted)
{
    createManager();
    CScriptingMgr* second = nullptr;
    // A second creation fails with ALREADY_INITIALIZED and leaves the out pointer null;
    // acquireInstance hands back the same object until the manager is destroyed.
    EXPECT_EQ(SCRIPTINGMGR_ERROR_ALREADY_INITIALIZED, CScriptingMgr::createSingletonInstance(second, false));
    EXPECT_EQ(nullptr, second);
    {
        CInstanceSmartPtr<CScriptingMgr> acquired(CScriptingMgr::acquireInstance());
        EXPECT_EQ(m_manager.get(), acquired.get());
    }
    destroyManager();
    EXPECT_EQ(nullptr, CScriptingMgr::acquireInstance());
}

TEST_F(CScriptingMgrTest, CreationWithoutExecutionContextFails)
{
    // Releasing execution context 0 first makes creation fail with
    // EXECUTIONCONTEXT_ERROR_NO_INSTANCE and leaves no singleton behind.
    m_context.reset();
    CScriptingMgr* manager = nullptr;
    EXPECT_EQ(EXECUTIONCONTEXT_ERROR_NO_INSTANCE, CScriptingMgr::createSingletonInstance(manager, false));
    EXPECT_EQ(nullptr, manager);
    EXPECT_EQ(nullptr, CScriptingMgr::acquireInstance());
}

struct TransitionCase {
    STATE previous;
    STATE current;
    const char* script;  // null: nothing runs
};
void PrintTo(const TransitionCase& c, std::ostream* os)
{
    *os << c.previous << "->" << c.current << " " << (c.script ? c.script : "none");
}

class CScriptingMgrTransitionTest : public CScriptingMgrTest, public ::testing::WithParamInterface<TransitionCase> {};

TEST_P(CScriptingMgrTransitionTest, TunnelTransitionLaunchesItsScript)
{
    const TransitionCase& c = GetParam();
    m_folder.writeScript("OnConnect.sh", "exit 0");
    m_folder.writeScript("OnDisconnect.sh", "exit 0");
    createManager();
    // Only a move from CONNECTING or UNDEFINED to CONNECTED runs OnConnect, and only DISCONNECTING
    // to DISCONNECTED runs OnDisconnect; a reconnect, a failed connect and entering authentication
    // run nothing.
    m_manager->TunnelStateChange(c.previous, c.current);
    if (c.script != nullptr) {
        EXPECT_TRUE(exited(c.script));
    }
    // The manager is destroyed before the two launch checks, so a late launch cannot be missed,
    // and checking both names proves that no other script ran.
    destroyManager();
    EXPECT_EQ(c.script != nullptr && std::string(c.script) == "OnConnect.sh", launched("OnConnect.sh"));
    EXPECT_EQ(c.script != nullptr && std::string(c.script) == "OnDisconnect.sh", launched("OnDisconnect.sh"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CScriptingMgrTransitionTest,
    ::testing::Values(TransitionCase{STATE_CONNECTING, STATE_CONNECTED, "OnConnect.sh"},
                      TransitionCase{STATE_UNDEFINED, STATE_CONNECTED, "OnConnect.sh"},
                      TransitionCase{STATE_RECONNECTING, STATE_CONNECTED, nullptr},
                      TransitionCase{STATE_DISCONNECTING, STATE_DISCONNECTED, "OnDisconnect.sh"},
                      TransitionCase{STATE_CONNECTING, STATE_DISCONNECTED, nullptr},
                      TransitionCase{STATE_CONNECTED, STATE_AUTHENTICATING, nullptr}),
    [](const ::testing::TestParamInfo<TransitionCase>& info) {
        // The enum values go into the name as numbers, for example From1To2.
        return "From" + std::to_string(info.param.previous) + "To" + std::to_string(info.param.current);
    });

TEST_F(CScriptingMgrTest, ConnectWaitsForSessionInformationAndPreferences)
{
    m_folder.writeScript("OnConnect", "exit 0");
    createManager(false, false);
    m_manager->TunnelStateChange(STATE_CONNECTING, STATE_CONNECTED);
    m_manager->SetInvokedBySBL(false);
    pump();
    // Session information without preferences does not release the pending connect.
    EXPECT_TRUE(noLaunchSoon());
    m_manager->PreferencesReloaded();
    pump();
    EXPECT_TRUE(exited("OnConnect"));

    // After a disconnect the next connect waits for both again.
    m_log.clear();
    // No OnDisconnect script exists here, so the disconnect only resets the readiness; afterwards
    // preferences alone are not enough, and SetInvokedBySBL with true also counts as the session
    // information.
    m_manager->TunnelStateChange(STATE_DISCONNECTING, STATE_DISCONNECTED);
    m_manager->TunnelStateChange(STATE_CONNECTING, STATE_CONNECTED);
    m_manager->PreferencesReloaded();
    pump();
    EXPECT_TRUE(noLaunchSoon());
    m_manager->SetInvokedBySBL(true);
    pump();
    EXPECT_TRUE(exited("OnConnect"));
}

TEST_F(CScriptingMgrTest, AuthenticatingDropsPendingConnect)
{
    m_folder.writeScript("OnConnect", "exit 0");
    createManager(false, false);
    m_manager->TunnelStateChange(STATE_CONNECTING, STATE_CONNECTED);
    // Entering authentication drops the connect that was waiting, so readiness arriving afterwards
    // launches nothing.
    m_manager->TunnelStateChange(STATE_CONNECTED, STATE_AUTHENTICATING);
    m_manager->SetInvokedBySBL(false);
    m_manager->PreferencesReloaded();
    pump();
    destroyManager();
    EXPECT_FALSE(launched("OnConnect"));
}

// Each case leaves scripting disabled; the event is consumed, not kept.
struct DisabledCase {
    const char* label;
    // Changes one input so that scripting counts as disabled; startBeforeLogon is applied when the
    // manager is created.
    void (*apply)(CScriptingMgr&, FakePreferences&);
    bool startBeforeLogon;
};
void PrintTo(const DisabledCase& c, std::ostream* os) { *os << c.label; }

class CScriptingMgrDisabledTest : public CScriptingMgrTest, public ::testing::WithParamInterface<DisabledCase> {};

TEST_P(CScriptingMgrDisabledTest, NoScriptRuns)
{
    const DisabledCase& c = GetParam();
    m_folder.writeScript("OnConnect", "exit 0");
    createManager(c.startBeforeLogon);
    c.apply(*m_manager, m_prefs);
    // The disabled state is visible before any event arrives.
    EXPECT_FALSE(m_manager->isEnabled(CScriptingMgr::SCRIPT_EVENT_ON_CONNECT));
    m_manager->TunnelStateChange(STATE_CONNECTING, STATE_CONNECTED);
    // Enabling afterwards does not bring the dropped event back.
    m_manager->SetPreferenceReader(&m_prefs);
    m_prefs.values[EnableScripting] = "true";
    m_manager->SetFullAgentConnection(true);
    m_manager->SetSCEPAutoEnrollment(false);
    m_manager->PreferencesReloaded();
    pump();
    destroyManager();
    EXPECT_FALSE(launched("OnConnect"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CScriptingMgrDisabledTest,
    ::testing::Values(
        DisabledCase{"NotTrue", [](CScriptingMgr&, FakePreferences& p) { p.values[EnableScripting] = "TRUE"; }, false},
        DisabledCase{"Missing", [](CScriptingMgr&, FakePreferences& p) { p.values.erase(EnableScripting); }, false},
        DisabledCase{"NoStore", [](CScriptingMgr& m, FakePreferences&) { m.SetPreferenceReader(nullptr); }, false},
        DisabledCase{"PartialAgentConnection", [](CScriptingMgr& m, FakePreferences&) { m.SetFullAgentConnection(false); },
                     false},
        DisabledCase{"ScepAutoEnrollment", [](CScriptingMgr& m, FakePreferences&) { m.SetSCEPAutoEnrollment(true); },
                     false},
        DisabledCase{"StartBeforeLogon", [](CScriptingMgr&, FakePreferences&) {}, true}),
    [](const ::testing::TestParamInfo<DisabledCase>& info) { return std::string(info.param.label); });

TEST_F(CScriptingMgrTest, FolderSearchTakesFirstListedEntryWithPrefix)
{
    // "xOnConnect" does not begin with the prefix, so nothing is found, yet directory is still
    // filled with the script folder and name is cleared.
    m_folder.writeScript("xOnConnect", "exit 0");
    createManager();
    std::string directory, name;
    EXPECT_EQ(SCRIPTINGMGR_ERROR_NO_SCRIPT_FOUND,
              m_manager->getScript(CScriptingMgr::SCRIPT_EVENT_ON_CONNECT, directory, name));
    EXPECT_EQ(m_folder.dir(), directory);
    EXPECT_EQ("", name);

    m_folder.writeScript("OnConnectA", "exit 0");
    m_folder.writeScript("OnConnectB", "exit 0");
    std::string first;
    // The manager takes the first matching entry in directory listing order, not in sorted order,
    // so the expected name is found by reading the listing the same way.
    DIR* listing = opendir(m_folder.dir().c_str());
    ASSERT_NE(nullptr, listing);
    while (struct dirent* entry = readdir(listing)) {
        if (std::string(entry->d_name).rfind("OnConnect", 0) == 0) {
            first = entry->d_name;
            break;
        }
    }
    closedir(listing);
    EXPECT_EQ(0u, m_manager->getScript(CScriptingMgr::SCRIPT_EVENT_ON_CONNECT, directory, name));
    EXPECT_EQ(first, name);

    // No disconnect or captive-portal script exists, so those lookups fail, while
    // SCRIPT_EVENT_NONE is rejected as an unrecognized event.
    struct Case {
        CScriptingMgr::ScriptEvent event;
        unsigned long rc;
    } cases[] = {
        {CScriptingMgr::SCRIPT_EVENT_ON_DISCONNECT, SCRIPTINGMGR_ERROR_NO_SCRIPT_FOUND},
        {CScriptingMgr::SCRIPT_EVENT_ON_ENTER_CP_REMEDIATION, SCRIPTINGMGR_ERROR_NO_SCRIPT_FOUND},
        {CScriptingMgr::SCRIPT_EVENT_NONE, SCRIPTINGMGR_ERROR_UNRECOGNIZED_SCRIPT_EVENT},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.rc, m_manager->getScript(c.event, directory, name)) << c.event;
    }
}

TEST_F(CScriptingMgrTest, GatewayNamedScripts)
{
    m_folder.writeScript("OnConnect", "exit 0");
    m_folder.writeScript("gw-connect", "exit 0");
    createManager();
    std::string directory, name;

    // A configured name that does not exist gives no fallback to OnConnect and logs a warning
    // ('W') with the full path.
    m_manager->SetOnConnectScriptName("gw-missing");
    EXPECT_EQ(SCRIPTINGMGR_ERROR_NO_SCRIPT_FOUND,
              m_manager->getScript(CScriptingMgr::SCRIPT_EVENT_ON_CONNECT, directory, name));
    EXPECT_TRUE(m_log.contains("Unable to find headend configured OnConnect script " + m_folder.path("gw-missing"),
                               'W'));

    // Names that lead out of the script folder are refused.
    for (const char* escape : {"../script/gw-connect", "/bin/sh", "..", "."}) {
        m_manager->SetOnConnectScriptName(escape);
        EXPECT_EQ(SCRIPTINGMGR_ERROR_NO_SCRIPT_FOUND,
                  m_manager->getScript(CScriptingMgr::SCRIPT_EVENT_ON_CONNECT, directory, name))
            << escape;
    }

    m_manager->SetOnConnectScriptName("gw-connect");
    EXPECT_EQ(0u, m_manager->getScript(CScriptingMgr::SCRIPT_EVENT_ON_CONNECT, directory, name));
    EXPECT_EQ("gw-connect", name);

    // A disconnect forgets the gateway's names.
    m_manager->TunnelStateChange(STATE_DISCONNECTING, STATE_DISCONNECTED);
    EXPECT_EQ(0u, m_manager->getScript(CScriptingMgr::SCRIPT_EVENT_ON_CONNECT, directory, name));
    EXPECT_EQ("OnConnect", name);
}

TEST_F(CScriptingMgrTest, NoScriptFolderWithoutStoragePath)
{
    m_folder.writeScript("OnConnect", "exit 0");
    createManager();
    // Releasing the storage path after creation leaves the manager without a script folder, so
    // every lookup fails, including a plain gateway name, and name stays empty.
    m_paths.reset();
    std::string directory, name;
    EXPECT_EQ(SCRIPTINGMGR_ERROR_NO_SCRIPT_FOUND,
              m_manager->getScript(CScriptingMgr::SCRIPT_EVENT_ON_CONNECT, directory, name));
    m_manager->SetOnConnectScriptName("sh");
    EXPECT_EQ(SCRIPTINGMGR_ERROR_NO_SCRIPT_FOUND,
              m_manager->getScript(CScriptingMgr::SCRIPT_EVENT_ON_CONNECT, directory, name));
    EXPECT_EQ("", name);
}

TEST_F(CScriptingMgrTest, NextConnectTerminatesRunningScriptWhenAsked)
{
    // The first run creates "started", writes its pid and keeps running; the second run sees
    // "started" and exits 0 at once, which gives the exit line that exited() waits for.
    m_folder.writeScript("OnConnect", "[ -e started ] && exit 0\n: > started\n" + ScriptFolder::pidScript("pid"));
    m_prefs.values[TerminateScriptOnNextEvent] = "true";
    createManager();
    m_manager->TunnelStateChange(STATE_CONNECTING, STATE_CONNECTED);
    ASSERT_TRUE(ScriptFolder::waitFor([&] { return m_folder.readPid("pid") != 0; }));
    int pid = m_folder.readPid("pid");

    m_manager->TunnelStateChange(STATE_CONNECTING, STATE_CONNECTED);
    EXPECT_TRUE(m_log.contains("Terminating script \"" + m_folder.path("OnConnect") + "\"."));
    // -1 means the terminated script has also been reaped, since a zombie would still answer
    // signal 0.
    EXPECT_EQ(-1, kill(pid, 0));
    EXPECT_TRUE(exited("OnConnect"));
}

TEST_F(CScriptingMgrTest, NextConnectAbandonsRunningScriptAndReapsItLater)
{
    m_folder.writeScript("OnConnect", "[ -e started ] && exit 0\n: > started\n" + ScriptFolder::pidScript("pid"));
    createManager();
    m_manager->TunnelStateChange(STATE_CONNECTING, STATE_CONNECTED);
    ASSERT_TRUE(ScriptFolder::waitFor([&] { return m_folder.readPid("pid") != 0; }));
    int pid = m_folder.readPid("pid");

    m_manager->TunnelStateChange(STATE_CONNECTING, STATE_CONNECTED);
    // With the default preference the first script is left running while the second launch goes
    // ahead.
    EXPECT_TRUE(m_log.contains("Abandoning script \"" + m_folder.path("OnConnect") + "\"."));
    ASSERT_EQ(0, kill(pid, 0));

    // Still running: a state change keeps it; once it ended, the next one reaps it.
    m_manager->NetworkStateChange(static_cast<NETENV_STATE>(32), false);
    ASSERT_EQ(0, kill(pid, SIGKILL));
    ASSERT_TRUE(ScriptFolder::waitFor([&] {
        m_manager->NetworkStateChange(static_cast<NETENV_STATE>(32), false);
        errno = 0;
        return waitpid(pid, nullptr, WNOHANG) == -1 && errno == ECHILD;
    }));
}

TEST_F(CScriptingMgrTest, CaptivePortalEnterAndExitRunOnceEach)
{
    m_folder.writeScript("OnEnterCPRemediation", "echo enter >> ../cp.log");
    m_folder.writeScript("OnExitCPRemediation", "echo exit >> ../cp.log");
    // Session information and preferences are withheld because the captive-portal scripts run
    // without them.
    createManager(false, false);  // the captive-portal scripts need no session data
    const NETENV_STATE portal = static_cast<NETENV_STATE>(8);
    const NETENV_STATE open = static_cast<NETENV_STATE>(32);

    // Only a remediable portal state runs the enter script, a repeated portal state runs nothing,
    // and only the first move to the open state runs the exit script.
    m_manager->NetworkStateChange(portal, false);  // not remediable: nothing
    m_manager->NetworkStateChange(portal, true);
    ASSERT_TRUE(exited("OnEnterCPRemediation"));
    m_manager->NetworkStateChange(portal, true);  // still inside: nothing
    m_manager->NetworkStateChange(open, false);
    ASSERT_TRUE(exited("OnExitCPRemediation"));
    m_manager->NetworkStateChange(open, false);
    destroyManager();
    // The scripts append to "../cp.log", the parent of the script folder, and exactly one line
    // from each script shows that each ran once.
    EXPECT_EQ("enter\nexit\n", TempFolder::read(m_folder.root() + "/vpn/cp.log"));
}

}  // namespace
