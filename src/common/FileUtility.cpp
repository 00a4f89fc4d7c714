/*
 * Reads the file named at construction whole through SysUtils::ReadWholeFile, as bytes or as text,
 * and lower-cases the extension of any path.
 */
#include "FileUtility.h"

#include <cctype>

#include "ReturnCodes.h"
#include "SysUtils.h"

FileUtility::FileUtility(const std::string& path) : m_path(path) {}

std::vector<unsigned char> FileUtility::readBytes(long& result) const
{
    result = 0;
    std::vector<unsigned char> bytes;
    if (SysUtils::ReadWholeFile(m_path, bytes) != 0) {
        // Any nonzero result from the reader maps to this one code, so its own code is not passed
        // on.
        result = GLOBAL_ERROR_UNKNOWN;
    }
    return bytes;
}

std::string FileUtility::readString(long& result) const
{
    result = 0;
    std::vector<unsigned char> bytes;
    if (SysUtils::ReadWholeFile(m_path, bytes) != 0) {
        result = GLOBAL_ERROR_UNKNOWN;
    }
    return std::string(bytes.begin(), bytes.end());
}

std::string FileUtility::getFileExtension(const std::string& path)
{
    // Looks for the last dot in the whole path, so "a.b/c" gives "b/c".
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos) {
        return std::string();
    }
    std::string extension = path.substr(dot + 1);
    for (char& c : extension) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return extension;
}
