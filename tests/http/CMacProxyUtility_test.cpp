#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "CFNumber.h"
#include "CMacProxyUtility.h"
#include "CProxyServer.h"
#include "ReturnCodes.h"
#include "support/LogRecorder.h"

namespace {

CFStringRef str(const std::string& s)
{
    return CFStringCreateWithCString(nullptr, s.c_str(), kCFStringEncodingUTF8);
}

// Builds a settings dictionary and installs it as the system's proxy settings.
class SystemProxies : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dict = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    }
    void TearDown() override
    {
        _SCDynamicStoreOverrideProxies(false, nullptr);
        CFRelease(m_dict);
    }
    void setNumber(CFStringRef key, int value)
    {
        CFNumberRef n = CFNumberCreate(nullptr, kCFNumberSInt32Type, &value);
        CFDictionarySetValue(m_dict, key, n);
        CFRelease(n);
    }
    void setText(CFStringRef key, const std::string& value)
    {
        CFStringRef s = str(value);
        CFDictionarySetValue(m_dict, key, s);
        CFRelease(s);
    }
    void setExceptions(const std::vector<std::string>& entries)
    {
        CFMutableArrayRef list = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
        for (const auto& e : entries) {
            CFStringRef s = str(e);
            CFArrayAppendValue(list, s);
            CFRelease(s);
        }
        CFDictionarySetValue(m_dict, kSCPropNetProxiesExceptionsList, list);
        CFRelease(list);
    }
    void install() { _SCDynamicStoreOverrideProxies(true, m_dict); }

    CFMutableDictionaryRef m_dict = nullptr;
    LogRecorder m_log;
};

TEST_F(SystemProxies, HttpsProxyWithExceptionsGivesProxyStringAndBypass)
{
    setNumber(kSCPropNetProxiesHTTPSEnable, 1);
    setText(kSCPropNetProxiesHTTPSProxy, "proxy1");
    setNumber(kSCPropNetProxiesHTTPSPort, 8080);
    setExceptions({"*.local", "169.254/16"});
    install();
    CMacProxyUtility util;
    std::string proxy, bypass;
    EXPECT_EQ(0u, util.GetMacSystemProxyStrings(proxy, bypass));
    EXPECT_EQ("https=proxy1:8080;", proxy);
    EXPECT_EQ("*.local 169.254/16", bypass);
    EXPECT_TRUE(util.IsMacProxySettingFixedLocal());
}

TEST_F(SystemProxies, NoExceptionsKeyLeavesBypassUnchanged)
{
    setText(kSCPropNetProxiesHTTPSProxy, "proxy1");
    setNumber(kSCPropNetProxiesHTTPSPort, 8080);
    install();
    CMacProxyUtility util;
    std::string proxy, bypass;
    EXPECT_EQ(0u, util.GetMacSystemProxyStrings(proxy, bypass));
    EXPECT_EQ("https=proxy1:8080;", proxy);
    EXPECT_EQ("", bypass);
}

TEST_F(SystemProxies, WithoutHttpsProxyTheBypassListIsNotRead)
{
    setExceptions({"*.local"});
    install();
    CMacProxyUtility util;
    std::string proxy, bypass;
    EXPECT_EQ(0u, util.GetMacSystemProxyStrings(proxy, bypass));
    EXPECT_EQ("", proxy);
    EXPECT_EQ("", bypass);
}

TEST_F(SystemProxies, BadValuesAreReportedByTheirCodes)
{
    setNumber(kSCPropNetProxiesHTTPSProxy, 5);
    setNumber(kSCPropNetProxiesHTTPSPort, 8080);
    install();
    {
        CMacProxyUtility util;
        std::string proxy, bypass;
        EXPECT_EQ(MACPROXYUTILITY_ERROR_NO_PROXY_STRING, util.GetMacSystemProxyStrings(proxy, bypass));
    }
    setText(kSCPropNetProxiesHTTPSProxy, "proxy1");
    setText(kSCPropNetProxiesHTTPSPort, "x");
    install();
    {
        CMacProxyUtility util;
        std::string proxy, bypass;
        EXPECT_EQ(MACPROXYUTILITY_ERROR_NO_PROXY_PORT, util.GetMacSystemProxyStrings(proxy, bypass));
    }
    setNumber(kSCPropNetProxiesHTTPSPort, 8080);
    CFMutableArrayRef list = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    CFStringRef good = str("a.b");
    int n = 3;
    CFNumberRef bad = CFNumberCreate(nullptr, kCFNumberSInt32Type, &n);
    CFArrayAppendValue(list, good);
    CFArrayAppendValue(list, bad);
    CFDictionarySetValue(m_dict, kSCPropNetProxiesExceptionsList, list);
    CFRelease(good);
    CFRelease(bad);
    CFRelease(list);
    install();
    {
        CMacProxyUtility util;
        std::string proxy, bypass;
        EXPECT_EQ(MACPROXYUTILITY_ERROR_NO_PROXY_BYPASS, util.GetMacSystemProxyStrings(proxy, bypass));
        EXPECT_EQ("a.b", bypass);
    }
}

TEST_F(SystemProxies, MissingDictionaryIsAFailureNotTheAbsenceOfAProxy)
{
    _SCDynamicStoreOverrideProxies(true, nullptr);
    CMacProxyUtility util;
    EXPECT_EQ(nullptr, util.getSystemConfigurationStore());
    std::string proxy, bypass;
    EXPECT_EQ(MACPROXYUTILITY_ERROR_SYS_CONF_FAILED, util.GetMacSystemProxyStrings(proxy, bypass));
    EXPECT_FALSE(util.IsMacProxySettingFixedLocal());
    EXPECT_EQ("", util.macGetPACUrl());
}

TEST_F(SystemProxies, FixedLocalOnlyForEnableExactlyOne)
{
    install();
    {
        CMacProxyUtility util;
        EXPECT_FALSE(util.IsMacProxySettingFixedLocal());
        EXPECT_TRUE(m_log.contains("cfnrKeyVal was null.", 'W'));
        EXPECT_FALSE(util.isMacProxySettingEnabled(nullptr));
    }
    for (int value : {0, 2}) {
        setNumber(kSCPropNetProxiesHTTPSEnable, value);
        install();
        EXPECT_FALSE(CMacProxyUtility().IsMacProxySettingFixedLocal()) << value;
    }
    setNumber(kSCPropNetProxiesHTTPSEnable, 1);
    install();
    EXPECT_TRUE(CMacProxyUtility().IsMacProxySettingFixedLocal());
}

TEST_F(SystemProxies, PacFileLocalOrRemote)
{
    struct Case {
        int enable;
        const char* url;
        bool local;
        bool remote;
    } cases[] = {
        {1, "file:///etc/proxy.pac", true, false},
        {1, "http://wpad/proxy.pac", false, true},
        {0, "file:///etc/proxy.pac", false, false},
        {0, "http://wpad/proxy.pac", false, false},
    };
    for (const auto& c : cases) {
        setNumber(kSCPropNetProxiesProxyAutoConfigEnable, c.enable);
        setText(kSCPropNetProxiesProxyAutoConfigURLString, c.url);
        install();
        CMacProxyUtility util;
        EXPECT_EQ(c.local, util.IsMacProxySettingLocalPacFile()) << c.url << c.enable;
        EXPECT_EQ(c.remote, util.IsMacProxySettingRemotePacFile()) << c.url << c.enable;
    }
    setNumber(kSCPropNetProxiesProxyAutoDiscoveryEnable, 1);
    install();
    EXPECT_TRUE(CMacProxyUtility().IsMacProxySettingAutodetect());
}

// The settings as this machine reports them, from the environment.
class EnvironmentProxies : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* name : {"https_proxy", "HTTPS_PROXY", "no_proxy", "NO_PROXY"}) {
            unsetenv(name);
        }
    }
    void TearDown() override { SetUp(); }
};

TEST_F(EnvironmentProxies, ProxyAndExceptionsFromVariables)
{
    struct Case {
        const char* value;
        const char* proxy;  // "" when no proxy is set
    } cases[] = {
        {"http://proxy1:8080", "https=proxy1:8080;"},
        {"http://user:secret@proxy1:8080/", "https=proxy1:8080;"},
        {"proxy1", "https=proxy1:80;"},
        {"https://proxy1", "https=proxy1:443;"},
        {"http://[fe80::1]:3128", "https=[fe80::1]:3128;"},
        {"http://proxy1:0", ""},
        {"http://proxy1:99999", ""},
        {"http://pro xy:80", ""},
        {"http://:80", ""},
    };
    setenv("no_proxy", "localhost, .corp,10.0.0.1", 1);
    for (const auto& c : cases) {
        setenv("https_proxy", c.value, 1);
        CMacProxyUtility util;
        std::string proxy, bypass;
        EXPECT_EQ(0u, util.GetMacSystemProxyStrings(proxy, bypass)) << c.value;
        EXPECT_EQ(c.proxy, proxy) << c.value;
        EXPECT_EQ(std::string(c.proxy).empty() ? "" : "localhost *.corp 10.0.0.1", bypass) << c.value;
        EXPECT_EQ(!std::string(c.proxy).empty(), util.IsMacProxySettingFixedLocal()) << c.value;
        EXPECT_EQ(std::string::npos, proxy.find("secret"));
    }
}

TEST_F(EnvironmentProxies, UpperCaseVariableWhenLowerIsUnset)
{
    setenv("HTTPS_PROXY", "proxy2:3128", 1);
    CMacProxyUtility util;
    std::string proxy, bypass;
    EXPECT_EQ(0u, util.GetMacSystemProxyStrings(proxy, bypass));
    EXPECT_EQ("https=proxy2:3128;", proxy);
}

TEST(CProxyServer, EqualityCoversEveryField)
{
    CProxyServer a;
    a.m_host = "proxy1";
    a.m_port = 8080;
    CProxyServer b(a);
    EXPECT_TRUE(a == b);
    b.m_bLocal = true;
    EXPECT_FALSE(a == b);
    b = a;
    EXPECT_EQ(0u, b.m_address.setIPAddress("10.0.0.1"));
    EXPECT_FALSE(a == b);
    b.Clear();
    EXPECT_TRUE(b == CProxyServer());
}

}  // namespace
