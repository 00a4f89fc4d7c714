// Stateless helpers around CIPAddr: masks of prefix lengths and random
// addresses inside a prefix. Any thread; the random helpers use the
// process-wide rand() generator.
#pragma once

#include "AddrFamily.h"
#include "CIPAddr.h"

class CIPAddrUtil {
public:
    // mask becomes the IPv6 mask of the length for ADDR_FAMILY_IPV6, else the IPv4 mask; 0.
    static unsigned long ConvertPrefixLengthToMask(ADDR_FAMILY family, unsigned int length, CIPAddr& mask);

    // Seeds rand() from the millisecond clock; 0.
    static unsigned long randInit();
    // low <= out < high; IPADDR_ERROR_BAD_PARAMETER with out 0 when high <= low.
    static unsigned long randGenerate(unsigned short low, unsigned short high, unsigned short& out);
    static unsigned long randCleanup();

    // out = the base's first prefixLength bits (whole 16-bit groups for IPv6,
    // whole bytes for IPv4) followed by random groups or bytes. Reseeds
    // rand(). IPADDR_ERROR_BAD_PARAMETER (out cleared) for a length that is
    // not a multiple of 16 (IPv6) or 8 (IPv4) or exceeds the family's width.
    static unsigned long GenerateRandomAddress(const CIPAddr& base, unsigned int prefixLength, CIPAddr& out);
};
