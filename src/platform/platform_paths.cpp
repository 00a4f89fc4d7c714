/*
 * Resolves the install root, the user's home folder and the opt folder, each without a trailing
 * "/". A single function-local TestPaths record, filled by platform_set_test_paths, replaces a
 * default whenever its field is non-empty.
 */
#include "platform_paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace {

struct TestPaths {
    std::string installRoot;
    std::string homeFolder;
};

TestPaths& testPaths()
{
    // A function-local static is built on first use, so callers in other files never see it before
    // it is initialised.
    static TestPaths paths;
    return paths;
}

std::string withoutTrailingSlash(std::string path)
{
    // Stops at one character, so "/" stays "/" while "/home/a//" becomes "/home/a".
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

}  // namespace

std::string platform_install_root()
{
    const std::string& root = testPaths().installRoot;
    return withoutTrailingSlash(root.empty() ? std::string(VLM_INSTALL_ROOT) : root);
}

std::string platform_home_folder()
{
    if (!testPaths().homeFolder.empty()) {
        return withoutTrailingSlash(testPaths().homeFolder);
    }
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') {
        return withoutTrailingSlash(home);
    }
    // sysconf returns -1 when the system sets no limit; the buffer then starts at 16384 bytes.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    struct passwd entry;
    struct passwd* found = nullptr;
    // ERANGE means the buffer was too small, so it doubles (16384, 32768, ...) until the call
    // stops failing that way or the buffer reaches 1 MiB.
    while (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
           buffer.size() < (1u << 20)) {
        buffer.resize(buffer.size() * 2);
    }
    // A missing entry, or a home folder that is not absolute, yields "" rather than a relative
    // path.
    if (found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] != '/') {
        return std::string();
    }
    return withoutTrailingSlash(found->pw_dir);
}

std::string platform_opt_folder()
{
    const std::string& root = testPaths().installRoot;
    // The "/opt" default is returned as written; only a test root is stripped.
    return root.empty() ? std::string("/opt") : withoutTrailingSlash(root);
}

void platform_set_test_paths(const std::string& installRoot, const std::string& homeFolder)
{
    testPaths().installRoot = installRoot;
    testPaths().homeFolder = homeFolder;
}
