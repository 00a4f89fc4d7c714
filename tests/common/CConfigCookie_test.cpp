/*
 * Tests parsing a config cookie: items split at "&", each a name and a value split at the first
 * colon. Quotes around the whole cookie and around a value are removed and percent-escapes
 * decoded, and only known names keep their value. A bad item is dropped without failing the
 * others. The "m" items build a module list that HasModule searches, with an alias resolved in one
 * direction. The static unescape and quote helpers are tested directly.
 */
#include <gtest/gtest.h>

#include "CConfigCookie.h"
#include "ReturnCodes.h"
#include "support/LogRecorder.h"

TEST(CConfigCookie, ParsesItemsIntoValues)
{
    CConfigCookie cookie;
    // The outer quotes go first, then each value is unquoted and decoded; "%3A" and "%2F" become
    // ':' and '/'.
    ASSERT_EQ(0u, cookie.ParseConfigCookie(
                      "\"bu:https%3A//gw.example/&fu:\"profiles%2Fa.xml\"&fh:ABCDEF&zz:ignored&sh:1:2:3\""));
    EXPECT_EQ("https://gw.example/", cookie.GetCfgCookieValue(QVN_CFG_COOKIE_BU));
    EXPECT_EQ("profiles/a.xml", cookie.GetCfgCookieValue(QVN_CFG_COOKIE_FU));
    EXPECT_EQ("ABCDEF", cookie.GetCfgCookieValue(QVN_CFG_COOKIE_FH));
    EXPECT_EQ("1:2:3", cookie.GetCfgCookieValue(QVN_CFG_COOKIE_SH));  // further colons belong to the value
    // A known name that never appears gives an empty value.
    EXPECT_EQ("", cookie.GetCfgCookieValue(QVN_CFG_COOKIE_CH));
}

TEST(CConfigCookie, BadItemsLoseOnlyThemselves)
{
    LogRecorder log;
    CConfigCookie cookie;
    // An empty cookie is refused as a whole.
    EXPECT_EQ(GLOBAL_ERROR_BAD_PARAMETER, cookie.ParseConfigCookie(""));
    // Empty items, an item without a name and one without a colon are each skipped, while the rest
    // still parse and the call succeeds.
    ASSERT_EQ(0u, cookie.ParseConfigCookie(
                      "ch:%G1&&lu:&:x&noColon&sh:a%4&lh:%41b&iu:%00cut&p:first&p:second&zz:%G1&"));
    EXPECT_TRUE(log.contains("No value for name: lu", 'I'));
    EXPECT_TRUE(log.contains("CConfigCookie::UnescapeCookie", 'E'));
    EXPECT_FALSE(log.contains("zz"));  // unknown names are skipped silently
    EXPECT_EQ("", cookie.GetCfgCookieValue(QVN_CFG_COOKIE_CH));  // bad escape
    EXPECT_EQ("", cookie.GetCfgCookieValue(QVN_CFG_COOKIE_LU));  // no value
    EXPECT_EQ("", cookie.GetCfgCookieValue(QVN_CFG_COOKIE_SH));  // ends inside an escape
    // "%41b" decodes to "Ab".
    EXPECT_EQ("Ab", cookie.GetCfgCookieValue(QVN_CFG_COOKIE_LH));
    EXPECT_EQ("", cookie.GetCfgCookieValue(QVN_CFG_COOKIE_IU));  // cut at the decoded zero byte
    // A repeated name keeps its last value.
    EXPECT_EQ("second", cookie.GetCfgCookieValue(QVN_CFG_COOKIE_P));
}

TEST(CConfigCookie, ModuleListAndAliases)
{
    LogRecorder log;
    CConfigCookie cookie;
    // Module names are split at commas with blanks trimmed; the log numbers 'posture' as entry 2.
    ASSERT_EQ(0u, cookie.ParseConfigCookie("m:verevez, posture&m:\"dart\""));
    EXPECT_TRUE(log.contains("Module: 'posture' (2)", 'I'));
    EXPECT_EQ("dart", cookie.GetCfgCookieValue(QVN_CFG_COOKIE_M));  // the last "m" value
    EXPECT_TRUE(cookie.HasModule("verevez"));
    EXPECT_TRUE(cookie.HasModule("posture"));
    EXPECT_TRUE(cookie.HasModule("dart"));  // a second "m" adds to the list
    EXPECT_TRUE(cookie.HasModule("sbl"));   // alias of verevez
    EXPECT_FALSE(cookie.HasModule(""));
    // The match is case-sensitive, and an empty name never matches.
    EXPECT_FALSE(cookie.HasModule("Posture"));

    CConfigCookie other;
    other.SetModuleList("sbl");
    EXPECT_TRUE(other.HasModule("sbl"));
    EXPECT_FALSE(other.HasModule("verevez"));  // the alias works one way only
}

TEST(CConfigCookie, UnescapeAndStripQuotes)
{
    const struct {
        const char* in;
        unsigned long rc;
        const char* out;
    } unescapes[] = {
        {"a%3Ab%3ac", 0, "a:b:c"}, {"%41", 0, "A"},      {"plain", 0, "plain"},  {"x%00y", 0, "x"},
        {"%G1", GLOBAL_ERROR_BAD_PARAMETER, "%G1"},      {"ab%4", GLOBAL_ERROR_BAD_PARAMETER, "ab%4"},
        {"ab%", GLOBAL_ERROR_BAD_PARAMETER, "ab%"},      {"", 0, ""},
    };
    // Decoding happens in place. A bad digit or an escape cut short returns
    // GLOBAL_ERROR_BAD_PARAMETER and leaves the text as it was, and a decoded zero byte ends the
    // text.
    for (const auto& c : unescapes) {
        std::string text = c.in;
        EXPECT_EQ(c.rc, CConfigCookie::UnescapeCookie(text)) << c.in;
        EXPECT_EQ(c.out, text) << c.in;
    }

    const struct {
        const char* in;
        const char* out;
    } quotes[] = {{"\"abc\"", "abc"}, {"\"abc", "abc"}, {"abc\"", "abc"}, {"\"", ""}, {"\"\"", ""}, {"a\"b", "a\"b"}};
    // One quote is stripped at each end independently, so a lone quote leaves an empty string and
    // an inner quote stays.
    for (const auto& c : quotes) {
        std::string text = c.in;
        CConfigCookie::StripSurroundingQuotes(text);
        EXPECT_EQ(c.out, text) << c.in;
    }
}
