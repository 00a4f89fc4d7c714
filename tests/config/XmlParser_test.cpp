/*
 * Checks the SAX XML parser wrapper by feeding it documents from memory and from files and
 * recording what reaches an XmlMgr handler. EventTrace turns each callback into one string so a
 * test can compare the whole event sequence, while TextCounter only sums delivered text and
 * attribute lengths to show that refused documents deliver nothing. Refusals of document types,
 * elements with too many attributes, too many distinct names, unaccepted encodings and files over
 * 4 MiB are each checked for one logged reason, a time bound and a short log. The last tests call
 * the lower QVNSaxParser entry points and callbacks directly.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "QVNSaxParser.h"
#include "ReturnCodes.h"
#include "XmlMgr.h"
#include "XmlParser.h"
#include "support/CostClock.h"
#include "support/LogRecorder.h"
#include "support/TempFolder.h"
#include "support/XmlPieces.h"

namespace {

// Records every event as one line: "<name", "@name=value", "'text'", ">name".
class EventTrace : public XmlMgr {
public:
    void addElement(const std::string& name) override { events.push_back("<" + name); }
    void endElement(const std::string& name) override { events.push_back(">" + name); }
    void setElementValue(const std::string& text) override { events.push_back("'" + text + "'"); }
    void addAttribute(const std::string& name, const std::string& value) override
    {
        events.push_back("@" + name + "=" + value);
    }
    std::vector<std::string> events;
};

// Builds a fresh handler and parser for each call, so events never carry over; trim tells the
// parser whether text and attribute values lose surrounding blanks. The return code is reported
// only when result is given.
std::vector<std::string> trace(const std::string& xml, bool trim, unsigned long* result = nullptr)
{
    EventTrace handler;
    XmlParser parser(&handler, trim);
    const unsigned long rc = parser.parseXml(xml);
    if (result != nullptr)
        *result = rc;
    return handler.events;
}

typedef std::vector<std::string> Events;

// Input without markup is an error and produces no event, whether it is empty or blanks only.
TEST(XmlParser, EmptyOrBlankInputFailsWithoutEvents)
{
    for (const std::string input : {"", " ", " \t\r\n  \n"}) {
        unsigned long rc = 0;
        EXPECT_TRUE(trace(input, true, &rc).empty());
        EXPECT_EQ(GLOBAL_ERROR_UNEXPECTED, rc) << "input of " << input.size() << " blanks";
    }
}

// A parser without a handler fails and logs the missing manager instead of parsing.
TEST(XmlParser, NoHandlerFails)
{
    LogRecorder log;
    XmlParser parser(nullptr, true);
    EXPECT_EQ(GLOBAL_ERROR_UNEXPECTED, parser.parseXml("<a/>"));
    EXPECT_TRUE(log.contains("XML Manager not provided", 'E'));
}

// In memory, blanks before the declaration are skipped; FileIsReadFromItsFirstByte shows a file
// gets no such allowance.
TEST(XmlParser, LeadingBlanksBeforeDeclarationAreSkippedInMemory)
{
    unsigned long rc = 1;
    EXPECT_EQ((Events{"<a", "'x'", ">a"}), trace("\r\n \t<?xml version=\"1.0\"?><a>x</a>", true, &rc));
    EXPECT_EQ(0u, rc);
}

// Attributes arrive right after their element's start, in the order written, and trimming applies
// to values just as to text.
TEST(XmlParser, AttributesInDocumentOrderTrimmedOnlyWithOption)
{
    const std::string xml = "<a z=\" 1 \" b=\"two\"><b/></a>";
    EXPECT_EQ((Events{"<a", "@z=1", "@b=two", "<b", ">b", ">a"}), trace(xml, true));
    EXPECT_EQ((Events{"<a", "@z= 1 ", "@b=two", "<b", ">b", ">a"}), trace(xml, false));
}

// Each reference in a value is replaced once: &#38;#38; arrives as the literal &#38; rather than
// being expanded again, and two adjacent references give &&.
TEST(XmlParser, AmpersandsInAttributeValuesArriveAsWritten)
{
    EXPECT_EQ((Events{"<a", "@u=x?a=1&b=2", "@c=&#38;", "@d=&", "@e=&&", ">a"}),
              trace("<a u=\"x?a=1&amp;b=2\" c=\"&#38;#38;\" d=\"&#x26;\" e=\"&amp;&#38;\"/>", true));
}

// Blanks between elements still produce text events; trimming turns them into empty strings rather
// than removing them.
TEST(XmlParser, IndentationBecomesEmptyPiecesWhenTrimmed)
{
    EXPECT_EQ((Events{"<A", "''", "<B", "'x'", ">B", "''", ">A"}), trace("<A>\n  <B>x</B>\n</A>", true));
    EXPECT_EQ((Events{"<A", "'\n  '", "<B", "'x'", ">B", "'\n'", ">A"}), trace("<A>\n  <B>x</B>\n</A>", false));
}

TEST(XmlParser, ReferencesSplitTextAndLoseBlanksAtTheSeams)
{
    // Text around a reference arrives as separate pieces and each is trimmed on its own, so the
    // blanks beside the ampersand are lost with trimming and kept without it.
    EXPECT_EQ((Events{"<a", "'x'", "'&'", "'y'", ">a"}), trace("<a>x &amp; y</a>", true));
    EXPECT_EQ((Events{"<a", "'x '", "'&'", "' y'", ">a"}), trace("<a>x &amp; y</a>", false));
    // Character references and the other predefined entities arrive as text.
    unsigned long rc = 1;
    Events events = trace("<a t=\"&lt;&#65;&quot;\">&#x42;&gt;&apos;</a>", false, &rc);
    EXPECT_EQ(0u, rc);
    std::string text;
    // Joins only the text events, which start with a quote, stripping the quote at each end.
    for (const std::string& event : events) {
        if (event.front() == '\'')
            text += event.substr(1, event.size() - 2);
    }
    EXPECT_EQ("B>'", text);
    // Index 1 is the attribute event, right after the element start.
    EXPECT_EQ("@t=<A\"", events.at(1));
}

// CDATA content arrives as one unescaped piece, while comments and processing instructions produce
// no events.
TEST(XmlParser, CdataIsOnePieceAndCommentsAndInstructionsAreDropped)
{
    EXPECT_EQ((Events{"<a", "'a<b'", ">a"}), trace("<a><![CDATA[a<b]]></a>", true));
    EXPECT_EQ((Events{"<a", "'v'", ">a"}), trace("<a><!-- secret --><?pi data?>v<!--x--></a>", true));
}

// Events before the mismatch have already been delivered when the error ends the parse; only the
// first three are compared because the event list may hold more.
TEST(XmlParser, MismatchedTagFailsAfterTheEventsBeforeIt)
{
    LogRecorder log;
    unsigned long rc = 0;
    Events events = trace("<a><b>x</c></a>", true, &rc);
    EXPECT_EQ(GLOBAL_ERROR_UNEXPECTED, rc);
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ((Events{"<a", "<b", "'x'"}), Events(events.begin(), events.begin() + 3));
    EXPECT_TRUE(log.contains("xml errorCB: ", 'E'));
    EXPECT_TRUE(log.contains("xmlParseDocument", 'E'));
}

// Text of the reason logged once for a document that declares a document type.
const char kDoctypeRefused[] = "document type declarations (DOCTYPE) are not accepted";

// Any DOCTYPE, with or without a subset or external identifiers, after a declaration and comment,
// or left unterminated, fails the parse before any event and logs the refusal exactly once.
TEST(XmlParser, DocumentTypeDeclarationsAreRefusedWithOneLoggedReason)
{
    const struct {
        const char* name;
        std::string xml;
    } cases[] = {
        {"internal subset declaring an entity", "<!DOCTYPE a [<!ENTITY in \"INTERNAL\">]><a>Corp &in;</a>"},
        {"internal subset in an attribute", "<!DOCTYPE a [<!ENTITY in \"INTERNAL\">]><a k=\"&in;\"/>"},
        {"empty internal subset", "<!DOCTYPE a []><a>v</a>"},
        {"external SYSTEM identifier", "<!DOCTYPE a SYSTEM \"http://127.0.0.1:9/none.dtd\"><a>v</a>"},
        {"external PUBLIC identifier", "<!DOCTYPE a PUBLIC \"-//Test//DTD A//EN\" \"a.dtd\"><a>v</a>"},
        {"external and internal subset", "<!DOCTYPE a SYSTEM \"a.dtd\" [<!ENTITY in \"I\">]><a>&in;</a>"},
        {"no subset", "<!DOCTYPE a><a>v</a>"},
        {"after the declaration and a comment", "<?xml version=\"1.0\"?>\n<!-- c -->\n<!DOCTYPE a>\n<a>v</a>"},
        {"unterminated", "<!DOCTYPE a [<!ENTITY in \"I\">"},
    };
    for (const auto& c : cases) {
        LogRecorder log;
        unsigned long rc = 0;
        EXPECT_EQ(Events{}, trace(c.xml, true, &rc)) << c.name;
        EXPECT_EQ(GLOBAL_ERROR_UNEXPECTED, rc) << c.name;
        EXPECT_EQ(1u, log.count(kDoctypeRefused)) << c.name << "\n" << log.text();
        EXPECT_TRUE(log.contains(kDoctypeRefused, 'E')) << c.name;
    }
}

// Counts the text it is handed without keeping it.
class TextCounter : public XmlMgr {
public:
    void addElement(const std::string&) override {}
    void endElement(const std::string&) override {}
    void setElementValue(const std::string& text) override { delivered += text.size(); }
    void addAttribute(const std::string&, const std::string& value) override { delivered += value.size(); }
    size_t delivered = 0;
};

// Both documents would expand to enormous text; the DOCTYPE refusal comes first, so not one
// character reaches the handler.
TEST(XmlParser, EntityBlowUpsAreRefusedBeforeAnyText)
{
    // One 50,000-character entity referenced 50,000 times: 2.5 GB of text
    // from a 200 KB document.
    std::string wide = "<!DOCTYPE a [<!ENTITY w \"" + std::string(50000, 'x') + "\">]><a>";
    for (int i = 0; i < 50000; ++i)
        wide += "&w;";
    wide += "</a>";
    // Nested entities that would expand to gigabytes.
    std::string laughs = "<!DOCTYPE a [<!ENTITY l0 \"laughlaughlaughlaughlaughlaughlaugh\">";
    // Each level references the one below ten times, so l9 would expand to ten to the ninth copies
    // of l0's 35 characters.
    for (int level = 1; level <= 9; ++level) {
        laughs += "<!ENTITY l" + std::to_string(level) + " \"";
        for (int i = 0; i < 10; ++i)
            laughs += "&l" + std::to_string(level - 1) + ";";
        laughs += "\">";
    }
    laughs += "]><a>&l9;</a>";
    for (const std::string& xml : {wide, laughs}) {
        LogRecorder log;
        TextCounter counter;
        XmlParser parser(&counter, true);
        EXPECT_EQ(GLOBAL_ERROR_UNEXPECTED, parser.parseXml(xml));
        EXPECT_EQ(0u, counter.delivered);
        EXPECT_EQ(1u, log.count(kDoctypeRefused)) << log.text();
    }
}

// Text of the reasons logged once for a refused document.
const char kAttributesRefused[] = "XML document refused: an element carries more than 256 attributes";
const char kEncodingRefused[] = "XML document refused: its character encoding is not accepted";

TEST(XmlParser, ManyErrorsEndTheParseWithAFewLogLines)
{
    // Each of these would be one or two library errors: millions of log
    // lines for a few MiB.
    const struct {
        const char* name;
        std::string xml;
        const char* first;  // the first error, which is logged
    } cases[] = {
        {"undeclared entities in text", "<a>" + repeated("&e;", 300000) + "</a>", "Entity 'e' not defined"},
        {"undeclared entities in a value", "<a v=\"" + repeated("&e;", 300000) + "\"/>", "Entity 'e' not defined"},
        {"after good elements", "<a><b k=\"v\">t</b>" + repeated("&undeclared;x", 100000) + "</a>",
         "Entity 'undeclared' not defined"},
        {"malformed attributes", "<a>" + repeated("<b x=y>", 100000), "AttValue: \" or ' expected"},
    };
    // Each case must fail within the linear cost bound and log its first library error, with at
    // most six error callback lines and eight log lines in all.
    for (const auto& c : cases) {
        LogRecorder log;
        TextCounter counter;
        XmlParser parser(&counter, true);
        const auto began = std::chrono::steady_clock::now();
        EXPECT_EQ(GLOBAL_ERROR_UNEXPECTED, parser.parseXml(c.xml)) << c.name;
        EXPECT_LT(secondsSince(began), kLinearCostSeconds) << c.name;
        EXPECT_TRUE(log.contains(c.first, 'E')) << c.name << "\n" << log.text().substr(0, 2000);
        EXPECT_LE(log.count("xml errorCB"), 6u) << c.name;
        EXPECT_LE(log.count(""), 8u) << c.name << "\n" << log.text().substr(0, 2000);
    }
}

class XmlParserFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(m_temp.path().empty());
        folder = m_temp.path();
    }
    // The same doc.xml is rewritten in binary mode so bytes such as the UTF-16 mark are stored
    // unchanged; the temporary stream is closed at the end of the statement, before any parse
    // reads the file.
    void write(const std::string& content)
    {
        path = folder + "/doc.xml";
        std::ofstream(path, std::ios::binary) << content;
    }
    // A document read from memory or a file, and what becomes of it.
    struct RefusalCase {
        const char* name;
        bool file;
        std::string xml;
        size_t delivered;    // events of the kind counted when it is read
        const char* reason;  // logged once when it is refused; null: read
    };
    // Each case ends within a second, with at most three log lines, and
    // delivers its events (those whose first character is counted) or none.
    void expectRefusals(const std::vector<RefusalCase>& cases, char counted)
    {
        for (const auto& c : cases) {
            LogRecorder log;
            EventTrace handler;
            XmlParser parser(&handler, true);
            if (c.file)
                write(c.xml);
            const auto began = std::chrono::steady_clock::now();
            // File cases go through parseFile, where the size limit and the byte order mark apply;
            // the other cases go through parseXml.
            const unsigned long rc = c.file ? parser.parseFile(path) : parser.parseXml(c.xml);
            EXPECT_LT(secondsSince(began), kLinearCostSeconds) << c.name;
            size_t delivered = 0;
            for (const std::string& event : handler.events)
                delivered += event[0] == counted ? 1 : 0;
            // A refused case must deliver no event of any kind, not merely none of the counted
            // kind.
            if (c.reason != nullptr) {
                EXPECT_EQ(GLOBAL_ERROR_UNEXPECTED, rc) << c.name;
                EXPECT_EQ(Events{}, handler.events) << c.name;
                EXPECT_EQ(1u, log.count(c.reason)) << c.name << "\n" << log.text().substr(0, 2000);
                EXPECT_TRUE(log.contains(c.reason, 'E')) << c.name;
            } else {
                EXPECT_EQ(0u, rc) << c.name << "\n" << log.text().substr(0, 2000);
                EXPECT_EQ(c.delivered, delivered) << c.name;
            }
            EXPECT_LE(log.count(""), 3u) << c.name << "\n" << log.text().substr(0, 2000);
        }
    }
    TempFolder m_temp;
    std::string folder, path;
};

TEST_F(XmlParserFile, FileIsReadFromItsFirstByte)
{
    EventTrace handler;
    XmlParser parser(&handler, true);
    write("<a k=\"v\">t</a>");
    EXPECT_EQ(0u, parser.parseFile(path));
    EXPECT_EQ((Events{"<a", "@k=v", "'t'", ">a"}), handler.events);

    // Blanks before the declaration are an error in a file.
    handler.events.clear();
    write("\n<?xml version=\"1.0\"?><a/>");
    EXPECT_EQ(GLOBAL_ERROR_UNEXPECTED, parser.parseFile(path));
    // The failed file delivers nothing at all, not even the root element.
    EXPECT_TRUE(handler.events.empty());
}

TEST_F(XmlParserFile, DocumentTypeInAFileIsRefused)
{
    LogRecorder log;
    EventTrace handler;
    XmlParser parser(&handler, true);
    // The refusal also applies when the DOCTYPE follows an XML declaration in a file.
    write("<?xml version=\"1.0\"?><!DOCTYPE a [<!ENTITY in \"INTERNAL\">]><a>Corp &in;</a>");
    EXPECT_EQ(GLOBAL_ERROR_UNEXPECTED, parser.parseFile(path));
    EXPECT_TRUE(handler.events.empty());
    EXPECT_EQ(1u, log.count(kDoctypeRefused)) << log.text();
}

// At most 256 attributes per element pass. The count is made over raw bytes before the library
// reads them: quotes and '>' inside values and attribute-like text in comments, CDATA,
// instructions or plain text are not counted, while attribute-like text after a '<' inside a
// quoted value still is.
TEST_F(XmlParserFile, ElementsWithManyAttributesAreRefusedBeforeTheyAreRead)
{
    // 150,000 attributes on one element (2 MB) held the library for half a
    // minute. UTF-16 reaches the parser only from files: a text ends at its
    // first zero byte.
    const std::string utf16Mark = "\xFF\xFE";
    const std::vector<RefusalCase> cases = {
        {"256", false, xmlWithAttributes("a", 256) + "/>", 256, nullptr},
        {"257", false, xmlWithAttributes("a", 257) + "/>", 0, kAttributesRefused},
        {"257 on an inner element", false, "<r><b/>" + xmlWithAttributes("a", 257) + "></a></r>", 0,
         kAttributesRefused},
        {"257 in single quotes", false, xmlWithAttributes("a", 257, '\'') + "/>", 0, kAttributesRefused},
        {"150,000", false, xmlWithAttributes("a", 150000) + "/>", 0, kAttributesRefused},
        {"256 with quotes and '>' inside the values", false,
         "<a q=\"'\" g=\"x>y\" s='a=\"b\"' " + xmlWithAttributes("b", 253).substr(2) + "/>", 256, nullptr},
        {"attribute-like text in a comment, CDATA, an instruction and text", false,
         "<r><!-- " + xmlWithAttributes("c", 400) + "> --><![CDATA[" + xmlWithAttributes("d", 400) + ">]]><?pi " +
             xmlWithAttributes("e", 400) + "?>" + std::string(800, '"') + " x='1' y='2'</r>",
         0, nullptr},
        {"257 after a '<' inside a quoted value", false, "<r v=\"" + xmlWithAttributes("a", 257) + "/>\"/>", 0,
         kAttributesRefused},
        {"UTF-7, whose markup a byte reader cannot see", false,
         "<?xml version=\"1.0\" encoding=\"UTF-7\"?><a+ACA-b+AD0AIg-1+ACI-/>", 0, kEncodingRefused},
        {"ISO-8859-1", false, "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a b=\"\xE9\"/>", 1, nullptr},
        {"257 in a file", true, xmlWithAttributes("a", 257) + "/>", 0, kAttributesRefused},
        {"256 in UTF-16", true, utf16Mark + wideText(xmlWithAttributes("a", 256) + "/>", 2, false), 256, nullptr},
        {"257 in UTF-16", true, utf16Mark + wideText(xmlWithAttributes("a", 257) + "/>", 2, false), 0,
         kAttributesRefused},
        // (150,000 in UTF-16 would be more bytes than a file may hold.)
        {"100,000 in UTF-16", true, utf16Mark + wideText(xmlWithAttributes("a", 100000) + "/>", 2, false), 0,
         kAttributesRefused},
        {"UTF-16 that turns to the other byte order", true,
         utf16Mark + wideText("<?xml version=\"1.0\" encoding=\"UTF-16BE\"?>", 2, false) +
             wideText(xmlWithAttributes("a", 257) + "/>", 2, true),
         0, kEncodingRefused},
    };
    expectRefusals(cases, '@');
}

// Reasons logged once for a document with too many distinct names and for a
// file past the size of any document the program reads.
const char kNamesRefused[] = "XML document refused: it uses more than 4096 distinct names";
const char kFileRefused[] = "XML document refused: its file is larger than 4 MiB";

// A document of distinct empty elements, <r><n0/><n1/>...</r>, of about size
// bytes (the library's worst: each new name costs more than the last).
std::string distinctNamesOfSize(size_t size)
{
    return "<r>" + distinctElements(size / 10) + "</r>";
}

// Up to 4096 distinct names pass, however often each repeats, and one more is refused; a file over
// 4 MiB is refused for its size even when it also holds too many names, as the 16 MiB case shows.
TEST_F(XmlParserFile, ManyDistinctNamesAndLargeFilesAreRefusedBeforeTheyAreRead)
{
    // 4 MiB of distinct names held the library for seconds, and a 16 MiB
    // profile for more than a minute. A file is read up to the size of the
    // largest gateway document and no further.
    const size_t mib = 1u << 20;
    const std::string document = "<a>x</a>";
    // A file of exactly max bytes: the document, then a comment to fill it.
    auto filled = [&](size_t max) {
        return document + "<!--" + std::string(max - document.size() - 7, ' ') + "-->";
    };
    const std::vector<RefusalCase> cases = {
        {"4096 names", false, "<r>" + distinctElements(4095) + "</r>", 4096, nullptr},
        {"4097 names", false, "<r>" + distinctElements(4096) + "</r>", 0, kNamesRefused},
        {"4096 names, each many times", false, "<r>" + repeated(distinctElements(4095), 20) + "</r>", 81901,
         nullptr},
        {"4 MiB of distinct names", false, distinctNamesOfSize(4 * mib), 0, kNamesRefused},
        {"4 MiB of distinct names in a file", true, distinctNamesOfSize(4 * mib - 64), 0, kNamesRefused},
        {"4 MiB of distinct names in UTF-16", true, "\xFF\xFE" + wideText(distinctNamesOfSize(2 * mib), 2, false),
         0, kNamesRefused},
        {"a file of 4 MiB", true, filled(4 * mib), 1, nullptr},
        {"a file one byte larger", true, filled(4 * mib + 1), 0, kFileRefused},
        {"16 MiB of distinct names in a file", true, distinctNamesOfSize(16 * mib), 0, kFileRefused},
    };
    expectRefusals(cases, '<');
}

TEST_F(XmlParserFile, ExternalEntityIsNeverRead)
{
    // write also sets path, which the entity below names, so the document points at a real file
    // holding known text.
    write("SECRET-CONTENT");
    const std::string xml = "<!DOCTYPE a [<!ENTITY e SYSTEM \"file://" + path + "\">]><a>&e;</a>";
    EventTrace handler;
    XmlParser parser(&handler, true);
    EXPECT_EQ(GLOBAL_ERROR_UNEXPECTED, parser.parseXml(xml));
    // Whatever events arrive before the failure, none may carry the file's text.
    for (const std::string& event : handler.events)
        EXPECT_EQ(std::string::npos, event.find("SECRET")) << event;
}

// A missing file and a network address both fail without any event.
TEST_F(XmlParserFile, MissingFileAndNetworkPathFail)
{
    EventTrace handler;
    XmlParser parser(&handler, true);
    EXPECT_EQ(GLOBAL_ERROR_UNEXPECTED, parser.parseFile(folder + "/missing.xml"));
    EXPECT_EQ(GLOBAL_ERROR_UNEXPECTED, parser.parseFile("http://127.0.0.1:9/doc.xml"));
    EXPECT_TRUE(handler.events.empty());
}

TEST(QVNSaxParser, UnknownInputTypeFails)
{
    EventTrace handler;
    QVNSaxParser parser(&handler, true);
    // A cast value that names no known input type makes startParser fail before any callback.
    EXPECT_EQ(GLOBAL_ERROR_UNEXPECTED, parser.startParser("<a/>", static_cast<XmlParserInputType>(2)));
    EXPECT_TRUE(handler.events.empty());
}

TEST(QVNSaxParser, CallbacksWithoutHandlerDropTheEvent)
{
    // The out-parameter starts as a non-null placeholder to show that parseData clears it when
    // given no context.
    XmlMgr* handler = reinterpret_cast<XmlMgr*>(1);
    bool trim = true;
    EXPECT_FALSE(QVNSaxParser::parseData(nullptr, handler, trim));
    EXPECT_EQ(nullptr, handler);
    LogRecorder log;
    QVNSaxParser::startElementCB(nullptr, reinterpret_cast<const unsigned char*>("a"), nullptr);
    EXPECT_TRUE(log.contains("No XML Manager provided.", 'E'));
    // The value and end callbacks, given no context, must return without touching any handler.
    QVNSaxParser::elementValueCB(nullptr, reinterpret_cast<const unsigned char*>("a"), 1);
    QVNSaxParser::endElementCB(nullptr, reinterpret_cast<const unsigned char*>("a"));
}

// parseAttribute replaces the output rather than appending, trims blanks including tabs and
// newlines only when asked, and yields an empty string for a null value.
TEST(QVNSaxParser, ParseAttributeCopiesAndTrims)
{
    std::string out = "old";
    parseAttribute(out, reinterpret_cast<const unsigned char*>(" \tv a\n"), true);
    EXPECT_EQ("v a", out);
    parseAttribute(out, reinterpret_cast<const unsigned char*>(" v "), false);
    EXPECT_EQ(" v ", out);
    parseAttribute(out, nullptr, true);
    EXPECT_EQ("", out);
}

}  // namespace
