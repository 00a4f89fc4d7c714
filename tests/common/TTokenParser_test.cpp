/*
 * Checks that TTokenParser hands out the text between delimiters one token at a time, and that
 * RestOfStr gives whatever follows the last token. A call that finds no delimiter returns false,
 * empties the token and consumes nothing. RestOfStr, or a call with other delimiters, can then
 * still take that text.
 */
#include "TTokenParser.h"

#include <gtest/gtest.h>

namespace {

TEST(TTokenParser, TokensThenRest)
{
    TTokenParser<char> parser("a;b;c");
    std::string token = "old";
    ASSERT_TRUE(parser.NextToken(token, ";"));
    EXPECT_EQ("a", token);
    ASSERT_TRUE(parser.NextToken(token, ";"));
    EXPECT_EQ("b", token);
    // No ';' follows 'c', so nothing is consumed and RestOfStr returns it; once it is taken, both
    // calls return false.
    EXPECT_FALSE(parser.NextToken(token, ";"));
    EXPECT_EQ("", token);
    ASSERT_TRUE(parser.RestOfStr(token));
    EXPECT_EQ("c", token);
    EXPECT_FALSE(parser.RestOfStr(token));
    EXPECT_FALSE(parser.NextToken(token, ";"));
}

TEST(TTokenParser, EmptyTokensAndDelimiterSets)
{
    TTokenParser<char> parser(";x,,y");
    std::string token;
    // A leading delimiter gives an empty token, and an empty delimiter set finds nothing.
    ASSERT_TRUE(parser.NextToken(token, ";"));
    EXPECT_EQ("", token);
    EXPECT_FALSE(parser.NextToken(token, ""));
    // Any character of the set ends a token, so ',,' yields an empty token between the commas.
    ASSERT_TRUE(parser.NextToken(token, ";,"));
    EXPECT_EQ("x", token);
    ASSERT_TRUE(parser.NextToken(token, ";,"));
    EXPECT_EQ("", token);
    ASSERT_TRUE(parser.RestOfStr(token));
    EXPECT_EQ("y", token);
}

TEST(TTokenParser, TrailingDelimiterLeavesNoRest)
{
    TTokenParser<char> parser("a;");
    std::string token;
    ASSERT_TRUE(parser.NextToken(token, ";"));
    // Nothing follows the last delimiter, so there is no rest to return.
    EXPECT_FALSE(parser.RestOfStr(token));
}

TEST(TTokenParser, MultiCharacterDelimiter)
{
    TTokenParser<char> parser("k1: v1\r\nk2: v2");
    std::string token;
    ASSERT_TRUE(parser.NextTokenStr(token, "\r\n"));
    EXPECT_EQ("k1: v1", token);
    // The failed search leaves 'k2: v2' in place for the ': ' delimiter.
    EXPECT_FALSE(parser.NextTokenStr(token, "\r\n"));
    EXPECT_FALSE(parser.NextTokenStr(token, ""));
    ASSERT_TRUE(parser.NextTokenStr(token, ": "));
    EXPECT_EQ("k2", token);
    ASSERT_TRUE(parser.RestOfStr(token));
    EXPECT_EQ("v2", token);
}

}  // namespace
