#include <string>

#include <gtest/gtest.h>

#include "CHostLocator.h"
#include "CIPAddrList.h"
#include "IHostLocatorCB.h"
#include "ReturnCodes.h"
#include "support/LogRecorder.h"

namespace {

// A name no resolver can encode (a label above 63 characters): the look-up
// fails on this machine without any query leaving it.
const std::string kUnresolvable = std::string(64, 'q') + ".test";

class DnsSource : public IHostLocatorCB {
public:
    long GetDnsServersForNameResolution(CIPAddrList&) override { return 0; }
};

CIPAddr addr(const char* text)
{
    long rc = -1;
    CIPAddr address(rc, text);
    EXPECT_EQ(0, rc) << text;
    return address;
}

TEST(HostLocatorBuild, KindsAddressesAndPortsWithoutLookups)
{
    const CIPAddr v4 = addr("10.0.0.5");
    const CIPAddr v6 = addr("2001:db8::5");
    struct Case {
        const char* text;
        const CIPAddr* ipv4;
        const CIPAddr* ipv6;
        ADDR_FAMILY family;
        long rc;
        CHostLocator::HOST_KIND kind;
        const char* expectedV4;  // "" for the zero address
        const char* expectedV6;
        unsigned short port;
    } cases[] = {
        {"10.1.2.3", nullptr, nullptr, ADDR_FAMILY_IPV6, HOSTLOCATOR_ERROR_BAD_PARAMETER, CHostLocator::HOST_KIND_ADDRESS, "", "", 0},
        {"10.1.2.3", nullptr, nullptr, ADDR_FAMILY_ANY, 0, CHostLocator::HOST_KIND_ADDRESS, "10.1.2.3", "", 443},
        {"https://[2001:db8::1]:99/x", &v4, nullptr, ADDR_FAMILY_ANY, 0, CHostLocator::HOST_KIND_ADDRESS, "", "2001:DB8::1", 99},
        {"gateway:8443", nullptr, nullptr, ADDR_FAMILY_ANY, 0, CHostLocator::HOST_KIND_NAME, "", "", 8443},
        {"gateway", &v4, &v6, ADDR_FAMILY_IPV4, 0, CHostLocator::HOST_KIND_NAME, "10.0.0.5", "", 443},
        {"gateway", &v4, &v6, ADDR_FAMILY_ANY, 0, CHostLocator::HOST_KIND_NAME, "10.0.0.5", "2001:DB8::5", 443},
        {"", nullptr, nullptr, ADDR_FAMILY_ANY, HOSTLOCATOR_ERROR_BAD_PARAMETER, CHostLocator::HOST_KIND_NAME, "", "", 0},
        {"gateway", &v6, nullptr, ADDR_FAMILY_ANY, HOSTLOCATOR_ERROR_BAD_PARAMETER, CHostLocator::HOST_KIND_NAME, "", "", 0},
        {"gateway", nullptr, &v4, ADDR_FAMILY_ANY, HOSTLOCATOR_ERROR_BAD_PARAMETER, CHostLocator::HOST_KIND_NAME, "", "", 0},
        {"gopher://gateway", nullptr, nullptr, ADDR_FAMILY_ANY, URL_ERROR_BAD_PROTOCOL, CHostLocator::HOST_KIND_NAME, "", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        long rc = -1;
        CHostLocator locator(rc, c.text, c.ipv4, c.ipv6, false, nullptr, c.family, 5000);
        EXPECT_EQ(c.rc, rc);
        if (rc != 0)
            continue;
        EXPECT_EQ(c.kind, locator.getHostKind());
        EXPECT_EQ(c.port, locator.getPort());
        EXPECT_EQ(std::string(*c.expectedV4 ? c.expectedV4 : "0.0.0.0"), locator.getIPv4Addr().getIPAddrStr());
        if (*c.expectedV6) {
            EXPECT_EQ(std::string(c.expectedV6), locator.getIPv6Addr().getIPAddrStr());
        } else {
            EXPECT_TRUE(locator.getIPv6Addr().isZero());
        }
        EXPECT_TRUE(locator.getConstructionURL() == locator.getLocationURL());
        EXPECT_TRUE(locator.getSetLocationURL() == locator.getLocationURL());
    }
    long rc = -1;
    CHostLocator none(rc, static_cast<const char*>(nullptr), nullptr, nullptr, false, nullptr, ADDR_FAMILY_ANY, 5000);
    EXPECT_EQ(static_cast<long>(HOSTLOCATOR_ERROR_BAD_PARAMETER), rc);
}

TEST(HostLocatorBuild, LocalhostResolvesAndLiteralIsNamedByReverseLookup)
{
    LogRecorder log;
    long rc = -1;
    CHostLocator byName(rc, "localhost:8443", nullptr, nullptr, true, nullptr, ADDR_FAMILY_IPV4, 5000);
    ASSERT_EQ(0, rc);
    EXPECT_EQ(std::string("127.0.0.1"), byName.getIPv4Addr().getIPAddrStr());
    EXPECT_TRUE(byName.getIPv6Addr().isZero());
    EXPECT_TRUE(log.contains("Host localhost has been resolved to IP address 127.0.0.1", 'I'));
    // A name without '.' is completed by a reverse look-up.
    EXPECT_EQ(CHostLocator::HOST_KIND_REVERSE_NAME, byName.getHostKind());
    EXPECT_EQ("localhost", byName.getConstructionURL().m_host);

    CHostLocator literal(rc, "127.0.0.1", nullptr, nullptr, true, nullptr, ADDR_FAMILY_ANY, 5000);
    ASSERT_EQ(0, rc);
    EXPECT_EQ(CHostLocator::HOST_KIND_REVERSE_NAME, literal.getHostKind());
    EXPECT_EQ("localhost", literal.getLocationURL().m_host);
    EXPECT_EQ("127.0.0.1", literal.getConstructionURL().m_host);

    URL url(rc, "localhost/path");
    ASSERT_EQ(0, rc);
    CHostLocator fromUrl(rc, url, nullptr, nullptr, false, nullptr, ADDR_FAMILY_IPV4, 5000);
    ASSERT_EQ(0, rc);
    EXPECT_EQ(URL::PROTOCOL_HTTPS, fromUrl.getLocationURL().m_protocol);
    EXPECT_EQ("/path", fromUrl.getLocationURL().m_location);
    EXPECT_EQ(0, fromUrl.ResolveHostname(nullptr));
    EXPECT_EQ(std::string("127.0.0.1"), fromUrl.getIPv4Addr().getIPAddrStr());
}

TEST(HostLocatorResolve, FailuresLeaveAUsableLocator)
{
    DnsSource source;
    long rc = -1;
    CHostLocator locator(rc, kUnresolvable.c_str(), nullptr, nullptr, true, nullptr, ADDR_FAMILY_ANY, 60000);
    ASSERT_EQ(0, rc);  // the failed look-up does not fail the construction
    EXPECT_TRUE(locator.getIPv4Addr().isZero());
    EXPECT_TRUE(locator.getIPv6Addr().isZero());
    EXPECT_EQ(static_cast<long>(SOCKETSUPPORT_ERROR_GETADDRINFO), locator.ResolveHostname(&source));
    EXPECT_EQ(&source, locator.getCallback());

    // Nothing tried: no family accepted.
    CHostLocator none(rc, kUnresolvable.c_str(), nullptr, nullptr, false, nullptr, ADDR_FAMILY_NONE, 5000);
    ASSERT_EQ(0, rc);
    EXPECT_EQ(0, none.ResolveHostname(nullptr));
    // A literal needs nothing.
    CHostLocator literal(rc, "10.0.0.1", nullptr, nullptr, false, nullptr, ADDR_FAMILY_ANY, 5000);
    EXPECT_EQ(0, literal.ResolveHostname(nullptr));

    CIPAddr out;
    EXPECT_EQ(static_cast<long>(HOSTLOCATOR_ERROR_NOT_IMPLEMENTED), locator.resolveHostNameAlt("localhost", false, 0, out));
}

TEST(HostLocatorValue, EqualityIgnoresTheCallbackAndCopiesKeepEverything)
{
    DnsSource a, b;
    long rc = -1;
    CHostLocator one(rc, "gateway:99", nullptr, nullptr, false, &a, ADDR_FAMILY_ANY, 5000);
    CHostLocator two(rc, "gateway:99", nullptr, nullptr, false, &b, ADDR_FAMILY_ANY, 5000);
    CHostLocator slower(rc, "gateway:99", nullptr, nullptr, false, &a, ADDR_FAMILY_ANY, 6000);
    CHostLocator v4only(rc, "gateway:99", nullptr, nullptr, false, &a, ADDR_FAMILY_IPV4, 5000);
    EXPECT_TRUE(one == two);
    EXPECT_FALSE(one == slower);
    EXPECT_FALSE(one == v4only);

    CHostLocator copy(two);
    EXPECT_TRUE(copy == two);
    EXPECT_EQ(&b, copy.getCallback());
    copy = copy;
    EXPECT_TRUE(copy == two);
    CHostLocator assigned;
    EXPECT_FALSE(assigned == one);
    assigned = one;
    EXPECT_TRUE(assigned == one);
    EXPECT_EQ(&a, assigned.getCallback());

    CHostLocator empty;
    EXPECT_EQ(CHostLocator::HOST_KIND_NAME, empty.getHostKind());
    EXPECT_EQ(ADDR_FAMILY_NONE, empty.getAddrFamily());
    EXPECT_EQ(5000u, empty.getTimeLimitMs());
    EXPECT_EQ(0, empty.getPort());
}

TEST(HostLocatorValue, SetLocationMovesAndClearsOnFailure)
{
    long rc = -1;
    CHostLocator locator(rc, "gateway:8443/start", nullptr, nullptr, false, nullptr, ADDR_FAMILY_ANY, 5000);
    ASSERT_EQ(0, rc);
    const URL construction = locator.getConstructionURL();

    struct Case {
        const char* text;
        long rc;
        CHostLocator::HOST_KIND kind;
        const char* host;
        unsigned short port;
    } cases[] = {
        {"10.0.0.1:99", 0, CHostLocator::HOST_KIND_ADDRESS, "10.0.0.1", 443},  // rebuilt from the address
        {"[2001:db8::7]", 0, CHostLocator::HOST_KIND_ADDRESS, "2001:DB8::7", 443},
        {"localhost:99", 0, CHostLocator::HOST_KIND_NAME, "localhost", 99},
        {"localhost", 0, CHostLocator::HOST_KIND_NAME, "localhost", 443},
        {"gopher://x", URL_ERROR_BAD_PROTOCOL, CHostLocator::HOST_KIND_NAME, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.rc, locator.SetLocation(std::string(c.text), 443));
        EXPECT_EQ(c.kind, locator.getHostKind());
        EXPECT_EQ(std::string(c.host), locator.getLocationURL().m_host);
        EXPECT_EQ(c.port, locator.getPort());
        EXPECT_TRUE(locator.getConstructionURL() == construction);
        if (c.rc == 0) {
            EXPECT_TRUE(locator.getSetLocationURL() == locator.getLocationURL());
        }
    }
    EXPECT_EQ(0, locator.SetLocation(std::string("localhost"), 443));
    EXPECT_EQ(std::string("127.0.0.1"), locator.getIPv4Addr().getIPAddrStr());

    // An address of a family the locator does not accept leaves it cleared.
    CHostLocator v4only(rc, "gateway", nullptr, nullptr, false, nullptr, ADDR_FAMILY_IPV4, 5000);
    EXPECT_EQ(static_cast<long>(HOSTLOCATOR_ERROR_BAD_PARAMETER), v4only.SetLocation(addr("2001:db8::1"), 443));
    EXPECT_EQ(CHostLocator::HOST_KIND_NAME, v4only.getHostKind());
    EXPECT_EQ("", v4only.getLocationURL().m_host);
    EXPECT_EQ(static_cast<long>(HOSTLOCATOR_ERROR_BAD_PARAMETER), v4only.SetLocation(std::string("[2001:db8::1]:5"), 443));
    EXPECT_EQ(0, v4only.SetLocation(addr("10.9.8.7"), 1234));
    EXPECT_EQ(CHostLocator::HOST_KIND_ADDRESS, v4only.getHostKind());
    EXPECT_EQ(1234, v4only.getPort());
}

TEST(HostLocatorValue, ClearAddrByFamily)
{
    struct Case {
        ADDR_FAMILY family;
        bool v4Cleared, v6Cleared;
    } cases[] = {
        {ADDR_FAMILY_ANY, true, true},
        {ADDR_FAMILY_IPV4, true, false},
        {ADDR_FAMILY_IPV6, false, true},
        {ADDR_FAMILY_NONE, false, false},
    };
    const CIPAddr v4 = addr("10.0.0.5");
    const CIPAddr v6 = addr("2001:db8::5");
    for (const Case& c : cases) {
        long rc = -1;
        CHostLocator locator(rc, "gateway", &v4, &v6, false, nullptr, ADDR_FAMILY_ANY, 5000);
        ASSERT_EQ(0, rc);
        locator.ClearAddr(c.family);
        EXPECT_EQ(c.v4Cleared, locator.getIPv4Addr().isZero()) << c.family;
        EXPECT_EQ(c.v6Cleared, locator.getIPv6Addr().isZero()) << c.family;
    }
    long rc = -1;
    CHostLocator locator(rc, "gateway", &v4, &v6, false, nullptr, ADDR_FAMILY_ANY, 5000);
    locator.ClearLocation();
    EXPECT_TRUE(locator.getIPv4Addr().isZero());
    EXPECT_TRUE(locator.getIPv6Addr().isZero());
    EXPECT_EQ(URL::PROTOCOL_NONE, locator.getLocationURL().m_protocol);
}

}  // namespace
