#include "QVNSaxParser.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "CAppLog.h"
#include "CStringUtils.h"
#include "ReturnCodes.h"
#include "SecureString.h"
#include "SysUtils.h"
#include "XmlMgr.h"
#include "xml_guard.h"

namespace {

// xmlInitParser sets up global tables and must not race with itself.
void initLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
}

// Options of every parse: never touch the network; entity substitution and
// DTD loading stay off (the flags that would turn them on are not given), and
// a document type declaration is refused outright (xml_refuse_doctype).
constexpr int kParseOptions = XML_PARSE_NONET;

// Library errors logged for one document; the count of the rest follows.
constexpr unsigned kLoggedErrors = 5;

bool isLeadingBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Without entity substitution the library hands every "&" of an attribute
// value (written as "&amp;" or a character reference) over as "&#38;", and
// keeps other entity references as written. One left-to-right pass turns
// each "&#38;" back into "&", which gives the value as the document meant it.
// Works in place: the text only shrinks, so no unwiped copy is left behind.
void restoreAmpersands(std::string& value)
{
    static const char kEscaped[] = "&#38;";
    const size_t escapedLength = sizeof(kEscaped) - 1;
    size_t read = value.find(kEscaped);
    if (read == std::string::npos)
        return;
    size_t write = read;
    while (read < value.length()) {
        if (value.compare(read, escapedLength, kEscaped) == 0) {
            value[write++] = '&';
            read += escapedLength;
        } else {
            value[write++] = value[read++];
        }
    }
    std::fill(value.begin() + static_cast<std::ptrdiff_t>(write), value.end(), '\0');
    value.resize(write);
}

}  // namespace

void parseAttribute(std::string& out, const unsigned char* text, bool trim)
{
    out.assign(text != nullptr ? reinterpret_cast<const char*>(text) : "");
    if (trim)
        CStringUtils::removeLeadingAndTrailingWhitespacesNoCopy(out);
}

QVNSaxParser::QVNSaxParser(XmlMgr* handler, bool trimWhitespace) : m_data(new ParseData{handler, trimWhitespace, 0}) {}

QVNSaxParser::~QVNSaxParser()
{
    delete m_data;
}

bool QVNSaxParser::parseData(void* ctx, XmlMgr*& handler, bool& trimWhitespace)
{
    handler = nullptr;
    trimWhitespace = false;
    xmlParserCtxtPtr context = static_cast<xmlParserCtxtPtr>(ctx);
    if (context == nullptr || context->_private == nullptr)
        return false;
    const ParseData* data = static_cast<const ParseData*>(context->_private);
    handler = data->handler;
    trimWhitespace = data->trimWhitespace;
    return handler != nullptr;
}

int QVNSaxParser::ReadDocumentFile(const std::string& path, std::vector<unsigned char>& bytes)
{
    const int error = SysUtils::ReadRegularFile(path, bytes, XML_MAX_DOCUMENT_BYTES);
    if (error == EFBIG)
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "%s", XML_FILE_SIZE_REFUSED);
    return error;
}

unsigned long QVNSaxParser::startParser(const std::string& input, XmlParserInputType type)
{
    if (input.empty())
        return GLOBAL_ERROR_UNEXPECTED;
    initLibrary();

    // The whole document is read before the library sees it, so that
    // xml_check_document can refuse it first. A memory text is held without
    // its leading blanks and wiped whatever the outcome; a file is read as it
    // is (the library's own file reader would also take compressed files,
    // whose text the check would not see), if it is a regular file of no
    // more bytes than any document the program reads.
    size_t start = 0;
    while (type == XML_INPUT_TEXT && start < input.length() && isLeadingBlank(input[start]))
        ++start;
    SecureString<std::string> buffer(input.data() + start, type == XML_INPUT_TEXT ? input.length() - start : 0);
    std::vector<unsigned char> fileBytes;
    const char* text = nullptr;
    size_t length = 0;
    if (type == XML_INPUT_TEXT) {
        const std::string& held = buffer;
        text = held.data();
        length = held.length();
    } else if (type == XML_INPUT_FILE) {
        const int readError = ReadDocumentFile(input, fileBytes);
        if (readError == EFBIG)
            return GLOBAL_ERROR_UNEXPECTED;
        if (readError != 0) {
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "SysUtils::ReadRegularFile", static_cast<unsigned long>(readError));
            return GLOBAL_ERROR_UNEXPECTED;
        }
        text = reinterpret_cast<const char*>(fileBytes.data());
        length = fileBytes.size();
    } else {
        return GLOBAL_ERROR_UNEXPECTED;
    }
    if (length == 0)
        return GLOBAL_ERROR_UNEXPECTED;
    if (const char* refused = xml_check_document(text, length)) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "%s", refused);
        return GLOBAL_ERROR_UNEXPECTED;
    }

    xmlParserCtxtPtr context = nullptr;
    if (length <= static_cast<size_t>(INT_MAX))
        context = xmlCreateMemoryParserCtxt(text, static_cast<int>(length));
    if (context == nullptr) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "xmlCreateMemoryParserCtxt", GLOBAL_ERROR_NULL_POINTER);
        return GLOBAL_ERROR_UNEXPECTED;
    }
    // Never touch the network (nothing the document names is loaded anyway).
    xmlCtxtUseOptions(context, kParseOptions);

    m_data->errors = 0;
    context->_private = m_data;

    // A SAX1 table (not marked SAX2): start tags come with a flat attribute
    // list. Without entity, CDATA, comment or processing-instruction entries,
    // the predefined entities, character references and CDATA arrive as text
    // and the rest is dropped. The library would still keep the entities of
    // an internal subset and replay them at each reference, so the document
    // type entry refuses any DOCTYPE before its subsets are read. The error
    // entry ends the parse at its first fatal error.
    xmlSAXHandler sax;
    std::memset(&sax, 0, sizeof(sax));
    sax.startElement = startElementCB;
    sax.endElement = endElementCB;
    sax.characters = elementValueCB;
    sax.error = errorCB;
    xml_refuse_doctype(&sax);

    xmlSAXHandlerPtr ownTable = context->sax;
    context->sax = &sax;
    const int result = xmlParseDocument(context);
    const bool doctypeRefused = xml_doctype_refused(context);
    context->sax = ownTable;
    if (context->myDoc != nullptr) {
        xmlFreeDoc(context->myDoc);
        context->myDoc = nullptr;
    }
    context->_private = nullptr;
    xmlFreeParserCtxt(context);

    if (m_data->errors > kLoggedErrors)
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "xml errorCB: %u more errors not logged",
                      m_data->errors - kLoggedErrors);
    if (doctypeRefused) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "%s", XML_DOCTYPE_REFUSED);
        return GLOBAL_ERROR_UNEXPECTED;
    }
    if (result != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "xmlParseDocument", static_cast<unsigned int>(result));
        return GLOBAL_ERROR_UNEXPECTED;
    }
    return 0;
}

XmlMgr* QVNSaxParser::handlerOf(void* ctx, bool& trimWhitespace)
{
    XmlMgr* handler = nullptr;
    if (!parseData(ctx, handler, trimWhitespace))
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "No XML Manager provided.");
    return handler;
}

void QVNSaxParser::startElementCB(void* ctx, const unsigned char* name, const unsigned char** attributes)
{
    bool trim = false;
    XmlMgr* handler = handlerOf(ctx, trim);
    if (handler == nullptr)
        return;
    handler->addElement(name != nullptr ? reinterpret_cast<const char*>(name) : "");
    if (attributes == nullptr)
        return;
    for (size_t i = 0; attributes[i] != nullptr; i += 2) {
        std::string attributeName;
        parseAttribute(attributeName, attributes[i], trim);
        SecureString<std::string> value;
        parseAttribute(value, attributes[i + 1], false);
        restoreAmpersands(value);
        if (trim)
            CStringUtils::removeLeadingAndTrailingWhitespacesNoCopy(value);
        handler->addAttribute(attributeName, value);
        if (attributes[i + 1] == nullptr)
            break;
    }
}

void QVNSaxParser::endElementCB(void* ctx, const unsigned char* name)
{
    bool trim = false;
    XmlMgr* handler = handlerOf(ctx, trim);
    if (handler == nullptr)
        return;
    handler->endElement(name != nullptr ? reinterpret_cast<const char*>(name) : "");
}

void QVNSaxParser::elementValueCB(void* ctx, const unsigned char* text, int length)
{
    bool trim = false;
    XmlMgr* handler = handlerOf(ctx, trim);
    if (handler == nullptr)
        return;
    const bool hasText = text != nullptr && length > 0;
    SecureString<std::string> piece(hasText ? reinterpret_cast<const char*>(text) : "",
                                    hasText ? static_cast<unsigned long>(length) : 0);
    if (trim)
        CStringUtils::removeLeadingAndTrailingWhitespacesNoCopy(piece);
    handler->setElementValue(piece);
}

void QVNSaxParser::errorCB(void* ctx, const char* message, ...)
{
    xmlParserCtxtPtr context = static_cast<xmlParserCtxtPtr>(ctx);
    ParseData* data = context != nullptr ? static_cast<ParseData*>(context->_private) : nullptr;
    // A document is refused at its first fatal error; the few errors that
    // can still follow are counted, and logged only up to kLoggedErrors.
    xml_end_parse_on_fatal_error(ctx);
    if (data != nullptr && ++data->errors > kLoggedErrors)
        return;
    if (message == nullptr)
        return;
    va_list args;
    va_start(args, message);
    va_list sizing;
    va_copy(sizing, args);
    const int needed = std::vsnprintf(nullptr, 0, message, sizing);
    va_end(sizing);
    std::vector<char> text(needed > 0 ? static_cast<size_t>(needed) + 1 : 1, '\0');
    if (needed > 0)
        std::vsnprintf(text.data(), text.size(), message, args);
    va_end(args);
    // The library's messages end with a line break of their own.
    std::string line(text.data());
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "xml errorCB: %s", line.c_str());
}
