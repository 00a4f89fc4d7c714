/*
 * Tests how the client delivers notices: demotion and holding back in error-suppressed mode,
 * masking of sensitive text in the log, argument substitution, dropping after detach, type names,
 * coalescing of exit notices before the event queue drains, refusing attach after an exit notice,
 * and how the default exit handling ends the process depending on the calling thread. Most tests
 * attach a recording client and read back what it received through noticesCopy, using clearRecords
 * to separate setup notices from the one under test.
 */
#include <gtest/gtest.h>

#include "ClientIfcCoreFixture.h"
#include "CUserNoticeData.h"
#include "MsgWithArg.h"

class NoticeTest : public ClientIfcCoreTest {};

// The error-suppression rule, one row per notice; each starts from a fresh
// "previous message" flag unless the row says it follows a state message.
TEST_F(NoticeTest, ErrorSuppressedModeDemotesAndHoldsBack)
{
    // Columns: notice type, force, state-message and sensitive flags, whether the setup notice is
    // a state message, then whether one notice is expected and its delivered type.
    const struct {
        MessageType type;
        bool force, stateMsg, sensitive, afterStateMsg;
        bool delivered;
        MessageType deliveredType;
    } cases[] = {
        {MsgType_Error, false, false, false, false, true, MsgType_Warn},
        {MsgType_Alert, false, false, false, false, true, MsgType_Warn},
        {MsgType_Alert, false, false, true, false, false, MsgType_Alert},
        {MsgType_Alert, true, false, true, false, true, MsgType_Alert},
        {MsgType_EphemeralAlert, false, false, false, false, true, MsgType_Warn},
        {MsgType_Info, false, false, false, false, false, MsgType_Info},
        {MsgType_Info, true, false, false, false, true, MsgType_Info},
        {MsgType_Info, false, true, false, false, false, MsgType_Info},
        {MsgType_Info, false, true, false, true, true, MsgType_Info},
        {MsgType_Critical, false, false, false, false, true, MsgType_Critical},
    };
    auto client = attachedClient();
    // Rows show errors and alerts demoted to warnings, a sensitive alert held back unless forced,
    // an info held back unless forced or, as a state message, following one, and critical passed
    // unchanged.
    for (const auto& c : cases) {
        // Suppression is off while the setup notice sets the previous-message flag; it is then
        // turned on and records cleared so only the notice under test is counted.
        client->core().unsetOperatingMode(OM_ERROR_SUPPRESSED);
        client->notice("state", MsgType_Info, false, false, c.afterStateMsg, false);
        client->core().setOperatingMode(OM_ERROR_SUPPRESSED);
        client->clearRecords();
        client->notice("text", c.type, false, c.force, c.stateMsg, c.sensitive);
        const auto notices = client->noticesCopy();
        ASSERT_EQ(c.delivered ? 1u : 0u, notices.size()) << c.type << " force " << c.force;
        if (c.delivered) {
            EXPECT_EQ(c.deliveredType, notices[0].type) << c.type;
        }
    }
    // With suppression off again an error keeps its own type.
    client->core().unsetOperatingMode(OM_ERROR_SUPPRESSED);
    client->clearRecords();
    client->notice("plain", MsgType_Error);
    ASSERT_EQ(1u, client->noticesCopy().size());
    EXPECT_EQ(MsgType_Error, client->noticesCopy()[0].type);
}

TEST_F(NoticeTest, SensitiveTextIsLoggedMaskedButDelivered)
{
    auto client = attachedClient();
    m_log.clear();
    // The last true marks the text sensitive: the recorded notice keeps the full text and flag,
    // while the log holds only the mask.
    client->notice("secret-one-time-code", MsgType_Info, false, false, false, true);
    ASSERT_EQ(1u, client->noticesCopy().size());
    EXPECT_EQ("secret-one-time-code", client->noticesCopy()[0].text);
    EXPECT_TRUE(client->noticesCopy()[0].sensitive);
    EXPECT_TRUE(m_log.contains("****"));
    EXPECT_FALSE(m_log.contains("secret-one-time-code"));
}

TEST_F(NoticeTest, EmptyNoticeWithClearLastDeliversTwoAndKeepsStateFlag)
{
    auto client = attachedClient();
    client->notice("a state", MsgType_Info, false, false, true, false);
    client->clearRecords();
    // The third argument true with empty text yields two empty notices, and the later check shows
    // the state flag from the setup notice survives them.
    client->notice("", MsgType_Info, true, false, false, false);
    const auto notices = client->noticesCopy();
    ASSERT_EQ(2u, notices.size());
    EXPECT_EQ("", notices[0].text);
    EXPECT_EQ("", notices[1].text);
    // The previous state message still counts: an unforced state notice passes.
    client->core().setOperatingMode(OM_ERROR_SUPPRESSED);
    client->clearRecords();
    client->notice("next state", MsgType_Info, false, false, true, false);
    EXPECT_EQ(1u, client->noticesCopy().size());
}

TEST_F(NoticeTest, ArgumentsAreSubstitutedNeverUsedAsFormat)
{
    auto client = attachedClient();
    MsgWithArg message("Connected to %1$s.");
    // The %1$s placeholder takes the argument verbatim; the conversions inside it, including %n,
    // must come through as plain characters.
    message.addArgument("%s%n%x");
    client->notice(message, MsgType_Info);
    ASSERT_EQ(1u, client->noticesCopy().size());
    EXPECT_EQ("Connected to %s%n%x.", client->noticesCopy()[0].text);
}

TEST_F(NoticeTest, AfterDetachNoticesAreDroppedWithWarning)
{
    auto client = attachedClient();
    // After detach the notice is not recorded, and the warning quotes its text.
    client->detach();
    m_log.clear();
    client->notice("late", MsgType_Error);
    EXPECT_TRUE(client->noticesCopy().empty());
    EXPECT_TRUE(m_log.contains("Notice received while API service not ready, message 'late'", 'W'));
}

TEST_F(NoticeTest, TypeTexts)
{
    EXPECT_EQ("error", ClientIfcBase::getNoticeTypeText(MsgType_Error));
    EXPECT_EQ("ephemeral_alert", ClientIfcBase::getNoticeTypeText(MsgType_EphemeralAlert));
    EXPECT_EQ("critical", ClientIfcBase::getNoticeTypeText(MsgType_Critical));
    // An unnamed value such as 9 falls back to unknown.
    EXPECT_EQ("unknown", ClientIfcBase::getNoticeTypeText(static_cast<MessageType>(9)));
}

// Records each exit callback so the test can count deliveries after ProcessEvents.
class ExitNoticeClient : public EventModelClient {
public:
    void ExitNoticeCB(const std::string& text, int code) override
    {
        exits.push_back({text, code});
    }
    std::vector<std::pair<std::string, int>> exits;
};

TEST_F(NoticeTest, OnlyTheLastExitNoticeBeforeDrainIsDelivered)
{
    auto client = attachedClient<ExitNoticeClient>();
    // Both exit notices are queued before the drain; only the second, with its code, comes
    // through.
    client->ExitNotice("first", 1);
    client->ExitNotice("second", 2);
    client->ProcessEvents();
    ASSERT_EQ(1u, client->exits.size());
    EXPECT_EQ("second", client->exits[0].first);
    EXPECT_EQ(2, client->exits[0].second);
}

TEST_F(NoticeTest, ExitNoticeBeforeAttachMakesAttachRefuse)
{
    RecordingClient client;
    // An exit notice on an unattached client makes the later attach fail and log misuse of the
    // API.
    client.ExitNotice("bye", 3);
    EXPECT_FALSE(client.attach(ClientType_CLI, true, true, false));
    EXPECT_TRUE(m_log.contains("Improper use of API. ClientIfc is the intended interface to the API."));
}

// The default exit handling on one of the API's threads ends the process
// without running exit handlers there (they would tear down what the
// application thread still uses); on the application thread it exits normally.
namespace {
// Calls the core's exit callback on whatever thread runs it, letting the test compare an API
// thread with the test thread.
class ExitRunner : public ApiRunnable {
public:
    explicit ExitRunner(ClientIfcInternal& core) : m_core(core) {}
    void run() override { m_core.ExitNoticeCB("bye", 7); }
    ClientIfcInternal& m_core;
};
void announceExitHandler()
{
    fputs("exit handlers ran\n", stderr);
}
}  // namespace

TEST_F(NoticeTest, DefaultExitOnApiThreadSkipsExitHandlers)
{
    RecordingClient client;
    // Each block runs in a child process, so the registered handler and the exit never reach the
    // test process; abort only runs if the exit did not end the child first, and the empty stderr
    // shows the handler was skipped.
    EXPECT_EXIT(
        {
            std::atexit(announceExitHandler);
            ExitRunner runner(client.core());
            ApiThread thread(&runner);
            thread.StartThread();
            thread.JoinThread();
            std::abort();
        },
        ::testing::ExitedWithCode(7), "^$");
    // On the calling thread the exit is normal, so the handler's line must reach stderr.
    EXPECT_EXIT(
        {
            std::atexit(announceExitHandler);
            client.core().ExitNoticeCB("bye", 5);
        },
        ::testing::ExitedWithCode(5), "exit handlers ran");
}
