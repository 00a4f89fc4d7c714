#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "CFNumber.h"
#include "SystemConfiguration.h"
#include "CHostLocator.h"
#include "CIPAddrList.h"
#include "CProxyCommonInfo.h"
#include "ReturnCodes.h"
#include "support/LogRecorder.h"

namespace {

// Determination with the address families chosen by the test.
class TestProxyInfo : public CProxyCommonInfo {
public:
    TestProxyInfo() : CProxyCommonInfo(m_rc) {}
    unsigned long GetProxySupportedIPProtocols(ADDR_FAMILY& primary, ADDR_FAMILY& secondary) override
    {
        primary = m_primary;
        secondary = m_secondary;
        return m_familiesRc;
    }
    bool IsProxyConnectionFeasible(const CIPAddr& address) override
    {
        return m_refused.empty() || m_refused != address.getIPAddrStr();
    }

    long m_rc = 0;
    ADDR_FAMILY m_primary = ADDR_FAMILY_IPV4;
    ADDR_FAMILY m_secondary = ADDR_FAMILY_NONE;
    unsigned long m_familiesRc = 0;
    std::string m_refused;
};

struct Listed {
    std::string host;
    unsigned port;
    std::string address;  // "" when zero
    bool local;
};

std::vector<Listed> listed(TestProxyInfo& info)
{
    std::vector<Listed> out;
    bool restart = true;
    while (info.NextProxyServer(restart)) {
        const CProxyServer& s = info.GetCurProxyServer();
        out.push_back({s.m_host, s.m_port, s.m_address.isZero() ? "" : s.m_address.getIPAddrStr(), s.m_bLocal});
    }
    return out;
}

CHostLocator gatewayLocator(const std::string& text)
{
    long rc = 0;
    CHostLocator locator(rc, text.c_str(), nullptr, nullptr, false, nullptr, ADDR_FAMILY_ANY, 5000);
    EXPECT_EQ(0, rc) << text;
    return locator;
}

class ProxyDetermination : public ::testing::Test {
protected:
    void TearDown() override { _SCDynamicStoreOverrideProxies(false, nullptr); }
    TestProxyInfo m_info;
    LogRecorder m_log;
};

TEST_F(ProxyDetermination, EntriesGiveHostAndPort)
{
    struct Case {
        const char* entry;
        unsigned long rc;
        const char* host;
        unsigned short port;
    } cases[] = {
        {"https=proxy1:8080", 0, "proxy1", 8080},
        {"proxy1", 0, "proxy1", 80},
        {"proxy1:0", 0, "proxy1", 80},
        {"https=[fe80::1]:3128", 0, "fe80::1", 3128},
        {"http=https=proxy2:81", 0, "proxy2", 81},
        {"https=http://proxy3:82/path", 0, "proxy3", 82},
        {"http=proxy1:80", PROXYCOMMON_ERROR_PROXY_NO_HTTPS_PROTOCOL, "", 0},
        {"", PROXYCOMMON_ERROR_BAD_PARAMETER, "", 0},
        {"https=:8080", URL_ERROR_BAD_URL, "", 0},
    };
    for (const auto& c : cases) {
        std::string host = "x";
        unsigned short port = 1;
        EXPECT_EQ(c.rc, m_info.getProxyNamePort(c.entry, host, port)) << c.entry;
        EXPECT_EQ(c.host, host) << c.entry;
        EXPECT_EQ(c.port, port) << c.entry;
    }
    std::string host;
    unsigned short port = 0;
    EXPECT_NE(0u, m_info.getProxyNamePort("https=proxy1:99999", host, port));
    EXPECT_TRUE(m_log.contains("invalid proxy setting proxy1:99999", 'E'));
}

TEST_F(ProxyDetermination, ProxyStringWithResolutionListsServersInOrder)
{
    EXPECT_EQ(0u, m_info.AddProxyServersToList("https=localhost:8080;https=10.0.0.5:3128;http=other:80", true));
    EXPECT_EQ(uint32_t(CProxyCommonInfo::PROXY_STATE_SERVERS_LISTED), m_info.m_proxyState);
    auto servers = listed(m_info);
    ASSERT_EQ(2u, servers.size());
    EXPECT_EQ("localhost", servers[0].host);
    EXPECT_EQ(8080u, servers[0].port);
    EXPECT_EQ("127.0.0.1", servers[0].address);
    EXPECT_TRUE(servers[0].local);
    EXPECT_EQ("10.0.0.5", servers[1].host);
    EXPECT_EQ(3128u, servers[1].port);
    EXPECT_FALSE(servers[1].local);
    EXPECT_TRUE(m_info.m_bHasLocalProxy);
    EXPECT_TRUE(m_info.m_bHasRemoteProxy);
    EXPECT_EQ(uint32_t(CProxyCommonInfo::PROXY_STATE_EXHAUSTED), m_info.m_proxyState);
}

TEST_F(ProxyDetermination, NamesWithoutResolutionStayUnresolved)
{
    EXPECT_EQ(0u, m_info.AddProxyServersToList("proxy1;proxy2:3128", false));
    auto servers = listed(m_info);
    ASSERT_EQ(2u, servers.size());
    EXPECT_EQ("proxy1", servers[0].host);
    EXPECT_EQ("", servers[0].address);
    EXPECT_FALSE(servers[0].local);
    EXPECT_EQ("proxy2:80;proxy2:3128;", "proxy2:80;" + m_info.GetProxyServerList().substr(std::string("proxy1:80;").size()));
}

TEST_F(ProxyDetermination, LiteralsOutsideTheClientsFamiliesAreSkipped)
{
    EXPECT_EQ(0u, m_info.AddProxyServersToList("https=[fe80::1]:3128", false));
    EXPECT_EQ(0u, m_info.GetProxyServerCount());
    EXPECT_TRUE(m_log.contains("not supported for current connection, skip", 'I'));
    EXPECT_EQ(uint32_t(CProxyCommonInfo::PROXY_STATE_INITIAL), m_info.m_proxyState);

    m_info.m_secondary = ADDR_FAMILY_IPV6;
    EXPECT_EQ(0u, m_info.AddProxyServersToList("https=[fe80::1]:3128;10.1.1.1:8080;proxy2", false));
    EXPECT_EQ("[FE80::1]:3128;10.1.1.1:8080;proxy2:80;", m_info.GetProxyServerList());

    m_info.ResetProxyState();
    m_info.m_refused = "10.1.1.1";
    EXPECT_EQ(0u, m_info.AddProxyServersToList("10.1.1.1:8080", false));
    EXPECT_EQ(0u, m_info.GetProxyServerCount());
}

TEST_F(ProxyDetermination, FamilyFailureFailsTheWholeString)
{
    m_info.m_familiesRc = PROXYCOMMON_ERROR_NOT_IMPLEMENTED;
    EXPECT_EQ(PROXYCOMMON_ERROR_NOT_IMPLEMENTED, m_info.AddProxyServersToList("proxy1", false));
    EXPECT_EQ(0u, m_info.GetProxyServerCount());
}

TEST_F(ProxyDetermination, NameWithBothFamiliesGivesIPv4First)
{
    m_info.m_primary = ADDR_FAMILY_ANY;
    EXPECT_EQ(0u, m_info.AddProxyServersToList("localhost:3128", true));
    auto servers = listed(m_info);
    ASSERT_GE(servers.size(), 1u);
    EXPECT_EQ("127.0.0.1", servers[0].address);
    for (const auto& s : servers) {
        EXPECT_EQ("localhost", s.host);
        EXPECT_EQ(3128u, s.port);
    }
}

TEST_F(ProxyDetermination, LocalProxiesAreFoundAndCleared)
{
    EXPECT_TRUE(m_info.IsLocalProxy("localhost", false));
    EXPECT_TRUE(m_info.IsLocalProxy("LocalHost", false));
    EXPECT_TRUE(m_info.IsLocalProxy("127.0.0.1", false));
    EXPECT_FALSE(m_info.IsLocalProxy("proxy1", false));
    EXPECT_FALSE(m_info.IsLocalProxy("192.0.2.1", false));

    EXPECT_EQ(0u, m_info.AddProxyServersToList("127.0.0.1:80;192.0.2.1:8080;localhost:81", true));
    ASSERT_EQ(3u, m_info.GetProxyServerCount());
    EXPECT_TRUE(m_info.m_bHasLocalProxy);
    m_info.ClearLocalProxyServers();
    EXPECT_FALSE(m_info.m_bHasLocalProxy);
    EXPECT_TRUE(m_log.contains("Delete local proxy server [127.0.0.1]:80", 'I'));
    EXPECT_TRUE(m_log.contains("Delete local proxy server [127.0.0.1]:81", 'I'));
    EXPECT_EQ("192.0.2.1:8080;", m_info.GetProxyServerList());
    EXPECT_EQ("192.0.2.1", m_info.GetCurProxyServer().m_host);
    m_info.ClearRemoteProxyServers();
    EXPECT_EQ(0u, m_info.GetProxyServerCount());
    EXPECT_EQ("", m_info.GetCurProxyServer().m_host);
}

TEST_F(ProxyDetermination, CursorWalksTheList)
{
    bool restart = true;
    EXPECT_FALSE(m_info.NextProxyServer(restart));
    EXPECT_FALSE(restart);
    EXPECT_EQ(uint32_t(CProxyCommonInfo::PROXY_STATE_EXHAUSTED), m_info.m_proxyState);
    EXPECT_EQ(0u, m_info.AddProxyServersToList("a:1;b:2", false));
    restart = true;
    EXPECT_TRUE(m_info.NextProxyServer(restart));
    EXPECT_EQ(uint32_t(CProxyCommonInfo::PROXY_STATE_CURRENT), m_info.m_proxyState);
    EXPECT_TRUE(m_info.NextProxyServer(restart));
    EXPECT_EQ("b", m_info.GetCurProxyServer().m_host);
    EXPECT_FALSE(m_info.NextProxyServer(restart));
    EXPECT_FALSE(m_info.NextProxyServer(restart));
}

TEST_F(ProxyDetermination, GatewayBypass)
{
    struct Case {
        const char* bypass;
        const char* gateway;
        bool bypassed;
    } cases[] = {
        {"*.corp", "vpn.corp", true},
        {"*.corp", "vpn.corp.example", false},
        {"<local>", "gw1", true},
        {"*.x;<local>", "gw1", true},
        {"<local>;*.x", "gw1", false},
        {"<local>", "gw1.corp", false},
        {"https://vpn.corp", "vpn.corp", true},
        {"other;vpn.corp:443", "vpn.corp", true},
        {"vpn.corp:8443", "vpn.corp", false},
        {"10.0.0.1:443", "https://10.0.0.1:443", true},
        {"10.0.0.1:443", "https://10.0.0.1:8443", false},
        {"10.0.0.2", "https://10.0.0.1", false},
        {"<local>", "10.0.0.1", false},
    };
    for (const auto& c : cases) {
        TestProxyInfo info;
        std::string bypass = c.bypass;
        EXPECT_EQ(0u, info.determineSGProxyBypass(gatewayLocator(c.gateway), bypass)) << c.bypass << " " << c.gateway;
        EXPECT_EQ(c.bypassed, info.m_proxyState == CProxyCommonInfo::PROXY_STATE_BYPASS)
            << c.bypass << " " << c.gateway;
    }
    std::string empty;
    EXPECT_EQ(PROXYCOMMON_ERROR_BAD_PARAMETER, m_info.determineSGProxyBypass(gatewayLocator("gw"), empty));
}

TEST_F(ProxyDetermination, NoProxyFormatConversion)
{
    std::string text = "a,.b.c,d";
    EXPECT_EQ(0u, m_info.convertNoProxyStringFormat(text));
    EXPECT_EQ("a;*.b.c;d", text);
}

TEST_F(ProxyDetermination, SettingsFromPreferenceAndSystem)
{
    EXPECT_EQ(0u, m_info.AddProxyServersToList("a:1", false));
    EXPECT_EQ(PROXYCOMMON_ERROR_BAD_PARAMETER,
              m_info.ObtainProxySettings("", static_cast<CProxyCommonInfo::PROXY_PREFERENCE>(3), false));
    EXPECT_EQ(0u, m_info.GetProxyServerCount());
    EXPECT_EQ(uint32_t(CProxyCommonInfo::PROXY_STATE_RESET), m_info.m_proxyState);

    // Ignore: no servers.
    EXPECT_EQ(0u, m_info.ObtainProxySettings("", CProxyCommonInfo::PROXY_PREFERENCE_IGNORE, false));
    EXPECT_EQ(0u, m_info.DetermineProxyServers(nullptr, false));
    EXPECT_EQ(0u, m_info.GetProxyServerCount());

    // Override string.
    EXPECT_EQ(0u, m_info.ObtainProxySettings("https=proxy9:9;", CProxyCommonInfo::PROXY_PREFERENCE_OVERRIDE, false));
    EXPECT_EQ(CProxyCommonInfo::PROXY_SETTINGS_FIXED, m_info.m_settingsType);
    EXPECT_EQ(0u, m_info.DetermineProxyServers(nullptr, false));
    EXPECT_EQ("proxy9:9;", m_info.GetProxyServerList());

    // Native without a system proxy.
    CFMutableDictionaryRef dict =
        CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    _SCDynamicStoreOverrideProxies(true, dict);
    EXPECT_EQ(0u, m_info.ObtainProxySettings("", CProxyCommonInfo::PROXY_PREFERENCE_NATIVE, false));
    EXPECT_EQ(CProxyCommonInfo::PROXY_SETTINGS_NO_PROXY, m_info.m_settingsType);
    EXPECT_EQ(PROXYCOMMON_ERROR_NO_PROXY_SERVER, m_info.DetermineProxyServers(nullptr, false));

    // Native with the system's proxy and exceptions: the gateway bypasses it.
    int one = 1, port = 8080;
    CFNumberRef enable = CFNumberCreate(nullptr, kCFNumberSInt32Type, &one);
    CFNumberRef portNumber = CFNumberCreate(nullptr, kCFNumberSInt32Type, &port);
    CFStringRef host = CFStringCreateWithCString(nullptr, "Proxy1", kCFStringEncodingUTF8);
    CFStringRef exception = CFStringCreateWithCString(nullptr, "*.CORP", kCFStringEncodingUTF8);
    CFArrayRef exceptions = CFArrayCreate(nullptr, reinterpret_cast<const void**>(&exception), 1, &kCFTypeArrayCallBacks);
    CFDictionarySetValue(dict, kSCPropNetProxiesHTTPSEnable, enable);
    CFDictionarySetValue(dict, kSCPropNetProxiesHTTPSPort, portNumber);
    CFDictionarySetValue(dict, kSCPropNetProxiesHTTPSProxy, host);
    CFDictionarySetValue(dict, kSCPropNetProxiesExceptionsList, exceptions);
    for (CFTypeRef r : std::vector<CFTypeRef>{enable, portNumber, host, exception, exceptions}) {
        CFRelease(r);
    }
    _SCDynamicStoreOverrideProxies(true, dict);
    CFRelease(dict);
    EXPECT_EQ(0u, m_info.ObtainProxySettings("", CProxyCommonInfo::PROXY_PREFERENCE_NATIVE, false));
    EXPECT_EQ(CProxyCommonInfo::PROXY_SETTINGS_FIXED, m_info.m_settingsType);
    CHostLocator gateway = gatewayLocator("vpn.corp");
    EXPECT_EQ(0u, m_info.DetermineProxyServers(&gateway, false));
    EXPECT_EQ("proxy1:8080;", m_info.GetProxyServerList());
    EXPECT_EQ(uint32_t(CProxyCommonInfo::PROXY_STATE_BYPASS), m_info.m_proxyState);
    EXPECT_TRUE(m_log.contains("proxy server configuration from the operating system"));
    CHostLocator other = gatewayLocator("vpn.example");
    EXPECT_EQ(0u, m_info.DetermineProxyServers(&other, false));
    EXPECT_EQ(uint32_t(CProxyCommonInfo::PROXY_STATE_SERVERS_LISTED), m_info.m_proxyState);
}

TEST_F(ProxyDetermination, SystemIPv6ProxyKeepsItsPort)
{
    setenv("https_proxy", "http://[fe80::1]:3128", 1);
    m_info.m_secondary = ADDR_FAMILY_IPV6;
    EXPECT_EQ(0u, m_info.ObtainProxySettings("", CProxyCommonInfo::PROXY_PREFERENCE_NATIVE, false));
    EXPECT_EQ(0u, m_info.DetermineProxyServers(nullptr, false));
    unsetenv("https_proxy");
    EXPECT_EQ("[FE80::1]:3128;", m_info.GetProxyServerList());
}

TEST_F(ProxyDetermination, CachedCredentialsBelongToTheirProxy)
{
    EXPECT_EQ(0u, m_info.AddProxyServersToList("a:1;b:2", false));
    bool restart = true;
    ASSERT_TRUE(m_info.NextProxyServer(restart));
    unsigned char bytes[] = {1, 2, 3};
    _ENCRYPTEDDATA user{3, bytes};
    _ENCRYPTEDDATA empty{0, bytes};
    EXPECT_EQ(0u, m_info.CacheProxyCredentials(&user, &empty, nullptr));
    ASSERT_NE(nullptr, m_info.m_pCachedUser);
    EXPECT_NE(bytes, m_info.m_pCachedUser->data);
    EXPECT_EQ(nullptr, m_info.m_pCachedPassword);
    EXPECT_TRUE(m_info.AreCachedCredsForCurProxy());
    ASSERT_TRUE(m_info.NextProxyServer(restart));
    EXPECT_FALSE(m_info.AreCachedCredsForCurProxy());
    restart = true;
    ASSERT_TRUE(m_info.NextProxyServer(restart));
    EXPECT_TRUE(m_info.AreCachedCredsForCurProxy());
    m_info.ClearProxyCredentials();
    EXPECT_FALSE(m_info.AreCachedCredsForCurProxy());
}

}  // namespace
