/*
 * Checks how VPNStats turns a session-info message into its display items, its route lists and its
 * firewall rule list. Each test builds a message with emptySessionInfo() and fills it through the
 * message setters. It then hands the message to setSessionInfo() and reads the results back as
 * strings through getStatValue() or the list getters. The helpers in the anonymous namespace build
 * the fixed-size ROUTE, DYN_ROUTE and FW_RULE records that those setters take. Later cases cover
 * what a message without items leaves alone, the tunneling-mode texts, how a record's own IPv6
 * flag decides the address length, and how the operating-mode, always-on and quarantine items are
 * read.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "AgentMessages.h"
#include "CIPAddr.h"
#include "CStateTlv.h"
#include "ClientIfcBase.h"
#include "VPNStats.h"
#include "support/LogRecorder.h"

namespace {

ROUTE route(std::initializer_list<unsigned char> bytes, unsigned char isIPv6, unsigned char prefix)
{
    ROUTE r;
    std::memset(&r, 0, sizeof(r));
    size_t i = 0;
    for (unsigned char b : bytes)
        r.address[i++] = b;
    r.isIPv6 = isIPv6;
    r.prefixLength = prefix;
    return r;
}

// Copies at most one byte less than hostNames holds, so the last byte keeps the zero from the
// memset and the names stay terminated.
DYN_ROUTE dynRoute(ROUTE r, const char* names)
{
    DYN_ROUTE d;
    std::memset(&d, 0, sizeof(d));
    d.route = r;
    std::strncpy(d.hostNames, names, sizeof(d.hostNames) - 1);
    return d;
}

// Every rule shares interface 1, permission 2, protocol 1 and source ports 1000-2000, and only the
// destination differs; the first test expects these to read back as Public, Deny, TCP and
// "1000-2000".
FW_RULE rule(uint16_t port, const char* address, uint32_t prefix)
{
    FW_RULE f;
    std::memset(&f, 0, sizeof(f));
    f.interfaceType = 1;
    f.permission = 2;
    f.protocol = 1;
    f.srcPortFirst = 1000;
    f.srcPortLast = 2000;
    f.dstPortFirst = port;
    f.dstPortLast = port;
    std::strncpy(f.dstAddress, address, sizeof(f.dstAddress) - 1);
    f.dstPrefixLength = prefix;
    return f;
}

std::string text(VPNStatsBase& stats, const std::string& label)
{
    return stats.getStatValue(label);
}

// Formats all 16 bytes as an IPv6 address through CIPAddr, so the expectations match the library's
// own IPv6 text rather than a hand-written form; the status left in rc is not checked.
std::string ipv6Text(const ROUTE& r)
{
    long rc = 0;
    CIPAddr address(rc, r.address, 16);
    return address.getIPAddrStr();
}

}  // namespace

TEST(VPNStatsSessionInfo, FullMessageFillsItemsRoutesAndRules)
{
    VPNStats stats;
    auto message = emptySessionInfo();
    ASSERT_EQ(0, message->setClientIPv4Addr("10.0.0.2"));
    ASSERT_EQ(0, message->setClientIPv6Addr("FD00::2"));
    ASSERT_EQ(0, message->setSGAddr("192.0.2.1"));
    ASSERT_EQ(0, message->setSGHostName("vpn.example"));
    ASSERT_EQ(0, message->setProxyIPAddr("192.0.2.9"));
    ASSERT_EQ(0, message->setProxyHostName("proxy.example"));
    ASSERT_EQ(0, message->setProxyPort(3128));
    ASSERT_EQ(0, message->SetDynamicSplitTunDomains(DYN_SPLIT_TUN_INCLUDE, "a.example,b.example"));
    ASSERT_EQ(0, message->SetTunnelingMode(ADDR_FAMILY_IPV4, TUNNELING_MODE_SPLIT_INCLUDE));
    ASSERT_EQ(0, message->SetTunnelingMode(ADDR_FAMILY_IPV6, TUNNELING_MODE_DROP_ALL));
    // Declared once so the expected route list can format the same bytes with ipv6Text().
    const ROUTE v6 = route({0xFD, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 1, 64);
    ASSERT_EQ(0, message->AddSecureRoute(ADDR_FAMILY_IPV4, route({10, 1, 0, 0}, 0, 16), false));
    ASSERT_EQ(0, message->AddSecureRoute(ADDR_FAMILY_IPV4, route({10, 2, 0, 0}, 0, 16), false));
    ASSERT_EQ(0, message->AddDynamicSecureRoute(ADDR_FAMILY_IPV4, dynRoute(route({10, 3, 0, 1}, 0, 32), "a.example"),
                                                false));
    ASSERT_EQ(0, message->AddSecureRoute(ADDR_FAMILY_IPV6, v6, false));
    // An applied count of 300 does not change the listed routes: four entries still come back
    // below.
    ASSERT_EQ(0, message->SetAppliedSecureRouteCount(ADDR_FAMILY_IPV4, 300));
    ASSERT_EQ(0, message->AddNonsecureRoute(ADDR_FAMILY_IPV4, route({192, 168, 1, 0}, 0, 24), false));
    ASSERT_EQ(0, message->AddFwRule(rule(80, "10.9.9.0", 24)));
    ASSERT_EQ(0, message->AddFwRule(rule(443, "10.9.9.9", 32)));
    ASSERT_EQ(0, message->SetDAPUserMessage("Policy applied"));
    ASSERT_EQ(0, message->SetAdministrativeDomain("corp"));
    ASSERT_EQ(0, message->SetProfileName("Office"));

    stats.setSessionInfo(message.get());
    EXPECT_TRUE(stats.hasSessionInfo());
    EXPECT_EQ("10.0.0.2", text(stats, VPNStats::ClientAddress));
    EXPECT_EQ("FD00::2", text(stats, VPNStats::ClientAddressV6));
    EXPECT_EQ("192.0.2.1", text(stats, VPNStats::ServerAddress));
    EXPECT_EQ("vpn.example", text(stats, VPNStats::ServerHostName));
    EXPECT_EQ("192.0.2.9", text(stats, VPNStats::ProxyAddress));
    EXPECT_EQ("proxy.example", text(stats, VPNStats::ProxyHostName));
    EXPECT_EQ("3128", text(stats, VPNStats::ProxyPort));
    // Only the include list was set, so the exclude item reads "None" rather than staying empty.
    EXPECT_EQ("None", text(stats, VPNStats::DynamicTunnelExclusion));
    EXPECT_EQ("a.example,b.example", text(stats, VPNStats::DynamicTunnelInclusion));
    EXPECT_EQ("Split Include", text(stats, VPNStats::TunnelingMode));
    EXPECT_EQ("Drop All Traffic", text(stats, VPNStats::TunnelingModeV6));
    EXPECT_EQ("Policy applied", text(stats, VPNStats::DAPMessage));
    EXPECT_EQ("corp", text(stats, VPNStats::AdministrativeDomain));
    EXPECT_EQ("Office", text(stats, VPNStats::ProfileName));

    // Secure routes come back in the order they were added, with the dynamic route among them; a
    // route without host names ends in a bare space after the subnet.
    std::vector<std::string> secure;
    for (RouteInfo* r : stats.getSecureRoutes())
        secure.push_back(r->getNetwork() + "/" + r->getSubnet() + " " + r->getHostNames());
    EXPECT_EQ((std::vector<std::string>{"10.1.0.0/16 ", "10.2.0.0/16 ", "10.3.0.1/32 a.example",
                                        ipv6Text(v6) + "/64 "}),
              secure);
    ASSERT_EQ(1u, stats.getNonsecureRoutes().size());
    EXPECT_EQ("192.168.1.0", stats.getNonsecureRoutes().front()->getNetwork());
    ASSERT_EQ(2u, stats.getFirewallInfo().size());
    const FirewallInfo* second = stats.getFirewallInfo().back();
    EXPECT_EQ("Public", second->getInterface());
    EXPECT_EQ("Deny", second->getPermission());
    EXPECT_EQ("TCP", second->getProtocol());
    EXPECT_EQ("1000-2000", second->getSrcPortRange());
    EXPECT_EQ("443", second->getDstPortRange());
    EXPECT_EQ("10.9.9.9/32", second->getDstAddr());

    // A later message replaces the lists as a whole.
    auto bare = emptySessionInfo();
    stats.setSessionInfo(bare.get());
    EXPECT_TRUE(stats.getSecureRoutes().empty());
    EXPECT_TRUE(stats.getNonsecureRoutes().empty());
    EXPECT_TRUE(stats.getFirewallInfo().empty());
    // Items that the bare message lacks keep their earlier values, so the profile name survives
    // while the route and rule lists were emptied.
    EXPECT_EQ("Office", text(stats, VPNStats::ProfileName));
    // setDisconnected() drops the session info, so hasSessionInfo() turns false.
    stats.setDisconnected();
    EXPECT_FALSE(stats.hasSessionInfo());
}

TEST(VPNStatsSessionInfo, MessageWithoutItemsLeavesItemsAndLogsTheGateway)
{
    LogRecorder log;
    VPNStats stats;
    // Clears the session items first; the empty message then leaves them at their cleared values,
    // which read "Not Available", or "None" for the dynamic tunnel lists.
    ASSERT_TRUE(stats.ClearVPNSessionStats());
    auto message = emptySessionInfo();
    stats.setSessionInfo(message.get());
    EXPECT_EQ("Not Available", text(stats, VPNStats::ProxyAddress));
    EXPECT_EQ("Not Available", text(stats, VPNStats::ProxyPort));
    EXPECT_EQ("None", text(stats, VPNStats::DynamicTunnelExclusion));
    EXPECT_EQ("None", text(stats, VPNStats::DynamicTunnelInclusion));
    EXPECT_EQ("Not Available", text(stats, VPNStats::TunnelingMode));
    // A missing gateway address and a missing host name are each logged at severity 'E', while a
    // message with no routes or rules leaves no log entry naming GetSecureRoutes or GetFwRules.
    EXPECT_TRUE(log.contains("Server IP address not available", 'E'));
    EXPECT_TRUE(log.contains("Server host name not available", 'E'));
    EXPECT_FALSE(log.contains("GetSecureRoutes"));
    EXPECT_FALSE(log.contains("GetFwRules"));
}

TEST(VPNStatsSessionInfo, TunnelingModeTexts)
{
    // Raw mode numbers are cast into TUNNELING_MODE; 6 has the text "N/A", while 7 and 9 have no
    // text of their own and read back as "Undefined".
    const struct {
        uint32_t mode;
        const char* text;
    } cases[] = {{0, "Tunnel All Traffic"}, {2, "Split Exclude"}, {3, "Application Tunnel"},
                 {5, "Bypass All Traffic"}, {6, "N/A"},          {7, "Undefined"},
                 {9, "Undefined"}};
    for (const auto& c : cases) {
        // A fresh VPNStats for each case keeps one case's text from carrying over into the next.
        VPNStats stats;
        auto message = emptySessionInfo();
        ASSERT_EQ(0, message->SetTunnelingMode(ADDR_FAMILY_IPV4, static_cast<TUNNELING_MODE>(c.mode)));
        stats.setSessionInfo(message.get());
        EXPECT_EQ(c.text, text(stats, VPNStats::TunnelingMode)) << c.mode;
    }
}

TEST(VPNStatsSessionInfo, RecordFlagDecidesTheAddressLength)
{
    VPNStats stats;
    auto message = emptySessionInfo();
    const ROUTE wide = route({0x20, 0x01, 0x0D, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1, 48);
    ASSERT_EQ(0, message->AddSecureRoute(ADDR_FAMILY_IPV6, wide, false));
    ASSERT_EQ(0, message->AddSecureRoute(ADDR_FAMILY_IPV6, route({172, 16, 0, 0, 9, 9}, 0, 12), false));
    stats.setSessionInfo(message.get());
    ASSERT_EQ(2u, stats.getSecureRoutes().size());
    EXPECT_EQ(ipv6Text(wide), stats.getSecureRoutes().front()->getNetwork());
    EXPECT_EQ("172.16.0.0", stats.getSecureRoutes().back()->getNetwork());
    EXPECT_EQ("12", stats.getSecureRoutes().back()->getSubnet());
}

TEST(VPNStatsSessionInfo, OperatingModeNeedsTheAlwaysOnItem)
{
    // Each case either puts the operating mode and the always-on item into the message or leaves
    // them out; fips and alwaysOnText are the texts expected afterwards.
    const struct {
        bool hasMode;
        unsigned int mode;
        bool hasAlwaysOn;
        uint32_t alwaysOn;
        const char* fips;
        const char* alwaysOnText;
    } cases[] = {
        {false, 0, true, 1, "Disabled", "Enabled"},
        {false, 0, true, 0, "Disabled", "Disabled"},
        {true, 1, false, 0, "unchanged", "unchanged"},
        {true, 1, true, 0, "Enabled", "Disabled"},
        // The agent's mode already holds the always-on bit.
        {true, 16 | 1, true, 1, "Enabled", "Enabled"},
    };
    for (const auto& c : cases) {
        VPNStats stats;
        // Seeds both items with "unchanged" so a case can tell an item that setSessionInfo() left
        // alone from one it wrote. With mode 1 and no always-on item, both stay "unchanged",
        // because the two items are written only when the always-on item is present.
        stats.setStatValue(stats.getSessionStatsMap(), VPNStats::FipsMode, "unchanged");
        stats.setStatValue(stats.getSessionStatsMap(), VPNStats::AlwaysOnMode, "unchanged");
        auto message = emptySessionInfo();
        if (c.hasMode) {
            ASSERT_EQ(0, message->SetClientOperatingMode(c.mode));
        }
        if (c.hasAlwaysOn) {
            ASSERT_EQ(0, message->SetAlwaysOnVPN(static_cast<ALWAYS_ON_VPN>(c.alwaysOn)));
        }
        stats.setSessionInfo(message.get());
        EXPECT_EQ(c.fips, text(stats, VPNStats::FipsMode)) << c.mode << "/" << c.alwaysOn;
        EXPECT_EQ(c.alwaysOnText, text(stats, VPNStats::AlwaysOnMode)) << c.mode << "/" << c.alwaysOn;
    }
}

TEST(VPNStatsSessionInfo, QuarantineHoldsWhileConnected)
{
    VPNStats stats;
    auto info = emptySessionInfo();
    // Quarantine state 1 makes NetworkStatus show the quarantined text from ClientIfcBase.
    ASSERT_EQ(0, info->SetQuarantineState(static_cast<QUARANTINE_STATE>(1)));
    stats.setSessionInfo(info.get());
    EXPECT_EQ(ClientIfcBase::getQuarantinedStatusText(), text(stats, VPNStats::NetworkStatus));

    long rc = -1;
    CStateTlv state(rc);
    ASSERT_EQ(0, state.setSessionState(STATE_CONNECTED));
    STATE s, ms;
    VPNCON_SUBSTATE ss, mss;
    NETENV_STATE env;
    NETCTRL_STATE ctrl;
    NETWORK_TYPE type;
    // A later connected state sets State to "Connected" but keeps the quarantined network status,
    // as the next two checks show.
    stats.setStateInfo(&state, s, ss, ms, mss, env, ctrl, type);
    EXPECT_EQ(ClientIfcBase::getQuarantinedStatusText(), text(stats, VPNStats::NetworkStatus));
    EXPECT_EQ("Connected", text(stats, VPNStats::State));
}
