/*
 * Tests for QVNSaxWriter, which builds an XML document as a string from start, characters and end
 * calls and can write that string to a file. The in-memory tests call startDocument, startElement,
 * characters, endElement and endDocument in that order, then compare getDocument against exact
 * text. They cover layout, CDATA wrapping of element text and escaping of attribute values. A
 * round-trip test feeds each document to XmlHierarchicalMgr to show the reader gets the original
 * values back. The QVNSaxWriterFile fixture tests folder creation, file modes and failures, and
 * checks that a failed or repeated write leaves only the target file in the folder.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "QVNSaxWriter.h"
#include "ReturnCodes.h"
#include "XmlHierarchicalMgr.h"
#include "support/LogRecorder.h"
#include "support/TempFolder.h"

namespace {

// Wraps one text value in a document with root "r" and a single element "e", so a result can be
// compared against kHead plus the expected text plus kTail.
std::string build(const std::string& text)
{
    // Empty folder and file name: this writer is used only in memory, and writeDocument is never
    // called on it.
    QVNSaxWriter writer("", "", "r");
    writer.startDocument(nullptr);
    writer.startElement("e", nullptr);
    writer.characters(text);
    writer.endElement("e");
    writer.endDocument();
    return writer.getDocument();
}

// The fixed text around the body that build produces: the declaration and the root start tag, each
// followed by a newline, then the "e" start tag.
const std::string kHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r>\n<e>";
const std::string kTail = "</e>\n</r>\n";

TEST(QVNSaxWriter, DocumentLayout)
{
    QVNSaxWriter writer("", "", "root");
    SaxWriterIfc::AttributeList rootAttributes{{"v", "1"}};
    // startDocument and endDocument return 0 on success, and the root attributes are placed on the
    // root start tag.
    EXPECT_EQ(0u, writer.startDocument(&rootAttributes));
    writer.startElement("alpha", nullptr);
    writer.characters("1");
    writer.endElement("alpha");
    writer.startElement("group", nullptr);
    SaxWriterIfc::AttributeList attributes{{"b", "x"}, {"a", "y"}};
    writer.startElement("item", &attributes);
    writer.characters("2");
    writer.endElement("item");
    writer.endElement("group");
    writer.startElement("empty", nullptr);
    writer.characters("");
    writer.endElement("empty");
    EXPECT_EQ(0u, writer.endDocument());
    // Attributes keep the order given, b before a, rather than being sorted. group, which holds an
    // element, gets a newline after its start tag, while item inside it gets none after its end
    // tag. An empty characters call still yields a start and end tag pair, not a self-closing tag.
    EXPECT_EQ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root v=\"1\">\n<alpha>1</alpha>\n<group>\n"
              "<item b=\"x\" a=\"y\">2</item></group>\n<empty></empty>\n</root>\n",
              writer.getDocument());

    // A new document replaces the old text.
    writer.startDocument(nullptr);
    writer.endDocument();
    EXPECT_EQ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root>\n</root>\n", writer.getDocument());
}

TEST(QVNSaxWriter, ElementTextForms)
{
    // Only '&' and '<' trigger CDATA; '>' and quotes stay plain. A "]]>" inside the text is split
    // across two sections: "a]]>b" becomes a section ending in "a]]" and a new one starting with
    // ">b", so no section holds the closing marker. A bare "]]" cannot close a section and needs
    // no wrapping.
    struct Case {
        const char* text;
        const char* written;
    } cases[] = {
        {"plain > \"quoted\"", "plain > \"quoted\""},
        {"a & b", "<![CDATA[a & b]]>"},
        {"x<y", "<![CDATA[x<y]]>"},
        {"a]]>b", "<![CDATA[a]]]]><![CDATA[>b]]>"},
        {"ab]]>", "<![CDATA[ab]]]]><![CDATA[>]]>"},
        {"<]]>]]>", "<![CDATA[<]]]]><![CDATA[>]]]]><![CDATA[>]]>"},
        {"]]", "]]"},
    };
    // The streamed message names the input that failed.
    for (const Case& c : cases)
        EXPECT_EQ(kHead + c.written + kTail, build(c.text)) << c.text;
}

TEST(QVNSaxWriter, CdataWrapperStopsAtFirstZero)
{
    QVNSaxWriter writer("", "", "r");
    // The length-5 string holds a NUL after "a", and only the text before it is wrapped, so the
    // "]]>" after the NUL never appears. An empty input still gives an empty section.
    EXPECT_EQ("<![CDATA[a]]>", writer.cdataWrapper(std::string("a\0]]>", 5)));
    EXPECT_EQ("<![CDATA[]]>", writer.cdataWrapper(""));
}

TEST(QVNSaxWriter, AttributeValuesAreEscaped)
{
    QVNSaxWriter writer("", "", "r");
    // The double quotes in the first value become &quot;, so the value cannot end its attribute
    // early. Tab, newline and carriage return become numeric references, so an XML reader does not
    // normalise them to spaces.
    SaxWriterIfc::AttributeList attributes{{"a", "x\" injected=\"1"}, {"b", "<&>'\t\n\r"}};
    writer.startDocument(&attributes);
    EXPECT_EQ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<r a=\"x&quot; injected=&quot;1\" b=\"&lt;&amp;&gt;&apos;&#9;&#10;&#13;\">",
              writer.getDocument());
}

TEST(QVNSaxWriter, ReaderGetsEveryValueBack)
{
    // Each value holds something that needs CDATA, splitting or escaping: '&', '<', quotes, a tab,
    // or "]]>" at the start, middle or end.
    const std::string values[] = {
        "plain", "a & b", "x]]>y", "]]>", "a ]]> b", "<tag>text</tag>", "q\"uote'", "tab\tin", "1 < 2 && 3 > 2",
    };
    for (const std::string& value : values) {
        // A new writer for each value, so no text carries over into the next document.
        QVNSaxWriter writer("", "", "r");
        SaxWriterIfc::AttributeList attributes{{"v", value}};
        writer.startDocument(nullptr);
        writer.startElement("e", &attributes);
        writer.characters(value);
        writer.endElement("e");
        writer.endDocument();
        long result = -1;
        XmlHierarchicalMgr reader(result, writer.getDocument(), false, true);
        ASSERT_EQ(0, result) << writer.getDocument();
        // The element must be found by name and must return the value unchanged, both as text and
        // as attribute v.
        XmlHierarchicalElement* element = reader.getChild("e", "", "");
        ASSERT_NE(nullptr, element);
        EXPECT_EQ(value, element->getElementValue()) << writer.getDocument();
        EXPECT_EQ(value, element->getAttribute("v")) << writer.getDocument();
        EXPECT_EQ(1u, reader.getDescendant("e", "", "") != nullptr ? 1u : 0u);
        // "<tag>text</tag>" was written as text, so the reader must not find a "tag" element.
        EXPECT_EQ(nullptr, reader.getDescendant("tag", "", ""));
    }
}

// Gives each test an empty temporary folder. The folder string keeps a trailing "/" to match the
// folder arguments the tests pass, such as folder + "a/b/".
class QVNSaxWriterFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(m_temp.path().empty());
        folder = m_temp.path() + "/";
    }

    static std::string read(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream content;
        content << in.rdbuf();
        return content.str();
    }
    // Names in the folder other than the expected file: leftover temporaries.
    std::string strayFiles(const std::string& sub, const std::string& expected)
    {
        std::string stray;
        DIR* dir = opendir((folder + sub).c_str());
        // A missing folder yields a marker instead of "", so a test that expects no stray names
        // fails.
        if (dir == nullptr)
            return "<no folder>";
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != ".." && name != expected)
                stray += name + " ";
        }
        closedir(dir);
        return stray;
    }
    // Builds the same one-element document as build, on a writer that also has a file to write to.
    static void fill(QVNSaxWriter& writer, const std::string& text)
    {
        writer.startDocument(nullptr);
        writer.startElement("e", nullptr);
        writer.characters(text);
        writer.endElement("e");
        writer.endDocument();
    }

    TempFolder m_temp;
    std::string folder;
};

TEST_F(QVNSaxWriterFile, WritesIntoNewFoldersAndRewritesWhole)
{
    // Neither a nor b exists yet, so writeDocument must create both.
    QVNSaxWriter writer(folder + "a/b/", "prefs.xml", "r");
    fill(writer, "v");
    EXPECT_EQ(0u, writer.writeDocument());
    // A second write onto the existing file must also succeed and leave no temporary file beside
    // it.
    EXPECT_EQ(0u, writer.writeDocument());
    EXPECT_EQ(writer.getDocument(), read(folder + "a/b/prefs.xml"));
    EXPECT_EQ("", strayFiles("a/b", "prefs.xml"));

    // A shorter document goes over the longer file; the equality check fails if any tail of the
    // old content survived.
    QVNSaxWriter shorter(folder + "a/b/", "prefs.xml", "r");
    fill(shorter, "");
    EXPECT_EQ(0u, shorter.writeDocument());
    EXPECT_EQ(shorter.getDocument(), read(folder + "a/b/prefs.xml"));
}

TEST_F(QVNSaxWriterFile, FileModes)
{
    const std::string path = folder + "f.xml";
    // A fixed mask makes the expected mode of a new file independent of the process mask: 0644 is
    // 0666 with the 022 bits cleared. The old mask is restored at the end.
    const mode_t oldMask = umask(022);
    QVNSaxWriter writer(folder, "f.xml", "r");
    fill(writer, "v");
    ASSERT_EQ(0u, writer.writeDocument());
    struct stat info;
    ASSERT_EQ(0, stat(path.c_str(), &info));
    EXPECT_EQ(0644u, info.st_mode & 07777);

    // An existing file keeps its bits; an explicit mode wins.
    chmod(path.c_str(), 0640);
    ASSERT_EQ(0u, writer.writeDocument());
    ASSERT_EQ(0, stat(path.c_str(), &info));
    EXPECT_EQ(0640u, info.st_mode & 07777);
    writer.setFileMode(0600);
    ASSERT_EQ(0u, writer.writeDocument());
    ASSERT_EQ(0, stat(path.c_str(), &info));
    EXPECT_EQ(0600u, info.st_mode & 07777);
    umask(oldMask);
}

TEST_F(QVNSaxWriterFile, FolderThatIsAFileOrRelativeFails)
{
    LogRecorder log;
    // A regular file named "plain" sits where the path needs a directory, so creating plain/
    // fails.
    std::ofstream(folder + "plain") << "x";
    QVNSaxWriter writer(folder + "plain/", "f.xml", "r");
    fill(writer, "v");
    EXPECT_EQ(GLOBAL_ERROR_UNEXPECTED, writer.writeDocument());
    EXPECT_TRUE(log.contains("Error creating needed directory", 'E'));
    // The built text survives the failed write.
    EXPECT_FALSE(writer.getDocument().empty());

    // A relative folder and an empty folder are both refused with the same code.
    QVNSaxWriter relative("relative/", "f.xml", "r");
    EXPECT_EQ(GLOBAL_ERROR_UNEXPECTED, relative.writeDocument());
    QVNSaxWriter none("", "f.xml", "r");
    EXPECT_EQ(GLOBAL_ERROR_UNEXPECTED, none.writeDocument());
}

TEST_F(QVNSaxWriterFile, FailedWriteLeavesTheOldFileWhole)
{
    QVNSaxWriter writer(folder, "f.xml", "r");
    fill(writer, "old");
    ASSERT_EQ(0u, writer.writeDocument());
    const std::string before = read(folder + "f.xml");

    // A file-size limit stands in for a full disk.
    LogRecorder log;
    // A 4096-byte body cannot fit under the 100-byte limit set below.
    fill(writer, std::string(4096, 'n'));
    struct rlimit saved;
    ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &saved));
    // With SIGXFSZ ignored, a write past the limit fails with an error instead of the signal
    // ending the test process.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 100;
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
    const unsigned long rc = writer.writeDocument();
    // The limit and the handler are restored before the checks run, so later tests do not inherit
    // them.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_EQ(GLOBAL_ERROR_UNEXPECTED, rc);
    EXPECT_TRUE(log.contains("std::ofstream::operator<<", 'E'));
    // The old file must still hold the earlier document byte for byte, and no partial temporary
    // may remain.
    EXPECT_EQ(before, read(folder + "f.xml"));
    EXPECT_EQ("", strayFiles("", "f.xml"));
}

TEST_F(QVNSaxWriterFile, TargetThatIsAFolderFailsWithoutLeftovers)
{
    // A directory takes the target's name, so the finished file cannot be put at that path.
    ASSERT_EQ(0, mkdir((folder + "d").c_str(), 0700));
    QVNSaxWriter writer(folder, "d", "r");
    fill(writer, "v");
    EXPECT_EQ(GLOBAL_ERROR_UNEXPECTED, writer.writeDocument());
    EXPECT_EQ("", strayFiles("", "d"));
}

}  // namespace
