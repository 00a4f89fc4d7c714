// Folders the platform stand-ins keep their files in (the keychains, the
// machine-wide certificate folders), behind one test seam that
// CStoragePath::SetTestPaths also sets.
#pragma once

#include <string>

// The install root: the test root when set, else the built-in one. No "/" at the end.
std::string platform_install_root();
// The calling user's home folder: the test home when set, else $HOME when it
// is an absolute path, else the password entry of the real user id; "" when
// none is known. No "/" at the end.
std::string platform_home_folder();
// The folder that holds machine-wide add-on data ("/opt"); under the test
// seam the test install root stands in for it.
std::string platform_opt_folder();
// Test seam: non-empty values replace the defaults above; empty restores them.
// Not thread-safe with running look-ups.
void platform_set_test_paths(const std::string& installRoot, const std::string& homeFolder);
