/*
 * Tests CIPAddrList, CNetworkList and CIPAddrUtil through their text forms. CIPAddrList keeps
 * addresses in insertion order without duplicates. CNetworkList holds address and mask pairs and
 * merges entries of the same network. CIPAddrUtil converts between a single address and such a
 * pair. Outputs are often seeded first, so each check also shows what a call clears, replaces or
 * leaves alone on failure.
 */
#include <gtest/gtest.h>

#include <string>

#include "CIPAddrList.h"
#include "CIPAddrUtil.h"
#include "CNetworkList.h"
#include "ReturnCodes.h"
#include "support/LogRecorder.h"

namespace {

CIPAddr listAddr(const char* text)
{
    CIPAddr a;
    // A nonzero code from setIPAddress means the text did not parse.
    EXPECT_EQ(0u, a.setIPAddress(text)) << text;
    return a;
}

NETWORK net(const char* address, const char* mask)
{
    NETWORK n;
    n.address = listAddr(address);
    n.mask = listAddr(mask);
    return n;
}

CIPAddrList listOf(std::initializer_list<const char*> texts)
{
    CIPAddrList list;
    for (const char* text : texts) {
        // The result of AddAddress is ignored, so a repeated text would just be skipped.
        list.AddAddress(listAddr(text));
    }
    return list;
}

}  // namespace

TEST(CIPAddrList, AddContainsAndRemove)
{
    CIPAddrList list;
    // The prefix is part of an address's identity: fe80::1/64 and fe80::1 are both accepted.
    EXPECT_EQ(0u, list.AddAddress(listAddr("fe80::1/64")));
    EXPECT_EQ(0u, list.AddAddress(listAddr("fe80::1")));
    EXPECT_EQ(0u, list.AddAddress(listAddr("10.0.0.1")));
    EXPECT_EQ(IPADDRLIST_ERROR_ALREADY_IN_LIST, list.AddAddress(listAddr("10.0.0.1")));
    EXPECT_EQ(3u, list.size());
    EXPECT_EQ("FE80::1/64, FE80::1, 10.0.0.1", list.GetAddrListString());
    // Matching compares parsed values, not text, so "FE80:0::1" finds fe80::1.
    EXPECT_TRUE(list.Contains(listAddr("FE80:0::1")));
    EXPECT_FALSE(list.Contains(listAddr("fe80::1/96")));
    EXPECT_TRUE(list.Contains(CIPAddrList()));
    EXPECT_TRUE(list.Contains(listOf({"10.0.0.1", "fe80::1"})));
    EXPECT_FALSE(list.Contains(listOf({"10.0.0.1", "10.0.0.2"})));

    list.RemoveAddress(listAddr("fe80::1"));
    EXPECT_EQ("FE80::1/64, 10.0.0.1", list.GetAddrListString());
    list.RemoveAddressList(listOf({"10.0.0.1", "1.1.1.1"}));
    EXPECT_EQ("FE80::1/64", list.GetAddrListString());
    // Passing the list to its own RemoveAddressList empties it.
    list.RemoveAddressList(list);
    EXPECT_EQ("", list.GetAddrListString());
}

TEST(CIPAddrList, FamiliesAssignmentAndEquality)
{
    CIPAddrList list = listOf({"10.0.0.1", "::1", "10.0.0.2"});
    EXPECT_EQ(3u, list.CountMatching(ADDR_FAMILY_ANY));
    EXPECT_EQ(2u, list.CountMatching(ADDR_FAMILY_IPV4));
    EXPECT_EQ(1u, list.CountMatching(ADDR_FAMILY_IPV6));

    CIPAddrList copy;
    copy = list;
    copy = copy;
    EXPECT_TRUE(copy == list);
    // Equality ignores order but not size.
    EXPECT_TRUE(listOf({"::1", "10.0.0.2", "10.0.0.1"}) == list);
    EXPECT_FALSE(listOf({"::1", "10.0.0.2"}) == list);

    struct Case {
        ADDR_FAMILY family;
        const char* left;
    } cases[] = {{ADDR_FAMILY_ANY, ""},
                 {ADDR_FAMILY_IPV4, "0:0:0:0:0:0:0:1"},
                 {ADDR_FAMILY_IPV6, "10.0.0.1, 10.0.0.2"},
                 {ADDR_FAMILY_NONE, "10.0.0.1, 0:0:0:0:0:0:0:1, 10.0.0.2"}};
    for (const auto& c : cases) {
        CIPAddrList l;
        l.AddAddress(listAddr("10.0.0.1"));
        CIPAddr loop;
        // Built from raw bytes, this loopback prints uncompressed as "0:0:0:0:0:0:0:1".
        unsigned char one[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        loop.setIPAddress(one, 16);
        l.AddAddress(loop);
        l.AddAddress(listAddr("10.0.0.2"));
        // Removes the given family: ANY removes all, IPV4 and IPV6 remove only their own family,
        // and NONE removes nothing.
        l.ClearMatching(c.family);
        EXPECT_EQ(c.left, l.GetAddrListString()) << c.family;
    }
}

TEST(CIPAddrList, GetDifferences)
{
    CIPAddrList mine = listOf({"10.0.0.1", "10.0.0.2"});
    CIPAddrList other = listOf({"10.0.0.2", "10.0.0.3"});
    CIPAddrList added = listOf({"9.9.9.9"});
    CIPAddrList removed = listOf({"8.8.8.8"});
    mine.GetDifferences(other, added, removed);
    EXPECT_EQ("10.0.0.3", added.GetAddrListString());
    EXPECT_EQ("10.0.0.1", removed.GetAddrListString());

    // An output that is also an input.
    mine.GetDifferences(other, added, mine);
    EXPECT_EQ("10.0.0.1", mine.GetAddrListString());
}

TEST(CNetworkList, AddingWidensAnExistingEntry)
{
    struct Case {
        const char* firstMask;
        const char* secondMask;
    } cases[] = {{"255.255.0.0", "255.0.0.0"}, {"255.0.0.0", "255.255.0.0"}};
    for (const auto& c : cases) {
        CNetworkList list;
        EXPECT_EQ(0u, list.AddNetwork("10.0.0.0", c.firstMask));
        // The second add reports ALREADY_IN_LIST, yet the single entry ends with the wider mask:
        // /8 in either order.
        EXPECT_EQ(NETWORKLIST_ERROR_ALREADY_IN_LIST, list.AddNetwork("10.0.0.0", c.secondMask));
        ASSERT_EQ(1u, list.GetCount());
        EXPECT_EQ("10.0.0.0/8", list.ToString());
    }
}

TEST(CNetworkList, AddingRules)
{
    CNetworkList list;
    EXPECT_EQ(0u, list.AddNetwork("0.0.0.0", "255.255.255.255"));
    EXPECT_EQ(0u, list.AddNetwork("0.0.0.0", "255.255.255.255"));
    EXPECT_EQ(2u, list.GetCount());
    EXPECT_TRUE(list.ContainsLocalLanSplitExcludeNetwork());

    CNetworkList v6;
    EXPECT_FALSE(v6.ContainsLocalLanSplitExcludeNetwork());
    EXPECT_EQ(0u, v6.AddNetwork("::", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"));
    EXPECT_TRUE(v6.ContainsLocalLanSplitExcludeNetwork());

    LogRecorder log;
    EXPECT_EQ(NETWORKLIST_ERROR_IPADDR_AND_MASK_DIFF_TYPES, list.AddNetwork(listAddr("10.0.0.0"), listAddr("ffff::")));
    EXPECT_EQ(NETWORKLIST_ERROR_IPADDR_AND_MASK_DIFF_TYPES, list.AddNetwork("10.0.0.0", "ffff::"));
    EXPECT_TRUE(log.contains("CNetworkList::AddNetwork", 'E'));
    // A bad address returns setIPAddress's own error code, and the list is unchanged.
    EXPECT_EQ(IPADDR_ERROR_INVALID_IP_ADDRESS, list.AddNetwork("bad", "255.0.0.0"));
    EXPECT_TRUE(log.contains("CIPAddr::setIPAddress", 'E'));
    EXPECT_EQ(2u, list.GetCount());

    // Indexing is zero-based; one past the last entry gives null.
    EXPECT_TRUE(list.GetNetworkFromList(1) != nullptr);
    EXPECT_EQ(nullptr, list.GetNetworkFromList(2));
}

TEST(CNetworkList, AddAddressListMakesHostNetworks)
{
    CNetworkList list;
    list.AddNetwork("10.0.0.1", "255.255.255.255");
    CIPAddrList addresses;
    addresses.AddAddress(listAddr("10.0.0.1"));
    addresses.AddAddress(listAddr("10.0.0.2"));
    addresses.AddAddress(listAddr("fe80::1/64"));
    EXPECT_EQ(0u, list.AddAddressList(addresses));
    EXPECT_EQ("10.0.0.1, 10.0.0.2, FE80:0:0:0:0:0:0:1/64", list.ToString());
    EXPECT_EQ(0u, list.AddAddressList(CIPAddrList()));
}

TEST(CNetworkList, RemoveNetworkBySameNet)
{
    CNetworkList list;
    list.AddNetwork("10.1.2.3", "255.255.0.0");
    list.AddNetwork("10.2.0.0", "255.255.0.0");
    list.AddNetwork("10.1.0.0", "255.255.255.0");
    // Removing a network that is not present still succeeds.
    EXPECT_EQ(0u, list.RemoveNetwork("192.168.0.0", "255.255.0.0"));
    EXPECT_EQ(3u, list.GetCount());
    EXPECT_EQ(0u, list.RemoveNetwork("10.1.0.0", "255.255.0.0"));
    EXPECT_EQ("10.2.0.0/16, 10.1.0.0/24", list.ToString());
    EXPECT_EQ(NETWORKLIST_ERROR_IPADDR_AND_MASK_DIFF_TYPES, list.RemoveNetwork(listAddr("10.2.0.0"), listAddr("ffff::")));
    EXPECT_EQ(0u, list.RemoveNetwork("fe80::", "ffff:ffff:ffff:ffff::"));
    LogRecorder log;
    // An empty address is a bad parameter, and the count stays 2.
    EXPECT_EQ(IPADDR_ERROR_BAD_PARAMETER, list.RemoveNetwork("", "255.0.0.0"));
    EXPECT_EQ(2u, list.GetCount());
}

TEST(CNetworkList, NetworkTests)
{
    struct Case {
        NETWORK a;
        NETWORK b;
        bool same;
        bool subnet;
    } cases[] = {
        {net("10.1.0.0", "255.255.0.0"), net("10.0.0.0", "255.0.0.0"), false, true},
        {net("10.0.0.0", "255.0.0.0"), net("10.0.0.0", "255.0.0.0"), true, false},
        {net("10.0.0.0", "255.0.0.0"), net("10.9.9.9", "255.0.0.0"), true, false},
        {net("10.0.0.0", "255.0.0.0"), net("10.1.0.0", "255.255.0.0"), false, false},
        {net("11.1.0.0", "255.255.0.0"), net("10.0.0.0", "255.0.0.0"), false, false},
        {net("192.168.1.0", "255.255.255.0"), net("0.0.0.0", "0.0.0.0"), false, true},
        {net("192.168.1.0", "255.255.255.0"), net("1.0.0.0", "0.0.0.0"), false, false},
        {net("10.0.0.0", "255.0.0.0"), net("fe80::", "ffff::"), false, false},
        {net("10.0.0.0", "ffff::"), net("10.0.0.0", "255.0.0.0"), false, false},
        {net("fe80::1:0", "ffff:ffff:ffff:ffff::"), net("fe80::", "ffff:ffff:ffff:ffff::"), true, false},
        {net("fe80::1:0", "ffff:ffff:ffff:ffff::"), net("fe80::", "ffc0::"), false, true},
        {net("fe80::", "ffc0::"), net("fe80::1:0", "ffff:ffff:ffff:ffff::"), false, false},
        {net("2001:db8::", "ffff:ffff::"), net("fe80::", "ffc0::"), false, false},
    };
    for (const auto& c : cases) {
        std::string label = std::string(c.a.address.getIPAddrStr()) + " in " + c.b.address.getIPAddrStr();
        EXPECT_EQ(c.same, CNetworkList::IsSameNet(c.a, c.b)) << label;
        EXPECT_EQ(c.subnet, CNetworkList::IsSubnet(c.a, c.b)) << label;
        EXPECT_EQ(c.subnet, CNetworkList::IsSupernet(c.b, c.a)) << label;
    }
}

TEST(CNetworkList, ContainsFamiliesAndEquality)
{
    CNetworkList list;
    list.AddNetwork("10.0.0.0", "255.0.0.0");
    list.AddNetwork("fe80::", "ffff:ffff:ffff:ffff::");
    list.AddNetwork("192.168.0.0", "255.255.0.0");
    // A match needs the same mask as well as the same address.
    EXPECT_TRUE(list.ContainsNetwork(net("10.0.0.0", "255.0.0.0")));
    EXPECT_FALSE(list.ContainsNetwork(net("10.0.0.0", "255.255.0.0")));
    EXPECT_EQ(2u, list.CountMatching(ADDR_FAMILY_IPV4));
    EXPECT_EQ(1u, list.CountMatching(ADDR_FAMILY_IPV6));

    CNetworkList copy(list);
    EXPECT_TRUE(copy == list);
    EXPECT_TRUE(list.ContainsNetworkList(copy));
    EXPECT_TRUE(list.ContainsNetworkList(CNetworkList()));
    // NONE removes nothing, so all three entries remain.
    copy.ClearMatching(ADDR_FAMILY_NONE);
    EXPECT_EQ(3u, copy.GetCount());
    copy.ClearMatching(ADDR_FAMILY_IPV4);
    EXPECT_EQ("FE80::/64", copy.ToString());
    EXPECT_FALSE(copy == list);
    // After clearing, copy is a strict subset: no longer equal to list, but still contained in it.
    EXPECT_TRUE(list.ContainsNetworkList(copy));
    copy = list;
    // Self-assignment must leave the list intact.
    copy = copy;
    EXPECT_TRUE(copy == list);
    copy.ClearMatching(ADDR_FAMILY_IPV6);
    EXPECT_EQ("10.0.0.0/8, 192.168.0.0/16", copy.ToString());
    copy.ClearMatching(ADDR_FAMILY_ANY);
    EXPECT_EQ(0u, copy.GetCount());
    EXPECT_EQ("", copy.ToString());
}

TEST(CNetworkList, ReplaceWithMovesRecords)
{
    CNetworkList current;
    current.AddNetwork("10.0.0.0", "255.0.0.0");
    current.AddNetwork("192.168.0.0", "255.255.0.0");
    CNetworkList replacement;
    replacement.AddNetwork("192.168.0.0", "255.255.0.0");
    replacement.AddNetwork("172.16.0.0", "255.240.0.0");
    NETWORK* moved = replacement.GetNetworkFromList(1);
    CNetworkList removed;
    removed.AddNetwork("1.0.0.0", "255.0.0.0");

    current.ReplaceWith(replacement, removed);
    EXPECT_EQ("192.168.0.0/16, 172.16.0.0/12", current.ToString());
    EXPECT_EQ(moved, current.GetNetworkFromList(1));
    EXPECT_EQ(0u, replacement.GetCount());
    EXPECT_EQ("10.0.0.0/8", removed.ToString());

    // Replacing a list with itself removes nothing.
    current.ReplaceWith(current, removed);
    EXPECT_EQ(0u, removed.GetCount());
    EXPECT_EQ(2u, current.GetCount());
}

TEST(CIPAddrUtil, AddressToNetwork)
{
    NETWORK n;
    // An IPv4 address without a prefix becomes a host network with an all-ones mask.
    ASSERT_EQ(0u, CIPAddrUtil::ConvertAddressToNetwork(listAddr("10.1.2.3"), n));
    EXPECT_STREQ("10.1.2.3", n.address.getIPAddrStr());
    EXPECT_STREQ("255.255.255.255", n.mask.getIPAddrStr());
    // An IPv6 prefix becomes a 64-bit IPv6 mask, and the address text loses its "/64".
    ASSERT_EQ(0u, CIPAddrUtil::ConvertAddressToNetwork(listAddr("fe80::1/64"), n));
    EXPECT_STREQ("FE80:0:0:0:0:0:0:1", n.address.getIPAddrStr());
    EXPECT_EQ(64u, n.mask.getPrefixLength());
    EXPECT_TRUE(n.mask.isIPv6());
}

TEST(CIPAddrUtil, TextToNetwork)
{
    struct Good {
        const char* text;
        const char* address;
        const char* mask;
    } good[] = {
        {"fe80::1/64", "FE80::1", "FFFF:FFFF:FFFF:FFFF:0:0:0:0"},
        {"10.1.2.3/8", "10.1.2.3", "255.0.0.0"},
        {"10.1.2.3", "10.1.2.3", "255.255.255.255"},
        {"10.1.2.3/0", "10.1.2.3", "0.0.0.0"},
        {"2001:db8::1", "2001:DB8::1", "FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF"},
    };
    for (const auto& c : good) {
        NETWORK n;
        ASSERT_EQ(0u, CIPAddrUtil::ConvertAddressToNetwork(c.text, n)) << c.text;
        EXPECT_STREQ(c.address, n.address.getIPAddrStr()) << c.text;
        EXPECT_STREQ(c.mask, n.mask.getIPAddrStr()) << c.text;
    }
    LogRecorder log;
    struct Bad {
        const char* text;
        unsigned long code;
    } bad[] = {
        {"10.0.0.1/33", IPADDR_ERROR_BAD_PARAMETER},
        {"10.0.0.1/-1", IPADDR_ERROR_BAD_PARAMETER},
        {"fe80::1/129", IPADDR_ERROR_BAD_PARAMETER},
        {"1.2.3.4/8/9", IPADDR_ERROR_BAD_PARAMETER},
        {"", IPADDR_ERROR_BAD_PARAMETER},
        {"host.example/8", IPADDR_ERROR_INVALID_IP_ADDRESS},
        {nullptr, IPADDR_ERROR_BAD_PARAMETER},
    };
    for (const auto& c : bad) {
        NETWORK n = net("9.9.9.9", "255.255.255.255");
        EXPECT_EQ(c.code, CIPAddrUtil::ConvertAddressToNetwork(c.text, n)) << (c.text ? c.text : "null");
        EXPECT_STREQ("9.9.9.9", n.address.getIPAddrStr());
    }
    EXPECT_TRUE(log.contains("CIPAddr", 'E'));
}

TEST(CIPAddrUtil, NetworkToAddress)
{
    CIPAddr out = listAddr("1.1.1.1");
    ASSERT_EQ(0u, CIPAddrUtil::ConvertNetworkToAddress(net("10.1.2.3", "255.0.0.0"), out));
    EXPECT_STREQ("10.0.0.0", out.getIPAddrStr());

    NETWORK v6;
    v6.address.setIPAddress("fe80::1:2");
    v6.mask.setIPAddress("ffff:ffff:ffff:ffff::");
    ASSERT_EQ(0u, CIPAddrUtil::ConvertNetworkToAddress(v6, out));
    // An IPv6 network keeps its host bits and takes the mask as a prefix: fe80::1:2 with a 64-bit
    // mask gives FE80::1:2/64.
    EXPECT_STREQ("FE80::1:2/64", out.getIPAddrStr());
    EXPECT_EQ(64u, out.getIPv6PrefixLength());

    LogRecorder log;
    NETWORK withSuffix = net("fe80::1/64", "ffff:ffff:ffff:ffff::");
    EXPECT_EQ(IPADDR_ERROR_INVALID_IP_ADDRESS, CIPAddrUtil::ConvertNetworkToAddress(withSuffix, out));
    EXPECT_STREQ("0.0.0.0", out.getIPAddrStr());
    out = listAddr("1.1.1.1");
    // An IPv4 address with an IPv6 mask is a bad parameter, and the output is again reset.
    EXPECT_EQ(IPADDR_ERROR_BAD_PARAMETER, CIPAddrUtil::ConvertNetworkToAddress(net("10.0.0.0", "ffff::"), out));
    EXPECT_STREQ("0.0.0.0", out.getIPAddrStr());
}
