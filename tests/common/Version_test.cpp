/*
 * Checks how Version splits delimited numbers into pieces, compares them, tests for a common
 * prefix and prints them. Each parse case is printed with ToString(0, ","), so every parsed piece
 * shows.
 */
#include "Version.h"

#include <gtest/gtest.h>

namespace {

struct ParseCase {
    const char* text;
    const char* delimiters;
    const char* printed;  // ToString(0, ",")
};

TEST(Version, SplitsIntoPieces)
{
    // Empty pieces count as 0, so '1.2.' has a third piece and '' has one; with no delimiters,
    // '4.5' is a single piece read as 4. A piece skips leading space and may be negative. It reads
    // digits up to the first other character, gives 0 when it starts with none, and is capped at
    // 2147483647.
    const ParseCase cases[] = {
        {"10.0.1", ".", "10,0,1"},
        {"1.2.", ".", "1,2,0"},
        {"1..3", ".", "1,0,3"},
        {"", ".", "0"},
        {"4.5", "", "4"},
        {"4.5,6", ".,", "4,5,6"},
        {" 7.-2.x9.3abc", ".", "7,-2,0,3"},
        {"99999999999.1", ".", "2147483647,1"},
    };
    for (const ParseCase& c : cases) {
        EXPECT_EQ(c.printed, Version(c.text, c.delimiters).ToString(0, ",")) << c.text;
    }
}

TEST(Version, Compares)
{
    struct {
        const char* left;
        const char* right;
        int result;
    } cases[] = {
        {"10.0.1", "9.9", 1},
        {"9.9", "10.0.1", -1},
        {"1.2.0", "1.2", 0},
        {"1.2", "1.2.0.0", 0},
        {"1.2", "1.2.0.1", -1},
        {"1.-1", "1", -1},
        {"3.4.5", "3.4.5", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.result, Version(c.left, ".").compare(Version(c.right, "."))) << c.left << " vs " << c.right;
    }
    EXPECT_EQ(0, Version().compare(Version()));
}

TEST(Version, CommonPrefix)
{
    // True when the shorter version's pieces match the start of the longer one; an empty Version
    // matches any.
    EXPECT_TRUE(Version("1.2", ".").HaveCommonPrefix(Version("1.2.7", ".")));
    EXPECT_TRUE(Version("1.2.7", ".").HaveCommonPrefix(Version("1.2", ".")));
    EXPECT_FALSE(Version("1.3", ".").HaveCommonPrefix(Version("1.2.7", ".")));
    EXPECT_TRUE(Version().HaveCommonPrefix(Version("1.2.7", ".")));
}

TEST(Version, PrintsFromIndex)
{
    Version v("5.3.2", ".");
    EXPECT_EQ("3.2", v.ToString(1, "."));
    EXPECT_EQ("5-3-2", v.ToString(0, "-"));
    EXPECT_EQ("2", v.ToString(2, "."));
    // A start index at or past the piece count gives an empty string, even ~0ul.
    EXPECT_EQ("", v.ToString(3, "."));
    EXPECT_EQ("", v.ToString(~0ul, "."));
}

}  // namespace
