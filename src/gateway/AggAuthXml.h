// Element trees of aggregate-authentication documents turned back into
// text, or replayed into the flat form reader.
#pragma once

#include <string>

#include "XmlHierarchicalElement.h"

class XmlIfcMgr;

// The element and its subtree as request-writer text, without declaration
// (the text begins with the line feed before the start tag). May hold
// secrets: the caller wipes or protects it.
void ElemtoXMLStr(const XmlHierarchicalElement& element, std::string& text);
// Feeds the element, then each child in document order, to the form
// reader: start, text, attributes in name order, end.
void ElemToFlatList(const XmlHierarchicalElement& element, XmlIfcMgr& formReader);
