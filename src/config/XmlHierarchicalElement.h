// A node of an XML element tree: name, text (wiped when cleared, replaced or
// destroyed), attributes and owned child elements in document order. Offers
// search, deep copy, deep comparison and a text dump. Names compare exactly.
// Not thread-safe; the tree's owner locks.
#pragma once

#include <list>
#include <string>
#include <utility>

#include "NVAttributes.h"
#include "SecureString.h"

class XmlHierarchicalElement {
public:
    explicit XmlHierarchicalElement(const std::string& name);
    // Deep copy; the copy and all its children are plain XmlHierarchicalElements.
    XmlHierarchicalElement(const XmlHierarchicalElement& other);
    // Wipes the value and deletes every child.
    virtual ~XmlHierarchicalElement();

    // Wipes and empties the value and deletes every child; name and
    // attributes stay.
    void Clear();
    void deleteChildElements();
    // Deletes every direct child named in names; the others keep their order.
    void deleteChildElements(const std::list<std::string>& names);

    // Appends text (up to its first zero character) to the value.
    void setElementValue(const std::string& text);
    // Replaces the value by text (up to its first zero character).
    void resetElementValue(const std::string& text);
    // Adds or replaces an attribute (user-override flag set).
    void addNVPair(const std::string& name, const std::string& value);
    // Appends child, which this element then owns; null is ignored.
    void addChildElement(XmlHierarchicalElement* child);

    // First direct child named name that, when attrName is not empty, has
    // the attribute attrName with exactly the value attrValue; null if none.
    // The result belongs to the tree.
    XmlHierarchicalElement* findChildElement(const std::string& name, const std::string& attrName,
                                             const std::string& attrValue) const;
    // The attribute's value; empty text when absent.
    std::string getAttribute(const std::string& name) const;
    // First match below this element: all direct children first, then the
    // subtree of each child in order. This element itself never matches.
    XmlHierarchicalElement* getDescendant(const std::string& name, const std::string& attrName,
                                          const std::string& attrValue) const;
    // Value of getDescendant(name, "", ""); empty text when none.
    std::string getDescendantValue(const std::string& name) const;
    // Appends one (name, value) pair per attribute, in name order.
    void getAttributesList(std::list<std::pair<std::string, std::string>>& out) const;

    // Deep copy of name, value, attributes (each with the user-override flag
    // set) and children.
    XmlHierarchicalElement& operator=(const XmlHierarchicalElement& other);
    // Deep comparison: name, value, attributes and children in order.
    bool operator==(const XmlHierarchicalElement& other) const;
    bool operator!=(const XmlHierarchicalElement& other) const;
    bool areChildElementsEqual(const XmlHierarchicalElement& other) const;

    // Appends a text dump of this element and its subtree. It holds values in
    // clear text: never log it. withholdValues replaces every non-empty value
    // and attribute value by "<withheld>", which is the form to log.
    void dump(std::string& out) const;
    void dump(std::string& out, bool withholdValues) const;

    const std::string& getElementName() const { return m_name; }
    const std::string& getElementValue() const { return m_value; }
    const NVAttributes& getAttributes() const { return m_attributes; }
    const std::list<XmlHierarchicalElement*>& getChildElements() const { return m_children; }

protected:
    // Open to derived classes.
    std::string m_name;
    SecureString<std::string> m_value;
    NVAttributes m_attributes;
    std::list<XmlHierarchicalElement*> m_children;
};
