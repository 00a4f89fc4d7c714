#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/un.h>

#include <cstring>
#include <string>

#include "CIPAddr.h"
#include "CIPAddrUtil.h"
#include "CIPv6Util.h"
#include "ReturnCodes.h"
#include "support/LogRecorder.h"

namespace {

CIPAddr setAddr(const char* text)
{
    CIPAddr a;
    EXPECT_EQ(0u, a.setIPAddress(text)) << text;
    return a;
}

in6_addr v6bytes(const char* text)
{
    in6_addr out;
    EXPECT_EQ(1, inet_pton(AF_INET6, text, &out)) << text;
    return out;
}

unsigned int v4word(const char* text)
{
    return inet_addr(text);
}

void expectDefault(const CIPAddr& a)
{
    EXPECT_FALSE(a.isIPv6());
    EXPECT_EQ(128u, a.getIPv6PrefixLength());
    EXPECT_TRUE(a.isZero());
    EXPECT_STREQ("0.0.0.0", a.getIPAddrStr());
}

}  // namespace

TEST(CIPAddr, DefaultValueReadsAsZeroIPv4)
{
    CIPAddr a;
    expectDefault(a);
    EXPECT_TRUE(a == 0u);
}

TEST(CIPAddr, TextTests)
{
    struct Case {
        const char* text;
        bool ipv6;
        bool ipv4;
    } cases[] = {
        {"::", true, false},
        {"FE80::1", true, false},
        {"fe80::1/64", true, false},
        {"1:2:3:4:5:6:7:8", true, false},
        {"1:2:3:4:5:6:7", false, false},
        {"1:2:3:4:5:6:7:8:9", false, false},
        {"1::2::3", false, false},
        {":::1", false, false},
        {"fe80::1:", false, false},
        {"12345::1", false, false},
        {"::ffff:1.2.3.4", false, false},
        {"[::1]", false, false},
        {"fe80::1/64/2", false, false},
        {"1111:2222:3333:4444:5555:6666:7777:8888", true, false},
        {"1111:2222:3333:4444:5555:6666:7777:88889", false, false},
        {"g::1", false, false},
        {"10.1.2.3", false, true},
        {"10.1.2.3:443", false, true},
        {"0.0.0.0", false, true},
        {"255.255.255.255", false, true},
        {"256.1.1.1", false, false},
        {"1.2.3", false, false},
        {"1.2.3.4.5", false, false},
        {"1.2.3.4x", false, false},
        {"1..2.3", false, false},
        {"a.b.c.d", false, false},
        {"host.example", false, false},
        {"1234567890123456", false, false},
        {"", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.ipv6, CIPAddr::IsIPv6Address(c.text)) << c.text;
        EXPECT_EQ(c.ipv4, CIPAddr::IsIPv4Address(c.text)) << c.text;
    }
    EXPECT_FALSE(CIPAddr::IsIPv6Address(nullptr));
    EXPECT_FALSE(CIPAddr::IsIPv4Address(nullptr));
}

TEST(CIPAddr, SetFromTextKeepsUpperCasedTextAndParsesBytes)
{
    struct Case {
        const char* text;
        bool ipv6;
        const char* bytesOf;  // inet_pton form of the expected bytes
        const char* cached;
        unsigned int prefix;
    } cases[] = {
        {"10.1.2.3", false, "10.1.2.3", "10.1.2.3", 128},
        {"10.1.2.3:443", false, "255.255.255.255", "10.1.2.3:443", 128},
        {"fe80::1/64", true, "fe80::1", "FE80::1/64", 64},
        {"::", true, "::", "::", 128},
        {"2001:db8::abcd", true, "2001:db8::abcd", "2001:DB8::ABCD", 128},
        {"fe80::1/0", true, "fe80::1", "FE80::1/0", 0},
    };
    for (const auto& c : cases) {
        CIPAddr a;
        ASSERT_EQ(0u, a.setIPAddress(c.text)) << c.text;
        EXPECT_EQ(c.ipv6, a.isIPv6()) << c.text;
        EXPECT_STREQ(c.cached, a.getIPAddrStr()) << c.text;
        EXPECT_EQ(c.prefix, a.getIPv6PrefixLength()) << c.text;
        if (c.ipv6) {
            in6_addr expected = v6bytes(c.bytesOf);
            EXPECT_EQ(0, memcmp(&expected, a.getAddressBytes(), 16)) << c.text;
        } else {
            unsigned int expected = v4word(c.bytesOf);
            EXPECT_EQ(0, memcmp(&expected, a.getAddressBytes(), 4)) << c.text;
        }
    }
}

TEST(CIPAddr, FailedTextSetterLeavesDefaultValue)
{
    LogRecorder log;
    struct Case {
        const char* text;
        unsigned long code;
    } cases[] = {
        {"fe80::1/129", IPADDR_ERROR_INVALID_IP_ADDRESS},
        {"fe80::1/-1", IPADDR_ERROR_INVALID_IP_ADDRESS},
        {"not an address", IPADDR_ERROR_INVALID_IP_ADDRESS},
        {"1:2:3:4:5:6:7::", IPADDR_ERROR_INVALID_IP_ADDRESS},
    };
    for (const auto& c : cases) {
        CIPAddr a = setAddr("fe80::5/64");
        EXPECT_EQ(c.code, a.setIPAddress(c.text)) << c.text;
        expectDefault(a);
    }
    // Text that passes the IPv6 test but not the conversion.
    CIPAddr b = setAddr("fe80::5/64");
    EXPECT_EQ(SOCKETSUPPORT_ERROR_STRING_TO_ADDRESS, b.setIPAddress(":/::"));
    expectDefault(b);
    EXPECT_TRUE(log.contains("CSocketSupport::stringToAddress", 'E'));

    CIPAddr c = setAddr("10.0.0.1");
    EXPECT_EQ(IPADDR_ERROR_BAD_PARAMETER, c.setIPAddress(""));
    EXPECT_EQ(IPADDR_ERROR_BAD_PARAMETER, c.setIPAddress(static_cast<const char*>(nullptr)));
    EXPECT_STREQ("10.0.0.1", c.getIPAddrStr());
}

TEST(CIPAddr, PrefixLengthSurvivesTextWithoutSuffix)
{
    CIPAddr a = setAddr("fe80::1/64");
    ASSERT_EQ(0u, a.setIPAddress("fe80::2"));
    EXPECT_EQ(64u, a.getIPv6PrefixLength());
    ASSERT_EQ(0u, a.setIPAddress("10.0.0.1"));
    EXPECT_EQ(64u, a.getIPv6PrefixLength());
}

TEST(CIPAddr, Constructors)
{
    long rc = 0;
    CIPAddr fromNull(rc, static_cast<const char*>(nullptr));
    EXPECT_EQ(static_cast<long>(IPADDR_ERROR_BAD_PARAMETER), rc);

    CIPAddr fromText(rc, "192.168.0.1");
    EXPECT_EQ(0, rc);
    EXPECT_STREQ("192.168.0.1", fromText.getIPAddrStr());

    unsigned char bytes[16] = {0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    CIPAddr fromBytes(rc, bytes, 16);
    EXPECT_EQ(0, rc);
    EXPECT_STREQ("FE80:0:0:0:0:0:0:1", fromBytes.getIPAddrStr());

    CIPAddr noBytes(rc, nullptr, 4);
    EXPECT_EQ(static_cast<long>(IPADDR_ERROR_BAD_PARAMETER), rc);
    LogRecorder log;
    CIPAddr badCount(rc, bytes, 5);
    EXPECT_EQ(static_cast<long>(IPADDR_ERROR_INVALID_IP_ADDRESS), rc);
    expectDefault(badCount);
    EXPECT_TRUE(log.contains("CIPAddr::setIPAddress", 'W'));

    sockaddr_in6 sin6 = {};
    sin6.sin6_family = AF_INET6;
    sin6.sin6_addr = v6bytes("2001:db8::1");
    sin6.sin6_port = htons(80);
    sin6.sin6_scope_id = 4;
    CIPAddr fromSock(rc, *reinterpret_cast<sockaddr*>(&sin6));
    EXPECT_EQ(0, rc);
    EXPECT_STREQ("2001:DB8:0:0:0:0:0:1", fromSock.getIPAddrStr());
}

TEST(CIPAddr, SocketAddressOfOtherFamilyIsRefusedAndValueKept)
{
    CIPAddr a = setAddr("10.9.8.7");
    sockaddr_un un = {};
    un.sun_family = AF_UNIX;
    EXPECT_EQ(IPADDR_ERROR_BAD_PARAMETER, a.setIPAddress(*reinterpret_cast<sockaddr*>(&un)));
    EXPECT_STREQ("10.9.8.7", a.getIPAddrStr());

    sockaddr_in sin = {};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = v4word("1.2.3.4");
    ASSERT_EQ(0u, a.setIPAddress(*reinterpret_cast<sockaddr*>(&sin)));
    EXPECT_STREQ("1.2.3.4", a.getIPAddrStr());
}

TEST(CIPAddr, CopyAndAssignmentOwnTheirText)
{
    CIPAddr a = setAddr("fe80::1/64");
    CIPAddr b(a);
    CIPAddr c;
    c = a;
    a.setIPAddress("10.0.0.1");
    EXPECT_STREQ("FE80::1/64", b.getIPAddrStr());
    EXPECT_STREQ("FE80::1/64", c.getIPAddrStr());
    EXPECT_TRUE(b == c);
    c = c;
    EXPECT_STREQ("FE80::1/64", c.getIPAddrStr());
    CIPAddr noText(c);
    noText.freeAddressString();
    CIPAddr copyOfNoText(noText);
    EXPECT_STREQ("FE80:0:0:0:0:0:0:1", copyOfNoText.getIPAddrStr());
}

TEST(CIPAddr, EqualityAndOrdering)
{
    EXPECT_FALSE(setAddr("fe80::1/64") == setAddr("fe80::1"));
    EXPECT_TRUE(setAddr("fe80::1") == setAddr("FE80:0:0:0:0:0:0:1"));
    CIPAddr v4a = setAddr("10.0.0.1");
    CIPAddr v4b = setAddr("fe80::1/64");
    v4b.setIPAddress("10.0.0.1");  // prefix length 64 kept, ignored for IPv4
    EXPECT_TRUE(v4a == v4b);
    EXPECT_FALSE(setAddr("0.0.0.0") == setAddr("::"));

    EXPECT_TRUE(setAddr("255.255.255.255") < setAddr("::"));
    EXPECT_FALSE(setAddr("::") < setAddr("255.255.255.255"));
    EXPECT_TRUE(setAddr("10.0.0.2") > setAddr("10.0.0.1"));
    EXPECT_TRUE(setAddr("9.255.255.255") < setAddr("10.0.0.0"));
    EXPECT_TRUE(setAddr("::2") > setAddr("::1/64"));
    EXPECT_FALSE(setAddr("::1") < setAddr("::1/64"));

    EXPECT_TRUE(setAddr("1.2.3.4") == v4word("1.2.3.4"));
    EXPECT_FALSE(setAddr("1.2.3.4") == v4word("1.2.3.5"));
    EXPECT_TRUE(setAddr("::") == 0u);
    EXPECT_FALSE(setAddr("::1") == 0u);
}

TEST(CIPAddr, ZeroOnesAndHash)
{
    EXPECT_TRUE(setAddr("255.255.255.255").isOnes());
    EXPECT_TRUE(setAddr("ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff").isOnes());
    EXPECT_FALSE(setAddr("ffff::").isOnes());
    EXPECT_TRUE(setAddr("::").isZero());

    // IPv4: one step of the mix over the stored word.
    CIPAddr a = setAddr("1.2.3.4");
    uint32_t word;
    memcpy(&word, a.getAddressBytes(), 4);
    uint64_t x = 0x9E3779B9ULL + word;
    x ^= x >> 32;
    x *= 0x0E9846AF9B1A615DULL;
    x ^= x >> 32;
    x *= 0x0E9846AF9B1A615DULL;
    x ^= x >> 28;
    EXPECT_EQ(x, a.GetHashCode());
    EXPECT_NE(setAddr("fe80::1/64").GetHashCode(), setAddr("fe80::1").GetHashCode());
    EXPECT_EQ(setAddr("fe80::1").GetHashCode(), setAddr("FE80:0::1").GetHashCode());
}

TEST(CIPAddr, MasksAndPrefixLengths)
{
    EXPECT_EQ(0u, CIPAddr::ConvertPrefixLengthToIPv4Mask(0));
    EXPECT_EQ(v4word("255.0.0.0"), CIPAddr::ConvertPrefixLengthToIPv4Mask(8));
    EXPECT_EQ(v4word("255.255.240.0"), CIPAddr::ConvertPrefixLengthToIPv4Mask(20));
    EXPECT_EQ(0xFFFFFFFFu, CIPAddr::ConvertPrefixLengthToIPv4Mask(32));
    EXPECT_EQ(0xFFFFFFFFu, CIPAddr::ConvertPrefixLengthToIPv4Mask(40));

    struct V4 {
        const char* mask;
        unsigned int length;
    } v4[] = {{"255.0.255.0", 8}, {"255.255.255.255", 32}, {"0.0.0.0", 0}, {"255.255.254.0", 23}, {"255.128.255.0", 9}};
    for (const auto& c : v4) {
        EXPECT_EQ(c.length, CIPAddr::ConvertIPv4MaskToPrefixLength(v4word(c.mask))) << c.mask;
        EXPECT_EQ(c.length, setAddr(c.mask).getPrefixLength()) << c.mask;
    }
    struct V6 {
        const char* mask;
        unsigned int length;
    } v6[] = {{"ff00:ff00::", 16}, {"ffff:ffff:ffff:ffff::", 64}, {"::", 0}, {"fffe::", 15}};
    for (const auto& c : v6) {
        EXPECT_EQ(c.length, CIPAddr::ConvertIPv6MaskToPrefixLength(v6bytes(c.mask))) << c.mask;
    }
    struct ToV6 {
        unsigned int length;
        const char* mask;
    } toV6[] = {{0, "::"}, {1, "8000::"}, {64, "ffff:ffff:ffff:ffff::"}, {65, "ffff:ffff:ffff:ffff:8000::"},
                {128, "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"}, {200, "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"}};
    for (const auto& c : toV6) {
        in6_addr expected = v6bytes(c.mask);
        in6_addr got = CIPAddr::ConvertPrefixLengthToIPv6Mask(c.length);
        EXPECT_EQ(0, memcmp(&expected, &got, 16)) << c.length;
    }

    CIPAddr mask;
    setAddr("fe80::1/48").getIPv6PrefixMask(mask);
    EXPECT_TRUE(mask.isIPv6());
    EXPECT_EQ(48u, mask.getPrefixLength());

    CIPAddrUtil::ConvertPrefixLengthToMask(ADDR_FAMILY_IPV4, 24, mask);
    EXPECT_STREQ("255.255.255.0", mask.getIPAddrStr());
    CIPAddrUtil::ConvertPrefixLengthToMask(ADDR_FAMILY_IPV6, 64, mask);
    EXPECT_STREQ("FFFF:FFFF:FFFF:FFFF:0:0:0:0", mask.getIPAddrStr());
}

TEST(CIPAddr, AndWithMaskInPlace)
{
    CIPAddr a = setAddr("10.1.2.3");
    CIPAddr m = setAddr("255.255.0.0");
    a &= m;
    EXPECT_STREQ("10.1.0.0", a.getIPAddrStr());
    CIPAddr b = setAddr("fe80::1:2:3/64");
    b & setAddr("ffff:ffff:ffff:ffff::");
    EXPECT_STREQ("FE80:0:0:0:0:0:0:0", b.getIPAddrStr());
    EXPECT_EQ(64u, b.getIPv6PrefixLength());
    CIPAddr c = setAddr("10.1.2.3");
    c &= setAddr("ffff::");
    EXPECT_STREQ("10.1.2.3", c.getIPAddrStr());
    c &= c;
    EXPECT_STREQ("10.1.2.3", c.getIPAddrStr());
}

TEST(CIPAddr, ScopeTests)
{
    struct Case {
        const char* text;
        bool loopback, linkLocal, multicast, siteLocal, uniqueLocal, global;
    } cases[] = {
        {"127.0.0.1", true, false, false, false, false, false},
        {"169.254.3.4", false, true, false, false, false, false},
        {"224.0.0.1", false, false, true, false, false, false},
        {"239.255.255.255", false, false, true, false, false, false},
        {"10.0.0.1", false, false, false, false, false, false},
        {"::1", true, false, false, false, false, false},
        {"::1/64", false, false, false, false, false, false},
        {"fe80::1", true, true, false, false, false, false},
        {"fe80::2", false, true, false, false, false, false},
        {"febf::1", false, true, false, false, false, false},
        {"fec0::1", false, false, false, true, false, false},
        {"fd00::1", false, false, false, false, true, false},
        {"fc00::1", false, false, false, false, true, false},
        {"ff02::1", false, false, true, false, false, false},
        {"2001:db8::1", false, false, false, false, false, true},
        {"e000::1", false, false, false, false, false, true},
    };
    for (const auto& c : cases) {
        CIPAddr a = setAddr(c.text);
        EXPECT_EQ(c.loopback, a.IsLoopbackAddress()) << c.text;
        EXPECT_EQ(c.linkLocal, a.IsLinkLocalAddress()) << c.text;
        EXPECT_EQ(c.multicast, a.IsMulticastAddress()) << c.text;
        EXPECT_EQ(c.siteLocal, a.IsIPv6SiteLocalAddress()) << c.text;
        EXPECT_EQ(c.uniqueLocal, a.IsIPv6UniqueLocalAddress()) << c.text;
        EXPECT_EQ(c.global, a.IsIPv6GlobalAddress()) << c.text;
    }
    EXPECT_TRUE(setAddr("2001:db8::1").HasSameScope(setAddr("2a00::5")));
    EXPECT_FALSE(setAddr("2001:db8::1").HasSameScope(setAddr("fe80::5")));
    EXPECT_FALSE(setAddr("0.0.0.0").HasSameScope(setAddr("::")));
    EXPECT_TRUE(setAddr("10.0.0.1").HasSameScope(setAddr("192.168.0.1")));
}

TEST(CIPAddr, TunnelAddresses)
{
    CIPAddr v4 = setAddr("1.1.1.1");
    EXPECT_TRUE(setAddr("fe80::5efe:c000:201").Is6in4IsatapAddress(v4));
    EXPECT_STREQ("192.0.2.1", v4.getIPAddrStr());
    EXPECT_TRUE(setAddr("fe80::200:5efe:a00:1").Is6in4IsatapAddress(v4));
    EXPECT_STREQ("10.0.0.1", v4.getIPAddrStr());
    EXPECT_FALSE(setAddr("fe80::1").Is6in4IsatapAddress(v4));
    EXPECT_STREQ("0.0.0.0", v4.getIPAddrStr());

    EXPECT_TRUE(setAddr("fe80::5efe:c000:201").Is6in4TunnelingAddress());
    EXPECT_TRUE(setAddr("2001:0:4136:e378::1").Is6in4TunnelingAddress());       // Teredo
    EXPECT_TRUE(setAddr("2002:c000:201::c000:201").Is6in4TunnelingAddress());  // 6to4
    EXPECT_FALSE(setAddr("2002:c000:201::1").Is6in4TunnelingAddress());
    EXPECT_FALSE(setAddr("2001:db8::1").Is6in4TunnelingAddress());
    EXPECT_FALSE(setAddr("10.0.0.1").Is6in4TunnelingAddress());
}

TEST(CIPAddr, KameScopeEmbedding)
{
    CIPAddr a = setAddr("fe80::1/64");
    EXPECT_FALSE(a.IsKameMangledAddress());
    ASSERT_EQ(0u, a.MakeKameMangledAddress(4));
    EXPECT_TRUE(a.IsKameMangledAddress());
    EXPECT_STREQ("FE80:4:0:0:0:0:0:1/64", a.getIPAddrStr());
    EXPECT_EQ(64u, a.getIPv6PrefixLength());
    ASSERT_EQ(0u, a.FixKameMangledAddress());
    EXPECT_FALSE(a.IsKameMangledAddress());
    EXPECT_STREQ("FE80:0:0:0:0:0:0:1/64", a.getIPAddrStr());

    CIPAddr b = setAddr("ff02:5::1");
    EXPECT_TRUE(b.IsKameMangledAddress());
    ASSERT_EQ(0u, b.FixKameMangledAddress());
    EXPECT_STREQ("FF02:0:0:0:0:0:0:1", b.getIPAddrStr());

    CIPAddr global = setAddr("2001:db8::1");
    ASSERT_EQ(0u, global.MakeKameMangledAddress(4));
    EXPECT_STREQ("2001:DB8::1", global.getIPAddrStr());

    CIPAddr v4 = setAddr("10.0.0.1");
    in6_addr bytes = v6bytes("::1");
    EXPECT_EQ(IPADDR_ERROR_UNEXPECTED, v4.updateIPv6Address(bytes));
}

TEST(CIPAddr, ExtractMacAddress)
{
    std::string mac = "old";
    ASSERT_EQ(0u, setAddr("fe80::21a:2bff:fe3c:4d5e").ExtractMacAddress(mac));
    EXPECT_EQ("00:1A:2B:3C:4D:5E", mac);
    mac = "old";
    EXPECT_EQ(IPADDR_ERROR_UNEXPECTED, setAddr("10.0.0.1").ExtractMacAddress(mac));
    EXPECT_EQ("", mac);
    EXPECT_EQ(IPADDR_ERROR_UNEXPECTED, setAddr("fe80::1").ExtractMacAddress(mac));
}

TEST(CIPAddr, SanitizeInterfaceAddress)
{
    struct Case {
        const char* address;
        const char* mask;
        const char* result;
    } cases[] = {
        {"192.168.1.0", "255.255.255.0", "192.168.1.1"},
        {"192.168.1.255", "255.255.255.0", "192.168.1.1"},
        {"192.168.1.7", "255.255.255.0", "192.168.1.7"},
        {"192.168.1.0", "255.255.255.255", "192.168.1.0"},
        {"10.3.255.255", "255.255.0.0", "10.3.0.1"},
        {"fe80::", "ffff:ffff:ffff:ffff::", "FE80:0:0:0:0:0:0:1"},
        {"fe80::ffff:ffff:ffff:ffff", "ffff:ffff:ffff:ffff::", "FE80:0:0:0:0:0:0:1"},
        {"fe80::1234", "ffff:ffff:ffff:ffff::", "FE80::1234"},
    };
    for (const auto& c : cases) {
        CIPAddr a = setAddr(c.address);
        ASSERT_EQ(0u, a.SanitizeInterfaceAddress(setAddr(c.mask))) << c.address;
        EXPECT_STREQ(c.result, a.getIPAddrStr()) << c.address;
    }
    CIPAddr a = setAddr("10.0.0.0");
    EXPECT_EQ(IPADDR_ERROR_BAD_PARAMETER, a.SanitizeInterfaceAddress(setAddr("ffff::")));
}

TEST(CIPAddr, SocketStorageAddress)
{
    sockaddr_storage storage;
    memset(&storage, 0xAA, sizeof(storage));
    EXPECT_EQ(16u, setAddr("10.1.2.3").getSocketStorageAddr(storage));
    sockaddr_in v4;
    memcpy(&v4, &storage, sizeof(v4));
    EXPECT_EQ(AF_INET, v4.sin_family);
    EXPECT_EQ(htons(443), v4.sin_port);
    EXPECT_EQ(v4word("10.1.2.3"), v4.sin_addr.s_addr);
    EXPECT_EQ(0, reinterpret_cast<unsigned char*>(&storage)[sizeof(storage) - 1]);

    EXPECT_EQ(28u, setAddr("fe80::1/64").getSocketStorageAddr(storage));
    sockaddr_in6 v6;
    memcpy(&v6, &storage, sizeof(v6));
    EXPECT_EQ(AF_INET6, v6.sin6_family);
    EXPECT_EQ(htons(443), v6.sin6_port);
    EXPECT_EQ(0u, v6.sin6_scope_id);
    in6_addr expected = v6bytes("fe80::1");
    EXPECT_EQ(0, memcmp(&expected, &v6.sin6_addr, 16));
}

TEST(CIPAddrUtil, RandomHelpers)
{
    unsigned short out = 7;
    EXPECT_EQ(IPADDR_ERROR_BAD_PARAMETER, CIPAddrUtil::randGenerate(5, 5, out));
    EXPECT_EQ(0, out);
    EXPECT_EQ(0u, CIPAddrUtil::randInit());
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(0u, CIPAddrUtil::randGenerate(10, 13, out));
        EXPECT_GE(out, 10);
        EXPECT_LT(out, 13);
    }
}

TEST(CIPAddrUtil, GenerateRandomAddress)
{
    CIPAddr out = setAddr("1.2.3.4");
    EXPECT_EQ(IPADDR_ERROR_BAD_PARAMETER, CIPAddrUtil::GenerateRandomAddress(setAddr("2001:db8::"), 20, out));
    expectDefault(out);
    EXPECT_EQ(IPADDR_ERROR_BAD_PARAMETER, CIPAddrUtil::GenerateRandomAddress(setAddr("10.0.0.0"), 12, out));
    EXPECT_EQ(IPADDR_ERROR_BAD_PARAMETER, CIPAddrUtil::GenerateRandomAddress(setAddr("10.0.0.0"), 40, out));
    EXPECT_EQ(IPADDR_ERROR_BAD_PARAMETER, CIPAddrUtil::GenerateRandomAddress(setAddr("2001:db8::"), 144, out));

    ASSERT_EQ(0u, CIPAddrUtil::GenerateRandomAddress(setAddr("2001:db8:1:2:3:4:5:6"), 64, out));
    EXPECT_TRUE(out.isIPv6());
    EXPECT_EQ(128u, out.getIPv6PrefixLength());
    const unsigned char* b = out.getAddressBytes();
    unsigned char head[8] = {0x20, 0x01, 0x0d, 0xb8, 0, 1, 0, 2};
    EXPECT_EQ(0, memcmp(head, b, 8));
    for (int g = 4; g < 8; ++g) {
        unsigned int group = (static_cast<unsigned int>(b[2 * g]) << 8) | b[2 * g + 1];
        EXPECT_GE(group, 0x1FFFu);
        EXPECT_LE(group, 0x1FFFu + 49152u);
    }
    EXPECT_EQ(39u, strlen(out.getIPAddrStr()));

    ASSERT_EQ(0u, CIPAddrUtil::GenerateRandomAddress(setAddr("10.20.30.40"), 16, out));
    EXPECT_FALSE(out.isIPv6());
    b = out.getAddressBytes();
    EXPECT_EQ(10, b[0]);
    EXPECT_EQ(20, b[1]);
    for (int i = 2; i < 4; ++i) {
        EXPECT_GE(b[i], 31);
        EXPECT_LE(b[i], 223);
    }
    ASSERT_EQ(0u, CIPAddrUtil::GenerateRandomAddress(setAddr("10.20.30.40"), 32, out));
    EXPECT_STREQ("10.20.30.40", out.getIPAddrStr());
}

TEST(CIPv6Util, ByteHelpers)
{
    in6_addr a = v6bytes("2001:db8::12:3456:789a");
    in6_addr b = v6bytes("ffff:ffff::");
    in6_addr anded = CIPv6Util::IPv6AndAddress(a, b);
    in6_addr expectedAnd = v6bytes("2001:db8::");
    EXPECT_TRUE(CIPv6Util::IPv6SameAddress(anded, expectedAnd));
    EXPECT_FALSE(CIPv6Util::IPv6SameAddress(a, b));
    EXPECT_TRUE(CIPv6Util::IPv6IsDefaultAddress(v6bytes("::")));
    EXPECT_FALSE(CIPv6Util::IPv6IsDefaultAddress(v6bytes("::1")));
    in6_addr solicited = CIPv6Util::IPv6DeriveSolicitedNodeAddress(a);
    in6_addr expected = v6bytes("ff02::1:ff56:789a");
    EXPECT_TRUE(CIPv6Util::IPv6SameAddress(expected, solicited));
}

TEST(CIPv6Util, CapabilityAnswersAgree)
{
    bool full = CIPv6Util::IsIPv6FullCapabilitySupported();
    EXPECT_EQ(full, CIPv6Util::IsIPv6VpnConnectionSupported());
    EXPECT_EQ(full, CIPv6Util::IsIPv6SplitTunnelingSupported());
    EXPECT_EQ(full, CIPv6Util::IsIPv6ClientDnsServerSupported());
}
