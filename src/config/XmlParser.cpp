#include "XmlParser.h"

#include "CAppLog.h"
#include "QVNSaxParser.h"
#include "ReturnCodes.h"
#include "SecureString.h"

XmlParser::XmlParser(XmlMgr* handler, bool trimWhitespace) : m_handler(handler), m_trimWhitespace(trimWhitespace)
{
}

XmlParser::~XmlParser() {}

unsigned long XmlParser::parseXml(const std::string& xmlText, bool unused)
{
    return invokeParser(xmlText, unused, XML_INPUT_TEXT);
}

unsigned long XmlParser::parseFile(const std::string& path, bool unused)
{
    return invokeParser(path, unused, XML_INPUT_FILE);
}

unsigned long XmlParser::invokeParser(const std::string& input, bool, XmlParserInputType type)
{
    if (m_handler == nullptr) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "XML Manager not provided");
        return GLOBAL_ERROR_UNEXPECTED;
    }
    QVNSaxParser parser(m_handler, m_trimWhitespace);
    // The input may be a whole document with credentials in it: the working
    // copy is wiped when the parse is over.
    SecureString<std::string> copy(input);
    return parser.startParser(copy, type);
}
