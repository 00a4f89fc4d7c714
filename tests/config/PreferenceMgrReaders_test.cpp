/*
 * Tests the read-only queries of the preference manager against profiles written by the fixture:
 * IP protocol order, always-on settings with their allowed hosts, certificate pins, and the local
 * policy location. Each test writes a corp.xml profile, loads it, calls one query and checks its
 * outputs together with the log entries it leaves. When a test needs a different profile, it
 * releases the manager and clears the fixture pointer before loading again, so the new profile is
 * read. Expectations that depend on the machine, such as IPv6 VPN support, are computed at run
 * time and then compared.
 */
#include <gtest/gtest.h>

#include "CIPAddrUtil.h"
#include "CIPv6Util.h"
#include "CNetworkList.h"
#include "NETWORK.h"
#include "PreferenceMgrFixture.h"

namespace {

// Adds two helpers. One loads a profile that must succeed. The other builds an always-on policy
// block whose timeout and host list tests can vary.
class PreferenceMgrReadersTest : public PreferenceMgrTest {
protected:
    // Writes corp.xml with the given settings and optional host entries, then loads it. The ASSERT
    // only returns from this helper, so a failed load is reported as a fatal failure while the
    // calling test carries on.
    void loadProfile(const std::string& settings, const std::string& hosts = "")
    {
        writeProfile("corp.xml", settings, hosts);
        ASSERT_EQ(0u, load("corp.xml"));
    }
    // Sets always-on, fail-open, captive portal remediation and last-VPN local resource rules all
    // to true. Only the remediation timeout text and the allowed-hosts text come from the caller,
    // so tests can feed malformed timeouts or oversized host lists.
    static std::string alwaysOn(const std::string& timeout, const std::string& hosts)
    {
        return "<AutomaticVPNPolicy>true<AlwaysOn>true"
               "<ConnectFailurePolicy>Open<AllowCaptivePortalRemediation>true"
               "<CaptivePortalRemediationTimeout>" + timeout + "</CaptivePortalRemediationTimeout>"
               "</AllowCaptivePortalRemediation></ConnectFailurePolicy>"
               "<ApplyLastVPNLocalResourceRules>true</ApplyLastVPNLocalResourceRules>"
               "<AllowedHosts>" + hosts + "</AllowedHosts></AlwaysOn></AutomaticVPNPolicy>";
    }
};

}  // namespace

TEST_F(PreferenceMgrReadersTest, IPProtocolOrderFollowsSupportOfIPv6)
{
    // Each case carries two sets of expectations because the result depends on this machine.
    // Without IPv6 support, every request falls back to IPv4 alone, and a flag records what was
    // dropped. For example, "IPv6,IPv4" then gives IPv4 and NONE with dualReplaced set.
    const bool ipv6 = CIPv6Util::IsIPv6VpnConnectionSupported();
    struct Case {
        std::string value;
        ADDR_FAMILY primary, secondary;                // with IPv6 support
        ADDR_FAMILY primaryNoV6, secondaryNoV6;        // without
        bool ipv6ReplacedNoV6, dualReplacedNoV6;
    } cases[] = {
        {"IPv4", ADDR_FAMILY_IPV4, ADDR_FAMILY_NONE, ADDR_FAMILY_IPV4, ADDR_FAMILY_NONE, false, false},
        {"IPv6", ADDR_FAMILY_IPV6, ADDR_FAMILY_NONE, ADDR_FAMILY_IPV4, ADDR_FAMILY_NONE, true, false},
        {"IPv4,IPv6", ADDR_FAMILY_IPV4, ADDR_FAMILY_IPV6, ADDR_FAMILY_IPV4, ADDR_FAMILY_NONE, false, true},
        {"IPv6,IPv4", ADDR_FAMILY_IPV6, ADDR_FAMILY_IPV4, ADDR_FAMILY_IPV4, ADDR_FAMILY_NONE, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        loadProfile("<IPProtocolSupport>" + c.value + "</IPProtocolSupport>");
        ASSERT_EQ(c.value, value(IPProtocolSupport));
        // Both families start at ADDR_FAMILY_ANY, which no case expects, so a pass shows the call
        // wrote them. The flags start true so the false expectations show they are cleared.
        ADDR_FAMILY primary = ADDR_FAMILY_ANY;
        ADDR_FAMILY secondary = ADDR_FAMILY_ANY;
        bool ipv6Replaced = true;
        bool dualReplaced = true;
        EXPECT_EQ(0u, manager().GetSupportedIPProtocols(primary, secondary, ipv6Replaced, dualReplaced));
        EXPECT_EQ(ipv6 ? c.primary : c.primaryNoV6, primary);
        EXPECT_EQ(ipv6 ? c.secondary : c.secondaryNoV6, secondary);
        // A flag can be true only on a machine without IPv6 support. A lone IPv6 request sets
        // ipv6Replaced, and a two-protocol request sets dualReplaced.
        EXPECT_EQ(!ipv6 && c.ipv6ReplacedNoV6, ipv6Replaced);
        EXPECT_EQ(!ipv6 && c.dualReplacedNoV6, dualReplaced);
        // Force the next load to read the changed profile.
        m_manager->releaseInstance();
        m_manager = nullptr;
    }
}

// Before any load the call reports not loaded but still fills in machine defaults: IPv4 first,
// IPv6 second only when supported, and neither flag set. It also leaves a warning naming
// IPProtocolSupport.
TEST_F(PreferenceMgrReadersTest, IPProtocolsBeforeALoadKeepTheMachineDefault)
{
    ADDR_FAMILY primary = ADDR_FAMILY_ANY;
    ADDR_FAMILY secondary = ADDR_FAMILY_ANY;
    bool ipv6Replaced = true;
    bool dualReplaced = true;
    EXPECT_EQ(PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED,
              manager().GetSupportedIPProtocols(primary, secondary, ipv6Replaced, dualReplaced));
    EXPECT_EQ(ADDR_FAMILY_IPV4, primary);
    EXPECT_EQ(CIPv6Util::IsIPv6VpnConnectionSupported() ? ADDR_FAMILY_IPV6 : ADDR_FAMILY_NONE, secondary);
    EXPECT_FALSE(ipv6Replaced || dualReplaced);
    EXPECT_TRUE(m_log.contains("IPProtocolSupport", 'W'));
}

// The timeout text 42abc reads as its leading number, 42. The host list is split on commas. Names
// are trimmed and lower-cased, the CIDR piece becomes a network, the empty piece adds nothing, and
// "not a host!" is dropped with error entries.
TEST_F(PreferenceMgrReadersTest, AlwaysOnSettingsAndAllowedHosts)
{
    loadProfile(alwaysOn("42abc", " Intranet.Example.COM ,10.1.0.0/16,,not a host!,host.example.org"));
    bool open = false, lastRules = false, remediation = false;
    unsigned long timeout = 0;
    // Both outputs are seeded with a stale entry, so the checks show that the call replaces the
    // lists rather than appending to them.
    std::list<std::string> hosts = {"stale"};
    CNetworkList networks;
    networks.AddNetwork("192.0.2.1", "255.255.255.255");
    manager().GetAlwaysOnPreferences(open, lastRules, remediation, timeout, hosts, networks);
    EXPECT_TRUE(open);
    EXPECT_TRUE(lastRules);
    EXPECT_TRUE(remediation);
    EXPECT_EQ(42u, timeout);
    EXPECT_EQ((std::list<std::string>{"intranet.example.com", "host.example.org"}), hosts);
    ASSERT_EQ(1u, networks.GetCount());
    NETWORK expected;
    ASSERT_EQ(0u, CIPAddrUtil::ConvertAddressToNetwork("10.1.0.0/16", expected));
    EXPECT_TRUE(networks.ContainsNetwork(expected));
    // The rejected piece leaves two errors: one from the address conversion and one that quotes
    // the piece itself.
    EXPECT_TRUE(m_log.contains("CIPAddrUtil::ConvertAddressToNetwork", 'E'));
    EXPECT_TRUE(m_log.contains("not a host!", 'E'));
}

// The 600 names with trailing commas exceed the limit, so only h0 to h499 are kept. A timeout with
// no digits at all reads as 0.
TEST_F(PreferenceMgrReadersTest, AlwaysOnDefaultsAndLimits)
{
    // Only the first 500 pieces count, empty ones included.
    std::string many;
    for (int i = 0; i < 600; ++i)
        many += "h" + std::to_string(i) + ".example.com,";
    loadProfile(alwaysOn("letters", many));
    // Every output starts opposite to what is expected, so each check proves an overwrite.
    bool open = true, lastRules = true, remediation = true;
    unsigned long timeout = 7;
    std::list<std::string> hosts;
    CNetworkList networks;
    manager().GetAlwaysOnPreferences(open, lastRules, remediation, timeout, hosts, networks);
    EXPECT_EQ(0u, timeout);
    ASSERT_EQ(500u, hosts.size());
    EXPECT_EQ("h499.example.com", hosts.back());

    // Before a load every output is at its reset value.
    m_manager->releaseInstance();
    m_manager = nullptr;
    // Without a loaded profile the call still resets every output instead of keeping the earlier
    // values, and it logs the failed value lookup.
    manager().GetAlwaysOnPreferences(open, lastRules, remediation, timeout, hosts, networks);
    EXPECT_FALSE(open || lastRules || remediation);
    EXPECT_EQ(0u, timeout);
    EXPECT_TRUE(hosts.empty());
    EXPECT_TRUE(m_log.contains("PreferenceMgr::getPreferenceValue", 'E'));
}

// For a known host, the pins of its host entry come first and the profile-wide pins follow. An
// unknown host gets only the profile-wide list plus a warning that names the profile file.
TEST_F(PreferenceMgrReadersTest, CertificatePinsOfHostEntryThenProfile)
{
    const std::string hosts =
        hostEntry("Corp", "vpn.corp.test", "<CertificatePinList><Pin>host-1</Pin><Pin>host-2</Pin></CertificatePinList>");
    const std::string pinList = "<CertificatePinList><Pin>wide-1</Pin></CertificatePinList>";

    EXPECT_TRUE(manager().GetCertificatePins("vpn.corp.test", PROTOCOL_TYPE_SSL).empty());  // no load yet

    loadProfile("<CertificatePinning>true</CertificatePinning>" + pinList, hosts);
    EXPECT_EQ((std::list<std::string>{"host-1", "host-2", "wide-1"}),
              manager().GetCertificatePins("vpn.corp.test", PROTOCOL_TYPE_SSL));
    EXPECT_EQ((std::list<std::string>{"wide-1"}), manager().GetCertificatePins("other.test", PROTOCOL_TYPE_SSL));
    EXPECT_TRUE(m_log.contains("Host entry other.test not found in " + profileFolder() + "/corp.xml profile.", 'W'));

    // Without a current profile the profile listing the address is taken.
    ASSERT_EQ(0u, load("", true));
    EXPECT_EQ((std::list<std::string>{"host-1", "host-2", "wide-1"}),
              manager().GetCertificatePins("vpn.corp.test", PROTOCOL_TYPE_SSL));
    // Clearing the log means the warning checked next can only come from this lookup.
    m_log.clear();
    EXPECT_TRUE(manager().GetCertificatePins("other.test", PROTOCOL_TYPE_SSL).empty());
    EXPECT_TRUE(m_log.contains("Server address other.test not found in any profile.", 'W'));

    // Pinning off: nothing, and nothing logged.
    m_manager->releaseInstance();
    m_manager = nullptr;
    // With pinning disabled in the profile, the lookup returns nothing and leaves no not-found
    // warning, even for a host that has pins.
    loadProfile("<CertificatePinning>false</CertificatePinning>" + pinList, hosts);
    m_log.clear();
    EXPECT_TRUE(manager().GetCertificatePins("vpn.corp.test", PROTOCOL_TYPE_SSL).empty());
    EXPECT_FALSE(m_log.contains("not found"));
}

// Before any load, the location query fails with an error about the policy manager, and FIPS
// change detection reports false. After the default load, the folder is the temporary root with a
// trailing slash, and FIPS still reports no change on disk.
TEST_F(PreferenceMgrReadersTest, LocalPolicyLocationAndFipsChange)
{
    std::string folder;
    std::string fileName;
    EXPECT_EQ(PREFERENCEMGR_ERROR_NOT_INITIALIZED, manager().GetLocalPolicyLocation(folder, fileName));
    EXPECT_TRUE(m_log.contains("Policy Manager not yet instanced", 'E'));
    EXPECT_FALSE(manager().FipsModeModifiedOnDisk());

    ASSERT_EQ(0u, load());
    EXPECT_EQ(0u, manager().GetLocalPolicyLocation(folder, fileName));
    EXPECT_EQ(m_root.path() + "/", folder);
    EXPECT_EQ("TivarelLocalPolicy.xml", fileName);
    EXPECT_FALSE(manager().FipsModeModifiedOnDisk());
}
