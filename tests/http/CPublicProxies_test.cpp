#include <gtest/gtest.h>

#include <string>

#include "CIPAddrList.h"
#include "CInstanceSmartPtr.h"
#include "CPublicProxies.h"
#include "IPublicProxiesCB.h"
#include "ReturnCodes.h"
#include "config/PreferenceMgrFixture.h"

namespace {

class FamiliesCB : public IPublicProxiesCB {
public:
    unsigned long GetDnsServersForNameResolution(CIPAddrList&) override { return 0; }
    bool IsProxyConnectionFeasible(const CIPAddr&) override { return false; }
    unsigned long GetProxySupportedIPProtocols(ADDR_FAMILY& primary, ADDR_FAMILY& secondary) override
    {
        primary = ADDR_FAMILY_IPV6;
        secondary = ADDR_FAMILY_NONE;
        return 0;
    }
};

TEST(CPublicProxies, OneRegisteredInstanceCountedByAcquisitions)
{
    LogRecorder log;
    EXPECT_EQ(nullptr, CPublicProxies::acquireInstance());
    CPublicProxies* first = nullptr;
    ASSERT_EQ(0u, CPublicProxies::CreateSingletonInstance(first, nullptr));
    ASSERT_NE(nullptr, first);

    CPublicProxies* second = reinterpret_cast<CPublicProxies*>(1);
    EXPECT_EQ(PUBLICPROXIES_ERROR_INSTANCE_ALREADY_EXISTS, CPublicProxies::CreateSingletonInstance(second, nullptr));
    EXPECT_EQ(nullptr, second);
    EXPECT_TRUE(log.contains("CPublicProxies", 'E'));

    {
        CInstanceSmartPtr<CPublicProxies> held(CPublicProxies::acquireInstance());
        EXPECT_EQ(first, held.get());
    }
    CPublicProxies* again = CPublicProxies::acquireInstance();
    EXPECT_EQ(first, again);
    again->releaseInstance();
    first->releaseInstance();
    EXPECT_EQ(nullptr, CPublicProxies::acquireInstance());
}

TEST(CPublicProxies, CallbackOverrulesTheQuestions)
{
    FamiliesCB callback;
    CPublicProxies* proxies = nullptr;
    ASSERT_EQ(0u, CPublicProxies::CreateSingletonInstance(proxies, &callback));
    EXPECT_EQ(0u, proxies->AddProxyServersToList("10.0.0.1:80;[fe80::1]:80", false));
    EXPECT_EQ(0u, proxies->GetProxyServerCount());  // IPv4 refused by family, IPv6 by feasibility
    CIPAddrList servers;
    EXPECT_EQ(0, proxies->GetDnsServersForNameResolution(servers));
    proxies->releaseInstance();

    ASSERT_EQ(0u, CPublicProxies::CreateSingletonInstance(proxies, nullptr));
    EXPECT_EQ(static_cast<long>(GLOBAL_ERROR_NOT_IMPLEMENTED), proxies->GetDnsServersForNameResolution(servers));
    CIPAddr any;
    EXPECT_TRUE(proxies->IsProxyConnectionFeasible(any));
    ADDR_FAMILY primary = ADDR_FAMILY_ANY, secondary = ADDR_FAMILY_ANY;
    EXPECT_EQ(PREFERENCEMGR_ERROR_NO_INSTANCE, proxies->GetProxySupportedIPProtocols(primary, secondary));
    EXPECT_EQ(ADDR_FAMILY_IPV4, primary);
    EXPECT_EQ(ADDR_FAMILY_NONE, secondary);
    EXPECT_EQ(PREFERENCEMGR_ERROR_NO_INSTANCE, proxies->ObtainProxySettings(false));
    proxies->releaseInstance();
}

// The public proxies with the preference manager singleton loaded from a profile.
class PublicProxiesPreferences : public PreferenceMgrTest {
protected:
    void TearDown() override
    {
        if (m_proxies != nullptr)
            m_proxies->releaseInstance();
        if (m_singleton != nullptr)
            m_singleton->releaseInstance();
        PreferenceMgrTest::TearDown();
    }
    void loadProfile(const std::string& clientInit)
    {
        const std::string profile = writeProfile("test.xml", clientInit);
        ASSERT_EQ(0u, PreferenceMgr::createSingletonInstance(m_singleton, false, nullptr, VPN_TUNNEL_SCOPE_USER, true,
                                                             std::weak_ptr<IProfilesCB>()));
        ASSERT_EQ(0u, m_singleton->loadPreferences("", profile, true, VPN_TUNNEL_SCOPE_USER,
                                                   ProfileMgr::PROFILE_MONITOR_ACTION_NONE));
        ASSERT_EQ(0u, CPublicProxies::CreateSingletonInstance(m_proxies, nullptr));
    }

    PreferenceMgr* m_singleton = nullptr;
    CPublicProxies* m_proxies = nullptr;
};

TEST_F(PublicProxiesPreferences, IPv4OnlySkipsIPv6Literals)
{
    loadProfile("<IPProtocolSupport>IPv4</IPProtocolSupport>");
    EXPECT_EQ(0u, m_proxies->AddProxyServersToList("https=[fe80::1]:3128;https=10.0.0.5:3128", false));
    EXPECT_EQ("10.0.0.5:3128;", m_proxies->GetProxyServerList());
    EXPECT_TRUE(m_log.contains("not supported for current connection, skip", 'I'));
}

TEST_F(PublicProxiesPreferences, IgnoreProxyLeavesNoServers)
{
    loadProfile("<ProxySettings>IgnoreProxy</ProxySettings>");
    EXPECT_EQ(0u, m_proxies->ObtainProxySettings(false));
    EXPECT_EQ(CProxyCommonInfo::PROXY_PREFERENCE_IGNORE, m_proxies->m_preference);
    EXPECT_EQ(0u, m_proxies->DetermineProxyServers(nullptr, false));
    EXPECT_EQ(0u, m_proxies->GetProxyServerCount());
}

TEST_F(PublicProxiesPreferences, OverrideWithAddress)
{
    loadProfile("<ProxySettings>Override<PublicProxyServerAddress>proxy.test:8080</PublicProxyServerAddress>"
                "</ProxySettings>");
    EXPECT_EQ(0u, m_proxies->ObtainProxySettings(false));
    EXPECT_EQ(CProxyCommonInfo::PROXY_PREFERENCE_OVERRIDE, m_proxies->m_preference);
    EXPECT_EQ("proxy.test:8080", m_proxies->m_overrideProxy);
    EXPECT_EQ(0u, m_proxies->DetermineProxyServers(nullptr, false));
    EXPECT_EQ("proxy.test:8080;", m_proxies->GetProxyServerList());
}

TEST_F(PublicProxiesPreferences, OverrideWithoutAddressFallsBackToNative)
{
    loadProfile("<ProxySettings>Override</ProxySettings>");
    EXPECT_EQ(0u, m_proxies->ObtainProxySettings(false));
    EXPECT_TRUE(m_log.contains("Proxy Override selected without a valid proxy address", 'W'));
    EXPECT_EQ(CProxyCommonInfo::PROXY_PREFERENCE_NATIVE, m_proxies->m_preference);
}

}  // namespace
