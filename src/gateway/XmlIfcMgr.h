// Form reader: records every element of a document as one flat list of
// XmlElement (name, text, attributes) in document order, without nesting.
// Filled by the XML reader or by ElemToFlatList; used by one thread at a time.
#pragma once

#include <list>
#include <string>

#include "XmlElement.h"
#include "XmlMgr.h"

class XmlIfcMgr : public XmlMgr {
public:
    XmlIfcMgr();
    // Deletes every element of the list.
    ~XmlIfcMgr() override;

    XmlIfcMgr(const XmlIfcMgr&) = delete;
    XmlIfcMgr& operator=(const XmlIfcMgr&) = delete;

    // Same as setNewElement.
    void addElement(const std::string& name) override;
    // Leaves no current element; the name is not read.
    void endElement(const std::string& name) override;
    // Appends to the current element's text. Without one, the text is
    // dropped (logged unless it is white space).
    void setElementValue(const std::string& text) override;
    // Adds to the current element. Without one it is dropped (logged
    // unless name and value are white space).
    void addAttribute(const std::string& name, const std::string& value) override;

    // Appends a new empty element with that name and makes it current.
    void setNewElement(const std::string& name);
    // The list itself; the form reader keeps ownership of its elements.
    std::list<XmlElement*>& getElementList();
    // Deletes every element and empties the list.
    void deleteXmlElements();

private:
    std::list<XmlElement*> m_elements;
    XmlElement* m_current;
};
