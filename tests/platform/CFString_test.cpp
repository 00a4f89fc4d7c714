// Encodings, buffer limits and the direct text of strings.
#include <gtest/gtest.h>

#include <string>

#include "CFRuntime.h"
#include "CoreFoundation.h"

namespace {

// Each row gives input bytes, an encoding and whether creation succeeds; when it does, it also
// gives the UTF-8 text the string must hold. In the Latin-1 row, one high input byte comes back as
// two UTF-8 bytes.
TEST(CFString, CreationValidatesTheEncoding) {
    struct Case {
        const char* name;
        std::string bytes;
        CFStringEncoding encoding;
        bool created;
        std::string utf8;
    } cases[] = {
        {"utf8 two-byte", "caf\xC3\xA9", kCFStringEncodingUTF8, true, "caf\xC3\xA9"},
        {"utf8 truncated sequence", "caf\xC3", kCFStringEncodingUTF8, false, ""},
        {"utf8 overlong slash", "\xC0\xAF", kCFStringEncodingUTF8, false, ""},
        {"utf8 surrogate", "\xED\xA0\x80", kCFStringEncodingUTF8, false, ""},
        {"latin1 high byte", "caf\xE9", kCFStringEncodingISOLatin1, true, "caf\xC3\xA9"},
        {"ascii high byte", "caf\xE9", kCFStringEncodingASCII, false, ""},
        {"unknown encoding", "abc", 0x1234, false, ""},
    };
    for (const Case& c : cases) {
        CFStringRef s = CFStringCreateWithCString(kCFAllocatorDefault, c.bytes.c_str(), c.encoding);
        EXPECT_EQ(s != nullptr, c.created) << c.name;
        if (s) {
            EXPECT_EQ(_CFStringGetUTF8(s), c.utf8) << c.name;
        }
        CFRelease(s);
    }
    // A null C string is refused with a null result rather than read.
    EXPECT_EQ(CFStringCreateWithCString(kCFAllocatorDefault, nullptr, kCFStringEncodingUTF8), nullptr);
}

TEST(CFString, GetCStringHonoursSizeAndEncoding) {
    CFStringRef s = _CFStringCreateWithUTF8("caf\xC3\xA9");  // 5 bytes in UTF-8, 4 in Latin-1
    char buf[16];
    EXPECT_FALSE(CFStringGetCString(s, buf, 5, kCFStringEncodingUTF8));  // no room for the NUL
    EXPECT_TRUE(CFStringGetCString(s, buf, 6, kCFStringEncodingUTF8));
    EXPECT_STREQ(buf, "caf\xC3\xA9");
    // Latin-1 needs four bytes plus the NUL, so the size 5 that failed for UTF-8 is enough here.
    EXPECT_TRUE(CFStringGetCString(s, buf, 5, kCFStringEncodingISOLatin1));
    EXPECT_STREQ(buf, "caf\xE9");
    // ASCII cannot hold the last character, so conversion fails even with a buffer far larger than
    // needed; the failure comes from the encoding, not the size.
    EXPECT_FALSE(CFStringGetCString(s, buf, sizeof buf, kCFStringEncodingASCII));
    // The length counts UTF-16 units, not bytes: four, while the UTF-8 form is five bytes.
    EXPECT_EQ(CFStringGetLength(s), 4);
    CFRelease(s);

    CFStringRef emoji = _CFStringCreateWithUTF8("\xF0\x9F\x98\x80");
    EXPECT_EQ(CFStringGetLength(emoji), 2);  // one surrogate pair
    CFRelease(emoji);
}

TEST(CFString, DirectTextOnlyForPlainAscii) {
    CFStringRef ascii = CFSTR("plain");
    CFStringRef accented = _CFStringCreateWithUTF8("caf\xC3\xA9");
    // The explicit length 3 carries the embedded NUL through, so the string holds three characters
    // with a NUL in the middle.
    CFStringRef withNul = CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>("a\0b"), 3,
                                                  kCFStringEncodingUTF8, false);
    EXPECT_STREQ(CFStringGetCStringPtr(ascii, kCFStringEncodingUTF8), "plain");
    EXPECT_EQ(CFStringGetCStringPtr(accented, kCFStringEncodingUTF8), nullptr);
    // A C pointer to this text would end at the embedded NUL, and none is returned.
    EXPECT_EQ(CFStringGetCStringPtr(withNul, kCFStringEncodingUTF8), nullptr);
    // An unknown encoding gets no pointer, even for plain ASCII text.
    EXPECT_EQ(CFStringGetCStringPtr(ascii, 0x1234), nullptr);
    CFRelease(accented);
    CFRelease(withNul);
}

TEST(CFString, MutableStringsAppendAndCompare) {
    CFMutableStringRef m = CFStringCreateMutable(kCFAllocatorDefault, 0);
    CFStringAppend(m, CFSTR("State:/"));
    CFStringAppendCString(m, "Network", kCFStringEncodingUTF8);
    EXPECT_TRUE(CFEqual(m, CFSTR("State:/Network")));
    EXPECT_TRUE(CFStringHasPrefix(m, CFSTR("State:")));
    EXPECT_TRUE(CFStringHasSuffix(m, CFSTR("work")));
    EXPECT_FALSE(CFStringHasSuffix(CFSTR("k"), CFSTR("work")));

    // The copy keeps the text as it was when copied; later appends to m leave it unchanged.
    CFStringRef frozen = CFStringCreateCopy(kCFAllocatorDefault, m);
    CFStringAppend(m, CFSTR("/x"));
    EXPECT_TRUE(CFEqual(frozen, CFSTR("State:/Network")));
    CFStringAppend(const_cast<CFMutableStringRef>(frozen), CFSTR("!"));  // refused: immutable
    EXPECT_TRUE(CFEqual(frozen, CFSTR("State:/Network")));

    EXPECT_EQ(CFStringCompare(CFSTR("a"), CFSTR("b"), 0), kCFCompareLessThan);
    // Without flags the comparison goes by character code, so uppercase 'B' sorts before lowercase
    // 'a'.
    EXPECT_EQ(CFStringCompare(CFSTR("B"), CFSTR("a"), 0), kCFCompareLessThan);
    // Compared case-insensitively, 'B' counts as 'b' and so comes after 'a'.
    EXPECT_EQ(CFStringCompare(CFSTR("B"), CFSTR("a"), kCFCompareCaseInsensitive), kCFCompareGreaterThan);
    EXPECT_EQ(CFStringCompare(CFSTR("ABC"), CFSTR("abc"), kCFCompareCaseInsensitive), kCFCompareEqualTo);
    CFRelease(frozen);
    CFRelease(m);
}

}  // namespace
