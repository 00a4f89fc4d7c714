/*
 * Checks the os_log layer through OsLogCapture, which the fixture holds so each TEST_F sees only
 * its own writes. Entries carry a type, a category and the text. Privacy annotations such as
 * %{public} are removed from the format, and the text is cut at 4095 bytes. Each type maps to a
 * syslog priority, and the log mask for that priority decides os_log_type_enabled.
 */
#include <gtest/gtest.h>
#include <syslog.h>

#include <string>

#include "os_log.h"
#include "platform/OsLogCapture.h"

class OsLogTest : public ::testing::Test {
protected:
    OsLogCapture m_capture;
};

TEST_F(OsLogTest, WritesTypeCategoryAndTextToTheHook)
{
    os_log_t log = os_log_create("com.quarn.velmora.vpn", "vlm_zevoze");
    ASSERT_NE(nullptr, log);
    os_log_with_type(log, OS_LOG_TYPE_ERROR, "%{public}s", "line one");
    // The default log has no category, so its entry carries an empty one.
    os_log_with_type(OS_LOG_DEFAULT, OS_LOG_TYPE_FAULT, "%{public}s", "fault text");
    // The log is released before the entries are read; each entry already holds its own
    // std::string copies.
    os_release(log);

    const auto entries = m_capture.entries();
    ASSERT_EQ(2u, entries.size());
    EXPECT_EQ(OS_LOG_TYPE_ERROR, entries[0].type);
    EXPECT_EQ("vlm_zevoze", entries[0].category);
    EXPECT_EQ("line one", entries[0].text);
    EXPECT_EQ(OS_LOG_TYPE_FAULT, entries[1].type);
    EXPECT_EQ("", entries[1].category);
    EXPECT_EQ("fault text", entries[1].text);
}

TEST_F(OsLogTest, DropsPrivacyAnnotationsButKeepsLiteralPercent)
{
    struct Case {
        const char* format;
        const char* expected;
    };
    // A doubled percent stays a literal percent, and the braces after it are kept as text. Only a
    // single % starts an annotation that is dropped, as the third row shows.
    const Case cases[] = {
        {"%{public}s", "abc"},
        {"[%{private}s]", "[abc]"},
        {"%%{public}s %s", "%{public}s abc"},
        {"%s%%", "abc%"},
    };
    for (const Case& c : cases) {
        // Cleared for each row, so each format's single entry is read alone.
        m_capture.clear();
        os_log_with_type(OS_LOG_DEFAULT, OS_LOG_TYPE_DEFAULT, c.format, "abc");
        const auto entries = m_capture.entries();
        ASSERT_EQ(1u, entries.size()) << c.format;
        EXPECT_EQ(c.expected, entries[0].text) << c.format;
    }
}

TEST_F(OsLogTest, CutsAnEntryAt4095Bytes)
{
    const std::string longText(5000, 'x');
    os_log_with_type(OS_LOG_DEFAULT, OS_LOG_TYPE_DEFAULT, "%{public}s", longText.c_str());
    const auto entries = m_capture.entries();
    ASSERT_EQ(1u, entries.size());
    EXPECT_EQ(std::string(4095, 'x'), entries[0].text);
}

TEST(OsLogHandles, CreateRefusesMissingNamesAndReleaseIgnoresDefault)
{
    EXPECT_EQ(nullptr, os_log_create(nullptr, "cat"));
    EXPECT_EQ(nullptr, os_log_create("sub", nullptr));
    // Releasing null or the default log does nothing.
    os_release(nullptr);
    os_release(OS_LOG_DEFAULT);
    EXPECT_STREQ("", os_log_category(OS_LOG_DEFAULT));
    EXPECT_STREQ("", os_log_category(nullptr));
}

TEST(OsLogTypes, MapToSyslogPrioritiesAndFollowTheLogMask)
{
    struct Case {
        os_log_type_t type;
        int priority;
    };
    const Case cases[] = {
        {OS_LOG_TYPE_FAULT, LOG_CRIT},  {OS_LOG_TYPE_ERROR, LOG_ERR},  {OS_LOG_TYPE_DEFAULT, LOG_NOTICE},
        {OS_LOG_TYPE_INFO, LOG_INFO},   {OS_LOG_TYPE_DEBUG, LOG_DEBUG},
    };
    // A mask of 0 leaves the mask unchanged and returns it, so this call only saves it.
    const int savedMask = setlogmask(0);
    for (const Case& c : cases) {
        EXPECT_EQ(c.priority, vlm_os_log_syslog_priority(c.type)) << int(c.type);
        setlogmask(LOG_UPTO(LOG_DEBUG));
        EXPECT_TRUE(os_log_type_enabled(OS_LOG_DEFAULT, c.type)) << int(c.type);
        // Removing just this priority's bit turns its type off while the other levels stay on.
        setlogmask(LOG_UPTO(LOG_DEBUG) & ~LOG_MASK(c.priority));
        EXPECT_FALSE(os_log_type_enabled(OS_LOG_DEFAULT, c.type)) << int(c.type);
    }
    setlogmask(savedMask);
    // With the saved mask back in place, a null log and the raw type 0x05 are both reported
    // disabled.
    EXPECT_FALSE(os_log_type_enabled(nullptr, OS_LOG_TYPE_DEFAULT));
    EXPECT_FALSE(os_log_type_enabled(OS_LOG_DEFAULT, 0x05));
}
