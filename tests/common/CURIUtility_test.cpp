#include <gtest/gtest.h>

#include <string>

#include "CURIUtility.h"
#include "ReturnCodes.h"

TEST(CURIUtility, EncodesUnreservedOrFullPathSet)
{
    std::string out;
    CURIUtility::URIEncode("a b/c~", out);
    EXPECT_EQ("a%20b%2Fc~", out);
    CURIUtility::URIEncodeFullPath("a b/c~", out);
    EXPECT_EQ("a%20b/c~", out);
    CURIUtility::URIEncodeFullPath("50%", out);
    EXPECT_EQ("50%25", out);
    CURIUtility::URIEncodeFullPath("!#$&'()*+,/:;=?@[]\"<>\\^`{|}", out);
    EXPECT_EQ("!#$&'()*+,/:;=?@%5B%5D%22%3C%3E%5C%5E%60%7B%7C%7D", out);
    CURIUtility::URIEncode("\xC3\xA9-._~Az09", out);
    EXPECT_EQ("%C3%A9-._~Az09", out);
    EXPECT_EQ("a%2Bb", CURIUtility::URIEncoder(std::string("a+b\0cut", 7)));
}

TEST(CURIUtility, Decodes)
{
    const struct {
        std::string text;
        unsigned long rc;
        std::string result;
    } cases[] = {
        {"a%2Fb", 0, "a/b"},
        {"a+b%20c", 0, "a+b c"},
        {"%G1", 0, "\x01"},
        {"%e9%C3", 0, "\xE9\xC3"},
        {"", 0, ""},
        {"a%2", GLOBAL_ERROR_UNEXPECTED, ""},
        {"%", GLOBAL_ERROR_UNEXPECTED, ""},
        {"%00", GLOBAL_ERROR_UNEXPECTED, ""},
        {"ab%zz", GLOBAL_ERROR_UNEXPECTED, ""},
        {std::string("ab\0cd", 5), 0, "ab"},
    };
    for (const auto& c : cases) {
        std::string out = "stale";
        EXPECT_EQ(c.rc, CURIUtility::URIDecode(c.text, out)) << c.text;
        EXPECT_EQ(c.result, out) << c.text;
    }
}

TEST(CURIUtility, ValidatesFullyQualifiedNames)
{
    const struct {
        std::string name;
        bool valid;
    } cases[] = {
        {"vpn.corp.lan", true},
        {"a.lan", true},
        {"x-1.example.com", true},
        {"corp", false},
        {"-a.lan", false},
        {"a-.lan", false},
        {"a.lan.", false},
        {"a.b1", false},
        {"a.b", false},
        {std::string(63, 'a') + ".lan", true},
        {std::string(64, 'a') + ".lan", false},
        {std::string(250, 'a') + ".lan", false},
        {std::string(100000, 'a') + ".lan", false},
        {"1.2.lan", true},
        {"a." + std::string(63, 'b'), true},
        {"a." + std::string(64, 'b'), false},
        {"a..lan", false},
        {".a.lan", false},
        {"a_b.lan", false},
        {"a.l-n", false},
        {"a.lan\n", false},
        {"xn--d.lan", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.valid, CURIUtility::ValidateFQDN(c.name)) << c.name.substr(0, 80);
}
