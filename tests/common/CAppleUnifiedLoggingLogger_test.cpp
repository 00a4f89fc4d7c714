/*
 * Tests the sink that writes messages to Apple's unified log, using OsLogCapture to record each
 * entry's text, category and os_log type. It covers cutting long texts into marked pieces, the
 * refusal of null text, the choice of type from severity and importance, and the skipping of
 * entries whose type the syslog mask disables. It also covers the fallback to the default handle
 * when no category is given. The fixture shares one capture and one sink across the cases of a
 * test, so logPieces clears the capture before each call.
 */
#include <gtest/gtest.h>
#include <syslog.h>

#include <string>
#include <vector>

#include "CAppleUnifiedLoggingLogger.h"
#include "platform/OsLogCapture.h"

namespace {

// Keeps only the texts, so a case compares what was written and ignores category and type.
std::vector<std::string> textsOf(const std::vector<OsLogCapture::Entry>& entries)
{
    std::vector<std::string> texts;
    for (const auto& e : entries) {
        texts.push_back(e.text);
    }
    return texts;
}

}  // namespace

class CAppleUnifiedLoggingLoggerTest : public ::testing::Test {
protected:
    std::vector<std::string> logPieces(const std::string& text)
    {
        // Without clearing, the returned pieces would also hold the entries of earlier cases in
        // the same loop.
        m_capture.clear();
        // Severity 7 with importance 'I' maps to OS_LOG_TYPE_DEFAULT in the type test below, so no
        // piece is filtered out. The call returns 0 even for the empty text.
        EXPECT_EQ(0u, m_sink.Log(7, text.c_str(), "MID_DEBUG_MESSAGE", 1, 'I'));
        return textsOf(m_capture.entries());
    }

    OsLogCapture m_capture;
    // The category every entry of this sink is written under, checked in
    // WritesUnderItsCategoryAndRefusesNullText.
    CAppleUnifiedLoggingLogger m_sink{"vlm_zevoze"};
};

TEST_F(CAppleUnifiedLoggingLoggerTest, CutsLongTextsIntoMarkedPieces)
{
    const std::string a1000(1000, 'a');
    const std::string b1000(1000, 'b');
    const std::string c500(500, 'c');
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> pieces;
    };
    // Texts are cut after 1000 characters, with " -->" closing a piece and "<-- " opening the
    // next. For example, 1001 characters give 1000 'a' plus " -->", then "<-- z". A blank at 990
    // moves the cut there and the blank itself is dropped, and a line break at the cut behaves the
    // same way. Line breaks elsewhere become blanks, and an empty text writes no entry at all.
    const Case cases[] = {
        {"exactly 1000", a1000, {a1000}},
        {"1001", a1000 + "z", {a1000 + " -->", "<-- z"}},
        {"2500 without breaks", a1000 + b1000 + c500, {a1000 + " -->", "<-- " + b1000 + " -->", "<-- " + c500}},
        {"blank at 990", std::string(990, 'a') + " " + std::string(20, 'b'),
         {std::string(990, 'a') + " -->", "<-- " + std::string(20, 'b')}},
        {"line break at the cut", std::string(999, 'a') + "\n" + "tail", {std::string(999, 'a') + " -->", "<-- tail"}},
        {"line breaks inside", "Function: f\nFile: x.cpp\nLine: 3\n", {"Function: f File: x.cpp Line: 3 "}},
        {"empty", "", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.pieces, logPieces(c.text)) << c.what;
    }
}

TEST_F(CAppleUnifiedLoggingLoggerTest, WritesUnderItsCategoryAndRefusesNullText)
{
    // Null text is refused with 0xFE000002 before anything reaches the log.
    EXPECT_EQ(0xFE000002u, m_sink.Log(3, nullptr, "MID_UNKNOWN", 0, 'E'));
    EXPECT_TRUE(m_capture.entries().empty());

    m_sink.Log(5, "hello", "MID_UNKNOWN", 0, 'T');
    const auto entries = m_capture.entries();
    ASSERT_EQ(1u, entries.size());
    EXPECT_EQ("vlm_zevoze", entries[0].category);
    EXPECT_EQ(OS_LOG_TYPE_DEFAULT, entries[0].type);
}

TEST_F(CAppleUnifiedLoggingLoggerTest, ChoosesTheTypeFromSeverityAndImportance)
{
    struct Case {
        Logging::Severity severity;
        Logging::DebugImportance importance;
        os_log_type_t type;
    };
    // As listed: severities 0 and 2 give a fault and 3 gives an error whatever the importance,
    // while 4 and 6 give the default type. At 7 only importance 'E' raises the type to an error,
    // and 9 with 'E' is an error too.
    const Case cases[] = {
        {0, 'T', OS_LOG_TYPE_FAULT},   {2, 'I', OS_LOG_TYPE_FAULT},   {3, 'T', OS_LOG_TYPE_ERROR},
        {3, 'I', OS_LOG_TYPE_ERROR},   {4, 'E', OS_LOG_TYPE_DEFAULT}, {6, 'E', OS_LOG_TYPE_DEFAULT},
        {7, 'E', OS_LOG_TYPE_ERROR},   {7, 'W', OS_LOG_TYPE_DEFAULT}, {7, 'I', OS_LOG_TYPE_DEFAULT},
        {7, 'T', OS_LOG_TYPE_DEFAULT}, {9, 'E', OS_LOG_TYPE_ERROR},
    };
    for (const Case& c : cases) {
        // Checks both the static mapping and the type Log actually writes, so the two cannot drift
        // apart.
        EXPECT_EQ(c.type, CAppleUnifiedLoggingLogger::getLevel(c.severity, c.importance))
            << c.severity << " " << c.importance;
        m_capture.clear();
        m_sink.Log(c.severity, "x", "MID_UNKNOWN", 0, c.importance);
        const auto entries = m_capture.entries();
        ASSERT_EQ(1u, entries.size());
        EXPECT_EQ(c.type, entries[0].type) << c.severity << " " << c.importance;
    }
}

TEST_F(CAppleUnifiedLoggingLoggerTest, SkipsPiecesOfADisabledType)
{
    // Disables only LOG_ERR. The severity 3 message maps to the error type, so both of its pieces
    // (1500 characters make two) are skipped, while the severity 5 message still appears.
    const int saved = setlogmask(LOG_UPTO(LOG_DEBUG) & ~LOG_MASK(LOG_ERR));
    m_sink.Log(3, std::string(1500, 'e').c_str(), "MID_UNKNOWN", 0, 'E');
    m_sink.Log(5, "shown", "MID_UNKNOWN", 0, 'T');
    // The mask is process-wide; restoring it keeps later tests from losing error entries.
    setlogmask(saved);
    EXPECT_EQ(std::vector<std::string>{"shown"}, textsOf(m_capture.entries()));
}

TEST(CAppleUnifiedLoggingLogger, FallsBackToTheDefaultHandleWithOneFault)
{
    OsLogCapture capture;
    {
        CAppleUnifiedLoggingLogger sink(nullptr);  // no handle can be created without a category
        sink.Log(5, "still logged", "MID_UNKNOWN", 0, 'T');
    }
    const auto entries = capture.entries();
    // First comes one fault about the failed handle creation, then the message itself on the
    // default handle, whose category is empty.
    ASSERT_EQ(2u, entries.size());
    EXPECT_EQ(OS_LOG_TYPE_FAULT, entries[0].type);
    EXPECT_EQ("Quarn Velmora failed to create custom log object.", entries[0].text);
    EXPECT_EQ("", entries[1].category);
    EXPECT_EQ("still logged", entries[1].text);
}
