// The program's application class: the end rules of its callbacks, the
// notice words, the hand-over of EventAvailable to the wait loop, and how
// its lines show a peer's texts (cut, control characters escaped).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>
#include <thread>

#include "ApiIpc.h"
#include "CLIClientImpl.h"
#include "CStoragePath.h"
#include "ConnectPromptInfo.h"
#include "OsVersion.h"
#include "PromptEntry.h"
#include "VPNStats.h"
#include "support/AgentPeer.h"
#include "support/Eventually.h"
#include "support/LogRecorder.h"
#include "support/TempFolder.h"

namespace {

using namespace std::chrono_literals;

class CLIClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CStoragePath::SetTestPaths(m_root.path(), m_home.path());
        ApiIpc::SetAgentPortForTest(1);  // nothing listens there
    }
    void TearDown() override { CStoragePath::SetTestPaths("", ""); }

    LogRecorder m_log;
    TempFolder m_root;
    TempFolder m_home;
};

// How the wait ends (with a zero limit it returns at once): answered (also
// by a reported failure) or still waiting (it gives up).
enum Outcome { ANSWERED, WAITING };
const Outcome FAILED = ANSWERED;

Outcome outcome(CLIClientImpl& client, uint32_t limitMs = 0)
{
    testing::internal::CaptureStdout();
    const bool done = client.ProcessEvents(limitMs);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(done, printed.find("giving up") == std::string::npos) << printed;
    return done ? ANSWERED : WAITING;
}

}  // namespace

TEST_F(CLIClientTest, StateCallbacksEndTheCommandsByTheirRules)
{
    struct Case {
        CLIClientImpl::RequestType type;
        std::vector<VPNState> states;
        Outcome end;
    };
    const std::vector<Case> cases = {
        {CLIClientImpl::REQUEST_CONNECT, {VPNState(4)}, WAITING},  // Disconnected before Connecting
        {CLIClientImpl::REQUEST_CONNECT, {VPNState(0), VPNState(4)}, FAILED},
        {CLIClientImpl::REQUEST_CONNECT, {VPNState(1)}, ANSWERED},
        {CLIClientImpl::REQUEST_CONNECT, {VPNState(0), VPNState(3)}, WAITING},
        {CLIClientImpl::REQUEST_STATE, {VPNState(2)}, ANSWERED},
        {CLIClientImpl::REQUEST_DISCONNECT, {VPNState(1), VPNState(3)}, WAITING},
        {CLIClientImpl::REQUEST_DISCONNECT, {VPNState(4)}, ANSWERED},
        {CLIClientImpl::REQUEST_STATS, {VPNState(4), VPNState(1)}, WAITING},
        {CLIClientImpl::REQUEST_SHOW_GROUPS, {VPNState(1)}, WAITING},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "request " << c.type << ", " << c.states.size() << " states");
        CLIClientImpl client;
        client.SetRequestType(c.type);
        testing::internal::CaptureStdout();
        for (VPNState state : c.states)
            client.StateCB(state, VPNSubState(0), "text");
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(c.end, outcome(client));
        EXPECT_EQ(0u, printed.find("Current State (" + std::to_string(c.states[0]) + "): text\n"));
    }
}

// An error notice ends a disconnect at once, and a group list once no
// connect request is active any more (here none ever was); a connect ends at
// its Disconnected report; for the other commands it is only printed.
TEST_F(CLIClientTest, ErrorNoticesEndFailedRequests)
{
    const std::vector<std::pair<CLIClientImpl::RequestType, Outcome>> cases = {
        {CLIClientImpl::REQUEST_DISCONNECT, FAILED},  {CLIClientImpl::REQUEST_CONNECT, WAITING},
        {CLIClientImpl::REQUEST_SHOW_GROUPS, FAILED}, {CLIClientImpl::REQUEST_STATE, WAITING},
        {CLIClientImpl::REQUEST_STATS, WAITING},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "request " << c.first);
        CLIClientImpl client;
        client.SetRequestType(c.first);
        testing::internal::CaptureStdout();
        client.NoticeCB("warned", MessageType(2), false);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(WAITING, outcome(client, 100));
        testing::internal::CaptureStdout();
        client.NoticeCB("it failed", MessageType(0), false);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(c.second, outcome(client, 100));
    }
}

TEST_F(CLIClientTest, NoticeWordsByType)
{
    const std::vector<std::pair<int, std::string>> cases = {
        {0, "Error"}, {1, "Unknown"}, {2, "Warn"}, {3, "Info"}, {4, "Unknown"}, {8, "Unknown"}};
    CLIClientImpl client;
    for (const auto& c : cases) {
        testing::internal::CaptureStdout();
        client.NoticeCB("text", static_cast<MessageType>(c.first), false);
        EXPECT_EQ("Notice (" + c.second + "): text\n", testing::internal::GetCapturedStdout());
    }
}

// The agent leaves after the disconnect request, before the tunnel is
// down: no Disconnected report can come. The wait ends once the reattach
// that follows fails (2 s after the loss), with the API's notices and then
// one line that says the link was lost.
TEST_F(CLIClientTest, DisconnectWaitEndsWhenTheAgentLeavesBeforeTheTunnelIsDown)
{
    AgentPeer peer(m_home.path() + "/agent.log", {"--state", "connected", "--misbehave", "leave-on-disconnect"});
    ASSERT_NE(0, peer.port());
    ApiIpc::SetAgentPortForTest(peer.port());
    CLIClientImpl client;
    ASSERT_TRUE(client.attach(ClientType_CLI, true, true));
    ASSERT_TRUE(eventually([&] { return client.isConnected(true); }, 5s));
    testing::internal::CaptureStdout();
    const auto start = std::chrono::steady_clock::now();
    client.disconnect();
    const bool done = client.ProcessEvents(20000);
    const auto waited = std::chrono::steady_clock::now() - start;
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(done) << printed;
    EXPECT_LT(waited, 6s) << printed;
    const std::string lost = "The link to the VPN service was lost before the tunnel was reported down.\n";
    const std::string reattachFailed = "Notice (Warn): Lost connection to VPN service. Reattach failed.\n";
    ASSERT_GE(printed.size(), lost.size()) << printed;
    EXPECT_EQ(lost, printed.substr(printed.size() - lost.size())) << printed;
    EXPECT_NE(std::string::npos, printed.find(reattachFailed)) << printed;
    EXPECT_EQ(1u, peer.received("CMD_DISCONNECT"));
    client.detach();
}

// The agent's tunnel is going down: a connect or group list is refused at
// once, and one line says so; nothing waits, no gateway is asked.
TEST_F(CLIClientTest, ConnectWhileTheTunnelGoesDownIsRefusedInOneLine)
{
    AgentPeer peer(m_home.path() + "/agent.log", {"--state", "disconnecting"});
    ASSERT_NE(0, peer.port());
    ApiIpc::SetAgentPortForTest(peer.port());
    for (const auto type : {CLIClientImpl::REQUEST_CONNECT, CLIClientImpl::REQUEST_SHOW_GROUPS}) {
        SCOPED_TRACE(testing::Message() << "request " << type);
        CLIClientImpl client;
        ASSERT_TRUE(client.attach(ClientType_CLI, true, true));
        ASSERT_TRUE(eventually([&] { return client.getCurrentVPNState() == DISCONNECTING; }, 5s));
        testing::internal::CaptureStdout();
        if (type == CLIClientImpl::REQUEST_CONNECT)
            client.connect("127.0.0.1:1", "alice", SecureString<std::string>(std::string("Pw-cli-1")), "");
        else
            client.showGroups("127.0.0.1:1");
        const bool done = client.ProcessEvents(0);
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(done) << printed;
        EXPECT_NE(std::string::npos, printed.find("The VPN connection is being disconnected; nothing was started.\n"))
            << printed;
        client.detach();
    }
    EXPECT_EQ(0u, peer.received("NAPT_CONNECT_HOST"));
}

TEST_F(CLIClientTest, WaitGivesUpAfterItsLimitAndSaysSo)
{
    CLIClientImpl client;
    client.SetRequestType(CLIClientImpl::REQUEST_STATE);
    testing::internal::CaptureStdout();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(client.ProcessEvents(1000));
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ("No answer from the VPN service within 1 seconds, giving up.\n", testing::internal::GetCapturedStdout());
    EXPECT_GE(waited, 1000ms);
    EXPECT_LT(waited, 5000ms);
}

// A posting thread calls EventAvailable while it holds the event queue's
// lock, possibly while the application thread is inside a drain (which holds
// that lock): EventAvailable must never wait for the drain, or the two
// threads would wait on each other.
class DrainProbe : public CLIClientImpl {
public:
    void NoticeCB(const std::string& text, MessageType type, bool sensitive) override
    {
        CLIClientImpl::NoticeCB(text, type, sensitive);
        if (text != "probe")
            return;
        auto other = std::async(std::launch::async, [this] { EventAvailable(); });
        returnedDuringDrain = other.wait_for(2s) == std::future_status::ready;
        other.wait();
    }
    bool returnedDuringDrain = false;
};

TEST_F(CLIClientTest, EventAvailableNeverWaitsForADrainInProgress)
{
    DrainProbe client;
    ASSERT_TRUE(client.attach(ClientType_CLI, true, true));  // no agent: attached all the same
    client.SetRequestType(CLIClientImpl::REQUEST_STATE);
    client.notice("probe", MessageType(3), false, false, false, false);
    testing::internal::CaptureStdout();
    client.ProcessEvents(1000);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, printed.find("Notice (Info): probe\n")) << printed;
    EXPECT_TRUE(client.returnedDuringDrain);
    client.detach();
}

namespace {

ConnectPromptInfo loginForm(int authError)
{
    ConnectPromptInfo prompt("Connect");
    prompt.setMessage(authError != 0 ? "Login failed." : "Please enter your username and password.");
    if (authError != 0)
        prompt.setAuthenticationError(authError);
    prompt.addPromptEntry(new PromptEntry(PromptEntry::Username, "Username:", Prompt_Input, "",
                                          PromptEntryBase::EmptyLabelValues));
    prompt.addPromptEntry(new PromptEntry(PromptEntry::Password, "Password:", Prompt_Password, "",
                                          PromptEntryBase::EmptyLabelValues));
    return prompt;
}

}  // namespace

TEST_F(CLIClientTest, RefusedCredentialsAreNotSubmittedAgain)
{
    CLIClientImpl client;
    testing::internal::CaptureStdout();
    client.connect("127.0.0.1:1", "alice", SecureString<std::string>(std::string("Pw-cli-1")), "");
    testing::internal::GetCapturedStdout();

    // The first form is answered with the stored credentials, and so is a
    // second form that reports no refusal (another group, another page).
    for (int round = 0; round < 2; ++round) {
        ConnectPromptInfo form = loginForm(0);
        if (round == 1)
            form.setMessage("Please enter your username and password for the new group.");
        testing::internal::CaptureStdout();
        client.UserPromptCB(form);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ("alice", form.getPromptEntry(PromptEntry::Username)->getValue()) << round;
    }
    // A form that reports the refusal is not answered, nor any form after it.
    for (int refusal = 0; refusal < 2; ++refusal) {
        ConnectPromptInfo refused = loginForm(refusal == 0 ? 9 : 0);
        testing::internal::CaptureStdout();
        client.UserPromptCB(refused);
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ("", refused.getPromptEntry(PromptEntry::Username)->getValue());
        EXPECT_EQ("", refused.getPromptEntry(PromptEntry::Password)->getValue());
        EXPECT_EQ(refusal == 0 ? "User Message: Login failed.\n" : "", printed);
    }
}

TEST_F(CLIClientTest, RefusalEndsTheConnectCommand)
{
    CLIClientImpl client;
    client.SetRequestType(CLIClientImpl::REQUEST_CONNECT);
    ConnectPromptInfo form = loginForm(0);
    testing::internal::CaptureStdout();
    client.UserPromptCB(form);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(WAITING, outcome(client));
    ConnectPromptInfo refused = loginForm(51);
    testing::internal::CaptureStdout();
    client.UserPromptCB(refused);
    testing::internal::GetCapturedStdout();
    // No connect request is active to cancel: the command ends at once, failed.
    EXPECT_EQ(FAILED, outcome(client));
}

TEST_F(CLIClientTest, ConnectRefusedAtOnceEndsTheCommand)
{
    CLIClientImpl client;  // not attached: the API refuses the connect
    testing::internal::CaptureStdout();
    client.connect("127.0.0.1:1", "alice", SecureString<std::string>(std::string("Pw-cli-1")), "");
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(FAILED, outcome(client));
}

namespace {

const char kKeepsAsking[] = "The secure gateway keeps asking and did not accept the answers.\n";

PromptEntry* groupList(const std::string& selected)
{
    return new PromptEntry(PromptEntry::GroupList, "Group:", Prompt_Combo, selected,
                           {{"Staff", "Staff"}, {"Contractors", "Contractors"}});
}

// The login form with the group list; the user name as the client's own
// preferences fill it in.
ConnectPromptInfo groupForm(const std::string& selected, const std::string& user = "")
{
    ConnectPromptInfo prompt = loginForm(0);
    prompt.getPromptEntry(PromptEntry::Username)->setValue(user);
    prompt.addPromptEntry(groupList(selected));
    return prompt;
}

ConnectPromptInfo groupPage(const std::string& selected)
{
    ConnectPromptInfo prompt("Connect");
    prompt.setMessage("Choose a group.");
    prompt.addPromptEntry(groupList(selected));
    return prompt;
}

// A token page as the client shows it: its text in a banner field, one
// password field.
ConnectPromptInfo tokenPage(const std::string& text, const std::string& label)
{
    ConnectPromptInfo prompt("Connect");
    prompt.setMessage(" ");
    prompt.addPromptEntry(
        new PromptEntry(PromptEntry::Banner, "Authentication Message", Prompt_Banner, text,
                        PromptEntryBase::EmptyLabelValues));
    prompt.addPromptEntry(
        new PromptEntry(PromptEntry::Password, label, Prompt_Password, "", PromptEntryBase::EmptyLabelValues));
    return prompt;
}

}  // namespace

// A page is answered at most once in an attempt: a page that comes back (or
// more pages than a sign-on needs) ends the attempt with one line. Pages of
// a sign-on that goes on differ: the group the gateway selected, the text of
// a token page.
TEST_F(CLIClientTest, APageComesBackOrTooManyPagesEndTheAttempt)
{
    struct Case {
        const char* name;
        std::vector<ConnectPromptInfo> pages;
        size_t answered;  // the pages answered, from the first; the next one ends the attempt
    };
    std::vector<ConnectPromptInfo> manyTokenPages;
    for (int page = 0; page < 8; ++page)
        manyTokenPages.push_back(tokenPage("Enter token code " + std::to_string(page) + ".", "Passcode:"));
    const std::vector<Case> cases = {
        {"the same form again", {groupForm("Staff"), groupForm("Staff")}, 1},
        {"the same form again, the user name filled in", {groupForm("Staff"), groupForm("Staff", "alice")}, 1},
        {"the form of the group chosen, then it again",
         {groupForm("Staff"), groupForm("Contractors"), groupForm("Contractors")},
         2},
        {"a page holding only the group list, again",
         {groupForm("Staff"), groupPage("Staff"), groupPage("Staff")},
         2},
        {"the form and the group page in turn", {groupForm("Staff"), groupPage("Staff"), groupForm("Staff")}, 2},
        {"token pages told apart by their text",
         {groupForm("Staff"), tokenPage("Wait for the token code to change.", "Passcode:"),
          tokenPage("Enter the next token code.", "Token code:"), tokenPage("Enter the next token code.", "Token code:")},
         3},
        {"more pages than a sign-on needs", manyTokenPages, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CLIClientImpl client;
        testing::internal::CaptureStdout();
        client.connect("127.0.0.1:1", "alice", SecureString<std::string>(std::string("Pw-cli-1")), "Contractors");
        testing::internal::GetCapturedStdout();
        for (size_t i = 0; i < c.pages.size(); ++i) {
            ConnectPromptInfo page = c.pages[i];
            testing::internal::CaptureStdout();
            client.UserPromptCB(page);
            const std::string printed = testing::internal::GetCapturedStdout();
            const PromptEntry* password = page.getPromptEntry(PromptEntry::Password);
            if (i < c.answered) {
                EXPECT_EQ("User Message: " + page.getMessage() + "\n", printed) << "page " << i;
                EXPECT_TRUE(password == nullptr || password->getValue() == "Pw-cli-1") << "page " << i;
            } else {
                EXPECT_EQ(i == c.answered ? kKeepsAsking : "", printed) << "page " << i;
                EXPECT_TRUE(password == nullptr || password->getValue().empty()) << "page " << i;
            }
        }
        // No connect request is active to cancel: the command ends at once.
        EXPECT_EQ(FAILED, outcome(client));
    }
}

// A gateway's text is printed whole up to 64 KiB; a longer one is cut there,
// before a UTF-8 sequence that would straddle the cut, and says how much was
// left out. Every printing road (here a notice, a page's message, the group
// list, the labels of a page the command line cannot answer) cuts the same.
namespace {

// Whether printed is expected; a mismatch names both lengths and ends (the
// texts are megabytes long).
testing::AssertionResult samePrint(const std::string& expected, const std::string& printed)
{
    if (printed == expected)
        return testing::AssertionSuccess();
    auto end = [](const std::string& text) { return text.substr(text.size() - std::min<size_t>(text.size(), 60)); };
    return testing::AssertionFailure() << "expected " << expected.size() << " bytes ending "
                                       << testing::PrintToString(end(expected)) << ", printed " << printed.size()
                                       << " bytes ending " << testing::PrintToString(end(printed));
}

// A peer's text and how the program prints it.
struct PrintedText {
    const char* name;
    std::string text;
    std::string shown;
};

// Each text as a notice prints its line: "Notice (Info): " and the text shown.
void expectNoticesShown(const std::vector<PrintedText>& cases)
{
    for (const PrintedText& c : cases) {
        SCOPED_TRACE(c.name);
        CLIClientImpl client;
        testing::internal::CaptureStdout();
        client.NoticeCB(c.text, MsgType_Info, false);
        EXPECT_TRUE(samePrint("Notice (Info): " + c.shown + "\n", testing::internal::GetCapturedStdout()));
    }
}

}  // namespace

TEST_F(CLIClientTest, LongGatewayTextIsCutWithAMark)
{
    const size_t limit = 64 * 1024;
    const std::string accent = "\xC3\xA9";        // 2 bytes
    const std::string euro = "\xE2\x82\xAC";     // 3 bytes
    const std::vector<PrintedText> cases = {
        {"short", "Connection attempt failed.", "Connection attempt failed."},
        {"one byte below", std::string(limit - 1, 'a'), std::string(limit - 1, 'a')},
        {"at the limit", std::string(limit, 'a'), std::string(limit, 'a')},
        {"one byte above", std::string(limit + 1, 'a'), std::string(limit, 'a') + " [... cut: 1 more bytes]"},
        {"4 MiB", std::string(4 << 20, 'a'),
         std::string(limit, 'a') + " [... cut: " + std::to_string((4 << 20) - limit) + " more bytes]"},
        {"multibyte ending at the limit", std::string(limit - 2, 'a') + accent + "b",
         std::string(limit - 2, 'a') + accent + " [... cut: 1 more bytes]"},
        {"2-byte character across the cut", std::string(limit - 1, 'a') + accent,
         std::string(limit - 1, 'a') + " [... cut: 2 more bytes]"},
        {"3-byte character across the cut", std::string(limit - 2, 'a') + euro + "b",
         std::string(limit - 2, 'a') + " [... cut: 4 more bytes]"},
        {"3-byte character, its last byte beyond", std::string(limit - 1, 'a') + euro,
         std::string(limit - 1, 'a') + " [... cut: 3 more bytes]"},
    };
    expectNoticesShown(cases);

    // The other roads, with the 4 MiB text: one line each, cut the same.
    const std::string huge(4 << 20, 'm');
    const std::string cut = std::string(limit, 'm') + " [... cut: " + std::to_string((4 << 20) - limit) + " more bytes]";
    {
        SCOPED_TRACE("page message");
        CLIClientImpl client;
        client.SetRequestType(CLIClientImpl::REQUEST_CONNECT);
        ConnectPromptInfo status("Connect");
        status.setConnectPromptType(ConnectPrompt_StatusMessage);
        status.setMessage(huge);
        testing::internal::CaptureStdout();
        client.UserPromptCB(status);
        EXPECT_TRUE(samePrint("User Message: " + cut + "\n", testing::internal::GetCapturedStdout()));
    }
    {
        SCOPED_TRACE("group list");
        CLIClientImpl client;
        client.SetRequestType(CLIClientImpl::REQUEST_SHOW_GROUPS);
        ConnectPromptInfo page("Connect");
        page.addPromptEntry(new PromptEntry(PromptEntry::GroupList, "Group:", Prompt_Combo, "",
                                            {{huge, huge}}));
        testing::internal::CaptureStdout();
        client.UserPromptCB(page);
        EXPECT_TRUE(samePrint("Group List: " + std::string("\n\t") + cut.substr(0, limit - 2) + " [... cut: " +
                      std::to_string((4 << 20) + 2 - limit) + " more bytes]\n",
                  testing::internal::GetCapturedStdout()));
    }
    {
        SCOPED_TRACE("labels of a page the command line cannot answer");
        CLIClientImpl client;
        testing::internal::CaptureStdout();
        client.connect("127.0.0.1:1", "alice", SecureString<std::string>(std::string("Pw-cli-1")), "");
        testing::internal::GetCapturedStdout();
        ConnectPromptInfo form = loginForm(0);
        testing::internal::CaptureStdout();
        client.UserPromptCB(form);
        testing::internal::GetCapturedStdout();
        ConnectPromptInfo more("Connect");
        more.setMessage("More.");
        more.addPromptEntry(
            new PromptEntry("answer", huge, Prompt_Input, "", PromptEntryBase::EmptyLabelValues));
        testing::internal::CaptureStdout();
        client.UserPromptCB(more);
        EXPECT_TRUE(samePrint("The secure gateway asks for " + cut + ", which the command line cannot give.\n",
                  testing::internal::GetCapturedStdout()));
    }
}

// A peer's text never writes a control character to the terminal: every C0
// control but line feed and tab, DEL, and every C1 control (U+0080-U+009F in
// UTF-8, or a stray byte 0x80-0x9F outside a UTF-8 sequence) is shown as a
// visible escape; everything else is printed as it came. The cut counts the
// peer's bytes, before the escape.
TEST_F(CLIClientTest, ControlCharactersOfAPeerAreShownAsEscapes)
{
    const size_t limit = 64 * 1024;
    const std::string pad(limit - 1, 'a');
    const std::vector<PrintedText> cases = {
        {"carriage return", "Login failed.\rConnected.", "Login failed.\\x0DConnected."},
        {"escape sequence", "\x1B[2Jowned", "\\x1B[2Jowned"},
        {"bell", "ding\x07", "ding\\x07"},
        {"NUL", std::string("a\0b", 3), "a\\x00b"},
        {"other C0", "\x01\x08\x0B\x0C\x1F", "\\x01\\x08\\x0B\\x0C\\x1F"},
        {"DEL", "x\x7Fy", "x\\x7Fy"},
        {"C1 CSI", "\xC2\x9B" "2J", "\\u009B2J"},
        {"C1 OSC with its BEL", "\xC2\x9D" "0;owned\x07", "\\u009D0;owned\\x07"},
        {"first and last C1", "\xC2\x80\xC2\x9F", "\\u0080\\u009F"},
        {"no-break space after the C1 range", "a\xC2\xA0" "b", "a\xC2\xA0" "b"},
        {"stray 0x9B", "a\x9B" "2J", "a\\x9B2J"},
        {"stray byte of a cut-off sequence", "\xE2\x82", "\xE2\\x82"},
        {"C1 in an overlong form", "\xE0\x82\x9B", "\xE0\\x82\\x9B"},
        {"line feed and tab", "one\ntwo\tthree", "one\ntwo\tthree"},
        {"multibyte characters", "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80",
         "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80"},
        {"backslashes", "C:\\temp\\x0D", "C:\\temp\\x0D"},
        {"control character as the last byte kept", pad + "\r" + "b", pad + "\\x0D [... cut: 1 more bytes]"},
        {"C1 character across the cut", pad + "\xC2\x9B", pad + " [... cut: 2 more bytes]"},
        {"C1 character ending at the cut", pad.substr(1) + "\xC2\x9B" + "b",
         pad.substr(1) + "\\u009B [... cut: 1 more bytes]"},
        {"control characters beyond the cut", pad + "b\r\r\r", pad + "b [... cut: 3 more bytes]"},
    };
    expectNoticesShown(cases);
}

// Every line that carries a text of a gateway, the agent or a profile shows
// its control characters as escapes.
TEST_F(CLIClientTest, EveryPrintOfAPeersTextShowsItsControlCharacters)
{
    const std::string hostile = "Login failed.\r\xC2\x9B" "2J\xC2\x9D" "0;owned\x07\x1B[0mConnected.";
    const std::string shown = "Login failed.\\x0D\\u009B2J\\u009D0;owned\\x07\\x1B[0mConnected.";
    struct Road {
        const char* name;
        std::function<void(CLIClientImpl&)> print;
        std::string expected;
    };
    const std::vector<Road> roads = {
        {"page message",
         [&](CLIClientImpl& client) {
             client.SetRequestType(CLIClientImpl::REQUEST_CONNECT);
             ConnectPromptInfo status("Connect");
             status.setConnectPromptType(ConnectPrompt_StatusMessage);
             status.setMessage(hostile);
             client.UserPromptCB(status);
         },
         "User Message: " + shown + "\n"},
        {"group name",
         [&](CLIClientImpl& client) {
             client.SetRequestType(CLIClientImpl::REQUEST_SHOW_GROUPS);
             ConnectPromptInfo page("Connect");
             page.addPromptEntry(
                 new PromptEntry(PromptEntry::GroupList, "Group:", Prompt_Combo, "", {{hostile, hostile}}));
             client.UserPromptCB(page);
         },
         "Group List: \n\t" + shown + "\n"},
        {"state text", [&](CLIClientImpl& client) { client.StateCB(VPNState(4), VPNSubState(0), hostile); },
         "Current State (4): " + shown + "\n"},
        {"exit notice", [&](CLIClientImpl& client) { client.ExitNoticeCB(hostile, 3); },
         "ExitNoticeCB (3): " + shown + "\n"},
        {"blocked certificate's host", [&](CLIClientImpl& client) { client.CertBlockedCB(hostile); },
         "Untrusted server certificate from " + shown + ", not connecting.\n"},
        {"certificate warning's host and reasons",
         [&](CLIClientImpl& client) { client.CertWarningCB(hostile, {"expired", hostile}, false); },
         "Untrusted server certificate from " + shown + " (expired; " + shown + "), not connecting.\n"},
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        CLIClientImpl client;
        testing::internal::CaptureStdout();
        road.print(client);
        EXPECT_EQ(road.expected, testing::internal::GetCapturedStdout());
    }

    {
        SCOPED_TRACE("statistics value");
        CLIClientImpl client;
        client.SetRequestType(CLIClientImpl::REQUEST_STATS);
        VPNStats stats;
        stats.setStatValue(VPNStats::TunnelingMode, hostile);
        testing::internal::CaptureStdout();
        client.StatsCB(stats);
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_NE(std::string::npos, printed.find(shown + "\n\t")) << testing::PrintToString(printed);
        EXPECT_EQ(std::string::npos, printed.find_first_of("\r\x07\x1B")) << testing::PrintToString(printed);
    }
}

// Host names of the profiles: XML carries C1 controls as ordinary characters.
TEST_F(CLIClientTest, ProfileHostNamesShowTheirControlCharacters)
{
    const std::string folder = m_root.path() + "/vpn/profile";
    ASSERT_TRUE(MakeSureDirectoryPathExists(folder.c_str()));
    TempFolder::write(folder + "/corp.xml",
                      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<QuarnVpnProfile><ClientInitialization/>"
                      "<ServerList><HostEntry><HostName>Corp\xC2\x9B" "2J\xC2\x9D" "0;owned</HostName>"
                      "<HostAddress>corp.example.test</HostAddress></HostEntry></ServerList></QuarnVpnProfile>\n");
    const std::string shown = "Corp\\u009B2J\\u009D0;owned";
    CLIClientImpl client;
    testing::internal::CaptureStdout();
    client.printHostList();
    client.printDefaultHost();
    EXPECT_EQ("Host List:\n\t" + shown + "\n\t\nDefault host: " + shown + "\n", testing::internal::GetCapturedStdout());
}
