#include "CStringUtils.h"

#include <gtest/gtest.h>

namespace {

TEST(CStringUtils, WildcardMatch)
{
    struct {
        const char* text;
        const char* pattern;
        bool match;
    } cases[] = {
        {"abc", "ab*bc", false},  // the last run may not reuse matched bytes
        {"abbc", "ab*bc", true},
        {"abc", "a*d", false},
        {"", "**", true},
        {"", "", true},
        {"abc", "", false},
        {"", "a", false},
        {"vpn1.corp.lan", "*.corp.lan", true},
        {"corp.lan", "*.corp.lan", false},
        {"a", "a*a", false},
        {"aa", "a*a", true},
        {"ABC", "abc", false},
        {"abc", "abc", true},
        {"abcd", "abc", false},
        {"abc", "abcd", false},
        {"abc", "a**", true},
        {"xaybzc", "*a*b*c", true},
        {"xaybz", "*a*b*c", false},
        {"ab", "*b*a", false},
        {"host.example", "host*", true},
        {"a-b-c", "a*-*c", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.match, CStringUtils::compareWithWildStr(c.text, c.pattern))
            << "'" << c.text << "' ~ '" << c.pattern << "'";
    }
}

TEST(CStringUtils, Trimming)
{
    EXPECT_EQ("x ", CStringUtils::removeTrailingWhitespaces("x \r\n", true));
    EXPECT_EQ("x", CStringUtils::removeTrailingWhitespaces("x \r\n", false));
    EXPECT_EQ("", CStringUtils::removeTrailingWhitespaces("\r\n", true));
    EXPECT_EQ("", CStringUtils::removeLeadingAndTrailingWhitespaces(" \t\v\f "));
    EXPECT_EQ("", CStringUtils::removeLeadingAndTrailingWhitespaces(""));
    EXPECT_EQ("a b", CStringUtils::removeLeadingAndTrailingWhitespaces("\n a b\t\r\n"));

    const std::string embedded("ab \0x \n", 7);
    EXPECT_EQ("ab ", CStringUtils::removeTrailingWhitespaces(embedded, false));
    EXPECT_EQ("ab", CStringUtils::removeTrailingWhitespacesA(embedded, false));
    EXPECT_EQ("ab", CStringUtils::removeLeadingAndTrailingWhitespacesA(std::string(" ab \0 x", 7)));

    std::string inPlace = " \t in place \r\n";
    EXPECT_EQ(&inPlace, &CStringUtils::removeLeadingAndTrailingWhitespacesNoCopy(inPlace));
    EXPECT_EQ("in place", inPlace);
    std::string blank = " \t\n";
    EXPECT_EQ("", CStringUtils::removeLeadingAndTrailingWhitespacesNoCopy(blank));

    EXPECT_FALSE(CStringUtils::hasAnyNonWhitespace(""));
    EXPECT_FALSE(CStringUtils::hasAnyNonWhitespace(" \t\r\n\v\f"));
    EXPECT_TRUE(CStringUtils::hasAnyNonWhitespace("  x "));
}

TEST(CStringUtils, LowerAndAffixes)
{
    EXPECT_EQ("mixed case 1", CStringUtils::toLower("MiXeD CaSe 1"));
    EXPECT_EQ("ab", CStringUtils::toLower(std::string("AB\0CD", 5)));
    EXPECT_TRUE(CStringUtils::beginsWith("abc", ""));
    EXPECT_TRUE(CStringUtils::beginsWith("abc", "ab"));
    EXPECT_FALSE(CStringUtils::beginsWith("ab", "abc"));
    EXPECT_FALSE(CStringUtils::beginsWith("abc", "b"));
    EXPECT_TRUE(CStringUtils::endsWith("abc", ""));
    EXPECT_TRUE(CStringUtils::endsWith("abc", "bc"));
    EXPECT_FALSE(CStringUtils::endsWith("bc", "abc"));
    EXPECT_FALSE(CStringUtils::endsWith("abc", "b"));
}

TEST(CStringUtils, FormatStringCutsAt1023)
{
    EXPECT_EQ("7-x", CStringUtils::formatString("%d-%s", 7, "x"));
    std::string longText(2000, 'q');
    EXPECT_EQ(longText.substr(0, 1023), CStringUtils::formatString("%s", longText.c_str()));
}

TEST(CStringUtils, Replace)
{
    EXPECT_EQ("aaaaaa", CStringUtils::stringReplace("aaa", "a", "aa"));
    EXPECT_EQ("x-y-z", CStringUtils::stringReplace("x, y, z", ", ", "-"));
    EXPECT_EQ("xyz", CStringUtils::stringReplace("xyz", "", "-"));
    EXPECT_EQ("", CStringUtils::stringReplace("", "a", "b"));
    EXPECT_EQ("bc", CStringUtils::stringReplace("abac", "a", ""));
}

TEST(CStringUtils, Tokenize)
{
    using V = std::vector<std::string>;
    EXPECT_EQ((V{"", ""}), CStringUtils::tokenize(",", ','));
    EXPECT_EQ((V{"a", "", "b", ""}), CStringUtils::tokenize("a,,b,", ','));
    EXPECT_EQ((V{""}), CStringUtils::tokenize("", ','));
    EXPECT_EQ((V{"abc"}), CStringUtils::tokenize("abc", ','));
    EXPECT_EQ((V{"a", "b"}), CStringUtils::tokenize("a/b", '/'));
}

TEST(CStringUtils, EscapeXML)
{
    std::string text = "a<b & c";
    CStringUtils::EscapeXML(text);
    EXPECT_EQ("a&lt;b &amp; c", text);
    CStringUtils::EscapeXML(text);
    EXPECT_EQ("a&amp;lt;b &amp;amp; c", text);

    std::string all = "&'\"><";
    CStringUtils::EscapeXML(all);
    EXPECT_EQ("&amp;&apos;&quot;&gt;&lt;", all);

    std::string empty;
    CStringUtils::EscapeXML(empty);
    EXPECT_EQ("", empty);
}

TEST(CStringUtils, NameTables)
{
    EXPECT_EQ("CONNECTED(1)", CStringUtils::VpnSessionStateToString(STATE_CONNECTED, false));
    EXPECT_EQ("UNDEFINED", CStringUtils::VpnSessionStateToString(STATE_UNDEFINED, true));
    EXPECT_EQ("UNKNOWN", CStringUtils::VpnSessionStateToString(static_cast<STATE>(12), true));
    EXPECT_EQ("UNKNOWN(4294967295)", CStringUtils::VpnSessionStateToString(static_cast<STATE>(~0u), false));
    EXPECT_EQ("UNKNOWN(3)", CStringUtils::VpnSessionSubstateToString(static_cast<VPNCON_SUBSTATE>(3), false));
    EXPECT_EQ("MTU_ADJUSTMENT_PENDING",
              CStringUtils::VpnSessionSubstateToString(VPNCON_SUBSTATE_MTU_ADJUSTMENT_PENDING, true));
    EXPECT_EQ("KEY_EXCHANGE", CStringUtils::IpcMessageIdToString(IPC_MESSAGE_ID_KEY_EXCHANGE, true));
    EXPECT_EQ("STATE(15)", CStringUtils::IpcMessageIdToString(IPC_MESSAGE_ID_STATE, false));
    EXPECT_EQ("EVENT_NOTIFICATION(45)", CStringUtils::IpcMessageIdToString(IPC_MESSAGE_ID_EVENT_NOTIFICATION, false));
    EXPECT_EQ("UNKNOWN(46)", CStringUtils::IpcMessageIdToString(static_cast<IPC_MESSAGE_ID>(46), false));
    EXPECT_EQ("Undefined(2)", CStringUtils::TunnelScopeToString(static_cast<VPN_TUNNEL_SCOPE>(2), false));
    EXPECT_EQ("Management", CStringUtils::TunnelScopeToString(VPN_TUNNEL_SCOPE_MANAGEMENT, true));
}

}  // namespace

TEST(CStringUtilsRemoveUserInfo, AddressTextsLoseTheirUserPart)
{
    const std::pair<const char*, const char*> table[] = {
        {"https://user:secret@gw.example:443/path?q=1", "https://gw.example:443/path?q=1"},
        // A "@" in the path is taken as the end of a user part (a password may
        // hold "/"): more is left out rather than too little.
        {"https://gw.example/path@x", "https://x"},
        {"https://u:p/w@host/", "https://host/"},
        {"user:secret@proxy:8080", "proxy:8080"},
        {"http=http://u:p@proxy:80;https=u:p=x@proxy2:81", "http=http://proxy:80;https=proxy2:81"},
        {"a.example b:c@d.example, 10.0.0.1", "a.example d.example, 10.0.0.1"},
        {"u:p=x@host", "host"},
        {"plain text", "plain text"},
        {"", ""},
        {"@", ""},
    };
    for (const auto& row : table)
        EXPECT_EQ(row.second, CStringUtils::removeUserInfo(row.first)) << row.first;
}
