// One IPv4 or IPv6 address: family, IPv6 prefix length, 16 bytes in network
// order (IPv4 uses the first 4) and a cached upper-case text form.
// A plain value; not safe for concurrent use, not even by two readers, since
// getIPAddrStr may build and store the text.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <string>

class CIPAddr {
public:
    // Default value: IPv4, prefix length 128, all bytes zero, reads "0.0.0.0".
    CIPAddr();
    // From text; rc as setIPAddress(text), IPADDR_ERROR_BAD_PARAMETER for null.
    CIPAddr(long& rc, const char* text);
    // From 4 or 16 network-order bytes; IPADDR_ERROR_BAD_PARAMETER for null
    // or count 0, else as setIPAddress(bytes, count) (failures logged).
    CIPAddr(long& rc, const void* bytes, unsigned int count);
    // From an AF_INET or AF_INET6 socket address (failures logged).
    CIPAddr(long& rc, const sockaddr& address);
    CIPAddr(const CIPAddr& other);
    // Copies family, bytes, prefix length and a private copy of the text.
    CIPAddr& operator=(const CIPAddr& other);
    virtual ~CIPAddr();

    // Marker text of "no text cached"; shared, constant, never freed.
    static char* const sm_pNullAddrStr;

    // IPv4 text (anything after a ':' is ignored by the test, and the
    // conversion then yields 255.255.255.255) or IPv6 text with an optional
    // "/prefix". The text is kept upper-cased as the cached text.
    // 0; IPADDR_ERROR_BAD_PARAMETER (null or empty, value untouched);
    // IPADDR_ERROR_INVALID_IP_ADDRESS, IPADDR_ERROR_MEMALLOC_FAILED or the
    // IPv6 conversion's code, each leaving the default value.
    unsigned long setIPAddress(const char* text);
    // 4 bytes: IPv4, 16: IPv6; prefix length kept. IPADDR_ERROR_BAD_PARAMETER
    // (null, 0) or IPADDR_ERROR_INVALID_IP_ADDRESS (other counts) leave the default value.
    unsigned long setIPAddress(const void* bytes, unsigned int count);
    // AF_INET or AF_INET6 (port and scope ignored); other families:
    // IPADDR_ERROR_BAD_PARAMETER with the value untouched.
    unsigned long setIPAddress(const sockaddr& address);
    // Writes the default value without freeing anything (fresh storage only).
    void setDefaultValues();
    // Frees the text and restores the default value.
    void clearIPAddress();
    // Frees the cached text; the address is unchanged.
    void freeAddressString();
    // New bytes for an IPv6 value, keeping its prefix length (and a "/n"
    // text suffix when there was one or the length is below 128).
    // IPADDR_ERROR_UNEXPECTED for an IPv4 value.
    unsigned long updateIPv6Address(const in6_addr& bytes);
    // Both AND this address in place with a mask of the same family and
    // return *this; another family or the same object: nothing changes.
    CIPAddr& operator&(const CIPAddr& mask);
    CIPAddr& operator&=(const CIPAddr& mask);

    // The cached text, built first when none is cached; "0.0.0.0" (logged)
    // when it cannot be built. Valid until the value changes.
    const char* getIPAddrStr() const;
    // Rebuilds the cached text from the bytes (long IPv6 form, no suffix).
    unsigned long updateAddressString() const;

    bool isIPv6() const { return m_bIPv6; }
    bool isIPv4() const { return !m_bIPv6; }
    // The prefix-length field (meaningful for IPv6), not the mask reading.
    unsigned int getIPv6PrefixLength() const { return m_prefixLength; }
    // The 16 address bytes; an IPv4 value uses the first 4.
    const unsigned char* getAddressBytes() const { return m_address; }

    // Same family and bytes; for IPv6 also the same prefix length.
    bool operator==(const CIPAddr& other) const;
    bool operator!=(const CIPAddr& other) const { return !(*this == other); }
    // 0 matches a zero address; else an IPv4 word in network byte order.
    bool operator==(unsigned int word) const;
    // IPv4 before IPv6; within a family the bytes as a big-endian number.
    bool operator<(const CIPAddr& other) const;
    bool operator>(const CIPAddr& other) const;
    bool isZero() const;
    bool isOnes() const;
    // The address read as a mask.
    unsigned int getPrefixLength() const;
    // Mask of the prefix-length field.
    in6_addr getIPv6PrefixMask() const;
    unsigned long getIPv6PrefixMask(CIPAddr& mask) const;
    uint64_t GetHashCode() const;
    // Zeroed storage with family, port 443 and the bytes; returns its length (16 or 28).
    unsigned int getSocketStorageAddr(sockaddr_storage& storage) const;

    bool IsLoopbackAddress() const;
    bool IsLinkLocalAddress() const;
    bool IsMulticastAddress() const;
    bool IsIPv6SiteLocalAddress() const;
    bool IsIPv6UniqueLocalAddress() const;
    bool IsIPv6GlobalAddress() const;
    bool HasSameScope(const CIPAddr& other) const;
    // ISATAP identifier in bytes 8-11; ipv4 is cleared, then set to bytes 12-15 when true.
    bool Is6in4IsatapAddress(CIPAddr& ipv4) const;
    bool Is6in4TunnelingAddress() const;
    // Link-local or multicast IPv6 with an interface scope in bytes 2-3.
    bool IsKameMangledAddress() const;
    // Clear or embed the scope in bytes 2-3 of a link-local or multicast IPv6 value.
    unsigned long FixKameMangledAddress();
    unsigned long MakeKameMangledAddress(unsigned char scope);
    // MAC address ("00:1A:...") of a modified EUI-64 interface identifier;
    // IPADDR_ERROR_UNEXPECTED (mac empty) for IPv4 or another identifier.
    unsigned long ExtractMacAddress(std::string& mac) const;
    // A network or broadcast address of the mask's subnet becomes the
    // subnet's first host address; others stay. IPADDR_ERROR_BAD_PARAMETER
    // when the families differ.
    unsigned long SanitizeInterfaceAddress(const CIPAddr& mask);

    // Text tests, no object; false for null or empty text.
    static bool IsIPv6Address(const char* text);
    static bool IsIPv4Address(const char* text);

    // Mask words are in network byte order.
    static unsigned int ConvertPrefixLengthToIPv4Mask(unsigned int length);
    static in6_addr ConvertPrefixLengthToIPv6Mask(unsigned int length);
    static unsigned int ConvertIPv4MaskToPrefixLength(unsigned int mask);
    static unsigned int ConvertIPv6MaskToPrefixLength(const in6_addr& mask);

private:
    unsigned int familyLength() const { return m_bIPv6 ? 16u : 4u; }

    bool m_bIPv6;
    unsigned int m_prefixLength;
    mutable char* m_pAddrStr;
    unsigned char m_address[16];
};
