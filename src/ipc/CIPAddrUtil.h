// Stateless helpers around CIPAddr: masks of prefix lengths, conversions
// between addresses and networks, and random addresses inside a prefix. Any thread; the random helpers use the
// process-wide rand() generator.
#pragma once

#include "AddrFamily.h"
#include "CIPAddr.h"
#include "NETWORK.h"

class CIPAddrUtil {
public:
    // mask becomes the IPv6 mask of the length for ADDR_FAMILY_IPV6, else the IPv4 mask; 0.
    static unsigned long ConvertPrefixLengthToMask(ADDR_FAMILY family, unsigned int length, CIPAddr& mask);

    // IPv4: a host network (all-ones mask). IPv6: the address bytes with the
    // mask of the address's prefix-length field. 0.
    static unsigned long ConvertAddressToNetwork(const CIPAddr& address, NETWORK& network);
    // "address" or "address/length" (the address itself is not masked).
    // IPADDR_ERROR_BAD_PARAMETER for null text, a length beyond the family's
    // width or more than one '/'; the address setter's code for a bad
    // address. network is written only on success.
    static unsigned long ConvertAddressToNetwork(const char* text, NETWORK& network);
    // out is cleared, then IPv4: address AND mask; IPv6: the address bytes
    // with the mask's length as prefix length ("text/length").
    // IPADDR_ERROR_BAD_PARAMETER when address and mask families differ.
    static unsigned long ConvertNetworkToAddress(const NETWORK& network, CIPAddr& out);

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
