/*
 * Checks the message table lookup, where GetLogMessage maps an id to a row of name, severity and
 * format. Ids outside every set map to one shared default row. getTables exposes the ordered sets
 * that the lookup draws from. The tests pin chosen rows in every set and the gaps next to them,
 * then walk all rows to check table-wide rules on names and severity.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "CLoggingMessages.h"

TEST(CLoggingMessages, KnownIdsGiveTheirRows)
{
    // One expected row. A null name also leaves that field unchecked, so rows with long texts are
    // matched on name and severity only, or on severity alone.
    struct Case {
        Logging::MessageID id;
        const char* name;
        Logging::Severity severity;
        const char* format;  // null: not checked
    };
    const Case cases[] = {
        {0, "MID_UNKNOWN", 5, "%s"},
        {MID_DEBUG_MESSAGE, "MID_DEBUG_MESSAGE", 7, "Function: %s\nFile: %s\nLine: %d\n%s"},
        {MID_DEBUG_RETURN_CODE, "MID_DEBUG_RETURN_CODE", 7,
         "Function: %s\nFile: %s\nLine: %d\nInvoked Function: %s\nReturn Code: %d (0x%.8X)\nDescription: %s\n%s"},
        {MID_VERBOSE_MESSAGE, "MID_VERBOSE_MESSAGE", 7, "[CLL=%d][%s] %s:%d(%s) %s"},
        {103, "MID_VERBOSE_MESSAGE_WITH_PID", 7, "[PID=%d CLL=%d][%s] %s:%d(%s) %s"},
        {302, "MID_DEBUG_RETURN_CODE_WITH_TID_PID", 7, nullptr},
        {400, "MID_IPSEC_OSAL_CALLBACK", 7, nullptr},
        {405, "MID_IPSEC_DUMP_BYTES", 5, nullptr},
        {2000, "MID_QVNAGENT_W_VA_COMPLETED_PREMATURELY", 4, nullptr},
        {2005, "MID_QVNAGENT_E_COMPRESSION_MODULE_NOT_AVAILABLE", 3, "The compression module is not available."},
        {2030, "MID_QVNAGENT_I_CONNECT_PROXY_CONFIG", 5,
         "The Quarn Velmora - Tivarel VPN has obtained the following proxy server configuration from the "
         "operating system:\n%s"},
        {2107, "MID_QVNAGENT_W_LOCAL_PROXY_CONNECT_DISALLOWED", 3, nullptr},
        {2154, "MID_QVNAGENT_E_ENHANCED_CP_REMEDIATION_BROWSER_LAUNCH_ERROR", 4, nullptr},
        {2161, "MID_QVNAGENT_W_VPN_PROXY_SETTINGS_SKIP_NO_AUTO_PROXY_SERVICE", 4, nullptr},
        {3006, "MID_QVNAPI_SCRIPT_LAUNCH", 5, "Launching script \"%s\"."},
        {3011, "MID_QVNAPI_NO_CERT_SELECTED", 4,
         "The \"Quarn Velmora - Certificate Selection\" dialog did not return an authentication certificate. It is "
         "likely that the user clicked the cancel button."},
        {3019, "MID_QVNAPI_W_LOCAL_PROXY_CONNECT_DISALLOWED", 3, nullptr},
        {MID_QVNAPI_I_STOPPED_API, "MID_QVNAPI_I_STOPPED_API", 5, "Exiting %s version %s (%s)."},
        {4001, "MID_QVNUI_I_GUI_STOPPED", 5, nullptr},
        {5022, "MID_TQ_DOWNLOADER_FAILED_RETRIEVAL_OF_REQUIRED_ARGS", 3, nullptr},
        {5922, "MID_TQ_SW_UPDATE_MONITOR_PLUGIN_EXECUTION_CONTEXT_LEAK", 3, nullptr},
        {6109, "MID_QVNAGENT_I_IKE_SA_REQUEST_FAILED", 3, nullptr},
        {6117, "MID_QVNAGENT_I_IPSEC_SA_LOADED", 5, nullptr},
        {6205, "MID_QVNCOMMONCRYPT_E_CERT_PIN_CHECK_FAILURE", 3, nullptr},
        {6300, "MID_PHONEHOME_CONFIG_INFO", 5, nullptr},
        {7004, nullptr, 4, "%s"},
        {7007, nullptr, 5, "%s"},
    };
    for (const Case& c : cases) {
        const LogMessageRow* row = CLoggingMessages::GetLogMessage(c.id);
        // ASSERT ends the test at the first id with no row, because the field checks below would
        // read through the null pointer.
        ASSERT_NE(nullptr, row) << c.id;
        if (c.name != nullptr) {
            EXPECT_STREQ(c.name, row->name) << c.id;
        }
        EXPECT_EQ(c.severity, row->severity) << c.id;
        if (c.format != nullptr) {
            EXPECT_STREQ(c.format, row->format) << c.id;
        }
    }
}

TEST(CLoggingMessages, IdsOutsideEverySetGiveTheDefaultRow)
{
    // Each id sits just outside a set whose edge is pinned by the known-id test; for example, 2161
    // is the last agent row and 2162 falls back. The largest possible id is included too.
    const Logging::MessageID ids[] = {4,    100,  104,  200,  204,  300,  304,  399,  406,  1999, 2162,
                                      2999, 3038, 3999, 4002, 4999, 5023, 5899, 5923, 6099, 6118, 6199,
                                      6207, 6299, 6301, 6999, 7008, 0xFFFFFFFFu};
    // Id 4 supplies the reference default row, and every listed id must return this same pointer,
    // not just an equal row.
    const LogMessageRow* defaultRow = CLoggingMessages::GetLogMessage(4);
    EXPECT_STREQ("UNKNOWN", defaultRow->name);
    EXPECT_EQ(7u, defaultRow->severity);
    EXPECT_STREQ("", defaultRow->format);
    // Id 0 has a row of its own, separate from the fallback row.
    EXPECT_NE(defaultRow, CLoggingMessages::GetLogMessage(MID_UNKNOWN));
    for (Logging::MessageID id : ids) {
        EXPECT_EQ(defaultRow, CLoggingMessages::GetLogMessage(id)) << id;
    }
}

TEST(CLoggingMessages, SetsHold301UniqueRowsWhoseSeverityFollowsTheirLetter)
{
    size_t count = 0;
    const LogMessageSet* sets = CLoggingMessages::getTables(count);
    ASSERT_EQ(14u, count);
    // A second call returns the same array pointer.
    EXPECT_EQ(sets, CLoggingMessages::getTables(count));

    size_t rows = 0;
    std::set<std::string> names;
    // Rows whose severity does not follow their letter, so the letter rule skips them; for
    // example, 2107 is a W row with severity 3.
    const std::set<Logging::MessageID> letterExceptions = {2107, 2154, 3019, 6109};
    for (size_t s = 0; s < count; ++s) {
        if (s > 0) {
            // This reads as previous firstId + count <= this firstId, so the sets ascend and never
            // overlap.
            EXPECT_LT(sets[s - 1].firstId + sets[s - 1].count, sets[s].firstId + 1) << s;
        }
        for (uint32_t i = 0; i < sets[s].count; ++i) {
            const LogMessageRow& row = sets[s].rows[i];
            const Logging::MessageID id = sets[s].firstId + i;
            // Every row must be reachable by position, meaning the lookup of firstId + i returns
            // that exact row.
            EXPECT_EQ(&row, CLoggingMessages::GetLogMessage(id));
            const std::string name = row.name;
            EXPECT_EQ(0u, name.rfind("MID_", 0)) << name;
            // insert reports false on a repeated name, so each name may appear only once across
            // all sets.
            EXPECT_TRUE(names.insert(name).second) << name;
            EXPECT_TRUE(row.severity == 3 || row.severity == 4 || row.severity == 5 || row.severity == 7) << name;
            // The word after the module word: E, W or I gives 3, 4 or 5.
            const size_t moduleEnd = name.find('_', 4);
            // In MID_QVNAGENT_E_COMPRESSION_MODULE_NOT_AVAILABLE, the search from index 4 stops at
            // the underscore after QVNAGENT, and the word is E, so the severity must be 3. In
            // MID_DEBUG_MESSAGE the word is MESSAGE, and that row is skipped.
            const std::string word = name.substr(moduleEnd + 1, name.find('_', moduleEnd + 1) - moduleEnd - 1);
            if (letterExceptions.count(id) == 0 && (word == "E" || word == "W" || word == "I")) {
                EXPECT_EQ(word == "E" ? 3u : word == "W" ? 4u : 5u, row.severity) << name;
            }
            ++rows;
        }
    }
    // 301 is the sum of every set's count, that is, all rows in the table.
    EXPECT_EQ(301u, rows);

    uint32_t agentRows = 0;
    // get_message_set_2000 returns the rows of set 5 and reports its count. Its 162 rows cover ids
    // 2000 to 2161, which fits 2162 falling back to the default row.
    EXPECT_EQ(sets[5].rows, get_message_set_2000(agentRows));
    EXPECT_EQ(162u, agentRows);
}
