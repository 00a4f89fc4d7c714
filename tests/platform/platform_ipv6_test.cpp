/*
 * Checks platform_ipv6_disabled against the disable_ipv6 files of the all and default folders,
 * under a configuration folder set for each case. IPv6 counts as disabled when either file holds
 * "1\n". A missing file, an empty one, "01\n" or "2\n" leaves it enabled.
 */
#include "platform_ipv6.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "support/TempFolder.h"

namespace {

// The switches of "all" and "default" in a temporary folder; a null content
// leaves the file out.
TEST(platform_ipv6, SwitchesOfAllAndDefault)
{
    struct Case {
        const char* all;
        const char* byDefault;
        bool disabled;
    };
    struct Restore {
        // Resets the folder on scope exit, including when an ASSERT returns early.
        ~Restore() { platform_ipv6_set_conf_folder(nullptr); }
    } restore;
    const Case cases[] = {
        {nullptr, nullptr, false}, {"0\n", "0\n", false}, {"1\n", "0\n", true}, {"0\n", "1\n", true},
        {"1\n", nullptr, true},    {nullptr, "1\n", true}, {"", "", false},     {"01\n", "2\n", false},
    };
    for (const Case& c : cases) {
        TempFolder folder;
        for (const char* name : {"all", "default"}) {
            const char* content = std::string(name) == "all" ? c.all : c.byDefault;
            // Both subfolders are made even when a file is left out, so only the file's absence
            // differs.
            ASSERT_EQ(0, mkdir((folder / name).c_str(), 0700));
            if (content != nullptr) {
                TempFolder::write(folder / name + "/disable_ipv6", content);
            }
        }
        platform_ipv6_set_conf_folder(folder.path().c_str());
        EXPECT_EQ(c.disabled, platform_ipv6_disabled())
            << (c.all ? c.all : "(none)") << " / " << (c.byDefault ? c.byDefault : "(none)");
    }
}

}  // namespace
