// The IKEv2 road: start parameters handed to the simulated agent, backup
// hosts, relayed documents the manager cannot process, and the EAP prompt
// with its answer.
#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "CDataCrypt.h"
#include "ConnectMgrFixture.h"
#include "OperatingMode.h"
#include "PromptEntry.h"
#include "ReturnCodes.h"
#include "UserAuthenticationTlv.h"
#include "support/AgentPeer.h"
#include "support/Eventually.h"

namespace {


// Lines of the simulated agent's log holding every fragment.
std::vector<std::string> logLines(const std::string& path, const std::vector<std::string>& fragments)
{
    // Reads the file one line at a time and keeps each line that contains every fragment as a
    // substring. An empty fragment list keeps every line. A missing or unreadable file gives an
    // empty result because the first getline already fails.
    std::vector<std::string> found;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        bool all = true;
        // Once one fragment is missing, the && short-circuits, so the rest of the fragments are
        // not searched for.
        for (const std::string& f : fragments)
            all = all && line.find(f) != std::string::npos;
        if (all)
            found.push_back(line);
    }
    return found;
}

// Matched as a plain substring, so its spacing must be exactly what the simulated agent writes to
// its log.
const char kStartParams[] = "\"name\": \"STARTPARMS\"";

std::string ipsecEntry(const std::string& name, const std::string& address, const std::string& method,
                       const std::string& extra = "")
{
    return "<HostEntry><HostName>" + name + "</HostName><HostAddress>" + address + "</HostAddress>" + extra +
           "<PrimaryProtocol>IPsec<AuthMethodDuringIKENegotiation>" + method +
           "</AuthMethodDuringIKENegotiation><IKEIdentity>id@corp.test</IKEIdentity></PrimaryProtocol></HostEntry>";
}

}  // namespace

// A command-line client attached to the simulated agent, which logs what it
// receives.
class ConnectMgrIkev2Test : public ConnectMgrTest {
protected:
    // Starts a fresh AgentPeer in the given state, logging to m_agentLog. It then points ApiIpc at
    // that peer's port before attaching a client of type Client, and waits until the agent reports
    // the expected state. A caller that passes state "connected" must also pass STATE_CONNECTED,
    // or the wait fails.
    template <class Client = RecordingClient>
    ConnectMgr& agentManager(const std::vector<std::string>& extra = {}, const char* state = "disconnected",
                             STATE expected = STATE_DISCONNECTED)
    {
        std::vector<std::string> args = {"--state", state, "--log", m_agentLog};
        args.insert(args.end(), extra.begin(), extra.end());
        m_peer.reset(new AgentPeer(args));
        // A nonfatal check: the method goes on even if the port is zero.
        EXPECT_NE(0, m_peer->port());
        ApiIpc::SetAgentPortForTest(m_peer->port());
        m_client = attachedClient<Client>();
        // eventually polls the predicate until it holds or gives up. The result is only an
        // expectation, so the manager is returned either way.
        EXPECT_TRUE(eventually([&] { return agent().getCurrentState() == expected; }));
        return *m_client->core().getConnectMgr();
    }
    // The client is dropped before the peer it talks to is destroyed, and both go before the base
    // fixture's teardown.
    void TearDown() override
    {
        dropClient();
        m_peer.reset();
        ConnectMgrTest::TearDown();
    }
    // Incoming start-parameter entries from the agent log, optionally narrowed by more fragments.
    // Because the log only grows, the count is the number of starts the agent has received so far
    // in the test.
    std::vector<std::string> startParams(const std::vector<std::string>& fragments = {})
    {
        std::vector<std::string> all = {kStartParams, "\"dir\": \"in\""};
        all.insert(all.end(), fragments.begin(), fragments.end());
        return logLines(m_agentLog, all);
    }

    // Lives under the fixture's root, so each test's peer writes its own log.
    std::string m_agentLog = m_root / "agent.log";
    std::unique_ptr<AgentPeer> m_peer;
};

// Each IPsec host's auth method must show up as its own AuthMethod number in the start parameters.
// A host that is not IPsec must send nothing.
TEST_F(ConnectMgrIkev2Test, StartParametersByAuthenticationMethod)
{
    // Three IPsec hosts with different auth methods, plus one ordinary host made by hostEntry,
    // whose protocol is not IPsec.
    writeProfile("corp.xml", "",
                 ipsecEntry("Eap", "127.0.0.1", "EAP-MSCHAPv2") + ipsecEntry("Rsa", "127.0.0.2", "IKE-RSA") +
                     ipsecEntry("Odd", "127.0.0.3", "Something-Else") + hostEntry("Ssl", "127.0.0.4"));
    ConnectMgr& manager = agentManager();

    struct Case {
        const char* host;
        const char* address;
        int method;
        const char* identity;
    };
    // An unrecognised method string still expects a number, 8 here. The RSA case expects no
    // identity anywhere in the line, not just an empty one.
    const Case cases[] = {
        {"Eap", "127.0.0.1", 6, "id@corp.test"},
        {"Rsa", "127.0.0.2", 3, ""},
        {"Odd", "127.0.0.3", 8, "id@corp.test"},
    };
    // Counts the starts expected so far. Each case waits for the log to reach that count, so
    // back() is the entry this case produced.
    size_t sent = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        manager.SetConnectHost(c.host);
        // Set to "1" before every connect. The isAggAuthEnabled check below then shows that
        // connectIkev2 clears it.
        manager.m_aggAuth.m_aggAuthFlag = "1";
        ASSERT_EQ(0, manager.connectIkev2(c.host, false, true));
        // Connection type 3 after an IKEv2 connect; the relayed-document test sets this same value
        // by hand.
        EXPECT_EQ(3u, manager.m_connectionType);
        EXPECT_FALSE(manager.isAggAuthEnabled());
        EXPECT_EQ(std::string("https://") + c.address, manager.m_connectIfcData.getURL());
        ++sent;
        ASSERT_TRUE(eventually([&] { return startParams().size() == sent; }));
        const std::string line = startParams().back();
        EXPECT_NE(std::string::npos, line.find("\"VpnType\": 2")) << line;
        EXPECT_NE(std::string::npos, line.find("\"AuthMethod\": " + std::to_string(c.method))) << line;
        EXPECT_NE(std::string::npos, line.find(std::string("\"SGURL\": \"") + c.address + "\"")) << line;
        EXPECT_NE(std::string::npos, line.find(std::string("\"SGFriendlyHostName\": \"") + c.host + "\"")) << line;
        EXPECT_NE(std::string::npos, line.find("\"InvokedByCode\": \"tc\"")) << line;
        // With a non-empty identity the IkeIdentity field must carry it. With an empty one the
        // profile's identity must not appear in the line at all.
        if (*c.identity != '\0')
            EXPECT_NE(std::string::npos, line.find(std::string("\"IkeIdentity\": \"") + c.identity + "\"")) << line;
        else
            EXPECT_EQ(std::string::npos, line.find("id@corp.test")) << line;
    }

    // A host whose protocol is not IPsec: nothing goes to the agent.
    manager.SetConnectHost("Ssl");
    // The ordinary host is refused with GLOBAL_ERROR_UNKNOWN and a log line, before anything is
    // sent.
    EXPECT_EQ(static_cast<long>(GLOBAL_ERROR_UNKNOWN), manager.connectIkev2("Ssl", false, false));
    EXPECT_TRUE(m_log.contains("Protocol not IPsec in connectIkev2"));
    // Gives any stray message time to reach the log, so an unchanged count of 3 means nothing was
    // sent.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(sent, startParams().size());
}

// An IPsec host's pages come only through the agent once it holds the start
// parameters, so a request that only lists the groups has nothing to ask
// there without starting a tunnel: it ends before the agent is told of the
// host at all. An ordinary request to the same host hands the tunnel over.
TEST_F(ConnectMgrIkev2Test, GroupListRequestToAnIpsecHostStartsNothing)
{
    writeProfile("corp.xml", "", ipsecEntry("Corp", "127.0.0.1", "EAP-MD5"));
    agentManager();
    // Incoming agent-log lines for a message of the given name, in any number.
    const auto agentGot = [&](const char* name) {
        return logLines(m_agentLog, {std::string("\"name\": \"") + name + "\"", "\"dir\": \"in\""});
    };

    // Waits up to 3000 ms for the last recorded state to be DISCONNECTED with no request still
    // active.
    ASSERT_TRUE(m_client->connectForGroupList("Corp"));
    EXPECT_TRUE(eventually([&] {
        const auto states = m_client->statesCopy();
        return !states.empty() && states.back().state == DISCONNECTED &&
               !m_client->isConnectRequestActive();
    }, std::chrono::milliseconds(3000)));
    // The client is told that the group-list request ended because the host is IPsec.
    EXPECT_EQ(ClientIfcBase::GroupListEnd::OverIpsec, m_client->getGroupListRequestEnd());
    // Anything sent would be in the log by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(startParams().empty());
    EXPECT_TRUE(agentGot("NAPT_CONNECT_HOST").empty());
    // Checking every recorded state shows the request never even passed through CONNECTING.
    for (const auto& state : m_client->statesCopy())
        EXPECT_NE(CONNECTING, state.state);
    // Nobody was contacted, so nothing says so.
    for (const auto& notice : m_client->noticesCopy())
        EXPECT_EQ("", notice.text);

    // Client records are cleared so the checks below reflect only the ordinary request. The agent
    // log is not cleared, so its counts still cover both requests.
    m_client->clearRecords();
    ASSERT_TRUE(m_client->connect("Corp"));
    // The ordinary request sends exactly one start and one connect-host message, against zero for
    // the group-list request.
    EXPECT_TRUE(eventually([&] { return startParams().size() == 1; }));
    EXPECT_EQ(1u, agentGot("NAPT_CONNECT_HOST").size());
    EXPECT_EQ(ClientIfcBase::GroupListEnd::None, m_client->getGroupListRequestEnd());
}

// Two backup addresses are used in turn. After the second, none are left; the current host is the
// backup address while the connect host stays Corp.
TEST_F(ConnectMgrIkev2Test, BackupHostIsTheGatewayWhileTheConnectHostKeepsItsSettings)
{
    writeProfile("corp.xml", "",
                 ipsecEntry("Corp", "127.0.0.1", "EAP-GTC",
                            "<BackupServerList><HostAddress>127.0.0.5</HostAddress>"
                            "<HostAddress>127.0.0.6</HostAddress></BackupServerList>"));
    ConnectMgr& manager = agentManager();
    manager.SetConnectHost("Corp");
    manager.setBackupHostList("Corp");
    // Starts from the primary's URL with a trailing slash; the SGURL sent to the agent is the bare
    // backup address.
    manager.m_connectIfcData.setURL("https://127.0.0.1/");

    // Each call sends one start to the agent, hence the wait for two entries below.
    ASSERT_EQ(0, manager.connectToNextIkev2BackupHost());
    ASSERT_EQ(0, manager.connectToNextIkev2BackupHost());
    EXPECT_FALSE(manager.hasBackupServers());
    EXPECT_EQ("127.0.0.6", manager.GetConnectHostCurrent());
    EXPECT_EQ("Corp", manager.getConnectHost());
    ASSERT_TRUE(eventually([&] { return startParams().size() == 2; }));
    const std::string second = startParams().back();
    EXPECT_NE(std::string::npos, second.find("\"SGURL\": \"127.0.0.6\"")) << second;
    EXPECT_NE(std::string::npos, second.find("\"SGFriendlyHostName\": \"Corp\"")) << second;
    // The backup keeps the Corp entry's EAP-GTC settings: AuthMethod 7 and the same IKE identity.
    EXPECT_NE(std::string::npos, second.find("\"AuthMethod\": 7")) << second;
    EXPECT_NE(std::string::npos, second.find("\"IkeIdentity\": \"id@corp.test\"")) << second;
    // The agent's own progress notices may follow it.
    const auto notices = m_client->noticesCopy();
    // any_of is used because other notices, in any order, may surround the one about moving to the
    // second backup.
    EXPECT_TRUE(std::any_of(notices.begin(), notices.end(), [](const auto& notice) {
        return notice.text == "Failed contacting 127.0.0.5.  Trying backup 127.0.0.6";
    }));
}

TEST_F(ConnectMgrIkev2Test, RefusedConnectHostMovesToTheBackupOrGivesUp)
{
    // A single backup, so a second refusal leaves nothing more to try.
    const std::string backups = "<BackupServerList><HostAddress>127.0.0.5</HostAddress></BackupServerList>";
    writeProfile("corp.xml", "", ipsecEntry("Corp", "127.0.0.1", "EAP-MD5", backups));
    struct Case {
        const char* reason;
        std::vector<std::string> notices;
    };
    const Case cases[] = {
        // No connectivity: no backup is tried; the connect error names the reason.
        {"9",
         {"Unable to contact Corp.",
          "Could not connect to server.  Please verify Internet connectivity and server address."}},
        // Any other reason: the backup, which the agent refuses as well.
        {"2",
         {"Failed contacting 127.0.0.1.  Trying backup 127.0.0.5", "Unable to contact 127.0.0.5.",
          "The VPN connection failed due to unsuccessful domain name resolution."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        // Each case needs a peer with its own misbehaviour, so the old client and peer are dropped
        // in teardown order first.
        dropClient();
        m_peer.reset();
        // The peer refuses the connect-host request, giving the case's reason string as its cause.
        ConnectMgr& manager = agentManager({"--misbehave", std::string("refuse-connect-host=") + c.reason});
        manager.SetConnectHost("Corp");
        manager.setBackupHostList("Corp");
        manager.m_connectIfcData.setURL("https://127.0.0.1/");
        // Both reasons return the same error; only the notices and what is recorded differ.
        EXPECT_EQ(static_cast<long>(CONNECTIFC_ERROR_CONNECT_DENIED_BY_AGENT), manager.connectIkev2("Corp", false, true));
        // Empty notices are skipped, and the rest are compared as a whole ordered sequence.
        std::vector<std::string> texts;
        for (const auto& n : m_client->noticesCopy())
            if (!n.text.empty())
                texts.push_back(n.text);
        EXPECT_EQ(c.notices, texts);
        // The failure is recorded: as the kind, or already handed on for the backup.
        EXPECT_TRUE(manager.m_connectFailureKind == 1 || manager.isConnectRequestFailed());
        // Neither case gets as far as sending start parameters.
        EXPECT_TRUE(startParams().empty());
    }
}

TEST_F(ConnectMgrIkev2Test, ManagementTunnelEndingDelaysAndRetriesTheConnect)
{
    writeProfile("corp.xml", "", ipsecEntry("Corp", "127.0.0.1", "EAP-MD5"));
    // The agent still reports a tunnel: the retried request is refused, which
    // shows that a new request was made (and keeps it from running here).
    ConnectMgr& manager =
        agentManager({"--misbehave", "refuse-connect-host=13"}, "connected", STATE_CONNECTED);
    // Because the peer starts in the connected state, the manager sees a tunnel that is still
    // ending.
    manager.SetConnectHost("Corp");
    // The elapsed time shows the wait before the retried request; it must be at least 1000 ms.
    const auto start = std::chrono::steady_clock::now();
    // The retried request is refused with reason 13, which ends the call with
    // CONNECTMGR_ERROR_UNKNOWN and no start.
    EXPECT_EQ(static_cast<long>(CONNECTMGR_ERROR_UNKNOWN), manager.connectIkev2("Corp", false, true));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
    EXPECT_TRUE(m_log.contains("Delaying the IKEv2 VPN connection as the management tunnel is terminating"));
    EXPECT_TRUE(m_log.contains("A new connection will not be initiated"));
    EXPECT_TRUE(startParams().empty());
}

TEST_F(ConnectMgrIkev2Test, NoAnswerIsNotTakenForAnEarlierAnswersReason)
{
    writeProfile("corp.xml", "", ipsecEntry("Corp", "127.0.0.1", "EAP-MD5"));
    // No AgentPeer is started in this test, so no answer comes to the connect request.
    ConnectMgr& manager = attachedManager();
    manager.SetConnectHost("Corp");
    // The last answer said "management tunnel terminating"; the next one never came.
    manager.m_agentNotifyConnectResponse.connectStopReason =
        static_cast<CNotifyAgentPreTunnelTlv::CONNECT_STOP_REASON>(13);
    manager.m_agentNotifyConnectResponse.responseValid = false;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(static_cast<long>(CONNECTMGR_ERROR_NO_RESPONSE_FROM_AGENT), manager.connectIkev2("Corp", false, false));
    // Under 1000 ms, against at least 1000 ms when the delay really applies, so the stale reason
    // caused no delay.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
    EXPECT_FALSE(m_log.contains("Delaying the IKEv2 VPN connection"));
    ASSERT_FALSE(m_client->noticesCopy().empty());
    // The first notice names the host, the same text used when the agent refuses with the
    // no-connectivity reason.
    EXPECT_EQ("Unable to contact Corp.", m_client->noticesCopy()[0].text);
}

TEST_F(ConnectMgrIkev2Test, RelayedDocumentThatCannotBeProcessedEndsTheAttempt)
{
    ConnectMgr& manager = attachedManager();
    struct Case {
        int responseType;
        const char* notice;  // null: none
        bool ends;
    };
    // Response types 9, 16 and 17 end the attempt, and type 0 leaves it running. Only 9 and 16
    // produce a notice; type 9 appends the PXD error text.
    const Case cases[] = {
        {9, "Posture Assessment Failed: posture failed", true},
        {16,
         "A VPN connection is not allowed due to administrative policy.  HTTPS access to the secure gateway is not "
         "allowed during IPsec connections.  This prevents file downloads and does not allow Quarn Probix to run.",
         true},
        {17, nullptr, true},
        {0, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.responseType);
        // Records are cleared each pass so each case's notices are counted alone.
        m_client->clearRecords();
        // Reset every pass, because an ending case drops the type to 1.
        manager.m_connectionType = 3;
        manager.m_aggAuth.m_aggAuthFlag = "1";  // relayed by the agent
        // This text is what the type-9 notice shows after its fixed prefix.
        manager.m_connectIfcData.setPxdErrorText("posture failed");
        manager.m_connectIfcData.setResponseType(static_cast<ConnectIfcData::ResponseType>(c.responseType));
        // The out-parameters start with values that the call may overwrite; the test does not
        // check them.
        std::string reply = "stale";
        bool cert = true, banner = true, second = true;
        // The same error for every case; the response type decides only whether the attempt ends
        // and what is shown.
        EXPECT_EQ(static_cast<long>(CONNECTMGR_ERROR_UNABLE_TO_PROCESS_AGGAUTH),
                  manager.processResponseStringFromSGIkev2("not a document", reply, cert, banner, second));
        // 1 when the case ends the attempt; otherwise the IKEv2 type 3 set above stays.
        EXPECT_EQ(c.ends ? 1u : 3u, manager.m_connectionType);
        // Clearing the last message shows as an empty notice.
        std::vector<RecordingClient::Notice> notices;
        for (const auto& n : m_client->noticesCopy())
            if (!n.text.empty())
                notices.push_back(n);
        if (c.notice == nullptr) {
            EXPECT_TRUE(notices.empty());
        } else {
            ASSERT_EQ(1u, notices.size());
            EXPECT_EQ(c.notice, notices[0].text);
            EXPECT_EQ(MsgType_Error, notices[0].type);
        }
    }
}

TEST_F(ConnectMgrIkev2Test, EapPromptHasAnEntryPerNamedField)
{
    writeUserPreferences("<DefaultUser>alice</DefaultUser>");
    ConnectMgr& manager = attachedManager();
    {
        ConnectPromptInfo prompt("Connect");
        // An empty verify name adds no verify entry, giving just Username then Password, each with
        // its default label.
        EXPECT_EQ(0, manager.setPromptAttributeEap("Enter your credentials", "username", "password", "", prompt));
        EXPECT_EQ(ConnectPrompt_Credentials, prompt.getConnectPromptType());
        EXPECT_EQ("Enter your credentials", prompt.getMessage());
        EXPECT_EQ((std::list<std::string>{PromptEntry::Username, PromptEntry::Password}), names(prompt));
        EXPECT_EQ("Username:", prompt.getPromptEntry(PromptEntry::Username)->getPromptLabel());
        EXPECT_EQ(Prompt_Input, prompt.getPromptEntry(PromptEntry::Username)->getPromptType());
        EXPECT_EQ("Password:", prompt.getPromptEntry(PromptEntry::Password)->getPromptLabel());
        EXPECT_EQ(Prompt_Password, prompt.getPromptEntry(PromptEntry::Password)->getPromptType());
        // The password entry starts empty.
        EXPECT_EQ("", value(prompt, PromptEntry::Password));
    }
    {
        ConnectPromptInfo prompt("Connect");
        // Passing an empty message leaves the prompt's existing message in place.
        prompt.setMessage("kept");
        // The name "Identity" still fills the Username entry but becomes its label. The verify
        // entry keeps the name it was given.
        manager.setPromptAttributeEap("", "Identity", "password", "verify_password", prompt);
        EXPECT_EQ("kept", prompt.getMessage());
        EXPECT_EQ((std::list<std::string>{PromptEntry::Username, PromptEntry::Password, "verify_password"}),
                  names(prompt));
        // A name without a default label is its own label.
        EXPECT_EQ("Identity", prompt.getPromptEntry(PromptEntry::Username)->getPromptLabel());
        EXPECT_EQ("Verify Password:", prompt.getPromptEntry("verify_password")->getPromptLabel());
        EXPECT_EQ(Prompt_Password, prompt.getPromptEntry("verify_password")->getPromptType());
    }
}

TEST_F(ConnectMgrIkev2Test, MismatchedEapPasswordsAskAgainAndSendNothing)
{
    ConnectMgr& manager = attachedManager();
    ConnectPromptInfo prompt("Connect");
    // Builds a three-entry prompt and fills it the way a user would, with passwords that differ.
    manager.setPromptAttributeEap("", "username", "password", "verify_password", prompt);
    prompt.getPromptEntry(PromptEntry::Username)->setValue("alice");
    prompt.getPromptEntry(PromptEntry::Password)->setValue("first-secret");
    prompt.getPromptEntry("verify_password")->setValue("second-secret");
    // A credential is stored first, so hasCredentials turning false shows the mismatch removed it.
    manager.m_connectIfcData.addCredential("password", "first-secret");

    // The mismatch gives one error notice, asks again, blanks both password fields and sends
    // nothing to the agent.
    manager.sendResponseIkev2(prompt);
    const auto notices = m_client->noticesCopy();
    ASSERT_EQ(1u, notices.size());
    EXPECT_EQ("Passwords do not match.", notices[0].text);
    EXPECT_EQ(MsgType_Error, notices[0].type);
    // Exactly one prompt reached the client: the one asked again after the mismatch.
    EXPECT_EQ(1u, m_client->prompts.size());
    EXPECT_EQ("", value(prompt, PromptEntry::Password));
    EXPECT_EQ("", value(prompt, "verify_password"));
    EXPECT_FALSE(manager.m_connectIfcData.hasCredentials());
    EXPECT_FALSE(m_log.contains("sendEapCredentialsResponseToAgent"));

    // Matching values pass validation, and a prompt with no verify entry passes as well.
    prompt.getPromptEntry(PromptEntry::Password)->setValue("same");
    prompt.getPromptEntry("verify_password")->setValue("same");
    EXPECT_TRUE(manager.userInputValidEap(prompt));
    ConnectPromptInfo noVerify("Connect");
    manager.setPromptAttributeEap("", "username", "password", "", noVerify);
    EXPECT_TRUE(manager.userInputValidEap(noVerify));
}

TEST_F(ConnectMgrIkev2Test, EapAnswerNeedsAnOpenRequestAndCredentialPrompt)
{
    ConnectMgr& manager = attachedManager();
    // With no pending UserAuthenticationTlv there is no request to answer, so the call returns
    // CONNECTMGR_ERROR_NOT_INITIALIZED and logs it.
    EXPECT_EQ(static_cast<long>(CONNECTMGR_ERROR_NOT_INITIALIZED),
              manager.sendEapCredentialsResponseToAgent("alice", "secret"));
    EXPECT_TRUE(m_log.contains("No Response Info for response"));

    ConnectPromptInfo banner("Connect");
    banner.setConnectPromptType(ConnectPrompt_StatusMessage);
    // A status-message prompt is not a credential prompt; generateResponseIkev2 only logs the
    // prompt type as invalid.
    manager.generateResponseIkev2(banner);
    EXPECT_TRUE(m_log.contains("Invalid prompt type [4] when credentials returned"));

    // An open request is answered (and closed) whatever the send does.
    long rc = 0;
    // A fixed non-null handle value cast to the callback type, so that a pending request exists to
    // answer.
    IIpcResponseCB* handle = reinterpret_cast<IIpcResponseCB*>(static_cast<uintptr_t>(0x5EA90001));
    // rc is an out-parameter that the constructor sets; 0 means the TLV was built.
    manager.m_pUserAuthenticationTlv = new UserAuthenticationTlv(rc, handle, CDataCrypt::CreateDataCrypt);
    ASSERT_EQ(0, rc);
    manager.sendEapCredentialsResponseToAgent("alice", "secret");
    // The pointer is cleared after the send whatever its result, and the password never reaches
    // the manager's log.
    EXPECT_EQ(nullptr, manager.m_pUserAuthenticationTlv);
    EXPECT_FALSE(m_log.contains("secret"));
}

// ---- The agent runs IKEv2 and asks the client -------------------------------------------------

namespace {
// Answers prompts the way an application does: fills the named fields it
// knows and submits; answers banners as told.
class PromptAnsweringClient : public RecordingClient {
public:
    // Records the prompt through the base class, then sets each answer whose name the prompt has.
    // It submits only if at least one field was filled, so prompts with none of those names, such
    // as status messages, get no answer.
    void UserPromptCB(ConnectPromptInfo& prompt) override
    {
        RecordingClient::UserPromptCB(prompt);
        bool filled = false;
        for (const auto& answer : answers) {
            if (PromptEntry* entry = prompt.getPromptEntry(answer.first)) {
                entry->setValue(answer.second);
                filled = true;
            }
        }
        if (filled)
            UserSubmit();
    }
    // Stores the banner under the base client's mutex, which the tests also lock when reading
    // banners, then gives the preset accept or refuse.
    void BannerCB(const std::string& banner) override
    {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            banners.push_back(banner);
        }
        setBannerResponse(acceptBanner);
    }
    // Maps a prompt entry name to the value to put in it.
    std::map<std::string, std::string> answers;
    // False by default, so banners are refused unless a test says otherwise.
    bool acceptBanner = false;
    std::vector<std::string> banners;
};

// A login form with username and password inputs; their names match the answers set in the
// aggregate-auth test.
const char kAuthRequest[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<config-auth client=\"vpn\" type=\"auth-request\" aggregate-auth-version=\"2\">\n"
    "<opaque is-for=\"sg\"><tunnel-group>Staff</tunnel-group></opaque>\n"
    "<auth id=\"main\"><title>Login</title><message>Please enter your username and password.</message>\n"
    "<form><input type=\"text\" name=\"username\" label=\"Username:\"></input>\n"
    "<input type=\"password\" name=\"password\" label=\"Password:\"></input></form></auth>\n"
    "</config-auth>\n";

// A completed session carrying a token and a post-login banner; the test checks that the token
// never reaches the manager's log.
const char kCompleteWithBanner[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<config-auth client=\"vpn\" type=\"complete\" aggregate-auth-version=\"2\">\n"
    "<session-id>77</session-id><session-token>SESSION-TOKEN-1</session-token>\n"
    "<auth id=\"success\"><banner>Authorised use only.</banner></auth>\n"
    "<config client=\"vpn\" type=\"private\"><vpn-base-config><server-cert-hash>AB</server-cert-hash>"
    "</vpn-base-config></config>\n"
    "</config-auth>\n";

// Joins every incoming USER_AUTHENTICATION response line from the agent log; the result stays
// empty until an answer arrives.
std::string userAuthAnswers(const std::string& path)
{
    std::string all;
    for (const std::string& line :
         logLines(path, {"\"name\": \"USER_AUTHENTICATION\"", "\"dir\": \"in\"", "\"response\": true"}))
        all += line + "\n";
    return all;
}
}  // namespace

TEST_F(ConnectMgrIkev2Test, EapIdentityAndPasswordAskedByTheAgent)
{
    writeProfile("corp.xml", "", ipsecEntry("Corp", "127.0.0.1", "EAP-MSCHAPv2"));
    // --log-secrets lets the peer write secret fields to its log, so the password can be found
    // there. The %20s become spaces, as the prompt message check below shows.
    ConnectMgr& manager = agentManager<PromptAnsweringClient>(
        {"--log-secrets", "--misbehave", "fail-start=0", "--after-start",
         "user-auth-eap Enter%20your%20credentials username password verify_password"});
    auto& client = static_cast<PromptAnsweringClient&>(*m_client);
    client.answers = {{PromptEntry::Username, "alice"}, {PromptEntry::Password, "pa55-word"},
                      {"verify_password", "pa55-word"}};
    manager.SetConnectHost("Corp");
    // The connect returns before the agent's prompt is answered; that happens later through the
    // client callback.
    ASSERT_EQ(0, manager.connectIkev2("Corp", false, true));

    // Waits up to 10000 ms for the agent to log the client's answer.
    ASSERT_TRUE(eventually([&] { return !userAuthAnswers(m_agentLog).empty(); }, std::chrono::milliseconds(10000)));
    const std::string answer = userAuthAnswers(m_agentLog);
    EXPECT_NE(std::string::npos, answer.find("\"UserAuthType\": 2")) << answer;
    EXPECT_NE(std::string::npos, answer.find("\"CredentialsIdentity\": \"alice\"")) << answer;
    EXPECT_NE(std::string::npos, answer.find("pa55-word")) << answer;  // in the peer's secrets field
    // The verify password is checked locally and not sent to the agent as a field of its own.
    EXPECT_EQ(std::string::npos, answer.find("CredentialsVerifyPassword")) << answer;
    {
        std::lock_guard<std::mutex> guard(client.m_mutex);
        ASSERT_EQ(1u, client.prompts.size());
        EXPECT_EQ("Enter your credentials", client.prompts[0].message);
        EXPECT_EQ((std::list<std::string>{PromptEntry::Username, PromptEntry::Password, "verify_password"}),
                  client.prompts[0].names);
    }
    // The pending request is closed after answering, and the password stays out of the manager's
    // own log.
    EXPECT_EQ(nullptr, manager.m_pUserAuthenticationTlv);
    EXPECT_FALSE(m_log.contains("pa55-word"));
}

TEST_F(ConnectMgrIkev2Test, AggregateAuthDocumentsRelayedByTheAgent)
{
    writeProfile("corp.xml", "", ipsecEntry("Corp", "127.0.0.1", "EAP-MD5"));
    const std::string request = m_root / "auth-request.xml";
    const std::string complete = m_root / "complete.xml";
    TempFolder::write(request, kAuthRequest);
    TempFolder::write(complete, kCompleteWithBanner);
    // The peer sends the login form, sleeps 2, then sends the completed session, so the two
    // answers come at separate times.
    ConnectMgr& manager = agentManager<PromptAnsweringClient>({"--log-secrets", "--misbehave", "fail-start=0",
                                                         "--after-start", "user-auth-aggauth " + request,
                                                         "--after-start", "sleep 2", "--after-start",
                                                         "user-auth-aggauth " + complete});
    auto& client = static_cast<PromptAnsweringClient&>(*m_client);
    client.answers = {{"username", "bob"}, {"password", "hunter-22"}};
    client.acceptBanner = false;
    manager.SetConnectHost("Corp");
    ASSERT_EQ(0, manager.connectIkev2("Corp", false, true));

    // The form's answer goes back as an auth-reply; the completed session's
    // banner is refused, so the second answer is a logout saying so.
    ASSERT_TRUE(eventually([&] { return logLines(m_agentLog, {"\"UserAuthType\": 1", "\"response\": true"}).size() >= 2; },
                           std::chrono::milliseconds(15000)));
    // Counts every USER_AUTHENTICATION response, not only those of UserAuthType 1 waited for
    // above; there must be exactly two.
    const std::vector<std::string> answers =
        logLines(m_agentLog, {"\"name\": \"USER_AUTHENTICATION\"", "\"response\": true"});
    ASSERT_EQ(2u, answers.size());
    EXPECT_NE(std::string::npos, answers[0].find("auth-reply")) << answers[0];
    EXPECT_NE(std::string::npos, answers[0].find("bob")) << answers[0];
    EXPECT_NE(std::string::npos, answers[0].find("hunter-22")) << answers[0];
    EXPECT_NE(std::string::npos, answers[1].find("logout")) << answers[1];
    EXPECT_NE(std::string::npos, answers[1].find("User rejected the post-authentication banner.")) << answers[1];
    EXPECT_NE(std::string::npos, answers[1].find("\"UserAcceptedBanner\": false")) << answers[1];
    {
        std::lock_guard<std::mutex> guard(client.m_mutex);
        // Exactly one banner was shown, the one from the completed session.
        EXPECT_EQ((std::vector<std::string>{"Authorised use only."}), client.banners);
    }
    // Neither the typed password nor the session token appears in the manager's log.
    EXPECT_FALSE(m_log.contains("hunter-22"));
    EXPECT_FALSE(m_log.contains("SESSION-TOKEN-1"));
}

TEST_F(ConnectMgrIkev2Test, RelayedSingleSignOnFormIsRefusedInTheCommandLineClient)
{
    ConnectMgr& manager = attachedManager();
    // The refusal below depends on the command-line operating mode.
    ASSERT_TRUE(m_client->isOperatingMode(OM_CLI_CLIENT));
    manager.m_connectionType = 3;
    manager.m_aggAuth.m_aggAuthFlag = "1";
    // Marked active so the last check can show that the refusal cancelled the request.
    manager.setConnectRequestActive(true);
    const std::string document =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<config-auth client=\"vpn\" type=\"auth-request\" aggregate-auth-version=\"2\">\n"
        "<opaque is-for=\"sg\"><tunnel-group>SSO</tunnel-group></opaque>\n"
        "<auth id=\"main\"><title>Sign on</title><message>Continue in your browser.</message>\n"
        "<sso-v2-login>https://127.0.0.1/sso/login</sso-v2-login>\n"
        "<form><input type=\"sso\" name=\"sso-token\"></input></form></auth>\n"
        "</config-auth>\n";
    std::string reply;
    bool cert = false, banner = true, second = false;
    // The single-sign-on form is accepted as a document and returns 0; the refusal appears only as
    // a prompt and a notice.
    EXPECT_EQ(0, manager.processResponseStringFromSGIkev2(document, reply, cert, banner, second));
    ASSERT_EQ(1u, m_client->prompts.size());
    EXPECT_EQ(ConnectPrompt_StatusMessage, m_client->prompts[0].type);
    // The prompt is a status message with no entries, so there is nothing for the user to fill in.
    EXPECT_TRUE(m_client->prompts[0].names.empty());
    // The refusal notice may sit among others; it must be present with the error type.
    bool refused = false;
    for (const auto& n : m_client->noticesCopy())
        refused = refused || (n.text == "The requested authentication type is not supported in Tivarel CLI." &&
                              n.type == MsgType_Error);
    EXPECT_TRUE(refused);
    // Authentication is cancelled after the refusal.
    EXPECT_FALSE(manager.isConnectRequestActive());
}
