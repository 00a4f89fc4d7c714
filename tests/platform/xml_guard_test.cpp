// The check every XML document from outside passes before libxml2 reads it.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/CostClock.h"
#include "support/XmlPieces.h"
#include "xml_guard.h"

namespace {

// A null reason from the check means the document passes; it is turned into an empty string so the
// expectations compare strings.
std::string reasonOf(const std::string& xml)
{
    const char* reason = xml_check_document(xml.data(), xml.size());
    return reason != nullptr ? reason : "";
}

// Start tags left open, so each case can end them with '>', '/>' or nothing: kLimit holds exactly
// XML_MAX_ATTRIBUTES attributes, and kOver holds one more.
const std::string kLimit = xmlWithAttributes("a", XML_MAX_ATTRIBUTES);
const std::string kOver = xmlWithAttributes("a", XML_MAX_ATTRIBUTES + 1);

// Only attributes inside start tags count, per element. Markup inside comments, CDATA,
// instructions, text, end tags and declarations is skipped. Counting resumes right after such a
// section ends, even when a '-', ']]' or '>' appears just before or inside it. An unterminated
// comment hides everything after it. A '<' inside a quoted value or a quoted declaration still
// starts a tag that is counted.
TEST(XmlGuard, AttributesAreCountedInStartTagsOnly)
{
    const std::string attributes = XML_ATTRIBUTES_REFUSED;
    // In the mixed-quote row, the three hand-written attributes plus a bound-minus-three tag with
    // its leading '<b' cut by substr(2) make exactly the bound. A '>' inside a quoted value does
    // not end the tag.
    const struct {
        const char* name;
        std::string xml;
        std::string reason;
    } cases[] = {
        {"at the bound", kLimit + "/>", ""},
        {"over it", kOver + "/>", attributes},
        {"over it, unterminated", kOver, attributes},
        {"over it in single quotes", xmlWithAttributes("a", XML_MAX_ATTRIBUTES + 1, '\'') + ">", attributes},
        {"over it on an inner element", "<r>text<b/>" + kOver + "></a></r>", attributes},
        {"over it after the bound on another element", "<r>" + kLimit + "/>" + kLimit + "/></r>", ""},
        {"quotes of the other kind and '>' inside the values",
         "<a q=\"'''\" s='\"\"' g=\"x>y\" " + xmlWithAttributes("b", XML_MAX_ATTRIBUTES - 3).substr(2) + "/>", ""},
        {"in a comment", "<r><!-- " + kOver + "> --></r>", ""},
        {"in a comment with a '-' before its end", "<r><!-- " + kOver + "--->", ""},
        {"after a comment", "<r><!-- <a b=\"c\"> -->" + kOver + "/></r>", attributes},
        {"in CDATA", "<r><![CDATA[" + kOver + "/>]]></r>", ""},
        {"after CDATA holding ']]'", "<r><![CDATA[]]]]>" + kOver + "/></r>", attributes},
        {"in an instruction", "<?xml version=\"1.0\"?><?pi " + kOver + "> ?><r/>", ""},
        {"after an instruction holding '>'", "<?pi a>b ?>" + kOver + "/>", attributes},
        {"in text", "<r>" + repeated(" a=\"1\"", 300) + "</r>", ""},
        {"in an end tag", "<r></r" + repeated(" a=\"1\"", 300) + ">", ""},
        {"in declarations", "<!DOCTYPE r [<!ATTLIST r" + repeated(" a CDATA \"1\"", 300) + ">]><r/>", ""},
        {"after a '<' in a quoted value", "<r v=\"" + kOver + "/>\"/>", attributes},
        {"after a '<' in a quoted declaration", "<!DOCTYPE r [<!ENTITY e \"" + kOver + "/>\">]><r/>", attributes},
        {"an unterminated comment hides the rest", "<r><!-- " + kOver + "/>", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.reason, reasonOf(c.xml)) << c.name;
}

// count attributes of distinct names, <e p0="" .../>, on as many elements of
// one name ("e") as the bound on attributes needs.
std::string distinctAttributes(size_t count, const std::string& prefix = "p")
{
    std::string out;
    for (size_t i = 0; i < count; ++i) {
        // A new <e opens every 200 attributes; for example, 450 attributes give elements of 200,
        // 200 and 50, all under one element name.
        if (i % 200 == 0)
            out += i == 0 ? "<e" : "/><e";
        out += " " + prefix + std::to_string(i) + "=''";
    }
    // With no attributes no element is written, so a count of 0 yields an empty string.
    return count > 0 ? out + "/>" : out;
}

// count instructions of distinct targets, <?t0?><?t1?>...
std::string distinctInstructions(size_t count)
{
    std::string out;
    for (size_t i = 0; i < count; ++i)
        out += "<?t" + std::to_string(i) + "?>";
    return out;
}

// count end tags of distinct names, </x0></x1>...
std::string distinctEndTags(size_t count)
{
    std::string out;
    // End tags with names never opened; the names test expects these to add no names.
    for (size_t i = 0; i < count; ++i)
        out += "</x" + std::to_string(i) + ">";
    return out;
}

// count distinct words, " w0 w1 ...", for text and values.
std::string distinctWords(size_t count)
{
    std::string out;
    // Words for text and values, places where the names test expects nothing to be counted.
    for (size_t i = 0; i < count; ++i)
        out += " w" + std::to_string(i);
    return out;
}

TEST(XmlGuard, DistinctNamesAreCountedUpToTheBound)
{
    const std::string names = XML_NAMES_REFUSED;
    const size_t bound = XML_MAX_NAMES;
    // "<r>" and "<e" below are one name each.
    const std::string atBound = "<r>" + distinctElements(bound - 1) + "</r>";
    // atBound is r plus bound-1 element names, exactly the bound; over adds one name more.
    const std::string over = "<r>" + distinctElements(bound) + "</r>";
    // The attribute rows count r and e as two names, so bound-2 attribute names reach the bound.
    // The mixed rows split half the bound between two kinds to show that they share one count.
    // Repeating the same elements three times adds nothing. The attribute names n0 to n2 add
    // nothing either, so they must already be among the element names. The UTF-16 and UCS-4 rows
    // give the same results as the one-byte forms.
    const struct {
        const char* name;
        std::string xml;
        std::string reason;
    } cases[] = {
        {"elements at the bound", atBound, ""},
        {"elements over it", over, names},
        {"elements over it, unterminated", "<r>" + distinctElements(bound), names},
        {"attributes at the bound", "<r>" + distinctAttributes(bound - 2) + "</r>", ""},
        {"attributes over it", "<r>" + distinctAttributes(bound - 1) + "</r>", names},
        {"elements and attributes in one count",
         "<r>" + distinctElements(bound / 2) + distinctAttributes(bound / 2 - 1) + "</r>", names},
        {"instruction targets in the same count", "<r>" + distinctElements(bound / 2) +
                                                      distinctInstructions(bound / 2) + "</r>",
         names},
        {"instruction targets at the bound", "<?xml version='1.0'?><r>" + distinctInstructions(bound - 2) + "</r>",
         ""},
        {"repeated names count once", "<r>" + repeated(distinctElements(bound - 1), 3) + "</r>", ""},
        {"an attribute named as an element counts once",
         "<r>" + distinctElements(bound - 2) + "<e n0='1' n1=\"2\" n2 = '3'/></r>", ""},
        {"end tags name no new element", atBound + distinctEndTags(bound), ""},
        {"names in comments, CDATA, instructions, text and values",
         "<r><!--" + over + "--><![CDATA[" + over + "]]><?t " + distinctWords(bound) + "?><e v=\"" +
             distinctWords(bound) + "\" w='" + distinctWords(bound) + "'/>" + distinctWords(bound) + "</r>",
         ""},
        {"prefixed names", "<r>" + distinctElements(bound, "q:") + "</r>", names},
        {"names of other characters", "<r>" + distinctElements(bound, "\xC3\xA9") + "</r>", names},
        {"UTF-16 at the bound", "\xFF\xFE" + wideText(atBound, 2, false), ""},
        {"UTF-16 over it", "\xFF\xFE" + wideText(over, 2, false), names},
        {"UCS-4 over it", wideText(over, 4, false), names},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.reason, reasonOf(c.xml)) << c.name;
}

// Documents are refused with the encoding reason when their declared or detected encoding is one
// where markup need not be ASCII bytes. They are also refused when the declaration disagrees with
// the byte width or order the bytes show. Otherwise the attribute count runs over the decoded
// text, and the ISO-8859-1 row passes despite a high byte in its value.
TEST(XmlGuard, TheTextIsReadInTheEncodingTheLibraryReadsIt)
{
    const std::string attributes = XML_ATTRIBUTES_REFUSED;
    const std::string encoding = XML_ENCODING_REFUSED;
    const std::string over = kOver + "/>";
    const std::string declared = "<?xml version=\"1.0\" encoding=\"%\"?>";
    // Fills the '%' in the declaration template with an encoding name; for example,
    // declaring("UTF-7") gives encoding="UTF-7".
    auto declaring = [&](const std::string& name) {
        std::string text = declared;
        return text.replace(text.find('%'), 1, name);
    };
    const struct {
        const char* name;
        std::string xml;
        std::string reason;
    } cases[] = {
        {"UTF-8 with a byte-order mark", "\xEF\xBB\xBF" + over, attributes},
        {"UTF-8 declared", declaring("utf-8") + over, attributes},
        {"ISO-8859-1", declaring("ISO-8859-1") + "<a b=\"\xE9\"/>", ""},
        {"windows-1252", declaring("windows-1252") + over, attributes},
        {"single quotes around the name", "<?xml version='1.0' encoding = 'US-ASCII' ?>" + over, attributes},
        {"UTF-16LE with a byte-order mark", "\xFF\xFE" + wideText(over, 2, false), attributes},
        {"UTF-16BE with a byte-order mark", "\xFE\xFF" + wideText(over, 2, true), attributes},
        {"UTF-16LE without one", wideText(declaring("UTF-16") + over, 2, false), attributes},
        {"UTF-16BE declaring its order", wideText(declaring("UTF-16BE") + over, 2, true), attributes},
        {"UTF-16 at the bound", "\xFF\xFE" + wideText(kLimit + "/>", 2, false), ""},
        {"UCS-4BE", wideText(declaring("UCS-4") + over, 4, true), attributes},
        {"UCS-4LE", wideText(over, 4, false), attributes},
        // Encodings in which markup need not be written in ASCII bytes.
        {"UTF-7", declaring("UTF-7") + "<a+ACA-b+AD0AIg-1+ACI-/>", encoding},
        {"UTF-7 after a UTF-8 byte-order mark", "\xEF\xBB\xBF" + declaring("UTF-7") + "<a/>", encoding},
        {"Shift_JIS", declaring("Shift_JIS") + "<a/>", encoding},
        {"ISO-2022-JP", declaring("ISO-2022-JP") + "<a/>", encoding},
        {"EBCDIC", std::string("\x4C\x6F\xA7\x94", 4) + "\x40\x40", encoding},
        {"UTF-16LE declaring the other order", wideText(declaring("UTF-16BE"), 2, false) + wideText(over, 2, true), encoding},
        {"UTF-16 declaring a single-byte encoding", "\xFF\xFE" + wideText(declaring("ISO-8859-1"), 2, false), encoding},
        {"UTF-8 declaring UTF-16", declaring("UTF-16") + "<a/>", encoding},
        {"UCS-4LE declaring a name", wideText(declaring("UCS-4"), 4, false), encoding},
        // Only the declaration at the start names the encoding, and only a
        // name in quotes.
        {"a name in no quotes", "<?xml version=\"1.0\" encoding=UTF-7?><a/>", ""},
        {"a later instruction", "<r/><?xml version=\"1.0\" encoding=\"UTF-7\"?>", ""},
        {"after the declaration", "<?xml version=\"1.0\"?><r encoding=\"UTF-7\"/>", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.reason, reasonOf(c.xml)) << c.name;
}

TEST(XmlGuard, TimeIsLinearInTheLength)
{
    // 4 MiB of the worst of each kind of markup, each checked well within a
    // second.
    const size_t size = 4u << 20;
    // Each input reaches about 4 MiB by dividing the size by its piece length; for example, size /
    // 9 copies of the nine-byte "<a b='1'>". The second-to-last input repeats one bound-minus-one
    // set of elements, so the name count stays at the bound while the length grows. The last input
    // uses names of size / XML_MAX_NAMES bytes each, so a few names carry the whole length.
    const std::string cases[] = {
        repeated(kLimit + ">", size / kLimit.size()),
        repeated("<a b='1'>", size / 9),
        repeated("<!--", size / 4),
        repeated("<![CDATA[]]", size / 11),
        repeated("<?", size / 2),
        "<?xml " + repeated("encoding='", size / 10),
        "<?xml " + repeated("encoding", size / 8),
        std::string(size, '<'),
        std::string(size, '"'),
        "\xFF\xFE" + wideText(repeated("<a", size / 8), 2, false),
        // Distinct names, each of which cost the library more than the
        // last: 4 MiB of them held it for seconds.
        "<r>" + distinctElements(size / 10) + "</r>",
        "<r>" + distinctAttributes(size / 10) + "</r>",
        "<r>" + distinctInstructions(size / 11) + "</r>",
        "<r>" + repeated(distinctElements(XML_MAX_NAMES - 1), size / (XML_MAX_NAMES * 8)) + "</r>",
        "<r>" + distinctElements(XML_MAX_NAMES - 1, std::string(size / XML_MAX_NAMES, 'n')) + "</r>",
    };
    for (const std::string& xml : cases) {
        // steady_clock is monotonic, so changes to the wall clock do not distort the measurement.
        const auto began = std::chrono::steady_clock::now();
        reasonOf(xml);
        // The first 40 bytes identify the failing input in the message.
        EXPECT_LT(secondsSince(began), kLinearCostSeconds)
            << xml.substr(0, 40);
    }
}

}  // namespace
