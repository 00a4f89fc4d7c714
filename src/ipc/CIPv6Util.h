// Byte-level IPv6 helpers and the question what IPv6 support the system
// offers. Static, any thread.
#pragma once

#include <netinet/in.h>

class CIPv6Util {
public:
    static bool IPv6SameAddress(const in6_addr& a, const in6_addr& b);
    static in6_addr IPv6AndAddress(const in6_addr& a, const in6_addr& b);
    // All bytes zero (the unspecified address ::).
    static bool IPv6IsDefaultAddress(const in6_addr& a);
    // ff02::1:ffXX:XXXX with the last three bytes of a.
    static in6_addr IPv6DeriveSolicitedNodeAddress(const in6_addr& a);

    // IPv6 is installed and not turned off on this system.
    static bool IsIPv6FullCapabilitySupported();
    static bool IsIPv6VpnConnectionSupported();
    // Full capability and IPv6 on the virtual adapter.
    static bool IsIPv6SplitTunnelingSupported();
    static bool IsIPv6ClientDnsServerSupported();
};
