/*
 * Makes a unique folder under /tmp with mkdtemp and removes it, with its content, in the
 * destructor. The static helpers read, write and inspect files by any path, independent of a
 * folder.
 */
#include "support/TempFolder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

TempFolder::TempFolder()
{
    // mkdtemp replaces the six X's in place, so the pattern must be a writable array.
    char pattern[] = "/tmp/vlm_test.XXXXXX";
    if (mkdtemp(pattern) != nullptr) {
        m_path = pattern;
    }
    // EXPECT, not ASSERT: the failure is recorded, and construction still completes with an empty
    // path.
    EXPECT_FALSE(m_path.empty());
}

TempFolder::~TempFolder()
{
    if (!m_path.empty()) {
        std::system(("rm -rf '" + m_path + "'").c_str());
    }
}

void TempFolder::write(const std::string& path, const std::string& content)
{
    // A file that cannot be opened is left unwritten without an error.
    std::ofstream(path, std::ios::binary) << content;
}

std::string TempFolder::read(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool TempFolder::exists(const std::string& path)
{
    struct stat info;
    // lstat does not follow links, so a dangling link counts as existing; isFolder uses stat,
    // which follows them.
    return lstat(path.c_str(), &info) == 0;
}

bool TempFolder::isFolder(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}
