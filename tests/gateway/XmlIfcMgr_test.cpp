/*
 * These tests cover XmlIfcMgr as the handler that XmlParser fills. A parsed document becomes a
 * flat list of its elements in document order, each keeping its name, text and attributes. Pieces
 * of text for one element are joined, and text or attributes that arrive with no current element
 * are logged as errors and dropped. parse() feeds one string and returns the manager's list.
 */
#include "XmlIfcMgr.h"

#include <gtest/gtest.h>

#include "XmlParser.h"
#include "support/LogRecorder.h"

namespace {

std::list<XmlElement*> parse(XmlIfcMgr& form, const std::string& xml)
{
    XmlParser parser(&form, false);
    parser.parseXml(xml);
    return form.getElementList();
}

TEST(XmlIfcMgrTest, EmptyOrBrokenDocumentLeavesNoElements)
{
    XmlIfcMgr empty;
    EXPECT_TRUE(parse(empty, "").empty());
    XmlIfcMgr broken;
    EXPECT_TRUE(parse(broken, "<<not xml").empty());
}

TEST(XmlIfcMgrTest, DocumentBecomesPreOrderList)
{
    XmlIfcMgr form;
    const auto list = parse(form, "<form method=\"post\"><input name=\"username\" type=\"text\">User</input>"
                                  "<select name=\"group_list\"><option>A</option></select></form>");
    ASSERT_EQ(list.size(), 4u);
    auto it = list.begin();
    EXPECT_EQ((*it)->getElementName(), "form");
    EXPECT_EQ((*it)->getElementAttributes().getAttributeValue("method"), "post");
    ++it;
    EXPECT_EQ((*it)->getElementName(), "input");
    EXPECT_EQ((*it)->getElementValue(), "User");
    EXPECT_EQ((*it)->getElementAttributes().getAttributeValue("type"), "text");
    ++it;
    EXPECT_EQ((*it)->getElementName(), "select");
    ++it;
    EXPECT_EQ((*it)->getElementName(), "option");
    EXPECT_EQ((*it)->getElementValue(), "A");
}

TEST(XmlIfcMgrTest, TextPiecesJoinAndMixedContentAfterAChildIsDropped)
{
    LogRecorder log;
    XmlIfcMgr form;
    form.addElement("message");
    form.setElementValue("Hello ");
    form.setElementValue("world");
    form.endElement("message");
    // Whitespace-only text after the element closes is ignored without an error, and so is an
    // attribute with a blank name.
    form.setElementValue(" \t\r\n");
    EXPECT_FALSE(log.contains("Called when no element is set"));
    form.addAttribute(" ", "");
    EXPECT_FALSE(log.contains("Called when no element is set"));
    // Real text or a named attribute outside any element logs the error at level E and is dropped.
    form.setElementValue("trailing");
    EXPECT_TRUE(log.contains("Called when no element is set", 'E'));
    log.clear();
    form.addAttribute("name", "value");
    EXPECT_TRUE(log.contains("Called when no element is set", 'E'));

    // Only "message" remains in the list, with both text pieces joined and no attribute from the
    // stray calls.
    ASSERT_EQ(form.getElementList().size(), 1u);
    EXPECT_EQ(form.getElementList().front()->getElementValue(), "Hello world");
    EXPECT_EQ(form.getElementList().front()->getElementAttributes().numAttributes(), 0u);
}

TEST(XmlIfcMgrTest, DeleteThenDestroyFreesEachElementOnce)
{
    XmlIfcMgr form;
    parse(form, "<a><b/></a>");
    // After deleteXmlElements the list is empty and there is no current element, so a later parse
    // starts a new list containing only its own element.
    form.deleteXmlElements();
    EXPECT_TRUE(form.getElementList().empty());
    form.setElementValue("x");  // no current element after deletion
    parse(form, "<c/>");
    EXPECT_EQ(form.getElementList().size(), 1u);
}

}  // namespace
