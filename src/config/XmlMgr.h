// Element-event interface of every XML document reader. The reader calls
// the operations synchronously on the parsing thread, for each element in
// the order: addElement, one addAttribute per attribute, the content (text
// pieces and child elements) in document order, endElement.
#pragma once

#include <string>

class XmlMgr {
public:
    virtual ~XmlMgr() {}

    // A start tag; the name exactly as written.
    virtual void addElement(const std::string& name) = 0;
    // An end tag, or the end of an empty-element tag.
    virtual void endElement(const std::string& name) = 0;
    // One piece of character data inside the current element; a run of text
    // may come in several pieces, each its own call.
    virtual void setElementValue(const std::string& text) = 0;
    // One attribute of the element announced by the last addElement.
    virtual void addAttribute(const std::string& name, const std::string& value) = 0;
};
