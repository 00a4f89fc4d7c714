/*
 * Checks link_address_read, which takes a socket address and, for packet-family addresses, fills a
 * link_address with the interface index, the hardware address length and its bytes. Real entries
 * come from the live getifaddrs list, and hand-built sockaddr_ll values cover the length cases.
 * Each check fills the output with 0x5A first, so a refused read can be shown to leave it
 * untouched.
 */
#include "link_address.h"

#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstring>
#include <string>

namespace {

// Every link-layer entry of the live list names its own interface; the
// loopback interface has one, with an all-zero six-byte address; the
// address entries are not link-layer ones.
TEST(link_address, EntriesOfTheInterfaceList)
{
    ifaddrs* list = nullptr;
    ASSERT_EQ(0, getifaddrs(&list));
    bool loopbackSeen = false;
    int addressEntries = 0;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        link_address link;
        std::memset(&link, 0x5A, sizeof(link));
        if (!link_address_read(entry->ifa_addr, &link)) {
            if (entry->ifa_addr != nullptr) {
                EXPECT_NE(AF_PACKET, entry->ifa_addr->sa_family) << entry->ifa_name;
            }
            EXPECT_EQ(0x5A, link.bytes[0]) << entry->ifa_name;
            ++addressEntries;
            continue;
        }
        // The index comes from the packet address and must match the index the kernel gives for
        // the entry's name.
        EXPECT_EQ(if_nametoindex(entry->ifa_name), link.index) << entry->ifa_name;
        if (std::string(entry->ifa_name) == "lo") {
            loopbackSeen = true;
            ASSERT_EQ(6u, link.length);
            for (size_t i = 0; i < link.length; ++i) {
                EXPECT_EQ(0, link.bytes[i]) << i;
            }
        }
    }
    freeifaddrs(list);
    EXPECT_TRUE(loopbackSeen);
    EXPECT_GT(addressEntries, 0);  // 127.0.0.1 at least
}

TEST(link_address, AddressLengthsAndOtherFamilies)
{
    struct Case {
        unsigned char halen;
        size_t length;
    };
    // Each pair is the stated hardware length and the length read back: 20 is cut to 8, the size
    // of sll_addr.
    const Case cases[] = {{0, 0}, {6, 6}, {8, 8}, {20, 8}};
    for (const Case& c : cases) {
        sockaddr_ll packet{};
        packet.sll_family = AF_PACKET;
        packet.sll_ifindex = 7;
        packet.sll_halen = c.halen;
        // The distinct bytes 0xA0, 0xA1 and so on let the comparison notice bytes copied from the
        // wrong place.
        for (unsigned char i = 0; i < sizeof(packet.sll_addr); ++i) {
            packet.sll_addr[i] = static_cast<unsigned char>(0xA0 + i);
        }
        link_address link;
        std::memset(&link, 0x5A, sizeof(link));
        ASSERT_TRUE(link_address_read(reinterpret_cast<const sockaddr*>(&packet), &link)) << int(c.halen);
        EXPECT_EQ(7u, link.index);
        ASSERT_EQ(c.length, link.length) << int(c.halen);
        EXPECT_EQ(0, std::memcmp(packet.sll_addr, link.bytes, c.length)) << int(c.halen);
    }

    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    link_address link;
    std::memset(&link, 0x5A, sizeof(link));
    EXPECT_FALSE(link_address_read(reinterpret_cast<const sockaddr*>(&v4), &link));
    // Neither an IPv4 address nor a null one is read, and the sentinel byte is still there
    // afterwards.
    EXPECT_FALSE(link_address_read(nullptr, &link));
    EXPECT_EQ(0x5A, link.bytes[0]);
}

}  // namespace
