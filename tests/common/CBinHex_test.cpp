/*
 * Tests conversion between bytes and upper-case hex text in both directions. A null output buffer
 * turns a call into a size query that reports the capacity needed. bin2hex counts a terminator in
 * that capacity, while hex2bin counts only bytes.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "CBinHex.h"
#include "ReturnCodes.h"

TEST(CBinHex, Bin2HexSizesAndDigits)
{
    const unsigned char bytes[] = {0x0A, 0xFF};
    char text[8];
    // Two bytes need four digits plus the terminator, so 5 is exact and 4 is refused.
    unsigned int capacity = 5;
    EXPECT_EQ(0u, CBinHex::bin2hex(bytes, 2, text, capacity));
    EXPECT_STREQ("0AFF", text);
    EXPECT_EQ(5u, capacity);

    capacity = 4;
    EXPECT_EQ(GLOBAL_ERROR_BAD_PARAMETER, CBinHex::bin2hex(bytes, 2, text, capacity));

    capacity = 0;
    // With a null output and capacity 0, the call succeeds and reports the 5 characters needed.
    EXPECT_EQ(0u, CBinHex::bin2hex(bytes, 2, nullptr, capacity));
    EXPECT_EQ(5u, capacity);

    capacity = 8;
    EXPECT_EQ(GLOBAL_ERROR_BAD_PARAMETER, CBinHex::bin2hex(nullptr, 2, text, capacity));
}

TEST(CBinHex, Hex2BinChecksLengthThenDigits)
{
    unsigned char bytes[4] = {0};
    unsigned int capacity = 2;
    // Digits of either case are accepted, and capacity is set to the 2 bytes written.
    EXPECT_EQ(0u, CBinHex::hex2bin("0aFf", 4, bytes, capacity));
    EXPECT_EQ(0x0A, bytes[0]);
    EXPECT_EQ(0xFF, bytes[1]);
    EXPECT_EQ(2u, capacity);

    const struct {
        const char* text;
        unsigned int capacity;
    } bad[] = {
        {"0g", 4},    // bad digit
        {"g0", 4},
        {"abc", 4},   // odd length
        {"abcd", 1},  // too small
    };
    for (const auto& c : bad) {
        unsigned int cap = c.capacity;
        EXPECT_EQ(GLOBAL_ERROR_BAD_PARAMETER,
                  CBinHex::hex2bin(c.text, static_cast<unsigned int>(std::strlen(c.text)), bytes, cap))
            << c.text;
    }

    // Size query: only with a capacity that already suffices.
    capacity = 8;
    EXPECT_EQ(0u, CBinHex::hex2bin("abcd", 4, nullptr, capacity));
    EXPECT_EQ(2u, capacity);
    capacity = 0;
    // Unlike bin2hex, a size query here fails unless the given capacity already suffices.
    EXPECT_EQ(GLOBAL_ERROR_BAD_PARAMETER, CBinHex::hex2bin("abcd", 4, nullptr, capacity));
}
