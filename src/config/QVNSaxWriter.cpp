#include "QVNSaxWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <string_view>

#include "CAppLog.h"
#include "OsVersion.h"
#include "ReturnCodes.h"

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
std::string temporarySuffix()
{
    static std::atomic<unsigned long> counter{0};
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    char suffix[64];
    std::snprintf(suffix, sizeof(suffix), ".tmp%ld.%lu.%llx", static_cast<long>(getpid()), counter.fetch_add(1),
                  static_cast<unsigned long long>(generator()));
    return suffix;
}

bool writeAll(int fd, const char* data, size_t length)
{
    while (length > 0) {
        const ssize_t written = write(fd, data, length);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        length -= static_cast<size_t>(written);
    }
    return true;
}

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

    // A new file gets the process's default permissions (0666 less the mask).
    std::string temporaryPath;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporaryPath = path + temporarySuffix();
        fd = open(temporaryPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        logSystemError(__FUNCTION__, __LINE__, "std::ofstream::open", errno);
        return GLOBAL_ERROR_UNEXPECTED;
    }

    struct stat existing;
    if (m_hasFileMode)
        fchmod(fd, m_fileMode);
    else if (stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode))
        fchmod(fd, existing.st_mode & 07777);

    const char* text = m_document.c_str();
    bool written = writeAll(fd, text, std::strlen(text)) && fsync(fd) == 0;
    int error = errno;
    if (close(fd) != 0 && written) {
        written = false;
        error = errno;
    }
    if (!written) {
        unlink(temporaryPath.c_str());
        logSystemError(__FUNCTION__, __LINE__, "std::ofstream::operator<<", error);
        return GLOBAL_ERROR_UNEXPECTED;
    }
    if (rename(temporaryPath.c_str(), path.c_str()) != 0) {
        error = errno;
        unlink(temporaryPath.c_str());
        logSystemError(__FUNCTION__, __LINE__, "rename", error);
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
