/*
 * Tests CAppLog, whose static functions send messages to a process-wide sink that the first live
 * instance installs. The fixture points the debug-level configuration at a temporary file and
 * creates an instance with a RecordingLogger that appends to a shared Journal. It then clears
 * whatever construction logged. The tests cover the texts built for return codes, debug, verbose
 * and catalogued messages, and the truncation limits. They also check verbose-level queries, how
 * sinks are kept and released across several instances, the switch to the unified-logging sink,
 * silence without an instance, and teardown while other threads log.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CAppLog.h"
#include "CAppLogCustomConfig.h"
#include "CLoggingMessages.h"
#include "ILogger.h"
#include "ReturnCodes.h"
#include "platform/OsLogCapture.h"
#include "support/TempFolder.h"

namespace {

// One recorded Log call, with owned copies of its strings.
struct Entry {
    Logging::Severity severity;
    std::string text;
    std::string name;
    Logging::MessageID id;
    Logging::DebugImportance importance;
};

// Shared through shared_ptr so it survives sinks that CAppLog deletes; sinksDeleted counts their
// destructor runs.
struct Journal {
    std::mutex mutex;
    std::vector<Entry> entries;
    std::atomic<int> sinksDeleted{0};

    // Returns a copy taken under the lock, so callers can inspect entries while other threads may
    // still be logging.
    std::vector<Entry> snapshot()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return entries;
    }
};

// Records every entry into a journal that outlives the sink.
class RecordingLogger : public ILogger {
public:
    explicit RecordingLogger(std::shared_ptr<Journal> journal) : m_journal(std::move(journal)) {}
    // Counting here lets tests see when CAppLog releases the sink.
    ~RecordingLogger() override { ++m_journal->sinksDeleted; }

    unsigned long Log(Logging::Severity severity, const char* text, const char* name, Logging::MessageID id,
                      Logging::DebugImportance importance) override
    {
        // Several threads can log at once, so appends take the journal's lock.
        std::lock_guard<std::mutex> guard(m_journal->mutex);
        m_journal->entries.push_back({severity, text, name, id, importance});
        return 0;
    }

private:
    std::shared_ptr<Journal> m_journal;
};

// Counts entries in a member of its own, so that a use after release shows.
class CountingLogger : public ILogger {
public:
    explicit CountingLogger(std::atomic<int>& deleted) : m_deleted(deleted) {}
    ~CountingLogger() override { ++m_deleted; }
    unsigned long Log(Logging::Severity, const char*, const char*, Logging::MessageID,
                      Logging::DebugImportance) override
    {
        m_count.fetch_add(1, std::memory_order_relaxed);
        return 0;
    }

private:
    // Refers to a counter owned by the test, which stays readable after the sink itself is
    // destroyed.
    std::atomic<int>& m_deleted;
    std::atomic<long> m_count{0};
};

// A temporary folder whose debuglogconfig.json (absent until written) the
// logger's configuration reads in place of the install root's.
class DebugLogConfigFile {
public:
    // The configuration path is redirected while this object lives, so its lifetime must cover
    // every CAppLog created meanwhile.
    DebugLogConfigFile() : m_path(m_folder / "debuglogconfig.json")
    {
        CAppLogCustomConfig::SetConfigurationFilePathForTesting(m_path);
    }
    ~DebugLogConfigFile() { CAppLogCustomConfig::SetConfigurationFilePathForTesting(""); }
    void write(const std::string& content)
    {
        std::ofstream(m_path) << content;
        // Owner-only read and write makes the file readable to the configuration loader.
        chmod(m_path.c_str(), 0600);
    }

private:
    TempFolder m_folder;
    std::string m_path;
};

// Packs the variadic arguments into the va_list that getFormattedMessage expects.
void formatInto(char* out, size_t size, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    CAppLog::getFormattedMessage(format, args, out, size);
    va_end(args);
}

// Builds the expected return-code text: four header lines, then the code, the description and a
// final line of extra formatted text.
std::string returnCodeText(const char* code, const char* description, const char* last)
{
    return std::string("Function: caller\nFile: src/x.cpp\nLine: 12\nInvoked Function: callee\nReturn Code: ") + code +
           "\nDescription: " + description + "\n" + last;
}

}  // namespace

class CAppLogTest : public ::testing::Test {
protected:
    void SetUp() override { start(); }
    void TearDown() override { m_log.reset(); }

    // Creates the logger, then forgets what the configuration logged.
    void start(const char* configuration = nullptr)
    {
        // The old instance goes first, so the new one becomes the first live instance, installs
        // its sink and rereads the configuration.
        m_log.reset();
        if (configuration != nullptr) {
            m_config.write(configuration);
        }
        // Starts at -1 so a constructor that never sets result fails the check.
        long result = -1;
        m_log.reset(new CAppLog(result, "vlm_test", new RecordingLogger(m_journal)));
        EXPECT_EQ(0, result);
        // Clears what loading the configuration logged, so each test sees only its own entries.
        std::lock_guard<std::mutex> guard(m_journal->mutex);
        m_journal->entries.clear();
    }

    // Members are destroyed in reverse order, so m_log goes before the journal and the
    // configuration path override.
    DebugLogConfigFile m_config;
    std::shared_ptr<Journal> m_journal = std::make_shared<Journal>();
    std::unique_ptr<CAppLog> m_log;
};

TEST_F(CAppLogTest, ReturnCodeTexts)
{
    struct Case {
        const char* what;
        unsigned int code;
        const char* description;
        const char* format;
        const char* argument;
        std::string expected;
    };
    // Codes appear as signed decimal with 8-digit hex. A caller's description replaces any
    // looked-up one, and with code 0 the format fills the description. A known name may carry ":"
    // and an explanation, while unmatched modules or indexes give "unknown" or the module's
    // fallback name. Small codes use the system error text, empty when there is none, and the
    // format text otherwise goes on the last line.
    const Case cases[] = {
        {"named code", 0xFE370032u, nullptr, nullptr, nullptr,
         returnCodeText("-29949902 (0xFE370032)", "CTRANSPORT_ERROR_USER_CERT_PASSWORD", "")},
        {"module above 255", 0xFF080002u, nullptr, nullptr, nullptr,
         returnCodeText("-16252926 (0xFF080002)", "TUNNELSCOPESTATUS_ERROR_BAD_PARAMETER", "")},
        {"name with explanation", 0xFE00000Cu, nullptr, "more %s", "7",
         returnCodeText("-33554420 (0xFE00000C)",
                        "GLOBAL_ERROR_RESOURCE_NOT_ALLOCATED:Attempt to free an unheld resource.", "more 7")},
        {"index past the names", 0xFE00FFFFu, nullptr, nullptr, nullptr,
         returnCodeText("-33488897 (0xFE00FFFF)", "GLOBAL_ERROR_UNKNOWN", "")},
        {"module without names", 0xFF0A0001u, nullptr, nullptr, nullptr,
         returnCodeText("-16121855 (0xFF0A0001)", "unknown", "")},
        {"unknown module", 0xFFFF0001u, nullptr, nullptr, nullptr, returnCodeText("-65535 (0xFFFF0001)", "unknown", "")},
        {"errno", 2u, nullptr, nullptr, nullptr, returnCodeText("2 (0x00000002)", "No such file or directory", "")},
        {"errno without system text", 5000u, nullptr, "after", nullptr, returnCodeText("5000 (0x00001388)", "", "after")},
        {"code 0 with a format", 0u, nullptr, "text %s", "here", returnCodeText("0 (0x00000000)", "text here", "")},
        {"code 0 without a format", 0u, nullptr, nullptr, nullptr, returnCodeText("0 (0x00000000)", "unknown", "")},
        {"caller's description over a name", 0xFE00000Au, "mine", "%s", "7",
         returnCodeText("-33554422 (0xFE00000A)", "mine", "7")},
        {"caller's description with code 0", 0u, "mine", "x", nullptr, returnCodeText("0 (0x00000000)", "mine", "x")},
    };
    for (const Case& c : cases) {
        // Cleared without the lock because only this thread logs in this test.
        m_journal->entries.clear();
        CAppLog::LogReturnCode("caller", "src/x.cpp", 12, 'E', "callee", c.code, c.description, c.format, c.argument);
        const auto entries = m_journal->snapshot();
        ASSERT_EQ(1u, entries.size()) << c.what;
        EXPECT_EQ(c.expected, entries[0].text) << c.what;
        EXPECT_EQ(MID_DEBUG_RETURN_CODE, entries[0].id) << c.what;
        EXPECT_EQ("MID_DEBUG_RETURN_CODE", entries[0].name) << c.what;
        // Return codes go out at severity 7 with the importance character passed in.
        EXPECT_EQ(7u, entries[0].severity) << c.what;
        EXPECT_EQ('E', entries[0].importance) << c.what;
    }
}

TEST_F(CAppLogTest, DebugVerboseAndCataloguedTexts)
{
    CAppLog::LogDebugMessage("fn", "src/a.cpp", 7, 'W', "hello %d", 42);
    // A null format leaves only the header and its trailing newline.
    CAppLog::LogDebugMessage("fn", "src/a.cpp", 8, 'I', nullptr);
    // Verbose entries have the form "[CLL=level][component] file:line(function) text".
    CAppLog::LogVerboseMessage("fn", "src/a.cpp", 9, 'I', "vpn_api", 2, "state %s", "up");
    CAppLog::LogMessage(MID_QVNAPI_I_STARTING_API, "vpn", "5.1", "build 7");
    CAppLog::LogMessage(3038);  // no such row: the default row's empty text
    // The macro supplies the enclosing function's name, here gtest's TestBody.
    VLM_LOG_DEBUG('E', "macro %s", "text");

    const auto entries = m_journal->snapshot();
    ASSERT_EQ(6u, entries.size());
    EXPECT_EQ("Function: fn\nFile: src/a.cpp\nLine: 7\nhello 42", entries[0].text);
    EXPECT_EQ(MID_DEBUG_MESSAGE, entries[0].id);
    EXPECT_EQ("MID_DEBUG_MESSAGE", entries[0].name);
    EXPECT_EQ(7u, entries[0].severity);
    EXPECT_EQ('W', entries[0].importance);
    EXPECT_EQ("Function: fn\nFile: src/a.cpp\nLine: 8\n", entries[1].text);
    EXPECT_EQ("[CLL=2][vpn_api] src/a.cpp:9(fn) state up", entries[2].text);
    EXPECT_EQ("MID_VERBOSE_MESSAGE", entries[2].name);
    // The catalogued row supplies the template and also severity 5 and importance 'T'.
    EXPECT_EQ("Starting vpn version 5.1 (build 7).", entries[3].text);
    EXPECT_EQ(5u, entries[3].severity);
    EXPECT_EQ('T', entries[3].importance);
    EXPECT_EQ("", entries[4].text);
    EXPECT_EQ("UNKNOWN", entries[4].name);
    EXPECT_EQ(3038u, entries[4].id);
    EXPECT_EQ(0u, entries[5].text.find("Function: TestBody\nFile: "));
    EXPECT_NE(std::string::npos, entries[5].text.find("\nmacro text"));
}

TEST_F(CAppLogTest, CutsCallerAndFinalTexts)
{
    // 3000 characters exceed both limits: caller text is cut to 2048 before the header is added,
    // and a catalogued message's final text is cut to 2560.
    const std::string longText(3000, 'x');
    CAppLog::LogDebugMessage("fn", "f", 1, 'I', "%s", longText.c_str());
    CAppLog::LogMessage(MID_UNKNOWN, longText.c_str());
    const auto entries = m_journal->snapshot();
    ASSERT_EQ(2u, entries.size());
    EXPECT_EQ("Function: fn\nFile: f\nLine: 1\n" + std::string(2048, 'x'), entries[0].text);
    EXPECT_EQ(std::string(2560, 'x'), entries[1].text);
}

TEST_F(CAppLogTest, FormattedMessageIsEmptiedFirst)
{
    char out[8] = "garbage";
    // A null format empties the buffer; size 0 writes nothing; and with 8 bytes, output keeps 7
    // characters plus the terminator.
    formatInto(out, sizeof(out), nullptr);
    EXPECT_STREQ("", out);
    out[0] = 'g';
    formatInto(out, 0, nullptr);
    EXPECT_EQ('g', out[0]);
    formatInto(out, sizeof(out), "%s-%d", "long text", 5);
    EXPECT_STREQ("long te", out);
}

TEST_F(CAppLogTest, VerboseQueriesFollowTheConfiguredLevels)
{
    // No file: every component off.
    EXPECT_EQ("", CAppLog::IsLogVerboseMessage(13, 1));
    // With no configuration file every component reports level 0.
    EXPECT_EQ(0u, CAppLog::GetLogLevel(13));
    EXPECT_EQ("", CAppLog::IsLogAggVerboseMessage({13, 10}, 1));

    // Restarting reads the file, setting vpn_api to 3 and vpn_state to 1.
    start(R"({"vpn_api": 3, "vpn_state": "1"})");
    struct Case {
        CUST_LOG_COMPONENT component;
        CUST_LOG_LEVEL level;
        const char* expected;
    };
    // A component is named only when the queried level is from 1 up to its configured level; level
    // 0, a higher level, an unset component or an unknown ID gives "".
    const Case cases[] = {
        {13, 1, "vpn_api"}, {13, 3, "vpn_api"}, {13, 0, ""}, {13, 4, ""},
        {10, 1, "vpn_state"}, {10, 2, ""}, {6, 1, ""}, {99, 1, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, CAppLog::IsLogVerboseMessage(c.component, c.level)) << c.component << "/" << c.level;
    }
    EXPECT_EQ(3u, CAppLog::GetLogLevel(13));
    EXPECT_EQ(0u, CAppLog::GetLogLevel(99));
    // The aggregate query joins the names of matching components with spaces.
    EXPECT_EQ("vpn_state vpn_api", CAppLog::IsLogAggVerboseMessage({6, 10, 13}, 1));
    EXPECT_EQ("vpn_api", CAppLog::IsLogAggVerboseMessage({6, 10, 13}, 2));
    EXPECT_EQ("", CAppLog::IsLogAggVerboseMessage({6, 10, 13}, 0));

    // Without an instance the configuration is gone.
    m_log.reset();
    // Destroying the only instance clears the levels as well as the sink.
    EXPECT_EQ("", CAppLog::IsLogVerboseMessage(13, 1));
    EXPECT_EQ(0u, CAppLog::GetLogLevel(13));
}

TEST_F(CAppLogTest, LaterInstancesKeepTheFirstSinkUntilTheLastGoes)
{
    auto other = std::make_shared<Journal>();
    long result = -1;
    {
        // A second instance while the fixture's is alive leaves the first instance's sink
        // installed.
        CAppLog second(result, "vlm_test", new RecordingLogger(other));
        EXPECT_EQ(0, result);
        EXPECT_EQ(1, other->sinksDeleted.load());  // not installed: deleted at once
        CAppLog::LogDebugMessage("fn", "f", 1, 'I', "one");
    }
    EXPECT_TRUE(CAppLog::HasLogger());
    CAppLog::LogDebugMessage("fn", "f", 2, 'I', "two");
    EXPECT_EQ(2u, m_journal->snapshot().size());
    EXPECT_TRUE(other->snapshot().empty());

    // Destroying the last instance deletes the sink exactly once, and later messages are dropped.
    m_log.reset();
    EXPECT_FALSE(CAppLog::HasLogger());
    EXPECT_EQ(1, m_journal->sinksDeleted.load());
    CAppLog::LogDebugMessage("fn", "f", 3, 'I', "dropped");
    EXPECT_EQ(2u, m_journal->snapshot().size());
}

TEST_F(CAppLogTest, UpdateLoggerSwitchesToTheUnifiedLoggingSink)
{
    OsLogCapture capture;
    // Replaces the recording sink, deleting it, with a unified-logging sink under the given
    // category.
    EXPECT_EQ(0u, CAppLog::UpdateLogger("vlm_zevoze"));
    EXPECT_EQ(1, m_journal->sinksDeleted.load());
    CAppLog::LogReturnCode("fn", "f", 4, 'E', "callee", 2u, nullptr, nullptr);
    const auto entries = capture.entries();
    ASSERT_EQ(1u, entries.size());
    EXPECT_EQ("vlm_zevoze", entries[0].category);
    EXPECT_EQ(OS_LOG_TYPE_ERROR, entries[0].type);
    // In the unified-logging text each newline becomes a space, and importance 'E' maps to the
    // error type.
    EXPECT_EQ("Function: fn File: f Line: 4 Invoked Function: callee Return Code: 2 (0x00000002) "
              "Description: No such file or directory ",
              entries[0].text);
    m_log.reset();
    // Without an instance there is no logger to update, so the call fails.
    EXPECT_EQ(GLOBAL_ERROR_NO_INSTANCE, CAppLog::UpdateLogger("vlm_zevoze"));
    EXPECT_FALSE(CAppLog::HasLogger());
}

TEST(CAppLog, LoggingWithoutAnInstanceIsSilent)
{
    OsLogCapture capture;
    EXPECT_FALSE(CAppLog::HasLogger());
    // Logging calls still return 0 when nothing is installed.
    EXPECT_EQ(0u, CAppLog::LogDebugMessage("fn", "f", 1, 'E', "nobody hears %d", 1));
    EXPECT_EQ(0u, CAppLog::LogReturnCode("fn", "f", 1, 'E', "callee", 0xFE370032u, nullptr, nullptr));
    EXPECT_EQ(0u, CAppLog::LogMessage(MID_QVNAPI_I_STOPPED_API, "a", "b", "c"));
    EXPECT_EQ("", CAppLog::IsLogVerboseMessage(13, 1));
    EXPECT_TRUE(capture.entries().empty());
}

TEST(CAppLog, DefaultSinkWritesUnderTheCategory)
{
    DebugLogConfigFile config;
    OsLogCapture capture;
    long result = -1;
    {
        // A null sink selects the default unified-logging sink under the category.
        CAppLog log(result, "vlm_zevoze", nullptr);
        CAppLog::LogMessage(MID_QVNAPI_E_STORAGE_PATH_LEAK, 2);
    }
    // The configuration's own entry (no file) comes first.
    const auto entries = capture.entries();
    ASSERT_EQ(2u, entries.size());
    EXPECT_EQ("vlm_zevoze", entries[1].category);
    EXPECT_EQ(OS_LOG_TYPE_ERROR, entries[1].type);
    EXPECT_EQ("Memory Leak! The API Storage PAth acquisition count is 2 when it should be zero.", entries[1].text);
}

TEST(CAppLog, TeardownWhileOtherThreadsLog)
{
    DebugLogConfigFile config;
    std::atomic<int> sinksDeleted{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> loggers;
    for (int t = 0; t < 4; ++t) {
        // Each thread keeps using the debug, return-code and verbose paths while instances are
        // created and destroyed underneath it.
        loggers.emplace_back([&stop, t] {
            while (!stop.load()) {
                CAppLog::LogDebugMessage("worker", "f", t, 'I', "entry %d", t);
                CAppLog::LogReturnCode("worker", "f", t, 'E', "callee", 0xFE000002u, nullptr, nullptr);
                CAppLog::IsLogVerboseMessage(13, 1);
            }
        });
    }
    OsLogCapture capture;  // the unified-logging sinks of UpdateLogger write here
    for (int round = 0; round < 200; ++round) {
        long result = -1;
        // Each round creates an instance with a new sink and destroys it at the end of the round.
        CAppLog log(result, "vlm_test", new CountingLogger(sinksDeleted));
        std::this_thread::yield();
        if (round % 10 == 0) {
            // Every tenth round swaps in a unified-logging sink, so that round's counting sink is
            // deleted early.
            CAppLog::UpdateLogger("vlm_test");
        }
    }
    stop = true;
    for (auto& thread : loggers) {
        thread.join();
    }
    // Every recording sink was released once its last caller had left it.
    EXPECT_EQ(200, sinksDeleted.load());
    EXPECT_FALSE(CAppLog::HasLogger());
}
