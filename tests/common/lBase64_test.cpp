/*
 * Checks lBase64 encoding and decoding through string streams, along with the bit-level reader and
 * writer. encode and decode wrap the stream calls so cases compare plain strings, and each
 * encoding case is also decoded back.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "lBase64.h"
#include "lIBitStream.h"
#include "lOBitStream.h"

namespace {

// A line length of 0 is what the cases use when they expect no line feeds.
std::string encode(const std::string& bytes, int lineLength = 0)
{
    std::istringstream in(bytes);
    std::ostringstream out;
    lBase64::Encode(in, out, lineLength);
    return out.str();
}

std::string decode(const std::string& text)
{
    std::istringstream in(text);
    std::ostringstream out;
    lBase64::Decode(in, out);
    return out.str();
}

}  // namespace

TEST(lBase64, EncodesWithPadding)
{
    // For 'Man', the bytes 4D 61 6E form 24 bits, split into the 6-bit values 19, 22, 5 and 46,
    // which read as T W F u. One leftover byte gives two characters and '=='.
    const struct {
        std::string bytes;
        std::string text;
    } cases[] = {
        {"", ""},
        {"A", "QQ=="},
        {"Ma", "TWE="},
        {"Man", "TWFu"},
        {"\xFF", "/w=="},
        {std::string("\0\0\0", 3), "AAAA"},
        {"foobar", "Zm9vYmFy"},
        {"fooba", "Zm9vYmE="},
        {"\xFB\xFF\xBF", "+/+/"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.text, encode(c.bytes)) << c.text;
        EXPECT_EQ(c.bytes, decode(c.text)) << c.text;
    }
}

TEST(lBase64, BreaksLinesAfterFullGroupsOnly)
{
    // 48 bytes make 64 characters, one full line, so a line feed follows. A 49th byte starts a new
    // line that ends with its padded group and no line feed.
    EXPECT_EQ(std::string(64, 'A') + "\n", encode(std::string(48, '\0'), 64));
    EXPECT_EQ(std::string(64, 'A') + "\nAA==", encode(std::string(49, '\0'), 64));
    // The padded last character never triggers a line feed.
    EXPECT_EQ("QQ==", encode("A", 2));
    // Without padding, a line feed follows every second character, the last one included.
    EXPECT_EQ("TW\nFu\n", encode("Man", 2));
}

TEST(lBase64, DecodesLooseInput)
{
    // Line feeds in the input are skipped. 'QQ' below holds the 12 bits 010000 010000, of which 8
    // give 'A' and the last 4 give a zero byte.
    EXPECT_EQ("Ma", decode("TWE=\n"));
    EXPECT_EQ("Man", decode("TW\nFu"));
    // Without padding the left-over bits make one more byte.
    EXPECT_EQ(std::string("A\0", 2), decode("QQ"));
    // Characters outside the alphabet count as 0.
    EXPECT_EQ(std::string("\0\0\0", 3), decode("A*AA"));
    EXPECT_EQ("", decode(""));

    // All 256 byte values survive a round trip with 76-character lines.
    std::string all;
    for (int i = 0; i < 256; ++i)
        all += static_cast<char>(i);
    EXPECT_EQ(all, decode(encode(all, 76)));
}

TEST(lIBitStream, DeliversBitsMostSignificantFirst)
{
    std::istringstream in(std::string("\xA5\x0F", 2));
    lIBitStream bits(in);
    char v = 0;
    EXPECT_FALSE(bits.EndOfStream());
    // GetBits returns how many bits it could read, up to the number asked for.
    EXPECT_EQ(3, bits.GetBits(3, v));
    EXPECT_EQ(5, v);  // 101
    EXPECT_EQ(8, bits.GetBits(8, v));
    EXPECT_EQ(0x28, static_cast<unsigned char>(v));  // 00101 000
    EXPECT_EQ(5, bits.GetBits(6, v));  // only 01111 left
    EXPECT_EQ(0x0F, v);
    EXPECT_EQ(0, bits.GetBits(6, v));
    EXPECT_TRUE(bits.EndOfStream());
}

TEST(lOBitStream, HoldsFullByteUntilNextBitOrFlush)
{
    std::ostringstream out;
    lOBitStream bits(out);
    // 101 followed by 01010 makes one full byte, 0xAA, which is held back until a further bit
    // arrives.
    bits.PutBits(0x05, 3);
    bits.PutBits(0x0A, 5);
    EXPECT_EQ("", out.str());
    bits.PutBits(1, 1);
    EXPECT_EQ("\xAA", out.str());
    // Flush pads the pending single 1 bit with zeros to give 0x80; with nothing pending, a second
    // Flush writes nothing.
    bits.Flush();
    EXPECT_EQ("\xAA\x80", out.str());
    bits.Flush();
    EXPECT_EQ(2u, out.str().size());
}
