// Driver of libxml2's SAX interface for one parse: its callbacks turn the
// library's events into XmlMgr calls. Created by XmlParser for each parse;
// callers read XML through XmlParser.
#pragma once

#include <string>
#include <vector>

#include "XmlParserInputType.h"

class XmlMgr;

class QVNSaxParser {
public:
    // handler is not owned; see XmlParser for trimWhitespace.
    QVNSaxParser(XmlMgr* handler, bool trimWhitespace);
    virtual ~QVNSaxParser();

    QVNSaxParser(const QVNSaxParser&) = delete;
    QVNSaxParser& operator=(const QVNSaxParser&) = delete;

    // Runs one parse of a text (leading blanks, tabs and line ends skipped)
    // or a file. 0 on success, GLOBAL_ERROR_UNEXPECTED on any failure. Only
    // the network-free loaders are used. A file is read by ReadDocumentFile.
    // A document that xml_check_document refuses is not parsed, and one with
    // a document type declaration is refused before its subsets are read
    // (one line logged with the reason); the parse ends at the first fatal
    // error, and at most a few of the library's errors are logged, then
    // their count.
    unsigned long startParser(const std::string& input, XmlParserInputType type);

    // Reads an XML file whole into bytes, if it is a regular file of at most
    // XML_MAX_DOCUMENT_BYTES: 0, or the errno of SysUtils::ReadRegularFile
    // (EFBIG for a larger file, which is not read past that bound and is
    // logged in one line; nothing else is logged).
    static int ReadDocumentFile(const std::string& path, std::vector<unsigned char>& bytes);

    // Library callbacks; ctx is the library's parser context.
    static void startElementCB(void* ctx, const unsigned char* name, const unsigned char** attributes);
    static void endElementCB(void* ctx, const unsigned char* name);
    static void elementValueCB(void* ctx, const unsigned char* text, int length);
    static void errorCB(void* ctx, const char* message, ...) __attribute__((format(printf, 2, 3)));

    // Reads the handler and the option of the parse that ctx belongs to;
    // false (handler null) when ctx carries none.
    static bool parseData(void* ctx, XmlMgr*& handler, bool& trimWhitespace);

private:
    // The parse's handler, or null after logging that there is none.
    static XmlMgr* handlerOf(void* ctx, bool& trimWhitespace);

    struct ParseData {
        XmlMgr* handler;
        bool trimWhitespace;
        unsigned errors;  // library errors reported in the current parse
    };

    ParseData* m_data;
};

// Copies a zero-terminated library string into out (null gives empty text)
// and trims it in place when trim is set.
void parseAttribute(std::string& out, const unsigned char* text, bool trim);
