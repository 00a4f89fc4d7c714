/*
 * Tests CNetInterface in three ways: against fixture routing tables, an interface folder and a
 * resolver file; against the live loopback interface; and against ifconfig text and routing-dump
 * bytes that the test builds itself. The NetInterfaceStore fixture points the dynamic store at its
 * files through _SCDynamicStoreSetSourcePaths, a process-wide setting that is re-applied after
 * every change and cleared in TearDown. PathMtu does the same for routing messages through
 * _RouteDumpSetForTesting. Output arguments are seeded with stale values before calls, so each
 * check also shows that the call overwrites or clears its output.
 */
#include <gtest/gtest.h>

#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "CNetInterface.h"
#include "ReturnCodes.h"
#include "support/LogRecorder.h"
#include "support/TempFolder.h"

namespace {

// VLM_TEST_FIXTURES comes from the build; the trailing slash lets fixture names be appended
// directly.
const std::string kFixtures = std::string(VLM_TEST_FIXTURES) + "/netif/";

// A parse failure is reported against the offending text, but the object is still returned so the
// calling test keeps running.
CIPAddr ifAddr(const char* text)
{
    long rc = 0;
    CIPAddr a(rc, text);
    EXPECT_EQ(rc, 0) << text;
    return a;
}

// Order is kept, so comparing the result checks both which servers came back and their order.
std::vector<std::string> ifTexts(const std::vector<CIPAddr>& list)
{
    std::vector<std::string> out;
    for (const CIPAddr& a : list) {
        out.push_back(a.getIPAddrStr());
    }
    return out;
}

// The dynamic store reads the fixture routing tables and interface folder,
// and a resolver file written by the test.
class NetInterfaceStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Routes first, then the resolver file; both helpers call apply, so after SetUp all four
        // source paths are current.
        useRoutes(kFixtures + "route");
        writeResolv("domain corp.example\nnameserver 192.0.2.53\nnameserver 2001:db8::53\n");
    }
    // The source paths are set by a free function rather than on m_net, so they are reset here to
    // keep them out of other tests.
    void TearDown() override { _SCDynamicStoreSetSourcePaths(nullptr, nullptr, nullptr, nullptr); }
    void useRoutes(const std::string& route)
    {
        m_route = route;
        apply();
    }
    void writeResolv(const std::string& text)
    {
        // The ofstream temporary is flushed and closed at the end of this statement, before apply
        // runs, so the file is complete when the paths are set.
        std::ofstream(m_folder.path() + "/resolv.conf") << text;
        apply();
    }
    void apply()
    {
        const std::string resolv = m_folder.path() + "/resolv.conf";
        // Only the IPv4 route table and the resolver file vary between tests; the IPv6 route table
        // and the interface folder always come from the fixtures.
        _SCDynamicStoreSetSourcePaths(m_route.c_str(), (kFixtures + "ipv6_route").c_str(), resolv.c_str(),
                                      (kFixtures + "sys_class_net").c_str());
    }
    std::string serviceIdOf(const char* name)
    {
        auto_cfref<CFStringRef> cfName(CFStringCreateWithCString(nullptr, name, kCFStringEncodingUTF8));
        auto_cfref<CFMutableStringRef> id(CFStringCreateMutable(nullptr, 0));
        // The output starts as "stale", so an expected "eth0" or "" shows that the call replaces
        // the string rather than appending to it.
        CFStringAppendCString(id, "stale", kCFStringEncodingUTF8);
        EXPECT_EQ(net().createMacOsXServiceIdCopy(cfName, id), 0u);
        char text[64] = {};
        CFStringGetCString(id, text, sizeof(text), kCFStringEncodingUTF8);
        return text;
    }
    CNetInterface& net() { return m_net; }

    TempFolder m_folder;
    std::string m_route;
    // m_rc is declared before m_net because m_net's initializer takes it and members are built in
    // declaration order.
    long m_rc = 0;
    CNetInterface m_net{m_rc, nullptr};
    LogRecorder m_log;
};

}  // namespace

TEST_F(NetInterfaceStore, ServiceIdentifiers)
{
    EXPECT_EQ(serviceIdOf("eth0"), "eth0");   // setup entry
    EXPECT_EQ(serviceIdOf("tun0"), "tun0");   // state entry only
    EXPECT_EQ(serviceIdOf("ppp9"), "");       // no service
    auto_cfref<CFMutableStringRef> id(CFStringCreateMutable(nullptr, 0));
    // A null name is rejected before any lookup.
    EXPECT_EQ(net().createMacOsXServiceIdCopy(nullptr, id), NETINTERFACE_ERROR_BAD_PARAMETER);
}

TEST_F(NetInterfaceStore, DnsConfigurationByInterfaceAndFamily)
{
    const struct {
        const char* name;
        ADDR_FAMILY family;
        const char* domain;
        std::vector<std::string> servers;
    } cases[] = {
        {"eth0", ADDR_FAMILY_ANY, "corp.example", {"192.0.2.53", "2001:DB8::53"}},
        {"eth0", ADDR_FAMILY_IPV4, "corp.example", {"192.0.2.53"}},
        {"eth0", ADDR_FAMILY_IPV6, "corp.example", {"2001:DB8::53"}},
        {"eth0", ADDR_FAMILY_NONE, "corp.example", {}},
        {"Global", ADDR_FAMILY_ANY, "corp.example", {"192.0.2.53", "2001:DB8::53"}},
        {"wlan0", ADDR_FAMILY_ANY, "", {}},  // not the primary service
        {"ppp9", ADDR_FAMILY_ANY, "", {}},   // no service at all
    };
    for (const auto& c : cases) {
        std::string name = c.name, domain = "stale";
        std::vector<CIPAddr> servers{ifAddr("10.0.0.1")};
        EXPECT_EQ(net().getDnsConfiguration(name, c.family, domain, servers), 0u) << c.name;
        EXPECT_EQ(domain, c.domain) << c.name;
        std::vector<std::string> got = ifTexts(servers);
        for (std::string& t : got) {
            // Both texts are upper-cased so the IPv6 server matches whatever letter case
            // getIPAddrStr prints.
            for (char& ch : t) ch = static_cast<char>(toupper(ch));
        }
        EXPECT_EQ(got, c.servers) << c.name << " family " << c.family;
    }
}

TEST_F(NetInterfaceStore, DnsServerLimitAndBadEntry)
{
    std::string resolv;
    // Twelve servers are written. Only ten are kept, a warning is logged, and the call still
    // returns success.
    for (int i = 1; i <= 12; ++i) {
        resolv += "nameserver 192.0.2." + std::to_string(i) + "\n";
    }
    writeResolv(resolv);
    std::string name = "eth0", domain;
    std::vector<CIPAddr> servers;
    EXPECT_EQ(net().getDnsConfiguration(name, ADDR_FAMILY_ANY, domain, servers), 0u);
    EXPECT_EQ(servers.size(), 10u);
    EXPECT_TRUE(m_log.contains("Maximum number of DNS servers exceeded"));

    writeResolv("search a.example b.example\nnameserver 192.0.2.1\nnameserver not-an-address\nnameserver 192.0.2.3\n");
    unsigned long rc = net().getDnsConfiguration(name, ADDR_FAMILY_ANY, domain, servers);
    EXPECT_NE(rc, 0u);
    EXPECT_TRUE(m_log.contains("Invalid DNS Server: not-an-address"));
    EXPECT_EQ(ifTexts(servers), std::vector<std::string>{"192.0.2.1"});
    EXPECT_EQ(domain, "a.example");
}

TEST_F(NetInterfaceStore, PrimaryGatewayAndService)
{
    CIPAddr gateway;
    // The IPv4 and IPv6 gateways come from the two fixture route tables.
    EXPECT_EQ(net().GetPrimaryGatewayAddress(ADDR_FAMILY_IPV4, gateway), 0u);
    EXPECT_EQ(gateway, ifAddr("192.168.1.1"));
    EXPECT_EQ(net().GetPrimaryGatewayAddress(ADDR_FAMILY_IPV6, gateway), 0u);
    EXPECT_EQ(gateway, ifAddr("fe80::1"));
    // Both the gateway and the interface-index lookups need a single concrete family.
    for (ADDR_FAMILY bad : {ADDR_FAMILY_ANY, ADDR_FAMILY_NONE}) {
        unsigned int index = 0;
        EXPECT_EQ(net().GetPrimaryGatewayAddress(bad, gateway), NETINTERFACE_ERROR_BAD_PARAMETER);
        EXPECT_EQ(net().GetPrimaryInterfaceIndex(bad, index), NETINTERFACE_ERROR_BAD_PARAMETER);
    }
    auto_cfref<CFMutableStringRef> service;
    EXPECT_EQ(net().GetPrimaryServiceID(ADDR_FAMILY_ANY, service), 0u);
    char text[32] = {};
    CFStringGetCString(service, text, sizeof(text), kCFStringEncodingUTF8);
    EXPECT_STREQ(text, "eth0");

    // A default route without a gateway: primary interface, no router.
    useRoutes(kFixtures + "route_no_gateway");
    // The gateway left over from the IPv6 lookup is zeroed on failure. The interface-index lookup
    // on the same table fails with a different code.
    EXPECT_EQ(net().GetPrimaryGatewayAddress(ADDR_FAMILY_IPV4, gateway), NETINTERFACE_ERROR_GATEWAY_NOT_FOUND);
    EXPECT_TRUE(gateway.isZero());
    unsigned int index = 0;
    EXPECT_EQ(net().GetPrimaryInterfaceIndex(ADDR_FAMILY_IPV4, index), NETINTERFACE_ERROR_IP_ADDRESS_NOT_FOUND);

    // No default route at all.
    useRoutes(m_folder.path() + "/missing");
    // With no route file, the gateway lookup reports missing global configuration and logs a
    // warning, and the service lookup fails and resets its output to null.
    EXPECT_EQ(net().GetPrimaryGatewayAddress(ADDR_FAMILY_IPV4, gateway), NETINTERFACE_ERROR_GLOBAL_IP_CONFIG_NOT_FOUND);
    EXPECT_TRUE(m_log.contains("Unable to get global IPv4 information from system configuration", 'W'));
    EXPECT_EQ(net().GetPrimaryServiceID(ADDR_FAMILY_IPV4, service), NETINTERFACE_ERROR_UNEXPECTED);
    EXPECT_EQ(service.get(), nullptr);
}

TEST_F(NetInterfaceStore, GatewayOfAddressAndOtherAnswers)
{
    // Seeded with a nonzero value; a successful lookup for fe80::1 still leaves the gateway zero.
    CIPAddr gateway = ifAddr("10.1.1.1");
    EXPECT_EQ(net().GetGatewayAddress(ifAddr("fe80::1"), gateway), 0u);
    EXPECT_TRUE(gateway.isZero());
    EXPECT_EQ(net().GetGatewayAddress(ifAddr("192.0.2.222"), gateway), NETINTERFACE_ERROR_IP_ADDRESS_NOT_FOUND);
    CIPAddr server = ifAddr("10.1.1.1");
    // The DHCP-server query is not implemented, yet it still zeroes its output.
    EXPECT_EQ(net().GetDhcpServerAddress(ifAddr("192.0.2.222"), server), NETINTERFACE_ERROR_NOT_IMPLEMENTED);
    EXPECT_TRUE(server.isZero());
    EXPECT_FALSE(net().IsBackToMyMacEnabled());
}

// Live listing: only the loopback interface is relied on.
TEST(NetInterfaceListing, LoopbackRecords)
{
    long rc = -1;
    CNetInterface net(rc, nullptr);
    EXPECT_EQ(rc, 0);
    const unsigned int loIndex = if_nametoindex("lo");
    ASSERT_NE(loIndex, 0u);

    std::vector<CNetInterfaceBase::CInterfaceInfo> records;
    // With the third argument false, lo is listed. Its IPv4 record carries lo's index in ipv4Index
    // and zero in ipv6Index.
    ASSERT_EQ(net.EnumerateInterfaces(records, false, false, true), 0u);
    bool found = false;
    for (const auto& r : records) {
        if (r.address == ifAddr("127.0.0.1")) {
            found = true;
            EXPECT_STREQ(r.name, "lo");
            EXPECT_EQ(r.macAddress, "00-00-00-00-00-00");  // its link-layer entry
            EXPECT_EQ(r.ipv4Index, loIndex);
            EXPECT_EQ(r.ipv6Index, 0u);
            EXPECT_EQ(r.prefixLength, 8u);
            EXPECT_FALSE(r.physical);
            EXPECT_TRUE(r.enabled);
        }
    }
    EXPECT_TRUE(found);
    // Changing only the third argument to true drops every lo record.
    ASSERT_EQ(net.EnumerateInterfaces(records, false, true, true), 0u);
    for (const auto& r : records) {
        EXPECT_STRNE(r.name, "lo");
    }

    unsigned int index = 0;
    std::string name;
    EXPECT_EQ(net.GetLoopbackInfo(index, name), 0u);
    EXPECT_EQ(name, "lo");
    EXPECT_EQ(index, loIndex);

    EXPECT_EQ(net.GetAssociatedInterfaceName(static_cast<unsigned long>(loIndex), name), 0u);
    EXPECT_EQ(name, "lo");
    // An index with no interface fails and leaves the name empty rather than stale.
    EXPECT_EQ(net.GetAssociatedInterfaceName(0x7FFFFFF0ul, name), NETINTERFACE_ERROR_UNEXPECTED);
    EXPECT_EQ(name, "");
    CIPAddr mask;
    // No mask is found for the loopback address through this call, even though enumeration reports
    // a prefix of 8 for it.
    EXPECT_EQ(net.GetAssociatedIPMask(ifAddr("127.0.0.1"), mask), NETINTERFACE_ERROR_IP_ADDRESS_NOT_FOUND);
}

TEST(NetInterfaceListing, IfconfigListing)
{
    const std::list<std::string> lines = {
        "awdl0: flags=8943<UP,BROADCAST,RUNNING> mtu 1484",
        "\teflags=41080<AWDL,DIRECTLINK>",
        "\ttype: Ethernet (0x6) family: 2 subfamily: 1",
        "anpi0: flags=8863<UP> mtu 1500",
        "\teflags=1080<DIRECTLINK>",
        "\ttype: Ethernet (0x6) family: 2 subfamily: 1",
        "en5: flags=8863<UP> mtu 1500",
        "\ttype: Ethernet (0x6) family: 2 subfamily: 6",
        "bridge0: flags=8863<UP> mtu 1500",
        "\ttype: Bridge (0xd1) family: 2 subfamily: 0",
        "utun3: flags=8051<UP,POINTOPOINT,RUNNING> mtu 1500",
        "\teffective interface: anpi0",
        "\ttype: Utun (0x18) family: 2 subfamily: 1",
    };
    std::map<std::string, CNetInterface::IFCONFIG_INFO> map;
    // Each "name: flags=" line opens an entry. The indented lines below it set the eflags bits,
    // the type fields and the delegate of that entry.
    ASSERT_EQ(CNetInterface::parseIfconfigLines(lines, map), 0u);
    ASSERT_EQ(map.size(), 5u);
    EXPECT_TRUE(map["awdl0"].awdl);
    EXPECT_FALSE(map["awdl0"].directLink);  // AWDL ends the eflags line
    EXPECT_TRUE(map["anpi0"].directLink);
    // en5 differs from anpi0 only in its subfamily value, and that alone sets internalFamily.
    EXPECT_TRUE(map["en5"].internalFamily);
    EXPECT_TRUE(map["bridge0"].bridge);
    EXPECT_EQ(map["utun3"].delegate, "anpi0");
    EXPECT_FALSE(map["utun3"].directLink);  // type line after the delegate is ignored
}

TEST(NetInterfaceListing, IfconfigLineVariants)
{
    const std::list<std::string> lines = {
        "noblock:flags=8863<UP> mtu 1500",  // no space after the colon: not a header
        "\ttype: Bridge (0xd1) family: 2 subfamily: 0",
        "br1: flags=8863<UP> mtu 1500",
        "\ttype: Bridge 0x1 0xD1) family: 2 subfamily: 0",  // no "(": the last fitting value
        "en7: flags=8863<UP> mtu 1500",
        "\teflags=1080<DIRECTLINK",  // unclosed: not an eflags line
        "\ttype: Ethernet (0x6) family:  2  subfamily:  1 trailing",
        "bad0: flags=8863<UP> mtu 1500",
        "\ttype: Ethernet (0x6) family: 99999999999999999999999 subfamily: 1",
    };
    std::map<std::string, CNetInterface::IFCONFIG_INFO> map;
    // One number out of range fails the whole parse, and entries parsed before it are not kept.
    EXPECT_EQ(CNetInterface::parseIfconfigLines(lines, map), NETINTERFACE_ERROR_UNEXPECTED);  // number out of range
    EXPECT_TRUE(map.empty());

    // The last two lines (the bad0 entry) are dropped. The type line under the "noblock" text has
    // no entry to belong to, so only br1 and en7 remain.
    std::list<std::string> valid(lines.begin(), std::prev(lines.end(), 2));
    ASSERT_EQ(CNetInterface::parseIfconfigLines(valid, map), 0u);
    ASSERT_EQ(map.size(), 2u);
    EXPECT_TRUE(map["br1"].bridge);
    // en7's unclosed eflags line sets nothing; its spaced, trailing type line is still accepted.
    EXPECT_FALSE(map["en7"].directLink);
    EXPECT_FALSE(map["en7"].bridge);
}

TEST(NetInterfaceListing, DeviceTunnelsFollowTheirDelegate)
{
    long rc = 0;
    CNetInterface net(rc, nullptr);
    std::list<CNetInterface::IFACE> list(4);
    auto it = list.begin();
    it->name = "anpi0";
    it->directLink = true;
    (++it)->name = "en0";
    (++it)->name = "utun3";
    it->delegate = "anpi0";
    (++it)->name = "utun4";
    it->delegate = "en0";
    // A tunnel is marked only when its delegate is in the list with directLink set: utun3 (via
    // anpi0) is marked, utun4 (via en0) is not, and the delegates themselves are never marked.
    net.markXcodeDeviceTunInferfaces(list);
    it = list.begin();
    EXPECT_FALSE(it->deviceTunnel);
    EXPECT_FALSE((++it)->deviceTunnel);
    EXPECT_TRUE((++it)->deviceTunnel);
    EXPECT_FALSE((++it)->deviceTunnel);
}

namespace {

// One BSD-layout routing message: header then the destination address.
void appendRoute(std::vector<unsigned char>& dump, unsigned short index, int flags, int addrs, const char* dest,
                 uint32_t mtu, unsigned short lengthOverride = 0)
{
    const CIPAddr d = ifAddr(dest);
    // The address is a BSD sockaddr: length byte, then family byte, then the address at offset 4
    // (IPv4) or 8 (IPv6, after port and flow info), in 16 or 28 bytes.
    const size_t saLen = d.isIPv6() ? 28 : 16;
    unsigned char sa[28] = {};
    sa[0] = static_cast<unsigned char>(saLen);
    sa[1] = static_cast<unsigned char>(d.isIPv6() ? AF_INET6 : AF_INET);
    std::memcpy(sa + (d.isIPv6() ? 8 : 4), d.getAddressBytes(), d.isIPv6() ? 16 : 4);
    rt_msghdr2 h{};
    // An override changes only the length field. The bytes written are always header plus address,
    // so with an override of 1 an IPv4 message still appends sizeof(h)+16 bytes but claims a
    // length of 1.
    h.rtm_msglen = lengthOverride ? lengthOverride : static_cast<unsigned short>(sizeof(h) + saLen);
    h.rtm_index = index;
    h.rtm_flags = flags;
    h.rtm_addrs = addrs;
    h.rtm_rmx.rmx_mtu = mtu;
    const size_t at = dump.size();
    dump.resize(at + sizeof(h) + saLen);
    std::memcpy(dump.data() + at, &h, sizeof(h));
    std::memcpy(dump.data() + at + sizeof(h), sa, saLen);
}

class PathMtu : public ::testing::Test {
protected:
    // Clears the injected dump so later lookups in other tests do not see it.
    void TearDown() override { _RouteDumpSetForTesting(nullptr, 0); }
    unsigned long lookUp(const std::vector<unsigned char>& dump, const char* dest, unsigned int& mtu)
    {
        _RouteDumpSetForTesting(dump.data(), dump.size());
        std::string name = "lo";
        return m_net.getPathMtuFromRouteTable(name, ifAddr(dest), mtu);
    }
    long m_rc = 0;
    CNetInterface m_net{m_rc, nullptr};
    // Narrowed to unsigned short to match appendRoute's index parameter.
    const unsigned short m_lo = static_cast<unsigned short>(if_nametoindex("lo"));
    LogRecorder m_log;
};

}  // namespace

TEST_F(PathMtu, ClonedHostRouteOfTheInterface)
{
    std::vector<unsigned char> dump;
    appendRoute(dump, m_lo, 0x1, RTA_DST, "127.0.0.2", 1300);                     // not cloned
    appendRoute(dump, static_cast<unsigned short>(m_lo + 1000), RTF_WASCLONED, RTA_DST, "127.0.0.2", 1200);  // other interface
    appendRoute(dump, m_lo, RTF_WASCLONED, 0, "127.0.0.2", 1100);                 // no destination
    appendRoute(dump, m_lo, RTF_WASCLONED, RTA_DST, "::1", 1280);
    appendRoute(dump, m_lo, RTF_WASCLONED, RTA_DST, "127.0.0.2", 1400);
    unsigned int mtu = 7;
    EXPECT_EQ(lookUp(dump, "127.0.0.2", mtu), 0u);
    EXPECT_EQ(mtu, 1400u);
    EXPECT_EQ(lookUp(dump, "::1", mtu), 0u);
    EXPECT_EQ(mtu, 1280u);
    // No matching route: failure, and the seeded 7 is reset to 0.
    EXPECT_EQ(lookUp(dump, "127.0.0.9", mtu), NETINTERFACE_ERROR_UNEXPECTED);
    EXPECT_EQ(mtu, 0u);
}

TEST_F(PathMtu, MalformedOrEmptyDump)
{
    unsigned int mtu = 7;
    std::vector<unsigned char> empty;
    // An empty dump fails and logs "No routes found".
    EXPECT_EQ(lookUp(empty, "127.0.0.2", mtu), NETINTERFACE_ERROR_UNEXPECTED);
    EXPECT_TRUE(m_log.contains("No routes found"));

    // A zero length must end the walk, not repeat the same message forever.
    std::vector<unsigned char> zero;
    // A length of 1 is shorter than the header, so the message cannot be skipped by its length.
    appendRoute(zero, m_lo, RTF_WASCLONED, RTA_DST, "127.0.0.3", 1400, 1);
    EXPECT_EQ(lookUp(zero, "127.0.0.3", mtu), NETINTERFACE_ERROR_UNEXPECTED);

    // A length past the end of the dump is not read.
    std::vector<unsigned char> past;
    // Claims 4000 bytes in a dump far shorter than that, so the lookup fails and the MTU is
    // zeroed.
    appendRoute(past, m_lo, RTF_WASCLONED, RTA_DST, "127.0.0.3", 1400, 4000);
    EXPECT_EQ(lookUp(past, "127.0.0.3", mtu), NETINTERFACE_ERROR_UNEXPECTED);
    EXPECT_EQ(mtu, 0u);

    rt_msghdr2 bare{};
    bare.rtm_msglen = sizeof(bare);
    CIPAddr dest = ifAddr("10.0.0.1");
    EXPECT_EQ(m_net.getDestAddrFromRouteMsg(bare, dest), NETINTERFACE_ERROR_UNEXPECTED);
    EXPECT_TRUE(dest.isZero());
}

TEST_F(PathMtu, LocalAddressNotOnAnInterface)
{
    int sock = socket(AF_INET, SOCK_DGRAM, 0);
    unsigned int mtu = 7;
    EXPECT_EQ(m_net.GetPathMTU(ifAddr("192.0.2.222"), ifAddr("127.0.0.1"), sock, mtu),
              NETINTERFACE_ERROR_IP_ADDRESS_NOT_FOUND);
    EXPECT_EQ(mtu, 0u);
    close(sock);
}
