// Test helper: a fresh folder under /tmp, removed with its content at the end.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

// Makes a unique folder on construction and deletes it, with everything in it, on destruction; the
// path stays empty if creation failed.
class TempFolder {
public:
    TempFolder()
    {
        // mkdtemp overwrites the six X's in place, so the pattern must be a writable array.
        char pattern[] = "/tmp/vlm_test.XXXXXX";
        if (mkdtemp(pattern) != nullptr) {
            m_path = pattern;
        }
        // The failure is recorded, and the empty path keeps the destructor from removing anything.
        EXPECT_FALSE(m_path.empty());
    }
    ~TempFolder()
    {
        if (!m_path.empty()) {
            std::system(("rm -rf '" + m_path + "'").c_str());
        }
    }
    // Copying is barred so that two objects never remove the same folder.
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

    static void write(const std::string& path, const std::string& content)
    {
        std::ofstream(path, std::ios::binary) << content;
    }
    static std::string read(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // lstat counts a symbolic link even when its target is gone, whereas isFolder follows links
    // through stat.
    static bool exists(const std::string& path)
    {
        struct stat info;
        return lstat(path.c_str(), &info) == 0;
    }
    static bool isFolder(const std::string& path)
    {
        struct stat info;
        return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    }

private:
    std::string m_path;
};
