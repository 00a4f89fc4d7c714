/*
 * Checks the static socket helpers one call at a time: text and address conversions, resolving
 * into socket addresses and CIPAddr values, host names, source-address choice, IPv6 availability
 * and closing descriptors. Literal addresses keep most checks off the network. Outputs are preset
 * to odd values so a check can tell whether a call wrote them, and LogRecorder scopes capture what
 * a failing call logs together with its level letter. The IPv6 switch test points the platform at
 * a temporary config folder and restores the default folder on exit.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "CIPAddr.h"
#include "CSocketSupport.h"
#include "ReturnCodes.h"
#include "platform_ipv6.h"
#include "support/LogRecorder.h"
#include "support/TempFolder.h"

TEST(CSocketSupport, TextConversions)
{
    in_addr v4;
    ASSERT_EQ(0u, CSocketSupportBase::stringToAddress("10.1.2.3", v4));
    EXPECT_EQ(inet_addr("10.1.2.3"), v4.s_addr);
    // Unparsable IPv4 text still returns 0 and leaves the all-ones INADDR_NONE value, so a caller
    // has to check the address itself rather than the return code.
    ASSERT_EQ(0u, CSocketSupport::stringToAddress("not an address", v4));
    EXPECT_EQ(0xFFFFFFFFu, v4.s_addr);
    EXPECT_EQ(SOCKETSUPPORT_ERROR_BAD_PARAMETER, CSocketSupportBase::stringToAddress(nullptr, v4));

    LogRecorder log;
    in6_addr v6;
    // Filled with 0x11 so the checks on bytes 0 and 15 prove the parse wrote them.
    memset(&v6, 0x11, sizeof(v6));
    ASSERT_EQ(0u, CSocketSupport::stringToAddress("fe80::1", v6));
    EXPECT_EQ(0xFE, v6.s6_addr[0]);
    EXPECT_EQ(1, v6.s6_addr[15]);
    // Kept to show that a failed parse leaves the previous address untouched.
    in6_addr before = v6;
    EXPECT_EQ(SOCKETSUPPORT_ERROR_STRING_TO_ADDRESS, CSocketSupport::stringToAddress("fe80:::1", v6));
    EXPECT_EQ(0, memcmp(&before, &v6, sizeof(v6)));
    // 'E' is the level letter the failure must be logged at.
    EXPECT_TRUE(log.contains("failed to convert 'fe80:::1' to IPv6 address", 'E'));
    EXPECT_EQ(SOCKETSUPPORT_ERROR_BAD_PARAMETER, CSocketSupport::stringToAddress(nullptr, v6));

    sockaddr_storage storage;
    CIPAddr a;
    a.setIPAddress("fe80::1:2");
    a.getSocketStorageAddr(storage);
    std::string text;
    // The text comes back in compressed form, unlike CIPAddr::getIPAddrStr, which spells out all
    // eight groups further down.
    ASSERT_EQ(0u, CSocketSupportBase::stringFromAddress(storage, text));
    EXPECT_EQ("fe80::1:2", text);
    a.setIPAddress("127.0.0.1");
    a.getSocketStorageAddr(storage);
    ASSERT_EQ(0u, CSocketSupportBase::stringFromAddress(storage, text));
    EXPECT_EQ("127.0.0.1", text);
}

TEST(CSocketSupport, ResolveAddressForSocket)
{
    sockaddr_storage out;
    // 29754 is 0x743A; the port sits in network byte order right after the two-byte family field,
    // so bytes 2 and 3 read 0x74 then 0x3A.
    ASSERT_EQ(0u, CSocketSupportBase::resolveAddress("127.0.0.1", 29754, out, 0, SOCK_STREAM, IPPROTO_TCP));
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&out);
    EXPECT_EQ(AF_INET, out.ss_family);
    EXPECT_EQ(0x74, bytes[2]);
    EXPECT_EQ(0x3A, bytes[3]);
    sockaddr_in v4;
    memcpy(&v4, &out, sizeof(v4));
    EXPECT_EQ(inet_addr("127.0.0.1"), v4.sin_addr.s_addr);

    ASSERT_EQ(0u, CSocketSupportBase::resolveAddress("::1", 443, out, 0, SOCK_STREAM, IPPROTO_TCP));
    EXPECT_EQ(AF_INET6, out.ss_family);
    sockaddr_in6 v6;
    memcpy(&v6, &out, sizeof(v6));
    EXPECT_EQ(htons(443), v6.sin6_port);

    // Filled with 0x5A so the last check can show that a failing resolve writes nothing to the
    // output.
    memset(&out, 0x5A, sizeof(out));
    // Empty and null host text are both refused as bad parameters.
    EXPECT_EQ(SOCKETSUPPORT_ERROR_BAD_PARAMETER, CSocketSupportBase::resolveAddress("", 1, out, 0, SOCK_STREAM, 0));
    EXPECT_EQ(SOCKETSUPPORT_ERROR_BAD_PARAMETER, CSocketSupportBase::resolveAddress(nullptr, 1, out, 0, SOCK_STREAM, 0));
    LogRecorder log;
    // A numeric IPv6 text asked for as IPv4 cannot resolve (no look-up leaves the machine).
    EXPECT_EQ(SOCKETSUPPORT_ERROR_GETADDRINFO,
              CSocketSupportBase::resolveAddress("::1", 1, out, AF_INET, SOCK_STREAM, 0));
    EXPECT_EQ(0x5A, reinterpret_cast<const unsigned char*>(&out)[0]);
}

TEST(CSocketSupport, HostAddressByName)
{
    CIPAddr out;
    // The third argument admits IPv6 results: '::1' resolves with true here and is refused with
    // false below.
    ASSERT_EQ(0u, CSocketSupportBase::getHostIPAddrByName("127.0.0.1", out, false));
    EXPECT_STREQ("127.0.0.1", out.getIPAddrStr());
    ASSERT_EQ(0u, CSocketSupportBase::getHostIPAddrByName("::1", out, true));
    EXPECT_STREQ("0:0:0:0:0:0:0:1", out.getIPAddrStr());

    LogRecorder log;
    // A known address is set first, to prove the refused mapped result below does not overwrite
    // it.
    out.setIPAddress("10.0.0.9");
    EXPECT_EQ(SOCKETSUPPORT_ERROR_GETADDRINFO, CSocketSupportBase::getHostIPAddrByName("::ffff:127.0.0.1", out, true));
    EXPECT_TRUE(log.contains("resolved to unacceptable IPv4-mapped IPv6 address", 'I'));
    EXPECT_STREQ("10.0.0.9", out.getIPAddrStr());
    EXPECT_EQ(SOCKETSUPPORT_ERROR_GETADDRINFO, CSocketSupportBase::getHostIPAddrByName("::1", out, false));
    EXPECT_EQ(SOCKETSUPPORT_ERROR_BAD_PARAMETER, CSocketSupportBase::getHostIPAddrByName("", out, false));

    // localhost: ::1 where the resolver has it; never a mapped address.
    unsigned long rc = CSocketSupportBase::getHostIPAddrByName("localhost", out, true);
    // Resolvers differ in whether localhost has an IPv6 entry, so either success with ::1 or a
    // GETADDRINFO failure is accepted.
    if (rc == 0) {
        EXPECT_STREQ("0:0:0:0:0:0:0:1", out.getIPAddrStr());
    } else {
        EXPECT_EQ(SOCKETSUPPORT_ERROR_GETADDRINFO, rc);
    }

    std::vector<CIPAddr> all;
    // The overload that fills a vector reports NOT_IMPLEMENTED even for a resolvable name.
    EXPECT_EQ(SOCKETSUPPORT_ERROR_NOT_IMPLEMENTED, CSocketSupportBase::getHostIPAddrByName("localhost", all, false));
}

TEST(CSocketSupport, HostNames)
{
    std::string name;
    ASSERT_EQ(0u, CSocketSupportBase::getHostName(name));
    // Zeroed and passed one byte short so the expected name stays NUL-terminated even if
    // gethostname truncates it.
    char expected[256] = {};
    gethostname(expected, sizeof(expected) - 1);
    EXPECT_EQ(expected, name);

    CIPAddr loopback;
    loopback.setIPAddress("127.0.0.1");
    std::string reverse;
    ASSERT_EQ(0u, CSocketSupportBase::getHostName(loopback, 80, reverse));
    EXPECT_FALSE(reverse.empty());
}

TEST(CSocketSupport, SourceAddressTowardsLoopback)
{
    CIPAddr destination;
    destination.setIPAddress("127.0.0.1");
    CIPAddr source;
    // Preset to another address so the check shows the call replaced it.
    source.setIPAddress("10.0.0.1");
    ASSERT_EQ(0u, CSocketSupportBase::DetermineSourceAddress(destination, source));
    EXPECT_STREQ("127.0.0.1", source.getIPAddrStr());

    // ipv6Enabled returns 0 when IPv6 is on, as a return code rather than a boolean; the ::1 check
    // also runs only if a source could be chosen.
    if (CSocketSupport::ipv6Enabled() == 0) {
        destination.setIPAddress("::1");
        if (CSocketSupportBase::DetermineSourceAddress(destination, source) == 0) {
            EXPECT_STREQ("0:0:0:0:0:0:0:1", source.getIPAddrStr());
        }
    }
}

TEST(CSocketSupport, IPv6Availability)
{
    unsigned long installed = CSocketSupport::ipv6Installed();
    // Installation is reported only as 0 or IPV6_NOT_SUPPORTED; without installation IPv6 must not
    // count as enabled.
    EXPECT_TRUE(installed == 0 || installed == SOCKETSUPPORT_ERROR_IPV6_NOT_SUPPORTED);
    unsigned long enabled = CSocketSupport::ipv6Enabled();
    if (installed != 0) {
        EXPECT_NE(0u, enabled);
    }
    EXPECT_EQ(enabled, CSocketSupport::ipv6EnabledOnVA());

    // The system's switch turned off and on, in a temporary folder.
    struct Restore {
        ~Restore() { platform_ipv6_set_conf_folder(nullptr); }
    } restore;
    TempFolder conf;
    // The switch is read from <folder>/all/disable_ipv6, so the 'all' subfolder must exist first.
    ASSERT_EQ(0, mkdir((conf / "all").c_str(), 0700));
    platform_ipv6_set_conf_folder(conf.path().c_str());
    TempFolder::write(conf / "all/disable_ipv6", "1\n");
    EXPECT_EQ(SOCKETSUPPORT_ERROR_IPV6_NOT_SUPPORTED, CSocketSupport::ipv6Enabled());
    EXPECT_EQ(SOCKETSUPPORT_ERROR_IPV6_NOT_SUPPORTED, CSocketSupport::ipv6EnabledOnVA());
    TempFolder::write(conf / "all/disable_ipv6", "0\n");
    // With the switch at 0 the enabled state falls back to whether IPv6 is installed.
    EXPECT_EQ(installed, CSocketSupport::ipv6Enabled());
}

TEST(CSocketSupport, CloseSocket)
{
    // A negative handle is refused as BAD_HANDLE.
    EXPECT_EQ(SOCKETSUPPORT_ERROR_BAD_HANDLE, CSocketSupport::CloseSocket(-1));
    int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(0u, CSocketSupport::CloseSocket(fd));
    LogRecorder log;
    // Closing the already closed descriptor again fails and logs a warning naming ::close.
    EXPECT_EQ(SOCKETSUPPORT_ERROR_CLOSE_FAILURE, CSocketSupport::CloseSocket(fd));
    EXPECT_TRUE(log.contains("::close", 'W'));

    // Preset to 1 so the check shows the constructor wrote success into rc.
    long rc = 1;
    CSocketSupport support(rc);
    EXPECT_EQ(0, rc);
}
