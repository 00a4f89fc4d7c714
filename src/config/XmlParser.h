// The one entry point for reading XML: binds a handler and a white-space
// option and turns a text or a file into element events on that handler.
// Events are delivered synchronously on the calling thread before the call
// returns. A document with a document type declaration is refused, so no
// DTD is loaded and no declared entity expanded; nothing is fetched from the
// network.
#pragma once

#include <string>

#include "XmlParserInputType.h"

class XmlMgr;

class XmlParser {
public:
    // handler is not owned and must outlive every parse. With trimWhitespace,
    // attribute names, attribute values and every text piece lose their
    // leading and trailing white space before they reach the handler.
    XmlParser(XmlMgr* handler, bool trimWhitespace);
    virtual ~XmlParser();

    // Parse XML held in memory (leading blanks and line ends are skipped) or
    // the file at path. 0 on success; GLOBAL_ERROR_UNEXPECTED for no handler,
    // empty input, a document that is not well formed (events delivered
    // before the error stay delivered) or one that declares a document type.
    // The bool argument is not used.
    unsigned long parseXml(const std::string& xmlText, bool unused = false);
    unsigned long parseFile(const std::string& path, bool unused = false);

    // Common body of both; an input type other than text or file fails.
    unsigned long invokeParser(const std::string& input, bool unused, XmlParserInputType type);

private:
    XmlMgr* m_handler;
    bool m_trimWhitespace;
};
