/*
 * Renders an element tree as writer text, or replays it depth first into the flat form reader,
 * where each element is ended before its children start.
 */
#include "AggAuthXml.h"

#include <list>
#include <utility>

#include "XmlAggAuthWriter.h"
#include "XmlIfcMgr.h"

void ElemtoXMLStr(const XmlHierarchicalElement& element, std::string& text)
{
    XmlAggAuthWriter writer;
    writer.addElement(element);
    text = writer.getDocument();
}

void ElemToFlatList(const XmlHierarchicalElement& element, XmlIfcMgr& formReader)
{
    formReader.addElement(element.getElementName());
    formReader.setElementValue(element.getElementValue());
    std::list<std::pair<std::string, std::string>> attributes;
    element.getAttributesList(attributes);
    for (auto& attribute : attributes) {
        formReader.addAttribute(attribute.first, attribute.second);
        // Wipes each attribute value in the local copy once the reader has it.
        SecureString<std::string>::Reset(attribute.second);
    }
    formReader.endElement(element.getElementName());
    for (const XmlHierarchicalElement* child : element.getChildElements()) {
        ElemToFlatList(*child, formReader);
    }
}
