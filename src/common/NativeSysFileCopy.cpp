/*
 * Copies and installs files using POSIX calls. FileCopy checks or clears the destination and opens
 * the source. It then passes SysUtils::ReplaceFile a callback that receives the output descriptor,
 * copies in 4096-byte blocks, and returns 0 at end of input or the failing read's or write's
 * error; ReplaceFile's result decides success. FileMove settles the final mode first, creates the
 * folder chain, and copies through FileCopy. It then sets mode and owner on one descriptor. Each
 * failure is logged once and ends in false.
 */
#include "NativeSysFileCopy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "CAppLog.h"
#include "OsVersion.h"
#include "ReturnCodes.h"
#include "SysUtils.h"

bool FileCopy(const std::string& source, const std::string& destination, bool failIfExists)
{
    if (failIfExists) {
        struct stat info;
        // lstat does not follow links, so a dangling link at the destination also counts as
        // existing.
        if (lstat(destination.c_str(), &info) == 0) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "File already exists: %s", destination.c_str());
            return false;
        }
    } else if (remove(destination.c_str()) != 0 && errno != ENOENT) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "remove", static_cast<unsigned int>(errno));
        return false;
    }

    const int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "fstream::open", GLOBAL_ERROR_UNEXPECTED);
        return false;
    }
    // opened tells a failure before the callback ran from one after it. reported keeps a failure
    // already logged inside the callback from being logged twice.
    bool opened = false;
    bool reported = false;
    const int error = SysUtils::ReplaceFile(destination, [&](int out) {
        opened = true;
        unsigned char block[4096];
        for (;;) {
            const ssize_t count = read(in, block, sizeof(block));
            if (count < 0) {
                if (errno == EINTR) {
                    continue;
                }
                // Saved before logging, which may change errno.
                const int readError = errno;
                VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "fstream::read", GLOBAL_ERROR_UNEXPECTED, "%s",
                               source.c_str());
                reported = true;
                return readError;
            }
            if (count == 0) {
                return 0;
            }
            const int writeError = SysUtils::WriteAll(out, block, static_cast<size_t>(count));
            if (writeError != 0) {
                VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "fstream::write", GLOBAL_ERROR_UNEXPECTED, "%s",
                               destination.c_str());
                reported = true;
                return writeError;
            }
        }
    });
    close(in);
    // An unlogged error after the callback ran is logged as "rename"; one before it is logged as
    // an open failure.
    if (error != 0 && !reported) {
        if (opened) {
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "rename", static_cast<unsigned int>(error));
        } else {
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "fstream::open", GLOBAL_ERROR_UNEXPECTED);
        }
    }
    return error == 0;
}

bool FileMove(const std::string& source, const std::string& destination, int mode, bool removeSource)
{
    // A given mode keeps its low 16 bits; -1 is resolved below.
    mode_t newMode = static_cast<mode_t>(static_cast<unsigned int>(mode) & 0xFFFFu);
    if (mode == -1) {
        struct stat info;
        // An existing destination keeps its full mode bits, 07777, including set-id and sticky
        // bits; a source lends only its permission bits, 0777.
        if (stat(destination.c_str(), &info) == 0) {
            newMode = info.st_mode & 07777;
        } else if (errno != ENOENT) {
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "stat", static_cast<unsigned int>(errno));
            return false;
        } else if (stat(source.c_str(), &info) == 0) {
            // A new destination takes the permissions of the file it copies.
            newMode = info.st_mode & 0777;
        } else {
            newMode = 0600;
        }
    }

    const size_t slash = destination.rfind('/');
    if (slash == std::string::npos) {
        return false;
    }
    // "/a/b/c.txt" gives "/a/b", and "/c.txt" gives "/".
    const std::string folder = slash == 0 ? std::string("/") : destination.substr(0, slash);
    if (!MakeSureDirectoryPathExists(folder.c_str())) {
        return false;
    }
    if (!FileCopy(source, destination, false)) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "FileCopy", GLOBAL_ERROR_UNEXPECTED);
        return false;
    }
    // Change the file just written, never what a link swapped in its place points to.
    const int fd = open(destination.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 || fchmod(fd, newMode) != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "chmod", static_cast<unsigned int>(errno));
        if (fd >= 0) {
            close(fd);
        }
        return false;
    }
    // Owner and group both become 0.
    if (fchown(fd, 0, 0) != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "chown", static_cast<unsigned int>(errno));
        close(fd);
        return false;
    }
    close(fd);
    // The source is removed last, after the copy has its mode and owner.
    if (removeSource && remove(source.c_str()) != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "remove", static_cast<unsigned int>(errno));
        return false;
    }
    return true;
}
