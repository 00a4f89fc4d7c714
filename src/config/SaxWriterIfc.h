// Interface of the XML text writer. A document is one startDocument, any
// correctly nested sequence of startElement, characters and endElement,
// then endDocument; then writeDocument or getDocument. An attribute list
// holds (name, value) pairs written in order; null means none.
#pragma once

#include <list>
#include <string>
#include <utility>

class SaxWriterIfc {
public:
    typedef std::list<std::pair<std::string, std::string>> AttributeList;

    virtual ~SaxWriterIfc() {}

    // Each returns 0 or a return code.
    virtual unsigned long startDocument(AttributeList* rootAttributes) = 0;
    virtual unsigned long startElement(const std::string& name, AttributeList* attributes) = 0;
    virtual unsigned long characters(const std::string& text) = 0;
    virtual unsigned long endElement(const std::string& name) = 0;
    virtual unsigned long endDocument() = 0;
    virtual unsigned long writeDocument() = 0;
    // The text built so far; the writer keeps ownership.
    virtual const std::string& getDocument() = 0;
};
