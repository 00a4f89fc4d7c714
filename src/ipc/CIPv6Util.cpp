/*
 * Compares, masks and tests raw 16-byte IPv6 addresses and derives solicited-node multicast
 * addresses. It also asks CSocketSupport how far IPv6 is available; the split-tunnelling and
 * client-DNS checks both add the virtual-adapter test on top of the full-capability one.
 */
#include "CIPv6Util.h"

#include <cstring>

#include "CAppLog.h"
#include "CSocketSupport.h"
#include "ReturnCodes.h"

bool CIPv6Util::IPv6SameAddress(const in6_addr& a, const in6_addr& b)
{
    return memcmp(a.s6_addr, b.s6_addr, 16) == 0;
}

in6_addr CIPv6Util::IPv6AndAddress(const in6_addr& a, const in6_addr& b)
{
    in6_addr result;
    for (int i = 0; i < 16; ++i) {
        result.s6_addr[i] = static_cast<unsigned char>(a.s6_addr[i] & b.s6_addr[i]);
    }
    return result;
}

bool CIPv6Util::IPv6IsDefaultAddress(const in6_addr& a)
{
    static const in6_addr kZero = {};
    return IPv6SameAddress(a, kZero);
}

in6_addr CIPv6Util::IPv6DeriveSolicitedNodeAddress(const in6_addr& a)
{
    in6_addr result;
    memset(&result, 0, sizeof(result));
    result.s6_addr[0] = 0xFF;
    result.s6_addr[1] = 0x02;
    result.s6_addr[11] = 0x01;
    result.s6_addr[12] = 0xFF;
    // Only the last three bytes of a are kept: an address ending 12:3456 gives ff02::1:ff12:3456.
    memcpy(result.s6_addr + 13, a.s6_addr + 13, 3);
    return result;
}

bool CIPv6Util::IsIPv6FullCapabilitySupported()
{
    unsigned long rc = CSocketSupport::ipv6Enabled();
    // The not-supported and disabled codes are expected answers and are not logged; any nonzero
    // code still yields false.
    if (rc != 0 && rc != SOCKETSUPPORT_ERROR_IPV6_NOT_SUPPORTED && rc != SOCKETSUPPORT_ERROR_IPV6_DISABLED) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CSocketSupport::ipv6Enabled", static_cast<unsigned int>(rc));
    }
    return rc == 0;
}

bool CIPv6Util::IsIPv6VpnConnectionSupported()
{
    return IsIPv6FullCapabilitySupported();
}

bool CIPv6Util::IsIPv6SplitTunnelingSupported()
{
    return IsIPv6FullCapabilitySupported() && CSocketSupport::ipv6EnabledOnVA() == 0;
}

bool CIPv6Util::IsIPv6ClientDnsServerSupported()
{
    return IsIPv6FullCapabilitySupported() && CSocketSupport::ipv6EnabledOnVA() == 0;
}
