/*
 * Tests the bounded string helpers: length, copy, append, search for a character set, and
 * formatting. Null pointers and zero sizes are checked for each, and so is truncation. The helpers
 * differ in what they return: copy returns the size when it cuts the text, while append and
 * formatting return the full length they wanted.
 */
#include "SafeStringFunctions.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(SafeStringFunctions, StrnlenStopsAtSize)
{
    // The result is the smaller of the text length and the size, and 0 for a null text.
    EXPECT_EQ(0u, safe_strnlenA(nullptr, 10));
    EXPECT_EQ(0u, safe_strnlenA("abc", 0));
    EXPECT_EQ(3u, safe_strnlenA("abc", 10));
    EXPECT_EQ(2u, safe_strnlenA("abc", 2));
    EXPECT_EQ(3u, safe_strnlenA("abc", 3));
}

TEST(SafeStringFunctions, StrlcpyCutsAndTerminates)
{
    char buffer[8];
    memset(buffer, 'x', sizeof(buffer));
    // Three characters plus the terminator fit, and a return equal to the size signals that the
    // text was cut.
    EXPECT_EQ(4u, safe_strlcpyA(buffer, "abcdef", 4));
    EXPECT_STREQ("abc", buffer);
    // Bytes past the size are left alone.
    EXPECT_EQ('x', buffer[4]);

    EXPECT_EQ(2u, safe_strlcpyA(buffer, "ab", 4));
    EXPECT_STREQ("ab", buffer);

    // When the text fits, the length is returned, so a result below the size means nothing was
    // cut.
    EXPECT_EQ(3u, safe_strlcpyA(buffer, "abc", 4));  // exactly fits
    EXPECT_STREQ("abc", buffer);

    EXPECT_EQ(0u, safe_strlcpyA(buffer, nullptr, 4));
    EXPECT_EQ(0u, safe_strlcpyA(buffer, "abc", 0));
    // Neither call changed the buffer.
    EXPECT_STREQ("abc", buffer);
    EXPECT_EQ(5u, safe_strlcpyA(nullptr, "abcde", 8));  // length query
}

TEST(SafeStringFunctions, StrlcatAppendsWithinSize)
{
    char buffer[8] = "ab";
    EXPECT_EQ(5u, safe_strlcatA(buffer, "cde", sizeof(buffer)));
    EXPECT_STREQ("abcde", buffer);
    // The result is the wanted length 5 + 4 = 9, while the buffer keeps 7 characters plus the
    // terminator.
    EXPECT_EQ(9u, safe_strlcatA(buffer, "fghi", sizeof(buffer)));
    EXPECT_STREQ("abcdefg", buffer);
    EXPECT_EQ(8u, safe_strlcatA(buffer, "z", sizeof(buffer)));  // already full
    EXPECT_STREQ("abcdefg", buffer);

    char unterminated[4] = {'a', 'b', 'c', 'd'};
    // No terminator lies within the size, so the size comes back and nothing is written.
    EXPECT_EQ(4u, safe_strlcatA(unterminated, "x", sizeof(unterminated)));
    EXPECT_EQ(0, memcmp(unterminated, "abcd", 4));

    // A null destination or a null source gives back the size, and a zero size gives 0.
    EXPECT_EQ(8u, safe_strlcatA(nullptr, "x", 8));
    EXPECT_EQ(0u, safe_strlcatA(buffer, "x", 0));
    EXPECT_EQ(8u, safe_strlcatA(buffer, nullptr, 8));
}

TEST(SafeStringFunctions, StrlcspnFindsFirstOfSet)
{
    const char* text = "key=value;x";
    EXPECT_EQ(text + 3, safe_strlcspnA(text, "=;", 20));
    EXPECT_EQ(text + 9, safe_strlcspnA(text, ";", 20));
    // The ';' at index 9 lies outside the first 9 characters, so it is not found.
    EXPECT_EQ(nullptr, safe_strlcspnA(text, ";", 9));  // beyond size
    EXPECT_EQ(nullptr, safe_strlcspnA(text, "#", 100));
    EXPECT_EQ(nullptr, safe_strlcspnA(nullptr, "#", 100));
    EXPECT_EQ(nullptr, safe_strlcspnA(text, nullptr, 100));
    EXPECT_EQ(nullptr, safe_strlcspnA(text, "=", 0));
}

TEST(SafeStringFunctions, SnprintfCutsAndReportsFullLength)
{
    char buffer[5];
    // The full formatted length comes back even though only 4 characters plus the terminator fit.
    EXPECT_EQ(10u, safe_snprintfA(buffer, sizeof(buffer), "%s", "0123456789"));
    EXPECT_STREQ("0123", buffer);
    EXPECT_EQ(2u, safe_snprintfA(buffer, sizeof(buffer), "%d", 42));
    EXPECT_STREQ("42", buffer);
    // A null buffer or a null format gives back the size, and a zero size gives 0.
    EXPECT_EQ(5u, safe_snprintfA(nullptr, 5, "%d", 1));
    EXPECT_EQ(0u, safe_snprintfA(buffer, 0, "%d", 1));
    EXPECT_EQ(5u, safe_snprintfA(buffer, 5, nullptr));
}

}  // namespace
