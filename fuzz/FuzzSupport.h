// Shared by the harnesses that read their input from a file: one temporary
// install root per process (removed at exit), with the storage-path
// singleton pointed at it, and a writer that replaces a file whole.
#pragma once

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "CStoragePath.h"
#include "OsVersion.h"

namespace fuzz_support {

inline int removeEntry(const char* path, const struct stat*, int, struct FTW*)
{
    return ::remove(path);
}

// A temporary folder standing for the install root (with "home" inside as
// the home folder), made once. The storage-path singleton is created over it.
inline const std::string& root()
{
    static const std::string path = [] {
        // In memory where possible: the code under test syncs what it writes.
        char memory[] = "/dev/shm/vlm-fuzz-XXXXXX";
        char disk[] = "/tmp/vlm-fuzz-XXXXXX";
        char* pattern = ::mkdtemp(memory) != nullptr ? memory : ::mkdtemp(disk);
        if (pattern == nullptr)
            std::abort();
        static std::string made;
        made = pattern;
        std::atexit([] { ::nftw(made.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS); });
        CStoragePath::SetTestPaths(made, made + "/home");
        CStoragePath* storage = nullptr;
        if (CStoragePath::CreateSingletonInstance(storage) != 0)
            std::abort();
        return made;
    }();
    return path;
}

// Makes the folder (and its parents) below the root; returns its path.
inline std::string folder(const std::string& relative)
{
    const std::string path = root() + "/" + relative;
    if (!MakeSureDirectoryPathExists(path.c_str()))
        std::abort();
    return path;
}

// Replaces the file at path with exactly the given bytes (written beside it,
// then renamed, so that no reader sees a half-written file or an old mapping
// changes under it).
inline void writeFile(const std::string& path, const uint8_t* data, size_t size)
{
    const std::string temporary = path + ".new";
    FILE* file = std::fopen(temporary.c_str(), "wb");
    if (file == nullptr)
        std::abort();
    if (size != 0 && std::fwrite(data, 1, size, file) != size)
        std::abort();
    std::fclose(file);
    if (std::rename(temporary.c_str(), path.c_str()) != 0)
        std::abort();
}

}  // namespace fuzz_support
