#include "MachineIDInfo.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "platform_serial.h"

namespace {

TEST(MachineIDInfo, ReadsTheSerialNumberWhenTheMachineHasOne)
{
    char pattern[] = "/tmp/machineid_test.XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    std::string file = std::string(pattern) + "/product_serial";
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
    unlink(file.c_str());
    rmdir(pattern);
}

}  // namespace
