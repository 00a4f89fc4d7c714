/*
 * Tests for the XML reader. XmlHierarchicalMgr parses a document into a tree of
 * XmlHierarchicalElement nodes, each with a name, a text value, NVAttributes and children, and
 * looks nodes up as a child or descendant by name with an optional attribute match. The fixture
 * parses kDocument once per test. Other tests cover copying and comparing trees, joining text
 * pieces, reuse by a second parse, failed parses, dump output and parser events that arrive with
 * no current element. The last tests drive XmlHierarchicalElement, NVAttributes and XmlElement
 * directly.
 */
#include <gtest/gtest.h>

#include <list>
#include <string>

#include "NVAttributes.h"
#include "ReturnCodes.h"
#include "XmlElement.h"
#include "XmlHierarchicalElement.h"
#include "XmlHierarchicalMgr.h"
#include "XmlParser.h"
#include "support/LogRecorder.h"

namespace {

// The three items differ only in the kind attribute: absent, "b" and empty. deep sits in three
// places at two depths, which sets up the descendant search order.
const char kDocument[] =
    "<?xml version=\"1.0\"?>\n"
    "<root id=\"r\">\n"
    "  <item>first</item>\n"
    "  <item kind=\"b\">second</item>\n"
    "  <item kind=\"\">third</item>\n"
    "  <group>\n"
    "    <sub><deep>d1</deep></sub>\n"
    "    <deep>d2</deep>\n"
    "  </group>\n"
    "  <other><deep>d3</deep></other>\n"
    "</root>\n";

class XmlHierarchicalMgrTest : public ::testing::Test {
protected:
    // result is declared before mgr, so its -1 is set before the constructor writes the parse
    // result into it; in the other order the default would overwrite that result afterwards.
    XmlHierarchicalMgrTest() : mgr(result, kDocument, false, true) {}
    long result = -1;
    XmlHierarchicalMgr mgr;
};

TEST_F(XmlHierarchicalMgrTest, ChildMatchesByNameAndAttribute)
{
    ASSERT_EQ(0, result);
    XmlHierarchicalElement* child = mgr.getChild("item", "kind", "b");
    ASSERT_NE(nullptr, child);
    EXPECT_EQ("second", child->getElementValue());
    ASSERT_NE(nullptr, mgr.getChild("item", "", ""));
    // With no attribute name given, the first item matches.
    EXPECT_EQ("first", mgr.getChild("item", "", "")->getElementValue());
    // An empty value matches only a present, empty attribute.
    ASSERT_NE(nullptr, mgr.getChild("item", "kind", ""));
    EXPECT_EQ("third", mgr.getChild("item", "kind", "")->getElementValue());
    EXPECT_EQ(nullptr, mgr.getChild("item", "missing", ""));
    // Names are case-sensitive.
    EXPECT_EQ(nullptr, mgr.getChild("ITEM", "", ""));
    // No path syntax and no grandchildren.
    EXPECT_EQ(nullptr, mgr.getChild("deep", "", ""));
}

TEST_F(XmlHierarchicalMgrTest, DescendantSearchesChildrenBeforeGrandchildrenAndNeverTheRoot)
{
    // group's direct child d2 wins over d1 inside sub, and group comes before other.
    EXPECT_EQ("d2", mgr.getDescendantValue("deep"));
    // The root itself never matches, so its name gives "" just like an unknown name.
    EXPECT_EQ("", mgr.getDescendantValue("root"));
    EXPECT_EQ("", mgr.getDescendantValue("none"));
    EXPECT_EQ(nullptr, mgr.getDescendant("root", "", ""));
    ASSERT_NE(nullptr, mgr.getDescendant("item", "kind", "b"));
    EXPECT_EQ("second", mgr.getDescendant("item", "kind", "b")->getElementValue());
}

TEST_F(XmlHierarchicalMgrTest, CopyComparesEqualUntilAGrandchildChanges)
{
    XmlHierarchicalMgr copy;
    copy = mgr;
    EXPECT_TRUE(copy == mgr);
    XmlHierarchicalElement* deep = copy.getDescendant("sub", "", "");
    ASSERT_NE(nullptr, deep);
    // sub is a grandchild of the root, yet equality still sees the added attribute, so comparison
    // walks the whole tree.
    deep->addNVPair("a", "1");
    EXPECT_TRUE(copy != mgr);

    XmlHierarchicalMgr copied(mgr);
    EXPECT_TRUE(copied == mgr);
    copied.getDescendant("deep", "", "")->resetElementValue("changed");
    EXPECT_TRUE(copied != mgr);
    // The copy owns its own nodes, so changing it leaves mgr's d2 in place.
    EXPECT_EQ("d2", mgr.getDescendantValue("deep"));

    XmlHierarchicalMgr empty;
    // Two empty managers compare equal, and assigning an empty one clears the copy's tree.
    EXPECT_TRUE(empty == XmlHierarchicalMgr());
    EXPECT_TRUE(empty != mgr);
    copy = empty;
    EXPECT_TRUE(copy == empty);
    EXPECT_EQ(nullptr, copy.getChild("item", "", ""));
}

TEST(XmlHierarchicalMgr, TextSplitByReferencesIsJoinedFromTrimmedPieces)
{
    long result = -1;
    // The text pieces "x ", "&", " y" and the CDATA " <z> " are each trimmed and then joined,
    // giving "x&y<z>".
    XmlHierarchicalMgr mgr(result, "<a><b>x &amp; y<![CDATA[ <z> ]]></b></a>", false, true);
    EXPECT_EQ(0, result);
    EXPECT_EQ("x&y<z>", mgr.getDescendantValue("b"));
}

TEST(XmlHierarchicalMgr, SecondDocumentReplacesTheFirst)
{
    long result = -1;
    XmlHierarchicalMgr mgr(result, "<a><b>1</b></a>", false, true);
    XmlParser parser(&mgr, true);
    // A parser pointed at the same manager with a new document replaces the old tree rather than
    // adding to it.
    EXPECT_EQ(0u, parser.parseXml("<c><d>2</d></c>"));
    EXPECT_EQ("", mgr.getDescendantValue("b"));
    EXPECT_EQ("2", mgr.getDescendantValue("d"));
}

TEST(XmlHierarchicalMgr, FailedParseKeepsWhatWasRead)
{
    long result = 0;
    XmlHierarchicalMgr mgr(result, "<a><b>x</b><c>", false, true);
    // The result is the error code, but elements completed before the error stay in the tree.
    EXPECT_EQ(static_cast<long>(GLOBAL_ERROR_UNEXPECTED), result);
    EXPECT_EQ("x", mgr.getDescendantValue("b"));
}

TEST(XmlHierarchicalMgr, DumpOfTreeAndOfNoDocument)
{
    XmlHierarchicalMgr none;
    std::string out = "old";
    // With no document, dump clears the output string rather than appending to it.
    none.dump(out);
    EXPECT_EQ("", out);

    long result = -1;
    XmlHierarchicalMgr mgr(result, "<A id=\"7\">v<B/></A>", false, true);
    mgr.dump(out);
    // Each element starts a line "name : value" after a newline, and each attribute follows as a
    // tab-indented "- name : value" line.
    EXPECT_EQ("\nA : v\n\t- id : 7\n\nB : \n", out);
    mgr.dump(out, true);
    // Passing true withholds the element value and the attribute value, while B's empty value
    // prints as before.
    EXPECT_EQ("\nA : <withheld>\n\t- id : <withheld>\n\nB : \n", out);
}

TEST(XmlHierarchicalMgr, EventsWithoutCurrentElementAreDropped)
{
    LogRecorder log;
    XmlHierarchicalMgr mgr;
    // Whitespace-only text, and a blank attribute name arriving with no element, are dropped
    // without a log line.
    mgr.setElementValue(" \t\r\n");
    mgr.addAttribute(" ", "");
    EXPECT_FALSE(log.contains("Called when no element is set"));
    mgr.setElementValue("stray");
    // Non-blank text with no current element is logged as an error.
    EXPECT_TRUE(log.contains("Called when no element is set", 'E'));
    mgr.addAttribute("n", "v");
    mgr.addElement("a");
    mgr.endElement("a");
    // The attribute sent before a, and the text sent after a has ended, both find no current
    // element, so the dump shows a with no value and no attribute.
    mgr.setElementValue("after");
    std::string out;
    mgr.dump(out);
    EXPECT_EQ("\na : \n", out);
}

TEST(XmlHierarchicalElement, DeleteChildElementsByNameKeepsTheRestInOrder)
{
    XmlHierarchicalElement root("r");
    for (const char* name : {"a", "b", "c", "a", "d", "b"})
        root.addChildElement(new XmlHierarchicalElement(name));
    root.addChildElement(nullptr);
    // Every a and b is removed, repeats included, and c and d keep their order.
    root.deleteChildElements(std::list<std::string>{"a", "b"});
    std::string names;
    for (const XmlHierarchicalElement* child : root.getChildElements())
        names += child->getElementName();
    EXPECT_EQ("cd", names);
}

TEST(XmlHierarchicalElement, ValueAppendsResetsAndClears)
{
    XmlHierarchicalElement element("e");
    element.setElementValue("ab");
    // setElementValue appends, and only up to a NUL: "ab" followed by "c\0d" gives "abc".
    element.setElementValue(std::string("c\0d", 3));
    EXPECT_EQ("abc", element.getElementValue());
    // resetElementValue replaces the value instead of appending to it.
    element.resetElementValue("z");
    EXPECT_EQ("z", element.getElementValue());
    element.addNVPair("k", "v");
    element.addChildElement(new XmlHierarchicalElement("child"));
    // Clear empties the value and the children but keeps the name and the attributes.
    element.Clear();
    EXPECT_EQ("", element.getElementValue());
    EXPECT_TRUE(element.getChildElements().empty());
    EXPECT_EQ("v", element.getAttribute("k"));
    EXPECT_EQ("e", element.getElementName());
}

TEST(XmlHierarchicalElement, CopyOfDerivedChildrenIsPlainAndIndependent)
{
    struct Derived : XmlHierarchicalElement {
        Derived() : XmlHierarchicalElement("derived") {}
    };
    XmlHierarchicalElement source("s");
    source.addChildElement(new Derived);
    source.addNVPair("k", "v");
    // The copy compares equal to the source, yet its child is built as a plain
    // XmlHierarchicalElement, not as Derived.
    XmlHierarchicalElement copy(source);
    EXPECT_TRUE(copy == source);
    ASSERT_EQ(1u, copy.getChildElements().size());
    EXPECT_EQ(nullptr, dynamic_cast<Derived*>(copy.getChildElements().front()));
    copy = copy;  // self-assignment changes nothing
    EXPECT_TRUE(copy == source);
    source.Clear();
    // Clearing the source leaves the copy's child in place, so the copy owns separate nodes.
    EXPECT_EQ(1u, copy.getChildElements().size());
}

TEST(NVAttributes, AddReplaceFlagsAndCompare)
{
    NVAttributes attributes;
    attributes.addNVPair("b", "1", false);
    attributes.addNVPair("a", "x");
    // Adding b again replaces its value, cut at the NUL to "2", but keeps the override flag from
    // the first add.
    attributes.addNVPair("b", std::string("2\0tail", 6), true);
    EXPECT_EQ(2u, attributes.numAttributes());
    EXPECT_EQ("2", attributes.getAttributeValue("b"));
    EXPECT_FALSE(attributes.userOverrideAllowed("b"));  // the first flag stays
    EXPECT_TRUE(attributes.userOverrideAllowed("a"));
    // Unknown names report no override, an empty value and no attribute.
    EXPECT_FALSE(attributes.userOverrideAllowed("none"));
    EXPECT_EQ("", attributes.getAttributeValue("none"));
    EXPECT_FALSE(attributes.hasAttribute("none"));

    std::list<std::string> names{"pre"};
    // Names are appended after what the list already holds, a before b, though b was added first.
    attributes.getAttributeList(names);
    EXPECT_EQ((std::list<std::string>{"pre", "a", "b"}), names);

    NVAttributes other;
    other.addNVPair("a", "x");
    other.addNVPair("b", "2", false);
    // Equality compares both values and override flags, and here both match.
    EXPECT_TRUE(attributes == other);
    other.addNVPair("a", "y");
    EXPECT_TRUE(attributes != other);

    NVAttributes flagged;
    flagged.addNVPair("a", "x");
    flagged.addNVPair("b", "2", true);
    // The values are the same but b's flag differs, so the two compare unequal.
    EXPECT_TRUE(attributes != flagged);

    attributes.clear();
    EXPECT_EQ(0u, attributes.numAttributes());
    // clear removes the flags together with the pairs.
    EXPECT_FALSE(attributes.userOverrideAllowed("a"));
}

TEST(XmlElement, FlatElementKeepsNameValueAndAttributes)
{
    XmlElement element("input");
    element.setElementValue("a");
    // appendElementValue adds to the value set before it.
    element.appendElementValue("b");
    element.addNVPair("type", "text");
    EXPECT_EQ("input", element.getElementName());
    EXPECT_EQ("ab", element.getElementValue());
    EXPECT_EQ("text", element.getElementAttributes().getAttributeValue("type"));
}

}  // namespace
