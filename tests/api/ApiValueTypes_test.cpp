/*
 * Checks the text and copy behaviour of the API value types RouteInfo, FirewallInfo and HostEntry,
 * plus two ApiUtil helpers. The streamed() overloads capture each type's stream output, so the
 * tests can compare exact layouts, including padding and trailing spaces.
 */
#include <gtest/gtest.h>

#include <list>
#include <sstream>
#include <string>

#include "ApiUtil.h"
#include "FirewallInfo.h"
#include "HostEntry.h"
#include "RouteInfo.h"

namespace {

std::string streamed(const RouteInfo& route)
{
    std::ostringstream out;
    out << route;
    return out.str();
}

std::string streamed(const FirewallInfo& rule)
{
    std::ostringstream out;
    out << rule;
    return out.str();
}

TEST(RouteInfo, LineLayout)
{
    struct Case {
        std::string network, subnet, hosts, expected;
    };
    const std::string net39(39, '1');
    const Case cases[] = {
        {"10.0.0.0", "8", "", "10.0.0.0" + std::string(32, ' ') + "8"},
        {"10.0.0.0", "8", "a.lan", "10.0.0.0" + std::string(32, ' ') + "8   (a.lan)"},
        {"10.0.0.0", "128", "b", "10.0.0.0" + std::string(32, ' ') + "128 (b)"},
        {net39, "24", "", net39 + " 24"},
        {"10.0.0.0", "1234", "", ""},      // subnet too long
        {std::string(40, '1'), "8", "", ""},  // network fills the column
    };
    for (const Case& c : cases) {
        std::string network = c.network, subnet = c.subnet, hosts = c.hosts;
        EXPECT_EQ(c.expected, streamed(RouteInfo(network, subnet, hosts))) << c.network << "/" << c.subnet;
    }
    std::string network = "10.0.0.0", subnet = "8";
    // Without host names nothing follows the subnet: 40 columns plus "8" makes 41 characters.
    EXPECT_EQ(41u, streamed(RouteInfo(network, subnet)).size());
}

TEST(RouteInfo, CopyAndHashes)
{
    std::string network("10.1.0.0\0junk", 13), subnet = "16", hosts = "h";
    RouteInfo source(network, subnet, hosts);
    RouteInfo copy(&source);
    EXPECT_EQ("10.1.0.0", copy.getNetwork());
    EXPECT_EQ("16", copy.getSubnet());
    EXPECT_EQ("h", copy.getHostNames());

    // A null source leaves all three fields empty.
    RouteInfo empty(nullptr);
    EXPECT_TRUE(empty.getNetwork().empty() && empty.getSubnet().empty() && empty.getHostNames().empty());

    // Equal fields hash alike; a change of any field or of the order changes it.
    std::string n2 = "10.1.0.0";
    RouteInfo same(n2, subnet, hosts);
    EXPECT_EQ(same.getHashCode(), copy.getHashCode());
    std::string other = "17";
    RouteInfo differs(n2, other, hosts);
    EXPECT_NE(same.getHashCode(), differs.getHashCode());

    // Combining no routes gives 0, null entries are skipped, and swapping the order of the routes
    // changes the result.
    EXPECT_EQ(0u, RouteInfo::HashCombine({}));
    EXPECT_EQ(RouteInfo::HashCombine({&same, &differs}), RouteInfo::HashCombine({&same, nullptr, &differs}));
    EXPECT_NE(RouteInfo::HashCombine({&same, &differs}), RouteInfo::HashCombine({&differs, &same}));
}

TEST(FirewallInfo, Texts)
{
    FirewallInfo rule(FW_INTERFACE_PUBLIC, FW_PERMISSION_ALLOW, FW_PROTOCOL_TCP, 1024, 65535, 443, 443, "10.1.0.0", 16);
    // Fields print in the order interface, permission, protocol, source ports, destination
    // address/prefix and destination ports, each followed by a space; a range with equal ends
    // prints one port, so 443-443 reads "443".
    EXPECT_EQ("Public Allow TCP 1024-65535 10.1.0.0/16 443 ", streamed(rule));
    FirewallInfo copy(rule);
    EXPECT_EQ(streamed(rule), streamed(copy));

    FirewallInfo dns(FW_INTERFACE_PRIVATE, FW_PERMISSION_DENY, FW_PROTOCOL_UDP, 53, 53, 0, 65535, "192.168.1.0", 24);
    EXPECT_EQ("Private Deny UDP 53 192.168.1.0/24 0-65535 ", streamed(dns));

    // Enum value 0 has no text of its own and falls back to the fixed unknown texts checked below.
    FirewallInfo odd(FW_Interface(0), FW_Permission(0), FW_Protocol(0), 1, 1, 1, 1, "a", 8);
    EXPECT_EQ("Uknown", odd.getInterface());
    EXPECT_EQ("Uknown", odd.getPermission());
    EXPECT_EQ("UKNOWN", odd.getProtocol());
    FirewallInfo icmp(FW_INTERFACE_PUBLIC, FW_PERMISSION_ALLOW, FW_PROTOCOL_ICMP, 1, 1, 1, 1, "a", 8);
    EXPECT_EQ("ICMP", icmp.getProtocol());
    FirewallInfo any(FW_INTERFACE_PUBLIC, FW_PERMISSION_ALLOW, FW_PROTOCOL_ANY, 1, 1, 1, 1, "a", 8);
    EXPECT_EQ("ANY", any.getProtocol());
}

TEST(HostEntry, CopyKeepsEveryField)
{
    HostEntry entry("Office", "vpn.example.test", "staff", "office.xml", CERT_AUTH_MODE_MANUAL, "ab12", "CN=x", true,
                    PROTOCOL_TYPE_IPSEC, USER_AUTH_METHOD_EAP_MD5, "ike-id");
    HostEntry copy(entry);
    EXPECT_EQ("Office", copy.getName());
    EXPECT_EQ("vpn.example.test", copy.getHost());
    EXPECT_EQ("staff", copy.getUserGroup());
    EXPECT_EQ("office.xml", copy.getProfileName());
    EXPECT_EQ(CERT_AUTH_MODE_MANUAL, copy.getCertAuthMode());
    EXPECT_EQ("ab12", copy.getCertHash());
    EXPECT_EQ("CN=x", copy.getCertCommonName());
    EXPECT_TRUE(copy.isActiveOnImport());
    EXPECT_EQ(PROTOCOL_TYPE_IPSEC, copy.getConnectionProtocol());
    EXPECT_EQ(USER_AUTH_METHOD_EAP_MD5, copy.getIPsecAuthMethod());
    EXPECT_EQ("ike-id", copy.getIKEIdentity());
}

TEST(ApiUtil, FormatIsBounded)
{
    // The result is cut to 127 characters: a 200-character argument comes back as 127 x's, and an
    // empty argument gives an empty string.
    EXPECT_EQ("01:02:03", ApiUtil::format("%02u:%02u:%02u", 1u, 2u, 3u));
    EXPECT_EQ("18446744073709551615", ApiUtil::format("%llu", 18446744073709551615ull));
    const std::string longText(200, 'x');
    EXPECT_EQ(std::string(127, 'x'), ApiUtil::format("%s", longText.c_str()));
    EXPECT_EQ("", ApiUtil::format("%s", ""));
}

TEST(ApiUtil, ClientTypeTexts)
{
    EXPECT_EQ("Client Type GUI", ApiUtil::getClientTypeStr(ClientType_GUI));
    EXPECT_EQ("Client Type SBL GUI", ApiUtil::getClientTypeStr(ClientType_GUI_SBL));
    EXPECT_EQ("Client Type CLI", ApiUtil::getClientTypeStr(ClientType_CLI));
    EXPECT_EQ("Client Type Management", ApiUtil::getClientTypeStr(ClientType_MGMT));
    // Value 7 is not a known client type and falls back to "Client Type Unknown".
    EXPECT_EQ("Client Type Unknown", ApiUtil::getClientTypeStr(ClientType(7)));
}

}  // namespace
