#include "MachineIDInfo.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "platform_serial.h"
#include "support/TempFolder.h"

namespace {

TEST(MachineIDInfo, ReadsTheSerialNumberWhenTheMachineHasOne)
{
    TempFolder folder;
    ASSERT_FALSE(folder.path().empty());
    std::string file = folder / "product_serial";
    struct Case {
        const char* contents;  // null: no file
        bool found;
        const char* id;
    } cases[] = {
        {"C02XK1ABJG5H\n", true, "C02XK1ABJG5H"},
        {"  VMware-56 4d 1a  \n", true, "  VMware-56 4d 1a"},
        {"", false, ""},
        {"\n", false, ""},
        {nullptr, false, ""},
    };
    for (const auto& c : cases) {
        unlink(file.c_str());
        if (c.contents != nullptr) {
            std::ofstream(file) << c.contents;
        }
        platform_serial_number_set_path(file.c_str());
        std::string id = "stale";
        EXPECT_EQ(c.found, MachineIDInfo::GetMachineID(id)) << (c.contents ? c.contents : "<no file>");
        EXPECT_EQ(c.id, id);
    }
    platform_serial_number_set_path(nullptr);
}

}  // namespace
