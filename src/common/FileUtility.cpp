#include "FileUtility.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>

#include "ReturnCodes.h"

namespace {

// Appends the whole file to out; false when it cannot be opened or read.
template <typename Container>
bool readWhole(const std::string& path, Container& out)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat info;
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
        out.reserve(static_cast<size_t>(info.st_size));
    }
    unsigned char block[4096];
    bool ok = true;
    for (;;) {
        const ssize_t count = read(fd, block, sizeof(block));
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            ok = false;
            break;
        }
        if (count == 0) {
            break;
        }
        out.insert(out.end(), block, block + count);
    }
    close(fd);
    return ok;
}

}  // namespace

FileUtility::FileUtility(const std::string& path) : m_path(path) {}

std::vector<unsigned char> FileUtility::readBytes(long& result) const
{
    result = 0;
    std::vector<unsigned char> bytes;
    if (!readWhole(m_path, bytes)) {
        result = GLOBAL_ERROR_UNKNOWN;
        return std::vector<unsigned char>();
    }
    return bytes;
}

std::string FileUtility::readString(long& result) const
{
    result = 0;
    std::string text;
    if (!readWhole(m_path, text)) {
        result = GLOBAL_ERROR_UNKNOWN;
        return std::string();
    }
    return text;
}

std::string FileUtility::getFileExtension(const std::string& path)
{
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
