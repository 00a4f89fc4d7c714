// File URLs backed by POSIX file calls.
#include "CFURL.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "CFRuntime.h"
#include "CFString.h"

// Holds the path exactly as given plus its absolute form. Equality and hash look only at
// absolutePath (equality also at isDirectory), so URLs built from "a.txt" and from "/home/u/a.txt"
// with /home/u as working folder compare equal and hash alike.
struct __CFURL : __CFRuntimeBase {
    __CFURL(std::string p, std::string abs, bool dir)
        : __CFRuntimeBase(kCFURLTypeID_), path(std::move(p)), absolutePath(std::move(abs)), isDirectory(dir) {}
    bool equals(const __CFRuntimeBase& other) const override {
        const __CFURL& o = static_cast<const __CFURL&>(other);
        return absolutePath == o.absolutePath && isDirectory == o.isDirectory;
    }
    CFHashCode hash() const override { return std::hash<std::string>()(absolutePath); }
    const std::string path;          // as given
    const std::string absolutePath;  // resolved against the working folder
    const bool isDirectory;
};

namespace {

// Rejects an empty path or one holding a NUL, since POSIX calls see only the text up to the first
// NUL. A relative path is joined to the working folder read now, without normalising: "../x" in
// /home/u becomes "/home/u/../x". Returns null when getcwd fails, for example when the folder name
// needs more than 4096 bytes.
CFURLRef createFromPath(const std::string& path, bool isDirectory) {
    if (path.empty() || path.find('\0') != std::string::npos) {
        return nullptr;
    }
    std::string absolute = path;
    if (path[0] != '/') {
        std::vector<char> cwd(4096);
        if (!getcwd(cwd.data(), cwd.size())) {
            return nullptr;
        }
        absolute = std::string(cwd.data()) + "/" + path;
    }
    return new __CFURL(path, absolute, isDirectory);
}

// ENOENT and ENOTDIR map to not found; EACCES, EPERM and EROFS map to access violation; every
// other errno maps to unknown.
SInt32 errnoToURLError(int err) {
    switch (err) {
    case ENOENT: case ENOTDIR: return kCFURLResourceNotFoundError;
    case EACCES: case EPERM: case EROFS: return kCFURLResourceAccessViolationError;
    default: return kCFURLUnknownError;
    }
}

void setError(SInt32* errorCode, SInt32 value) {
    if (errorCode) *errorCode = value;
}

// Loops because write may take fewer bytes than asked, and retries after EINTR. On another error
// it returns false and leaves errno for the caller to read.
bool writeAll(int fd, const UInt8* bytes, size_t length) {
    while (length > 0) {
        const ssize_t n = write(fd, bytes, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

CFTypeID CFURLGetTypeID(void) { return kCFURLTypeID_; }

CFURLRef CFURLCreateWithFileSystemPath(CFAllocatorRef, CFStringRef filePath, CFURLPathStyle pathStyle, Boolean isDirectory) {
    if (!filePath || pathStyle != kCFURLPOSIXPathStyle) {
        return nullptr;
    }
    return createFromPath(_CFStringGetUTF8(filePath), isDirectory);
}

// Exactly bufLen bytes are taken, not up to a NUL, so a buffer with an embedded NUL is refused by
// createFromPath.
CFURLRef CFURLCreateFromFileSystemRepresentation(CFAllocatorRef, const UInt8* buffer, CFIndex bufLen, Boolean isDirectory) {
    if (!buffer || bufLen <= 0) {
        return nullptr;
    }
    return createFromPath(std::string(reinterpret_cast<const char*>(buffer), static_cast<size_t>(bufLen)), isDirectory);
}

Boolean CFURLGetFileSystemRepresentation(CFURLRef url, Boolean resolveAgainstBase, UInt8* buffer, CFIndex maxBufLen) {
    if (!url || !buffer || maxBufLen <= 0) {
        return false;
    }
    const std::string& p = resolveAgainstBase ? url->absolutePath : url->path;
    // The copy includes the NUL, so "/tmp/a" (6 bytes) needs maxBufLen of at least 7.
    if (p.size() + 1 > static_cast<size_t>(maxBufLen)) {
        return false;
    }
    std::memcpy(buffer, p.c_str(), p.size() + 1);
    return true;
}

CFStringRef CFURLCopyFileSystemPath(CFURLRef anURL, CFURLPathStyle pathStyle) {
    if (!anURL || pathStyle != kCFURLPOSIXPathStyle) {
        return nullptr;
    }
    return _CFStringCreateWithUTF8(anURL->path);
}

Boolean CFURLHasDirectoryPath(CFURLRef anURL) { return anURL && anURL->isDirectory; }

Boolean CFURLResourceIsReachable(CFURLRef url, CFErrorRef* error) {
    if (!url) {
        return false;
    }
    struct stat st;
    // stat follows symbolic links, so a link whose target is missing counts as unreachable. errno
    // is read straight after the failing call, before anything can change it.
    if (stat(url->absolutePath.c_str(), &st) == 0) {
        return true;
    }
    if (error) {
        *error = CFErrorCreate(kCFAllocatorDefault, kCFErrorDomainPOSIX, errno, nullptr);
    }
    return false;
}

Boolean CFURLCreateDataAndPropertiesFromResource(CFAllocatorRef alloc, CFURLRef url, CFDataRef* resourceData,
                                                 CFDictionaryRef* properties, CFArrayRef, SInt32* errorCode) {
    // Both out-parameters are cleared first, so the caller sees null on every return path.
    if (properties) *properties = nullptr;
    if (resourceData) *resourceData = nullptr;
    if (!url) {
        setError(errorCode, kCFURLImproperArgumentsError);
        return false;
    }
    // With no place for the data there is nothing to read, and the call succeeds without touching
    // the file.
    if (!resourceData) {
        setError(errorCode, 0);
        return true;
    }
    const int fd = open(url->absolutePath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        setError(errorCode, errnoToURLError(errno));
        return false;
    }
    struct stat st;
    // Directories and device files are refused. The loop below reads 8 KiB blocks until end of
    // file, so the size never depends on st_size.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        setError(errorCode, kCFURLUnknownError);
        return false;
    }
    std::vector<UInt8> bytes;
    UInt8 block[8192];
    for (;;) {
        const ssize_t n = read(fd, block, sizeof block);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            // errno is saved before close, which may overwrite it.
            const int err = errno;
            close(fd);
            setError(errorCode, errnoToURLError(err));
            return false;
        }
        bytes.insert(bytes.end(), block, block + n);
    }
    close(fd);
    *resourceData = CFDataCreate(alloc, bytes.data(), static_cast<CFIndex>(bytes.size()));
    setError(errorCode, 0);
    return true;
}

Boolean CFURLWriteDataAndPropertiesToResource(CFURLRef url, CFDataRef dataToWrite, CFDictionaryRef, SInt32* errorCode) {
    if (!url || !dataToWrite) {
        setError(errorCode, kCFURLImproperArgumentsError);
        return false;
    }
    const std::string& target = url->absolutePath;
    // The temporary name sits beside the target, so rename stays on one file system and swaps the
    // file in one step. Readers see either the old content or the new, never a partial file.
    std::string tmpl = target + ".XXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    const int fd = mkostemp(name.data(), O_CLOEXEC);  // created with mode 0600
    if (fd < 0) {
        setError(errorCode, errnoToURLError(errno));
        return false;
    }
    struct stat old;
    bool ok = true;
    // When no regular file exists yet, stat fails and the temporary file keeps mode 0600. The
    // 07777 mask also carries setuid, setgid and sticky bits across.
    if (stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
        ok = fchmod(fd, old.st_mode & 07777) == 0;
    }
    ok = ok && writeAll(fd, CFDataGetBytePtr(dataToWrite), static_cast<size_t>(CFDataGetLength(dataToWrite))) &&
         fsync(fd) == 0;
    // err is taken before close for the same reason as above. A failing close still counts as a
    // failed write, and fsync runs before the rename so the data is on disk before the name
    // switches.
    int err = ok ? 0 : errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && rename(name.data(), target.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    // On any failure the temporary file is removed and the target is left as it was.
    if (!ok) {
        unlink(name.data());
        setError(errorCode, errnoToURLError(err));
        return false;
    }
    setError(errorCode, 0);
    return true;
}
