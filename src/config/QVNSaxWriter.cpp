#include "QVNSaxWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "CAppLog.h"
#include "OsVersion.h"
#include "ReturnCodes.h"
#include "SysUtils.h"

namespace {

const char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
const char kCdataOpen[] = "<![CDATA[";
const char kCdataClose[] = "]]>";

// Characters that would end or reshape an attribute value, and the white
// space that a reader would normalise to blanks, as references.
const char* attributeReference(char c)
{
    switch (c) {
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '"': return "&quot;";
    case '\'': return "&apos;";
    case '\t': return "&#9;";
    case '\n': return "&#10;";
    case '\r': return "&#13;";
    default: return nullptr;
    }
}

// Appends the escaped value to out; the working copy is sized once, so no
// partial copy of the value is left behind unwiped.
void appendAttributeValue(SecureString<std::string>& out, const std::string& value)
{
    const char* text = value.c_str();
    const size_t length = std::strlen(text);
    std::string escaped;
    escaped.reserve(length * 6 + 1);
    for (size_t i = 0; i < length; ++i) {
        const char* reference = attributeReference(text[i]);
        if (reference != nullptr)
            escaped.append(reference);
        else
            escaped.push_back(text[i]);
    }
    out += escaped;
    SecureString<std::string>::Reset(escaped);
}

// A name for the temporary file that no other writer picks.
void logSystemError(const char* function, unsigned int line, const char* callee, int error)
{
    CAppLog::LogReturnCode(function, __FILE__, line, Logging::IMPORTANCE_ERROR, callee, static_cast<unsigned int>(error),
                           std::strerror(error), nullptr);
}

}  // namespace

QVNSaxWriter::QVNSaxWriter(const std::string& directory, const std::string& fileName, const std::string& rootName)
    : m_rootName(rootName), m_directory(directory), m_fileName(fileName), m_hasFileMode(false), m_fileMode(0)
{
}

QVNSaxWriter::~QVNSaxWriter() {}

unsigned long QVNSaxWriter::startDocument(AttributeList* rootAttributes)
{
    m_document = SecureString<std::string>(kDeclaration);
    return startElement(m_rootName, rootAttributes);
}

unsigned long QVNSaxWriter::startElement(const std::string& name, AttributeList* attributes)
{
    m_document += std::string("\n<");
    m_document += name;
    if (attributes != nullptr) {
        for (const auto& attribute : *attributes) {
            m_document += std::string(" ");
            m_document += attribute.first;
            m_document += std::string("=\"");
            appendAttributeValue(m_document, attribute.second);
            m_document += std::string("\"");
        }
    }
    m_document += std::string(">");
    return 0;
}

unsigned long QVNSaxWriter::characters(const std::string& text)
{
    if (text.empty())
        return 0;
    if (text.find_first_of("&<") == std::string::npos && text.find(kCdataClose) == std::string::npos) {
        m_document += text;
        return 0;
    }
    std::string wrapped = cdataWrapper(text);
    m_document += wrapped;
    SecureString<std::string>::Reset(wrapped);
    return 0;
}

unsigned long QVNSaxWriter::endElement(const std::string& name)
{
    m_document += std::string("</");
    m_document += name;
    m_document += std::string(">");
    return 0;
}

unsigned long QVNSaxWriter::endDocument()
{
    m_document += std::string("\n</");
    m_document += m_rootName;
    m_document += std::string(">\n");
    return 0;
}

std::string QVNSaxWriter::cdataWrapper(const std::string& text) const
{
    const std::string_view rest(text.c_str());
    const size_t length = rest.length();

    // Size the result once so that no partial copy is left unwiped.
    size_t sections = 1;
    for (size_t at = rest.find(kCdataClose); at != std::string::npos; at = rest.find(kCdataClose, at + 2))
        ++sections;
    std::string out;
    out.reserve(length + sections * (sizeof(kCdataOpen) + sizeof(kCdataClose)));

    size_t begin = 0;
    while (length - begin >= 3) {
        const size_t found = rest.find(kCdataClose, begin);
        if (found == std::string::npos)
            break;
        // This section ends with the "]]" of the marker, the next starts with its ">".
        out.append(kCdataOpen).append(rest.substr(begin, found - begin + 2)).append(kCdataClose);
        begin = found + 2;
    }
    out.append(kCdataOpen).append(rest.substr(begin)).append(kCdataClose);
    return out;
}

void QVNSaxWriter::setFileMode(mode_t mode)
{
    m_hasFileMode = true;
    m_fileMode = mode;
}

unsigned long QVNSaxWriter::writeDocument()
{
    if (!MakeSureDirectoryPathExists(m_directory.c_str())) {
        CAppLog::LogReturnCode(__FUNCTION__, __FILE__, __LINE__, Logging::IMPORTANCE_ERROR,
                               "QVNSaxWriter::writeDocument", GLOBAL_ERROR_UNEXPECTED,
                               "Error creating needed directory", nullptr);
        return GLOBAL_ERROR_UNEXPECTED;
    }
    const std::string path = m_directory + m_fileName;

    // Written to a sibling file that replaces the old one only when complete;
    // the stage tells which step a failure belongs to.
    enum class Stage { Open, Write, Rename } stage = Stage::Open;
    const char* text = m_document.c_str();
    const int error = SysUtils::ReplaceFile(path, [&](int fd) {
        stage = Stage::Write;
        if (m_hasFileMode)
            fchmod(fd, m_fileMode);
        int rc = SysUtils::WriteAll(fd, text, std::strlen(text));
        if (rc == 0 && fsync(fd) != 0)
            rc = errno;
        if (rc == 0)
            stage = Stage::Rename;
        return rc;
    });
    if (error != 0) {
        const char* callee = stage == Stage::Open    ? "std::ofstream::open"
                             : stage == Stage::Write ? "std::ofstream::operator<<"
                                                     : "rename";
        logSystemError(__FUNCTION__, __LINE__, callee, error);
        return GLOBAL_ERROR_UNEXPECTED;
    }
    // Make the rename itself durable; a failure here loses nothing written.
    const int folder = open(m_directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        fsync(folder);
        close(folder);
    }
    return 0;
}

const std::string& QVNSaxWriter::getDocument()
{
    return m_document;
}
