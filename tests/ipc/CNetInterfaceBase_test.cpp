/*
 * Tests the shared queries of CNetInterfaceBase by overriding only EnumerateInterfaces with a
 * fixed listing. The listing has a loopback record, three en0 records with index 4 and one utun1
 * record. Each query under test enumerates through that override, so the fake counts calls and can
 * be made to fail via failWith. The tests check lookups of index, DNS servers and adapter
 * addresses by address family, validity checks, listings that filter loopback and IPv6 link-local
 * addresses, and the static helpers. The methods the fake leaves alone are checked to report not
 * implemented.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "CNetInterfaceBase.h"
#include "ReturnCodes.h"

namespace {

CIPAddr baseAddr(const char* text)
{
    // A literal that fails to parse makes the test fail here, naming the text.
    long rc = 0;
    CIPAddr a(rc, text);
    EXPECT_EQ(rc, 0) << text;
    return a;
}

// Serves a fixed interface listing and counts the enumerations.
class FakeInterfaces : public CNetInterfaceBase {
public:
    FakeInterfaces()
    {
        add("lo", "127.0.0.1", 1, false, true);
        add("en0", "192.168.1.10", 4, true, false, {"192.168.1.1", "2001:db8::53"});
        add("en0", "fe80::1", 4, true, false, {"192.168.1.1", "2001:db8::53"});
        add("en0", "2001:db8::10", 4, true, false, {"10.0.0.53", "2001:db8::53", "2001:db8::54"});
        add("utun1", "10.8.0.2", 9, false, false, {"10.8.0.1"});
    }
    unsigned long GetGatewayAddress(const CIPAddr&, CIPAddr&) override { return 0; }
    unsigned long GetAssociatedIPMask(const CIPAddr&, CIPAddr&) override { return 0; }
    unsigned long GetAssociatedInterfaceName(const CIPAddr&, std::string&) override { return 0; }
    using CNetInterfaceBase::GetAssociatedInterfaceName;
    unsigned long EnableInterface(unsigned long) const override { return 0; }
    unsigned long DisableInterface(unsigned long) const override { return 0; }
    // Honours excludeLoopback and withDns and ignores the fourth flag. A set failWith returns that
    // error with out already cleared.
    unsigned long EnumerateInterfaces(std::vector<CInterfaceInfo>& out, bool withDns, bool excludeLoopback,
                                      bool) override
    {
        // Counted even when the query has nothing to check, as in the empty-map case.
        ++calls;
        out.clear();
        if (failWith != 0) {
            return failWith;
        }
        for (const Entry& e : entries) {
            if (excludeLoopback && e.loopback) {
                continue;
            }
            CInterfaceInfo info = e.info;
            if (!withDns) {
                info.dnsServers.clear();
            }
            out.push_back(info);
        }
        return 0;
    }

    int calls = 0;
    unsigned long failWith = 0;

private:
    struct Entry {
        CInterfaceInfo info;
        bool loopback;
    };
    void add(const char* name, const char* address, uint64_t index, bool physical, bool loopback,
             std::vector<const char*> dns = {})
    {
        Entry e;
        e.info.address = baseAddr(address);
        std::strcpy(e.info.name, name);
        (e.info.address.isIPv6() ? e.info.ipv6Index : e.info.ipv4Index) = index;
        e.info.physical = physical;
        e.info.enabled = true;
        for (const char* server : dns) {
            e.info.dnsServers.push_back(baseAddr(server));
        }
        e.loopback = loopback;
        entries.push_back(e);
    }
    std::vector<Entry> entries;
};

std::vector<std::string> texts(const std::vector<CIPAddr>& list)
{
    std::vector<std::string> out;
    for (const CIPAddr& a : list) {
        out.push_back(a.getIPAddrStr());
    }
    return out;
}

}  // namespace

TEST(NetInterfaceBaseQueries, IndexOfAddressByFamily)
{
    FakeInterfaces net;
    unsigned int index = 0;
    // IPv4 and IPv6 addresses of en0 both resolve to index 4.
    EXPECT_EQ(net.GetIndex(baseAddr("192.168.1.10"), index), 0u);
    EXPECT_EQ(index, 4u);
    index = 0;
    EXPECT_EQ(net.GetIndex(baseAddr("2001:db8::10"), index), 0u);
    EXPECT_EQ(index, 4u);
    // An address found on no record gives NETINTERFACE_ERROR_INTERFACE_NOT_AVAILABLE.
    EXPECT_EQ(net.GetIndex(baseAddr("192.0.2.99"), index), NETINTERFACE_ERROR_INTERFACE_NOT_AVAILABLE);
    // Loopback records are not seen by the ordinary queries.
    EXPECT_EQ(net.GetIndex(baseAddr("127.0.0.1"), index), NETINTERFACE_ERROR_INTERFACE_NOT_AVAILABLE);
}

TEST(NetInterfaceBaseQueries, DnsServersKeepTheAddressFamily)
{
    FakeInterfaces net;
    std::vector<CIPAddr> servers;
    // The en0 record lists one IPv4 and one IPv6 server, and only the IPv4 one is returned for an
    // IPv4 address.
    EXPECT_EQ(net.GetDnsServers(baseAddr("192.168.1.10"), servers), 0u);
    EXPECT_EQ(texts(servers), std::vector<std::string>{"192.168.1.1"});
    EXPECT_EQ(net.GetDnsServers(baseAddr("2001:db8::10"), servers), 0u);
    EXPECT_EQ(servers.size(), 2u);
    // An unknown address is not an error. It just yields no servers.
    EXPECT_EQ(net.GetDnsServers(baseAddr("192.0.2.99"), servers), 0u);
    EXPECT_TRUE(servers.empty());

    CIPAddrList list;
    list.AddAddress(baseAddr("192.168.1.10"));
    list.AddAddress(baseAddr("fe80::1"));
    list.AddAddress(baseAddr("2001:db8::10"));
    // Each listed address contributes its record's servers of its own family: 1 + 1 + 2 = 4, with
    // 2001:db8::53 appearing twice.
    EXPECT_EQ(net.GetDnsServers(list, servers), 0u);
    // Record order, duplicates kept.
    EXPECT_EQ(servers.size(), 4u);
    EXPECT_EQ(servers[0], baseAddr("192.168.1.1"));
    EXPECT_EQ(servers[1], baseAddr("2001:db8::53"));
    EXPECT_EQ(servers[2], baseAddr("2001:db8::53"));

    net.failWith = NETINTERFACE_ERROR_UNEXPECTED;
    // When enumeration fails, the single-address form returns NETINTERFACE_ERROR_IF_ENUM_FAILED
    // and the list form passes on the enumerator's own error. Both leave servers empty.
    EXPECT_EQ(net.GetDnsServers(baseAddr("192.168.1.10"), servers), NETINTERFACE_ERROR_IF_ENUM_FAILED);
    EXPECT_EQ(net.GetDnsServers(list, servers), NETINTERFACE_ERROR_UNEXPECTED);
    EXPECT_TRUE(servers.empty());
}

TEST(NetInterfaceBaseQueries, AdapterAddressesByIndexAndFamily)
{
    FakeInterfaces net;
    CIPAddrList list;
    struct Case {
        ADDR_FAMILY family;
        size_t count;
    } cases[] = {{ADDR_FAMILY_ANY, 3}, {ADDR_FAMILY_IPV4, 1}, {ADDR_FAMILY_IPV6, 2}, {ADDR_FAMILY_NONE, 0}};
    for (const Case& c : cases) {
        // en0 has one IPv4 and two IPv6 addresses (one of them link-local). The counts do not
        // build up across iterations, so the list is refilled on each call.
        EXPECT_EQ(net.GetAdapterAddresses(4, c.family, list), 0u);
        EXPECT_EQ(list.size(), c.count) << c.family;
    }
}

TEST(NetInterfaceBaseQueries, ValidityChecks)
{
    FakeInterfaces net;
    EXPECT_TRUE(net.IsValidInterface(baseAddr("10.8.0.2")));
    EXPECT_FALSE(net.IsValidInterface(baseAddr("127.0.0.1")));

    std::map<CIPAddr, bool> none;
    const int before = net.calls;
    // An empty map counts as valid, but one enumeration still happens.
    EXPECT_TRUE(net.AreValidInterfaces(none));
    EXPECT_EQ(net.calls, before + 1);

    std::map<CIPAddr, bool> some{{baseAddr("10.8.0.2"), false}, {baseAddr("192.0.2.1"), true}};
    EXPECT_FALSE(net.AreValidInterfaces(some));
    // Each entry is overwritten with whether its address was found, and one miss makes the result
    // false.
    EXPECT_TRUE(some[baseAddr("10.8.0.2")]);
    EXPECT_FALSE(some[baseAddr("192.0.2.1")]);

    net.failWith = NETINTERFACE_ERROR_UNEXPECTED;
    std::map<CIPAddr, bool> found{{baseAddr("10.8.0.2"), true}};
    // When enumeration fails, every entry is set to false.
    EXPECT_FALSE(net.AreValidInterfaces(found));
    EXPECT_FALSE(found.begin()->second);
    EXPECT_FALSE(net.IsValidInterface(baseAddr("10.8.0.2")));
    CIPAddrList list;
    EXPECT_EQ(net.EnumerateInterfaceAddr(list), NETINTERFACE_ERROR_UNEXPECTED);
}

TEST(NetInterfaceBaseQueries, ListingsAndLoopback)
{
    FakeInterfaces net;
    CIPAddrList list;
    EXPECT_EQ(net.EnumerateInterfaceAddr(list), 0u);
    // The five records minus the loopback record give 4 addresses.
    EXPECT_EQ(list.size(), 4u);

    std::vector<CNetInterfaceBase::CInterfaceInfo> records;
    // Passing true drops the IPv6 link-local fe80::1, which leaves 3 records.
    EXPECT_EQ(net.EnumerateActiveInterfaces(records, true), 0u);
    ASSERT_EQ(records.size(), 3u);
    for (const auto& r : records) {
        EXPECT_FALSE(r.address.isIPv6() && r.address.IsLinkLocalAddress());
    }
    EXPECT_EQ(net.EnumerateActiveInterfaces(records, false), 0u);
    EXPECT_EQ(records.size(), 4u);

    std::set<unsigned int> indexes;
    EXPECT_EQ(net.EnumeratePhysicalInterfaceIndexes(indexes), 0u);
    // All three en0 records share index 4, and utun1 is not physical, so the set holds only 4.
    EXPECT_EQ(indexes, std::set<unsigned int>{4});

    unsigned int index = 0;
    std::string name;
    // Only this query sees the loopback record that the others skip.
    EXPECT_EQ(net.GetLoopbackInfo(index, name), 0u);
    EXPECT_EQ(name, "lo");
    EXPECT_EQ(index, 1u);
}

TEST(NetInterfaceBaseQueries, BaseDefaults)
{
    FakeInterfaces net;
    CIPAddr out;
    std::vector<std::string> names;
    std::string name;
    // These methods are not overridden by the fake, so the base versions report not implemented.
    EXPECT_EQ(net.GetDhcpServerAddress(baseAddr("192.168.1.10"), out), NETINTERFACE_ERROR_NOT_IMPLEMENTED);
    EXPECT_EQ(net.GetPhysicalOrDhcpEnabledAdapterNames(names), NETINTERFACE_ERROR_NOT_IMPLEMENTED);
    EXPECT_EQ(net.GetAssociatedInterfaceName(1ul, name), NETINTERFACE_ERROR_NOT_IMPLEMENTED);
}

TEST(NetInterfaceBaseHelpers, OsGeneratedDnsServers)
{
    const struct {
        const char* text;
        bool expected;
    } cases[] = {{"fec0:0:0:ffff::1", true}, {"fec0:0:0:ffff::2", true}, {"fec0:0:0:ffff::3", true},
                 {"fec0:0:0:ffff::4", false}, {"192.168.1.1", false}, {"2001:db8::1", false}};
    for (const auto& c : cases) {
        // Only fec0:0:0:ffff::1 to ::3 count as OS-generated, and ::4 and addresses outside that
        // prefix do not.
        EXPECT_EQ(CNetInterfaceBase::IsOSGeneratedDnsServer(baseAddr(c.text)), c.expected) << c.text;
    }
}

TEST(NetInterfaceBaseHelpers, MacText)
{
    FakeInterfaces net;
    const unsigned char mac[] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    std::string text = "old";
    // Bytes become lowercase two-digit hex joined by dashes. A length of 0 replaces the old text
    // with an empty string.
    net.convertMacCharArrayToTstring(mac, 6, text);
    EXPECT_EQ(text, "00-1a-2b-3c-4d-5e");
    net.convertMacCharArrayToTstring(mac, 0, text);
    EXPECT_EQ(text, "");
}
