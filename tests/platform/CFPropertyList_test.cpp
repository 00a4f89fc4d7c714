// XML property lists: round trips, the writer's refusals and malformed input.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>

#include "CFRuntime.h"
#include "CoreFoundation.h"
#include "support/CostClock.h"
#include "support/XmlPieces.h"

namespace {

// Copies the string's bytes into a new data object that the caller must release; no terminating
// zero is included.
CFDataRef dataOf(const std::string& text) {
    return CFDataCreate(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(text.data()), static_cast<CFIndex>(text.size()));
}

std::string textOf(CFDataRef data) {
    // Builds the string from pointer and length, so the data needs no terminator and may contain
    // zero bytes.
    return std::string(reinterpret_cast<const char*>(CFDataGetBytePtr(data)), static_cast<size_t>(CFDataGetLength(data)));
}

// A dictionary holding one value of every property-list type.
CFDictionaryRef makeSample() {
    CFMutableDictionaryRef d = CFDictionaryCreateMutable(kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks,
                                                         &kCFTypeDictionaryValueCallBacks);
    const int64_t big = -9007199254740993LL;
    // 0.1 has no exact binary form, so the exact comparison after the round trip holds only if the
    // writer emits enough digits to restore the same double.
    const double real = 0.1;
    const UInt8 bytes[] = {0, 1, 2, 0xfe, 0xff};
    CFNumberRef n = CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt64Type, &big);
    CFNumberRef r = CFNumberCreate(kCFAllocatorDefault, kCFNumberDoubleType, &real);
    CFDataRef data = CFDataCreate(kCFAllocatorDefault, bytes, sizeof bytes);
    CFDateRef date = CFDateCreate(kCFAllocatorDefault, 700000000.0);
    // The text mixes characters that XML must escape (<, &, a quote) with a two-byte UTF-8
    // sequence and a CR LF pair, so escaping and line ends are both exercised.
    CFStringRef text = _CFStringCreateWithUTF8("a < b & \"c\" \xC3\xA9\r\n");
    const void* items[] = {CFSTR("one"), kCFBooleanFalse};
    CFArrayRef array = CFArrayCreate(kCFAllocatorDefault, items, 2, &kCFTypeArrayCallBacks);
    // An empty nested dictionary checks that an empty container is written and read back as a
    // dictionary.
    CFDictionaryRef empty = CFDictionaryCreate(kCFAllocatorDefault, nullptr, nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                               &kCFTypeDictionaryValueCallBacks);
    CFDictionarySetValue(d, CFSTR("integer"), n);
    CFDictionarySetValue(d, CFSTR("real"), r);
    CFDictionarySetValue(d, CFSTR("data"), data);
    CFDictionarySetValue(d, CFSTR("date"), date);
    CFDictionarySetValue(d, CFSTR("string"), text);
    CFDictionarySetValue(d, CFSTR("empty string"), CFSTR(""));
    CFDictionarySetValue(d, CFSTR("array"), array);
    CFDictionarySetValue(d, CFSTR("true"), kCFBooleanTrue);
    CFDictionarySetValue(d, CFSTR("nested"), empty);
    // The dictionary retained each value through its callbacks, so dropping the local references
    // here leaves the caller owning only `d`.
    for (CFTypeRef o : {CFTypeRef(n), CFTypeRef(r), CFTypeRef(data), CFTypeRef(date), CFTypeRef(text), CFTypeRef(array),
                        CFTypeRef(empty)}) {
        CFRelease(o);
    }
    return d;
}

TEST(CFPropertyList, RoundTripKeepsEveryTypeAndValue) {
    CFDictionaryRef sample = makeSample();
    CFDataRef xml = CFPropertyListCreateXMLData(kCFAllocatorDefault, sample);
    ASSERT_NE(xml, nullptr);
    const std::string text = textOf(xml);
    // The XML declaration must start at offset 0, with nothing before it.
    EXPECT_EQ(text.find("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"), 0u);
    EXPECT_NE(text.find("<plist version=\"1.0\">"), std::string::npos);
    EXPECT_LT(text.find("<key>array</key>"), text.find("<key>data</key>"));  // keys written sorted
    // Dates are written as ISO 8601 text in UTC with a Z suffix.
    EXPECT_NE(text.find("<date>2023-03-08T20:26:40Z</date>"), std::string::npos);

    CFStringRef error = nullptr;
    CFPropertyListRef back = CFPropertyListCreateFromXMLData(kCFAllocatorDefault, xml, kCFPropertyListImmutable, &error);
    // On failure the parser fills `error` with its reason, which is shown in the failure message.
    ASSERT_NE(back, nullptr) << _CFStringGetUTF8(error);
    EXPECT_EQ(error, nullptr);
    // CFEqual compares the whole tree, so every key, type and value must survive the round trip.
    EXPECT_TRUE(CFEqual(back, sample));
    double real = 0;
    CFNumberGetValue(static_cast<CFNumberRef>(CFDictionaryGetValue(static_cast<CFDictionaryRef>(back), CFSTR("real"))),
                     kCFNumberDoubleType, &real);
    EXPECT_EQ(real, 0.1);
    CFRelease(back);
    CFRelease(xml);
    CFRelease(sample);
}

TEST(CFPropertyList, MutabilityOptionApplies) {
    CFDataRef xml = dataOf("<plist version=\"1.0\"><dict><key>a</key><array><string>x</string></array></dict></plist>");
    CFPropertyListRef immutable = CFPropertyListCreateFromXMLData(kCFAllocatorDefault, xml, kCFPropertyListImmutable, nullptr);
    CFPropertyListRef mut = CFPropertyListCreateFromXMLData(kCFAllocatorDefault, xml, kCFPropertyListMutableContainers, nullptr);
    // The cast is needed because the parser returns an immutable reference type. The immutable
    // tree ignores the write, while kCFPropertyListMutableContainers makes the top dictionary
    // accept it.
    CFDictionarySetValue((CFMutableDictionaryRef)immutable, CFSTR("b"), kCFBooleanTrue);
    CFDictionarySetValue((CFMutableDictionaryRef)mut, CFSTR("b"), kCFBooleanTrue);
    EXPECT_EQ(CFDictionaryGetCount(static_cast<CFDictionaryRef>(immutable)), 1);
    EXPECT_EQ(CFDictionaryGetCount(static_cast<CFDictionaryRef>(mut)), 2);
    CFRelease(immutable);
    CFRelease(mut);
    CFRelease(xml);
}

TEST(CFPropertyList, ReadsSpecialNumbersAndBareTopElement) {
    // The top element is a bare array with no plist wrapper. The integer has spaces around a hex
    // literal, the data is base64 split by whitespace, and the comment must be skipped while the
    // CDATA text is kept literally.
    CFDataRef xml = dataOf("<array><integer> 0x10 </integer><integer>-9223372036854775808</integer>"
                           "<real>-infinity</real><real>nan</real><data>\n  AAEC\n  /w==\n</data>"
                           "<!-- comment --><string><![CDATA[<raw>]]></string></array>");
    CFStringRef error = nullptr;
    CFArrayRef a = static_cast<CFArrayRef>(CFPropertyListCreateFromXMLData(kCFAllocatorDefault, xml, 0, &error));
    ASSERT_NE(a, nullptr) << _CFStringGetUTF8(error);
    // The comment does not become an element, so six values remain.
    ASSERT_EQ(CFArrayGetCount(a), 6);
    int64_t v = 0;
    CFNumberGetValue(static_cast<CFNumberRef>(CFArrayGetValueAtIndex(a, 0)), kCFNumberSInt64Type, &v);
    EXPECT_EQ(v, 16);
    CFNumberGetValue(static_cast<CFNumberRef>(CFArrayGetValueAtIndex(a, 1)), kCFNumberSInt64Type, &v);
    // The most negative 64-bit value parses even though its digits without the sign exceed
    // INT64_MAX, unlike the out-of-range case in the malformed list.
    EXPECT_EQ(v, INT64_MIN);
    double d = 0;
    CFNumberGetValue(static_cast<CFNumberRef>(CFArrayGetValueAtIndex(a, 2)), kCFNumberDoubleType, &d);
    EXPECT_TRUE(std::isinf(d) && d < 0);
    CFNumberGetValue(static_cast<CFNumberRef>(CFArrayGetValueAtIndex(a, 3)), kCFNumberDoubleType, &d);
    EXPECT_TRUE(std::isnan(d));
    CFDataRef data = static_cast<CFDataRef>(CFArrayGetValueAtIndex(a, 4));
    // Eight base64 characters ending in "==" decode to 4 bytes.
    ASSERT_EQ(CFDataGetLength(data), 4);
    EXPECT_EQ(CFDataGetBytePtr(data)[3], 0xff);
    EXPECT_TRUE(CFEqual(CFArrayGetValueAtIndex(a, 5), CFSTR("<raw>")));
    CFRelease(a);
    CFRelease(xml);
}

TEST(CFPropertyList, MalformedDocumentsGiveNullAndAReason) {
    const char* cases[] = {
        "",
        "not xml at all",
        "<plist><dict><key>a</key></dict></plist>",                       // key without value
        "<plist><dict><string>a</string><true/></dict></plist>",          // value without key
        "<plist><unknown/></plist>",
        "<plist><integer>12abc</integer></plist>",
        "<plist><integer>9223372036854775808</integer></plist>",          // out of range
        "<plist><real>1.5x</real></plist>",
        "<plist><data>abc</data></plist>",                                // not a multiple of four
        "<plist><date>2024-13-01T00:00:00Z</date></plist>",
        "<plist><true>x</true></plist>",
        "<plist><string>a</string><string>b</string></plist>",            // two top objects
        "<plist><array>stray<true/></array></plist>",
        "<plist><string><b>bold</b></string></plist>",
        "<plist></plist>",
        "<!DOCTYPE plist [<!ENTITY e \"expanded\">]><plist><string>&e;</string></plist>",
        "<!DOCTYPE plist [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><plist><string>&x;</string></plist>",
    };
    // Every case must give null, together with a reason string that is not empty.
    for (const char* c : cases) {
        CFDataRef xml = dataOf(c);
        CFStringRef error = nullptr;
        CFPropertyListRef p = CFPropertyListCreateFromXMLData(kCFAllocatorDefault, xml, 0, &error);
        EXPECT_EQ(p, nullptr) << c;
        ASSERT_NE(error, nullptr) << c;
        EXPECT_FALSE(_CFStringGetUTF8(error).empty()) << c;
        // `p` is expected to be null here, and CFRelease(nullptr) does nothing.
        CFRelease(p);
        CFRelease(error);
        CFRelease(xml);
    }
}

TEST(CFPropertyList, DocumentTypeIsRefusedWithItsReason) {
    // Expanding every reference would produce 50,000 × 50,000 = 2.5 billion characters, so the
    // refusal must come from the DOCTYPE itself, before any entity is expanded.
    std::string wide = "<!DOCTYPE plist [<!ENTITY w \"" + std::string(50000, 'x') + "\">]><plist><string>";
    for (int i = 0; i < 50000; ++i) wide += "&w;";
    wide += "</string></plist>";
    const std::string cases[] = {
        "<!DOCTYPE plist><plist><true/></plist>",
        "<!DOCTYPE plist []><plist><true/></plist>",
        "<?xml version=\"1.0\"?>\n<!DOCTYPE plist PUBLIC \"-//Test//DTD PLIST 1.0//EN\" "
        "\"http://127.0.0.1:9/plist.dtd\">\n<plist version=\"1.0\"><true/></plist>",
        "<!DOCTYPE plist SYSTEM \"plist.dtd\"><plist><true/></plist>",
        "<!DOCTYPE plist [<!ENTITY in \"INTERNAL\">]><plist><string>Corp &in;</string></plist>",
        wide,
    };
    // Each form of DOCTYPE, whether bare, with an empty or non-empty internal subset, or with
    // public or system identifiers, must be refused with the same stated reason.
    for (const std::string& c : cases) {
        CFDataRef xml = dataOf(c);
        CFStringRef error = nullptr;
        EXPECT_EQ(CFPropertyListCreateFromXMLData(kCFAllocatorDefault, xml, 0, &error), nullptr) << c.substr(0, 80);
        ASSERT_NE(error, nullptr) << c.substr(0, 80);
        EXPECT_NE(_CFStringGetUTF8(error).find("document type declarations (DOCTYPE) are not accepted"),
                  std::string::npos)
            << _CFStringGetUTF8(error);
        CFRelease(error);
        CFRelease(xml);
    }
}

// The helper's output is closed with ">" and given one true value, so only the attribute count
// varies between cases.
std::string plistWithAttributes(size_t count) { return xmlWithAttributes("plist", count) + "><true/></plist>"; }

TEST(CFPropertyList, CostlyDocumentsAreRefusedQuicklyWithTheirReason) {
    // With no DOCTYPE, "e" is never declared, so the first of the 300,000 references fails the
    // parse and the rest are never examined.
    const std::string entities = "<plist><string>" + repeated("&e;", 300000) + "</string></plist>";
    const struct {
        const char* name;
        std::string xml;
        const char* reason;  // a fragment of the error; null: read
    } cases[] = {
        {"256 attributes", plistWithAttributes(256), nullptr},
        {"257 attributes", plistWithAttributes(257), "XML document refused: an element carries more than 256 attributes"},
        {"150,000 attributes", plistWithAttributes(150000),
         "XML document refused: an element carries more than 256 attributes"},
        // The first error ends the parse and is the one reported.
        {"undeclared entities", entities, "XML parser error on line 1: Entity 'e' not defined"},
        {"UTF-7", "<?xml version=\"1.0\" encoding=\"UTF-7\"?><plist><true/></plist>",
         "XML document refused: its character encoding is not accepted"},
        {"4096 names", "<plist><true/><!--" + distinctElements(5000) + "--></plist>" + distinctElements(4093),
         "XML parser error"},
        {"4097 names", "<plist><true/></plist>" + distinctElements(4095),
         "XML document refused: it uses more than 4096 distinct names"},
        {"4 MiB of distinct names", "<plist><true/>" + distinctElements(400000) + "</plist>",
         "XML document refused: it uses more than 4096 distinct names"},
    };
    for (const auto& c : cases) {
        CFDataRef xml = dataOf(c.xml);
        CFStringRef error = nullptr;
        const auto began = std::chrono::steady_clock::now();
        CFPropertyListRef p = CFPropertyListCreateFromXMLData(kCFAllocatorDefault, xml, 0, &error);
        // The time bound applies to refused documents as well, so each limit must stop the work
        // early instead of after reading everything.
        EXPECT_LT(secondsSince(began), kLinearCostSeconds) << c.name;
        if (c.reason == nullptr) {
            // A document that is read must yield the shared kCFBooleanTrue constant itself, so the
            // comparison is by pointer.
            EXPECT_EQ(p, kCFBooleanTrue) << c.name;
            EXPECT_EQ(error, nullptr) << c.name;
        } else {
            EXPECT_EQ(p, nullptr) << c.name;
            // A missing error is reported as the text "no error", so the following find fails
            // visibly instead of dereferencing null.
            const std::string text = error ? _CFStringGetUTF8(error) : std::string("no error");
            EXPECT_NE(text.find(c.reason), std::string::npos) << c.name << ": " << text;
        }
        if (p) CFRelease(p);
        if (error) CFRelease(error);
        CFRelease(xml);
    }
}

// Seconds that reading the property list takes, and the count of the array
// it holds.
double secondsToRead(const std::string& text, CFIndex& count) {
    CFDataRef data = dataOf(text);
    const auto began = std::chrono::steady_clock::now();
    CFPropertyListRef p = CFPropertyListCreateFromXMLData(kCFAllocatorDefault, data, 0, nullptr);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    // The count is -1 when the read fails or the result is not an array, so the caller's count
    // check also catches a failed read.
    count = p != nullptr && CFGetTypeID(p) == CFArrayGetTypeID() ? CFArrayGetCount(static_cast<CFArrayRef>(p)) : -1;
    if (p) CFRelease(p);
    CFRelease(data);
    return seconds;
}

TEST(CFPropertyList, ManyDistinctShortStringsTakeNoLongerThanOneRepeated) {
    // The tree builder kept every text of up to three bytes in the
    // dictionary of names, whose look-ups slow down with its size: 400,000
    // distinct short strings (8 MiB) took several times as long as the same
    // string 400,000 times.
    // Printable characters that text may hold as they are, and that are
    // not trimmed away.
    std::string characters;
    for (char c = '!'; c <= '~'; ++c)
        if (c != '<' && c != '&' && c != ']') characters += c;
    const size_t count = 400000;
    std::string distinct = "<plist><array>";
    // Each index is written as three base-N digits over the N = 91 allowed characters. 91³ =
    // 753,571 exceeds 400,000, so every string is distinct; for example, index 0 becomes "!!!" and
    // index 1 becomes "\"!!".
    for (size_t i = 0; i < count; ++i) {
        size_t rest = i;
        distinct += "<string>";
        for (int k = 0; k < 3; ++k, rest /= characters.size())
            distinct += characters[rest % characters.size()];
        distinct += "</string>";
    }
    distinct += "</array></plist>";
    const std::string same = "<plist><array>" + repeated("<string>abc</string>", count) + "</array></plist>";
    CFIndex sameCount = 0;
    CFIndex distinctCount = 0;
    // The repeated string is timed first and serves as the baseline for the distinct strings.
    const double sameSeconds = secondsToRead(same, sameCount);
    const double distinctSeconds = secondsToRead(distinct, distinctCount);
    EXPECT_EQ(sameCount, static_cast<CFIndex>(count));
    EXPECT_EQ(distinctCount, static_cast<CFIndex>(count));
    // The distinct strings may take at most 1.5 times the baseline plus 0.2 s of slack for timer
    // noise on short runs.
    EXPECT_LT(distinctSeconds, 1.5 * sameSeconds + 0.2) << "the same string: " << sameSeconds << " s";
}

TEST(CFPropertyList, PredefinedEntitiesAndCharacterReferencesDecode) {
    // The five predefined entities and the decimal and hex character references (&#65; is A,
    // &#x42; is B) are the only references accepted without a DOCTYPE.
    CFDataRef xml = dataOf("<plist><string>&amp;&lt;&gt;&quot;&apos;&#65;&#x42;</string></plist>");
    CFStringRef error = nullptr;
    CFPropertyListRef p = CFPropertyListCreateFromXMLData(kCFAllocatorDefault, xml, 0, &error);
    ASSERT_NE(p, nullptr) << _CFStringGetUTF8(error);
    EXPECT_EQ(_CFStringGetUTF8(static_cast<CFStringRef>(p)), "&<>\"'AB");
    CFRelease(p);
    CFRelease(xml);
}

TEST(CFPropertyList, DeepNestingIsRefusedBothWays) {
    std::string deep;
    // 300 nested arrays exceed the reader's nesting limit, so the document gives null.
    for (int i = 0; i < 300; ++i) deep += "<array>";
    for (int i = 0; i < 300; ++i) deep += "</array>";
    CFDataRef xml = dataOf(deep);
    EXPECT_EQ(CFPropertyListCreateFromXMLData(kCFAllocatorDefault, xml, 0, nullptr), nullptr);
    CFRelease(xml);

    // An array that holds itself cannot be written.
    CFMutableArrayRef loop = CFArrayCreateMutable(kCFAllocatorDefault, 0, nullptr);
    CFArrayAppendValue(loop, loop);
    // A self-containing array would nest without end, so the writer returns null.
    EXPECT_EQ(CFPropertyListCreateXMLData(kCFAllocatorDefault, loop), nullptr);
    CFRelease(loop);
}

TEST(CFPropertyList, WriterRefusesWhatAPropertyListCannotHold) {
    const int one = 1;
    CFNumberRef numberKey = CFNumberCreate(kCFAllocatorDefault, kCFNumberIntType, &one);
    const void* keys[] = {numberKey};
    const void* values[] = {CFSTR("v")};
    CFDictionaryRef badKey = CFDictionaryCreate(kCFAllocatorDefault, keys, values, 1, &kCFTypeDictionaryKeyCallBacks,
                                                &kCFTypeDictionaryValueCallBacks);
    // A control character (0x07) cannot appear in XML text, so a string holding one cannot be
    // written.
    CFStringRef control = _CFStringCreateWithUTF8("bell\x07");
    CFURLRef url = CFURLCreateWithFileSystemPath(kCFAllocatorDefault, CFSTR("/tmp"), kCFURLPOSIXPathStyle, true);
    // Each value is refused both by the writer and by the validity check: a non-string key, a
    // control character, a URL (not a property-list type) and null.
    for (CFTypeRef bad : {CFTypeRef(badKey), CFTypeRef(control), CFTypeRef(url), CFTypeRef(nullptr)}) {
        EXPECT_EQ(CFPropertyListCreateXMLData(kCFAllocatorDefault, bad), nullptr);
        EXPECT_FALSE(CFPropertyListIsValid(bad, kCFPropertyListXMLFormat_v1_0));
    }
    CFErrorRef error = nullptr;
    // The binary format is refused with null, and the reason comes back as a CFError object.
    EXPECT_EQ(CFPropertyListCreateData(kCFAllocatorDefault, CFSTR("x"), kCFPropertyListBinaryFormat_v1_0, 0, &error), nullptr);
    EXPECT_NE(error, nullptr);
    for (CFTypeRef o : {CFTypeRef(numberKey), CFTypeRef(badKey), CFTypeRef(control), CFTypeRef(url), CFTypeRef(error)}) CFRelease(o);
}

TEST(CFPropertyList, ModernCallsReportErrorsAsObjects) {
    CFDataRef good = dataOf("<plist><true/></plist>");
    CFDataRef bad = dataOf("<plist><bogus/></plist>");
    CFPropertyListFormat format = 0;
    CFErrorRef error = nullptr;
    CFPropertyListRef p = CFPropertyListCreateWithData(kCFAllocatorDefault, good, 0, &format, &error);
    EXPECT_EQ(p, kCFBooleanTrue);
    // The format out-parameter reports the format that was read, here XML.
    EXPECT_EQ(format, kCFPropertyListXMLFormat_v1_0);
    EXPECT_EQ(error, nullptr);
    EXPECT_EQ(CFPropertyListCreateWithData(kCFAllocatorDefault, bad, 0, nullptr, &error), nullptr);
    ASSERT_NE(error, nullptr);
    CFStringRef description = CFErrorCopyDescription(error);
    // The error's description names the unknown element.
    EXPECT_NE(_CFStringGetUTF8(description).find("bogus"), std::string::npos);
    for (CFTypeRef o : {CFTypeRef(good), CFTypeRef(bad), CFTypeRef(error), CFTypeRef(description)}) CFRelease(o);
}

}  // namespace
