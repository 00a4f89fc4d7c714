/*
 * Reads a whole file into a new[] buffer using POSIX calls, refusing files above the size cap. It
 * writes a whole buffer by delegating to SysUtils::ReplaceFileContents.
 */
#include "CBinaryFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "CAppLog.h"
#include "ReturnCodes.h"
#include "SysUtils.h"

// Gives the in-class constant a definition, so it can be bound to a reference or have its address
// taken.
const uint32_t CBinaryFile::sm_uiMaxFileSizeInBytes;

unsigned long CBinaryFile::Read(std::string path, unsigned char*& buffer, unsigned int& size)
{
    if (path.empty()) {
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "Read", GLOBAL_ERROR_BAD_PARAMETER, "tstrFile empty");
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    // O_CLOEXEC keeps the descriptor from being inherited by programs started with exec.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info;
    // fstat on the open descriptor measures the same file that will be read, not whatever the path
    // names later.
    if (fd < 0 || fstat(fd, &info) != 0) {
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "Read", GLOBAL_ERROR_BAD_HANDLE, "file.is_open");
        if (fd >= 0) {
            close(fd);
        }
        return GLOBAL_ERROR_BAD_HANDLE;
    }
    const uint64_t length = static_cast<uint64_t>(info.st_size);
    // The comparison is made in 64 bits, before narrowing to unsigned int.
    if (length > sm_uiMaxFileSizeInBytes) {
        size = static_cast<unsigned int>(length);
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "File size exceeds the limit allowed.");
        close(fd);
        return GLOBAL_ERROR_BAD_HANDLE;
    }
    size = static_cast<unsigned int>(length);
    // An empty file still gets a zero-length array, which the loop skips. The caller receives a
    // non-null buffer with size 0 and must still delete[] it.
    unsigned char* data = new unsigned char[size];
    size_t done = 0;
    bool ok = true;
    while (done < size) {
        // read may return fewer bytes than asked, so the loop keeps reading until size bytes
        // arrive. Interrupted reads are retried.
        const ssize_t count = read(fd, data + done, size - done);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            // An error, or a file that shrank while it was read.
            ok = false;
            break;
        }
        done += static_cast<size_t>(count);
    }
    close(fd);
    if (!ok) {
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "Read", GLOBAL_ERROR_BAD_HANDLE, "file.read");
        delete[] data;
        buffer = nullptr;
        size = 0;
        return GLOBAL_ERROR_BAD_HANDLE;
    }
    buffer = data;
    return 0;
}

unsigned long CBinaryFile::Write(std::string path, const unsigned char* data, unsigned int size)
{
    if (path.empty() || (data == nullptr && size != 0)) {
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    // Any nonzero result from ReplaceFileContents is reported as GLOBAL_ERROR_BAD_HANDLE.
    return SysUtils::ReplaceFileContents(path, data, size) == 0 ? 0 : GLOBAL_ERROR_BAD_HANDLE;
}
