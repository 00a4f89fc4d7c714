/*
 * Builds a dynamic store from fixture route tables, an interface folder and a resolver file
 * written for each test. It then checks the keys and values the store derives, the interface list,
 * the extended interface requests and the route-table sysctl. The fixture points the store's
 * sources at these files before creating the store, and sets them back to null on tear-down. The
 * helpers turn CFStrings and key lists into std::string values, so the expectations compare
 * plainly.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "SystemConfiguration.h"
#include "if_ext.h"
#include "route_sysctl.h"
#include "support/TempFolder.h"

namespace {

// Fixture folder under the fixtures root supplied by the build; the trailing slash lets file names
// be appended directly.
const std::string kFixtures = std::string(VLM_TEST_FIXTURES) + "/netif/";

// The buffer starts zeroed, so a conversion that writes nothing yields an empty string. Text
// longer than 255 bytes cannot fit with its NUL.
std::string text(CFStringRef s)
{
    char buffer[256] = {};
    CFStringGetCString(s, buffer, sizeof(buffer), kCFStringEncodingUTF8);
    return buffer;
}

// Copies the keys matching the regular-expression pattern, in the order the store returns them,
// then releases both the pattern and the list.
std::vector<std::string> keys(SCDynamicStoreRef store, const char* pattern)
{
    CFStringRef cfPattern = CFStringCreateWithCString(nullptr, pattern, kCFStringEncodingUTF8);
    CFArrayRef list = SCDynamicStoreCopyKeyList(store, cfPattern);
    std::vector<std::string> out;
    for (CFIndex i = 0; i < CFArrayGetCount(list); ++i) {
        out.push_back(text(static_cast<CFStringRef>(CFArrayGetValueAtIndex(list, i))));
    }
    CFRelease(list);
    CFRelease(cfPattern);
    return out;
}

class DynamicStoreSnapshot : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The resolver file has a comment line, a search domain and two nameservers; the first is
        // link-local with a scope suffix. The Values test expects the domain from the search line
        // and the scope dropped from the first server.
        std::ofstream(m_folder.path() + "/resolv.conf")
            << "# comment\nsearch lab.example\nnameserver fe80::53%eth0\nnameserver 192.0.2.53\n";
        _SCDynamicStoreSetSourcePaths((kFixtures + "route").c_str(), (kFixtures + "ipv6_route").c_str(),
                                      (m_folder.path() + "/resolv.conf").c_str(),
                                      (kFixtures + "sys_class_net").c_str());
        m_store = SCDynamicStoreCreate(nullptr, CFSTR("test"), nullptr, nullptr);
        ASSERT_NE(m_store, nullptr);
    }
    void TearDown() override
    {
        if (m_store != nullptr) {
            CFRelease(m_store);
        }
        _SCDynamicStoreSetSourcePaths(nullptr, nullptr, nullptr, nullptr);
    }
    std::string property(const char* key, CFStringRef name)
    {
        CFStringRef cfKey = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
        CFPropertyListRef value = SCDynamicStoreCopyValue(m_store, cfKey);
        CFRelease(cfKey);
        if (value == nullptr) {
            return "<no key>";
        }
        const void* p = CFDictionaryGetValue(static_cast<CFDictionaryRef>(value), name);
        std::string out = p == nullptr ? "<none>"
                          : CFGetTypeID(p) == CFStringGetTypeID() ? text(static_cast<CFStringRef>(p))
                                                                   : "<array>";
        CFRelease(value);
        return out;
    }

    TempFolder m_folder;
    SCDynamicStoreRef m_store = nullptr;
};

}  // namespace

TEST_F(DynamicStoreSnapshot, KeysFromRoutesInterfacesAndResolver)
{
    // Interface services come from the interfaces folder and IPv4 services from the route table;
    // tun0 has an IPv4 service but no Setup key.
    EXPECT_EQ(keys(m_store, "Setup:/Network/Service/.*/Interface"),
              (std::vector<std::string>{"Setup:/Network/Service/eth0/Interface", "Setup:/Network/Service/wlan0/Interface"}));
    EXPECT_EQ(keys(m_store, "State:/Network/Service/.*/IPv4"),
              (std::vector<std::string>{"State:/Network/Service/eth0/IPv4", "State:/Network/Service/tun0/IPv4",
                                        "State:/Network/Service/wlan0/IPv4"}));
    // The loopback routes make no service.
    EXPECT_EQ(keys(m_store, "State:/Network/Service/.*/IPv6"),
              std::vector<std::string>{"State:/Network/Service/eth0/IPv6"});
    // The domain part is matched as a pattern too, yet only the State domain has a DNS entry for
    // eth0.
    EXPECT_EQ(keys(m_store, ".*:/Network/Service/eth0/DNS"), std::vector<std::string>{"State:/Network/Service/eth0/DNS"});
    CFStringRef bad = CFSTR("[");
    // An invalid regular expression gives no list at all, not an empty one.
    EXPECT_EQ(SCDynamicStoreCopyKeyList(m_store, bad), nullptr);
}

TEST_F(DynamicStoreSnapshot, Values)
{
    EXPECT_EQ(property("State:/Network/Service/wlan0/IPv4", kSCPropNetIPv4Router), "192.168.1.254");
    // tun0 has an IPv4 service but no router property.
    EXPECT_EQ(property("State:/Network/Service/tun0/IPv4", kSCPropNetIPv4Router), "<none>");
    EXPECT_EQ(property("State:/Network/Global/IPv4", kSCDynamicStorePropNetPrimaryInterface), "eth0");  // lowest metric
    EXPECT_EQ(property("State:/Network/Global/IPv6", kSCPropNetIPv6Router), "fe80::1");
    EXPECT_EQ(property("State:/Network/Global/DNS", kSCPropNetDNSDomainName), "lab.example");
    EXPECT_EQ(property("State:/Network/BackToMyMac", kSCPropNetDNSDomainName), "<no key>");
    // Asked right after the failed lookup, SCError reports the missing key.
    EXPECT_EQ(SCError(), kSCStatusNoKey);

    CFStringRef dnsKey = CFSTR("State:/Network/Global/DNS");
    CFDictionaryRef dns = static_cast<CFDictionaryRef>(SCDynamicStoreCopyValue(m_store, dnsKey));
    ASSERT_NE(dns, nullptr);
    CFArrayRef servers = static_cast<CFArrayRef>(CFDictionaryGetValue(dns, kSCPropNetDNSServerAddresses));
    // Both nameservers of the resolver file appear, in file order.
    ASSERT_EQ(CFArrayGetCount(servers), 2);
    EXPECT_EQ(text(static_cast<CFStringRef>(CFArrayGetValueAtIndex(servers, 0))), "fe80::53");
    CFRelease(dns);

    // Builds the key from the domain and entity names without consulting the store.
    CFStringRef global = SCDynamicStoreKeyCreateNetworkGlobalEntity(nullptr, kSCDynamicStoreDomainState, kSCEntNetIPv6);
    EXPECT_EQ(text(global), "State:/Network/Global/IPv6");
    CFRelease(global);
}

TEST_F(DynamicStoreSnapshot, InterfaceListAndExtendedRequests)
{
    CFArrayRef all = SCNetworkInterfaceCopyAll();
    // Only the two interfaces of the fixture folder are listed, eth0 first; tun0 from the route
    // table is not among them.
    ASSERT_EQ(CFArrayGetCount(all), 2);
    EXPECT_EQ(text(SCNetworkInterfaceGetBSDName(static_cast<SCNetworkInterfaceRef>(CFArrayGetValueAtIndex(all, 0)))),
              "eth0");
    CFRelease(all);

    if_ext_req req{};
    std::strcpy(req.ifr_name, "eth0");
    // The request succeeds with descriptor -1, so no socket is needed to answer it.
    ASSERT_EQ(if_ext_ioctl(-1, SIOCGIFTYPE, &req), 0);
    EXPECT_EQ(req.ifr_type.ift_family, 2u);
    EXPECT_EQ(req.ifr_type.ift_type, 0u);
    // An unknown request code is refused with EINVAL.
    EXPECT_EQ(if_ext_ioctl(-1, 0x1234, &req), -1);
    EXPECT_EQ(errno, EINVAL);
    // A name that climbs out with '../' is not taken as an interface and gets ENXIO.
    std::strcpy(req.ifr_name, "../eth0");
    EXPECT_EQ(if_ext_ioctl(-1, SIOCGIFEFLAGS, &req), -1);
    EXPECT_EQ(errno, ENXIO);
}

TEST(RouteDump, KernelDumpAndRefusals)
{
    int mib[6] = {CTL_NET, PF_ROUTE, 0, 0, NET_RT_DUMP2, 0};
    size_t needed = 12345;
    // With a null buffer, sysctl only reports the size needed, here a multiple of 4.
    ASSERT_EQ(sysctl(mib, 6, nullptr, &needed, nullptr, 0), 0);
    EXPECT_EQ(needed % 4, 0u);

    int other[6] = {CTL_NET, PF_ROUTE, 0, 0, 1, 0};
    // Operation code 1 in place of NET_RT_DUMP2 is refused with EINVAL.
    EXPECT_EQ(sysctl(other, 6, nullptr, &needed, nullptr, 0), -1);
    EXPECT_EQ(errno, EINVAL);

    const unsigned char fixed[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Sets a fixed 8-byte dump, so the 4-byte buffer below is too small and the call fails with
    // ENOMEM. The dump is cleared again afterwards.
    _RouteDumpSetForTesting(fixed, sizeof(fixed));
    unsigned char small[4];
    size_t length = sizeof(small);
    EXPECT_EQ(sysctl(mib, 6, small, &length, nullptr, 0), -1);
    EXPECT_EQ(errno, ENOMEM);
    _RouteDumpSetForTesting(nullptr, 0);
}
