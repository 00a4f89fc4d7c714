/*
 * Holds one IPv4 or IPv6 address as 16 network-order bytes, with a family flag, an IPv6 prefix
 * length and a lazily built text form. Values enter through three setIPAddress overloads. The text
 * path classifies the string with IsIPv6Address or IsIPv4Address and keeps the upper-cased input
 * as the text, while the byte paths drop the text so getIPAddrStr rebuilds it later. The text
 * pointer either equals the shared sm_pNullAddrStr marker or owns a heap array, so mutators
 * release it through freeAddressString before replacing it. Comparison, hashing, classification
 * and mask helpers read the bytes directly.
 */
#include "CIPAddr.h"

#include <arpa/inet.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sstream>

#include "CAppLog.h"
#include "CSocketSupport.h"
#include "ReturnCodes.h"

namespace {

// Buffer behind sm_pNullAddrStr; it is recognised by its address, not its content, and is never
// deleted.
char g_nullAddrText[] = "0.0.0.0";

// Counts set bits from the top of the byte down to the first clear one: 0xE0 gives 3 and 0xFF
// gives 8. Bits after a gap are not counted, so 0xA0 gives 1.
unsigned int leadingOnes(unsigned char byte)
{
    unsigned int count = 0;
    while (count < 8 && (byte & (0x80u >> count)) != 0) {
        ++count;
    }
    return count;
}

// Scrambles a 64-bit value with shift-xor and multiply steps so that nearby inputs give unrelated
// outputs; GetHashCode uses it.
uint64_t mix(uint64_t x)
{
    x ^= x >> 32;
    x *= 0x0E9846AF9B1A615DULL;
    x ^= x >> 32;
    x *= 0x0E9846AF9B1A615DULL;
    x ^= x >> 28;
    return x;
}

// The cast keeps negative char values away from isxdigit, whose argument must fit in unsigned char
// or be EOF.
bool isHexDigit(char c)
{
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

}  // namespace

char* const CIPAddr::sm_pNullAddrStr = g_nullAddrText;

CIPAddr::CIPAddr()
{
    setDefaultValues();
}

CIPAddr::CIPAddr(long& rc, const char* text)
{
    setDefaultValues();
    rc = text == nullptr ? static_cast<long>(IPADDR_ERROR_BAD_PARAMETER) : static_cast<long>(setIPAddress(text));
}

CIPAddr::CIPAddr(long& rc, const void* bytes, unsigned int count)
{
    setDefaultValues();
    if (bytes == nullptr || count == 0) {
        rc = static_cast<long>(IPADDR_ERROR_BAD_PARAMETER);
        return;
    }
    rc = static_cast<long>(setIPAddress(bytes, count));
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_WARNING, "CIPAddr::setIPAddress", static_cast<unsigned int>(rc));
    }
}

CIPAddr::CIPAddr(long& rc, const sockaddr& address)
{
    setDefaultValues();
    rc = static_cast<long>(setIPAddress(address));
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_WARNING, "CIPAddr::setIPAddress", static_cast<unsigned int>(rc));
    }
}

CIPAddr::CIPAddr(const CIPAddr& other)
{
    // The members must hold the marker before the assignment runs, because operator= calls
    // freeAddressString on m_pAddrStr first.
    setDefaultValues();
    *this = other;
}

CIPAddr& CIPAddr::operator=(const CIPAddr& other)
{
    // Self-assignment would free the very text it is about to copy.
    if (this == &other) {
        return *this;
    }
    freeAddressString();
    m_bIPv6 = other.m_bIPv6;
    memcpy(m_address, other.m_address, sizeof(m_address));
    m_prefixLength = other.m_prefixLength;
    // Only owned text is duplicated. If the allocation fails, this object keeps the marker, and
    // getIPAddrStr later rebuilds text from the copied bytes.
    if (other.m_pAddrStr != sm_pNullAddrStr) {
        size_t length = strlen(other.m_pAddrStr) + 1;
        char* copy = new (std::nothrow) char[length];
        if (copy != nullptr) {
            memcpy(copy, other.m_pAddrStr, length);
            m_pAddrStr = copy;
        }
    }
    return *this;
}

CIPAddr::~CIPAddr()
{
    freeAddressString();
}

// Prefix length 128 is a full-length IPv6 prefix; IPv4 values carry it too, but equality and
// hashing ignore it for them.
void CIPAddr::setDefaultValues()
{
    m_bIPv6 = false;
    m_prefixLength = 128;
    m_pAddrStr = sm_pNullAddrStr;
    memset(m_address, 0, sizeof(m_address));
}

void CIPAddr::clearIPAddress()
{
    freeAddressString();
    setDefaultValues();
}

void CIPAddr::freeAddressString()
{
    // The identity check keeps the shared marker from being passed to delete[].
    if (m_pAddrStr != sm_pNullAddrStr) {
        delete[] m_pAddrStr;
        m_pAddrStr = sm_pNullAddrStr;
    }
}

unsigned long CIPAddr::setIPAddress(const char* text)
{
    // Returns before touching the object, so null or empty text leaves the previous value intact.
    if (text == nullptr || *text == '\0') {
        return IPADDR_ERROR_BAD_PARAMETER;
    }
    // IPv6 is tried first; text that fails both tests clears the value.
    bool ipv6 = IsIPv6Address(text);
    if (!ipv6 && !IsIPv4Address(text)) {
        clearIPAddress();
        return IPADDR_ERROR_INVALID_IP_ADDRESS;
    }
    size_t length = strlen(text);
    // The upper-cased copy becomes the text, so getIPAddrStr returns the caller's spelling,
    // including any /prefix, rather than a rebuilt form. The loop runs to length inclusive so that
    // the terminator is copied too.
    char* upper = new (std::nothrow) char[length + 1];
    if (upper == nullptr) {
        clearIPAddress();
        return IPADDR_ERROR_MEMALLOC_FAILED;
    }
    for (size_t i = 0; i <= length; ++i) {
        upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
    }
    freeAddressString();
    m_pAddrStr = upper;
    m_bIPv6 = ipv6;

    unsigned long rc = 0;
    // The IPv4 conversion gets the whole original text; all 16 bytes are zeroed first so no bytes
    // of an earlier IPv6 value remain.
    if (!ipv6) {
        in_addr v4;
        rc = CSocketSupportBase::stringToAddress(text, v4);
        if (rc == 0) {
            memset(m_address, 0, sizeof(m_address));
            memcpy(m_address, &v4, sizeof(v4));
            return 0;
        }
    } else {
        // The prefix is cut off before conversion: "FE80::1/64" sets m_prefixLength to 64 and
        // converts "FE80::1". atoi yields 0 for a bare trailing "/". Without a slash the previous
        // prefix length is kept.
        std::string addressPart(text);
        size_t slash = addressPart.find('/');
        if (slash != std::string::npos) {
            int prefix = atoi(addressPart.c_str() + slash + 1);
            if (prefix < 0 || prefix > 128) {
                clearIPAddress();
                return IPADDR_ERROR_INVALID_IP_ADDRESS;
            }
            m_prefixLength = static_cast<unsigned int>(prefix);
            addressPart.resize(slash);
        }
        in6_addr v6;
        rc = CSocketSupport::stringToAddress(addressPart.c_str(), v6);
        if (rc == 0) {
            memcpy(m_address, &v6, sizeof(v6));
            return 0;
        }
    }
    // Each conversion failure reaches this point; clearing frees the text set above, so the text
    // and the bytes never disagree after a failure.
    VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CSocketSupport::stringToAddress", static_cast<unsigned int>(rc));
    clearIPAddress();
    return rc;
}

unsigned long CIPAddr::setIPAddress(const void* bytes, unsigned int count)
{
    // The old text no longer describes the new bytes, so it is dropped and getIPAddrStr rebuilds
    // it. The prefix length is not touched.
    freeAddressString();
    if (bytes == nullptr || count == 0) {
        clearIPAddress();
        return IPADDR_ERROR_BAD_PARAMETER;
    }
    if (count != 4 && count != 16) {
        clearIPAddress();
        return IPADDR_ERROR_INVALID_IP_ADDRESS;
    }
    m_bIPv6 = count == 16;
    memset(m_address, 0, sizeof(m_address));
    memcpy(m_address, bytes, count);
    return 0;
}

unsigned long CIPAddr::setIPAddress(const sockaddr& address)
{
    // The sockaddr is read as raw bytes at the offsets of sin_addr or sin6_addr, so the caller
    // must pass storage large enough for its family.
    const unsigned char* raw = reinterpret_cast<const unsigned char*>(&address);
    if (address.sa_family == AF_INET6) {
        return setIPAddress(raw + offsetof(sockaddr_in6, sin6_addr), 16);
    }
    if (address.sa_family == AF_INET) {
        return setIPAddress(raw + offsetof(sockaddr_in, sin_addr), 4);
    }
    return IPADDR_ERROR_BAD_PARAMETER;
}

unsigned long CIPAddr::updateIPv6Address(const in6_addr& bytes)
{
    if (!m_bIPv6) {
        return IPADDR_ERROR_UNEXPECTED;
    }
    long rc = 0;
    // A temporary built from the bytes supplies their long-form text. That text, with its suffix,
    // goes back through setIPAddress(text), so the text and the prefix are set exactly as for
    // parsed input.
    CIPAddr fresh(rc, &bytes, sizeof(bytes));
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CIPAddr::CIPAddr", static_cast<unsigned int>(rc));
        return static_cast<unsigned long>(rc);
    }
    std::string text = fresh.getIPAddrStr();
    // The suffix carries the prefix length through the reparse; prefix 64 yields
    // "FE80:0:0:0:0:0:0:1/64".
    if (strchr(m_pAddrStr, '/') != nullptr || m_prefixLength < 128) {
        text += "/" + std::to_string(m_prefixLength);
    }
    unsigned long result = setIPAddress(text.c_str());
    if (result != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CIPAddr::setIPAddress", static_cast<unsigned int>(result));
    }
    return result;
}

CIPAddr& CIPAddr::operator&(const CIPAddr& mask)
{
    return *this &= mask;
}

CIPAddr& CIPAddr::operator&=(const CIPAddr& mask)
{
    // Masking with itself changes nothing, and a mask of the other family is ignored rather than
    // reported.
    if (this == &mask || m_bIPv6 != mask.m_bIPv6) {
        return *this;
    }
    // The text is dropped because the bytes change; the next getIPAddrStr rebuilds it.
    freeAddressString();
    for (unsigned int i = 0; i < familyLength(); ++i) {
        m_address[i] &= mask.m_address[i];
    }
    return *this;
}

const char* CIPAddr::getIPAddrStr() const
{
    // The text is built lazily, so even const calls may write the mutable cache.
    if (m_pAddrStr == sm_pNullAddrStr) {
        unsigned long rc = updateAddressString();
        if (rc != 0) {
            VLM_LOG_RC(Logging::IMPORTANCE_WARNING, "CIPAddr::updateAddressString", static_cast<unsigned int>(rc));
            return sm_pNullAddrStr;
        }
    }
    return m_pAddrStr;
}

unsigned long CIPAddr::updateAddressString() const
{
    // The buffer far exceeds the longest output: 8 groups of 4 hex digits plus 7 colons is 39
    // characters.
    char buffer[256];
    int length;
    if (m_bIPv6) {
        unsigned int groups[8];
        for (int i = 0; i < 8; ++i) {
            // Each group joins two bytes big-endian and prints with %X, without zero padding or
            // "::" compression. Bytes FE 80, then zeros, then 00 01 give FE80:0:0:0:0:0:0:1.
            groups[i] = (static_cast<unsigned int>(m_address[2 * i]) << 8) | m_address[2 * i + 1];
        }
        length = snprintf(buffer, sizeof(buffer), "%X:%X:%X:%X:%X:%X:%X:%X", groups[0], groups[1], groups[2],
                          groups[3], groups[4], groups[5], groups[6], groups[7]);
    } else {
        length = snprintf(buffer, sizeof(buffer), "%d.%d.%d.%d", m_address[0], m_address[1], m_address[2],
                          m_address[3]);
    }
    if (length < 0 || length > 255) {
        return IPADDR_ERROR_CANNOT_CONVERT_ADDR_TO_STRING;
    }
    char* text = new (std::nothrow) char[static_cast<size_t>(length) + 1];
    if (text == nullptr) {
        return IPADDR_ERROR_MEMALLOC_FAILED;
    }
    memcpy(text, buffer, static_cast<size_t>(length) + 1);
    // Direct calls may find text already cached; it is replaced.
    if (m_pAddrStr != sm_pNullAddrStr) {
        delete[] m_pAddrStr;
    }
    m_pAddrStr = text;
    return 0;
}

bool CIPAddr::operator==(const CIPAddr& other) const
{
    if (m_bIPv6 != other.m_bIPv6) {
        return false;
    }
    if (memcmp(m_address, other.m_address, familyLength()) != 0) {
        return false;
    }
    // The prefix length counts only for IPv6, so two IPv4 values with different stored prefix
    // fields are still equal.
    return !m_bIPv6 || m_prefixLength == other.m_prefixLength;
}

bool CIPAddr::operator==(unsigned int word) const
{
    // 0 matches a zero address of either family; any other word is compared in memory order
    // against IPv4 bytes only.
    if (word == 0 && isZero()) {
        return true;
    }
    return !m_bIPv6 && memcmp(m_address, &word, sizeof(word)) == 0;
}

bool CIPAddr::operator<(const CIPAddr& other) const
{
    if (m_bIPv6 != other.m_bIPv6) {
        return !m_bIPv6;
    }
    return memcmp(m_address, other.m_address, familyLength()) < 0;
}

bool CIPAddr::operator>(const CIPAddr& other) const
{
    return other < *this;
}

bool CIPAddr::isZero() const
{
    for (unsigned int i = 0; i < familyLength(); ++i) {
        if (m_address[i] != 0) {
            return false;
        }
    }
    return true;
}

bool CIPAddr::isOnes() const
{
    for (unsigned int i = 0; i < familyLength(); ++i) {
        if (m_address[i] != 0xFF) {
            return false;
        }
    }
    return true;
}

unsigned int CIPAddr::getPrefixLength() const
{
    if (m_bIPv6) {
        in6_addr mask;
        memcpy(&mask, m_address, sizeof(mask));
        return ConvertIPv6MaskToPrefixLength(mask);
    }
    unsigned int word;
    memcpy(&word, m_address, sizeof(word));
    return ConvertIPv4MaskToPrefixLength(word);
}

in6_addr CIPAddr::getIPv6PrefixMask() const
{
    return ConvertPrefixLengthToIPv6Mask(m_prefixLength);
}

unsigned long CIPAddr::getIPv6PrefixMask(CIPAddr& mask) const
{
    in6_addr bytes = getIPv6PrefixMask();
    mask.setIPAddress(&bytes, sizeof(bytes));
    return 0;
}

// Mixes each 4-byte word in turn (one for IPv4, four for IPv6), then the prefix length for IPv6
// only. This matches operator==, so equal values hash equally.
uint64_t CIPAddr::GetHashCode() const
{
    uint64_t seed = 0;
    for (unsigned int i = 0; i < familyLength(); i += 4) {
        uint32_t word;
        memcpy(&word, m_address + i, sizeof(word));
        seed = mix(seed + 0x9E3779B9ULL + word);
    }
    if (m_bIPv6) {
        seed = mix(seed + 0x9E3779B9ULL + m_prefixLength);
    }
    return seed;
}

unsigned int CIPAddr::getSocketStorageAddr(sockaddr_storage& storage) const
{
    memset(&storage, 0, sizeof(storage));
    if (m_bIPv6) {
        sockaddr_in6 v6 = {};
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(443);
        memcpy(&v6.sin6_addr, m_address, 16);
        memcpy(&storage, &v6, sizeof(v6));
        return sizeof(sockaddr_in6);
    }
    sockaddr_in v4 = {};
    v4.sin_family = AF_INET;
    v4.sin_port = htons(443);
    memcpy(&v4.sin_addr, m_address, 4);
    memcpy(&storage, &v4, sizeof(v4));
    return sizeof(sockaddr_in);
}

bool CIPAddr::IsLoopbackAddress() const
{
    if (!m_bIPv6) {
        // For IPv4, every address with first byte 127 counts. For IPv6, only two fixed 16-byte
        // patterns count, and only at prefix length 128.
        return m_address[0] == 127;
    }
    static const unsigned char kLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    static const unsigned char kLinkLocalOne[16] = {0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return m_prefixLength == 128 &&
           (memcmp(m_address, kLoopback, 16) == 0 || memcmp(m_address, kLinkLocalOne, 16) == 0);
}

bool CIPAddr::IsLinkLocalAddress() const
{
    if (!m_bIPv6) {
        return m_address[0] == 169 && m_address[1] == 254;
    }
    // The IPv6 test needs first byte FE and the top two bits of the second byte equal to 10, which
    // covers FE80 to FEBF.
    return m_address[0] == 0xFE && (m_address[1] & 0xC0) == 0x80;
}

bool CIPAddr::IsMulticastAddress() const
{
    if (!m_bIPv6) {
        // The top four bits 1110 give first bytes 224 to 239.
        return (m_address[0] & 0xF0) == 0xE0;
    }
    return m_address[0] == 0xFF;
}

bool CIPAddr::IsIPv6SiteLocalAddress() const
{
    // First byte FE with both top bits of the second byte set, which covers FEC0 to FEFF.
    return m_bIPv6 && m_address[0] == 0xFE && (m_address[1] & 0xC0) == 0xC0;
}

bool CIPAddr::IsIPv6UniqueLocalAddress() const
{
    // Masking the low bit matches first bytes FC and FD.
    return m_bIPv6 && (m_address[0] & 0xFE) == 0xFC;
}

bool CIPAddr::IsIPv6GlobalAddress() const
{
    // The first hex digit must be 1 to E. Zero-led addresses, FF multicast and the FC or FE ranges
    // fall outside.
    unsigned int digit = m_address[0] >> 4;
    return m_bIPv6 && digit >= 1 && digit <= 0xE;
}

bool CIPAddr::HasSameScope(const CIPAddr& other) const
{
    // Two addresses share a scope only when their families match and every predicate agrees. For
    // two IPv4 values the IPv6-only tests are false on both sides, so only link-local, multicast
    // and loopback decide.
    return m_bIPv6 == other.m_bIPv6 && IsIPv6UniqueLocalAddress() == other.IsIPv6UniqueLocalAddress() &&
           IsIPv6SiteLocalAddress() == other.IsIPv6SiteLocalAddress() &&
           IsIPv6GlobalAddress() == other.IsIPv6GlobalAddress() &&
           IsLinkLocalAddress() == other.IsLinkLocalAddress() &&
           IsMulticastAddress() == other.IsMulticastAddress() && IsLoopbackAddress() == other.IsLoopbackAddress();
}

bool CIPAddr::Is6in4IsatapAddress(CIPAddr& ipv4) const
{
    ipv4.clearIPAddress();
    // Byte 8 may be 00 or 02, and bytes 9 to 11 must be 00 5E FE.
    if ((m_address[8] != 0x00 && m_address[8] != 0x02) || m_address[9] != 0x00 || m_address[10] != 0x5E ||
        m_address[11] != 0xFE) {
        return false;
    }
    ipv4.setIPAddress(m_address + 12, 4);
    return true;
}

bool CIPAddr::Is6in4TunnelingAddress() const
{
    if (!m_bIPv6) {
        return false;
    }
    CIPAddr embedded;
    if (Is6in4IsatapAddress(embedded)) {
        return true;
    }
    if (m_address[0] == 0x20 && m_address[1] == 0x01 && m_address[2] == 0x00 && m_address[3] == 0x00) {
        return true;  // Teredo
    }
    // The 6to4 test needs prefix 2002 and bytes 2 to 5 equal to bytes 12 to 15.
    return m_address[0] == 0x20 && m_address[1] == 0x02 && memcmp(m_address + 2, m_address + 12, 4) == 0;
}

bool CIPAddr::IsKameMangledAddress() const
{
    // Nonzero bytes 2 and 3 in a link-local or FF-led address are taken as an embedded scope.
    return m_bIPv6 && (IsLinkLocalAddress() || m_address[0] == 0xFF) && (m_address[2] != 0 || m_address[3] != 0);
}

unsigned long CIPAddr::FixKameMangledAddress()
{
    // Other values are left alone and report success.
    if (!m_bIPv6 || !(IsLinkLocalAddress() || m_address[0] == 0xFF)) {
        return 0;
    }
    in6_addr bytes;
    memcpy(&bytes, m_address, sizeof(bytes));
    bytes.s6_addr[2] = 0;
    bytes.s6_addr[3] = 0;
    // Going through updateIPv6Address keeps the cached text and the prefix length consistent with
    // the new bytes.
    unsigned long rc = updateIPv6Address(bytes);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_WARNING, "CIPAddr::updateIPv6Address", static_cast<unsigned int>(rc));
    }
    return rc;
}

unsigned long CIPAddr::MakeKameMangledAddress(unsigned char scope)
{
    if (!m_bIPv6 || !(IsLinkLocalAddress() || m_address[0] == 0xFF)) {
        return 0;
    }
    in6_addr bytes;
    memcpy(&bytes, m_address, sizeof(bytes));
    bytes.s6_addr[2] = 0;
    // The scope goes into byte 3 with byte 2 zeroed: scope 4 on FE80::1 gives bytes FE 80 00 04
    // and then the rest unchanged.
    bytes.s6_addr[3] = scope;
    unsigned long rc = updateIPv6Address(bytes);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_WARNING, "CIPAddr::updateIPv6Address", static_cast<unsigned int>(rc));
    }
    return rc;
}

unsigned long CIPAddr::ExtractMacAddress(std::string& mac) const
{
    mac.clear();
    // The identifier must hold FF FE in bytes 11 and 12. The MAC's first byte comes from byte 8
    // with bit 0x02 flipped, so bytes 8 to 15 of 02 1A 2B FF FE 3C 4D 5E give 00:1A:2B:3C:4D:5E.
    if (!m_bIPv6 || m_address[11] != 0xFF || m_address[12] != 0xFE) {
        return IPADDR_ERROR_UNEXPECTED;
    }
    char buffer[18];
    snprintf(buffer, sizeof(buffer), "%02X:%02X:%02X:%02X:%02X:%02X", m_address[8] ^ 0x02u, m_address[9],
             m_address[10], m_address[13], m_address[14], m_address[15]);
    mac = buffer;
    return 0;
}

unsigned long CIPAddr::SanitizeInterfaceAddress(const CIPAddr& mask)
{
    if (m_bIPv6 != mask.m_bIPv6) {
        return IPADDR_ERROR_BAD_PARAMETER;
    }
    const unsigned int width = familyLength() * 8;
    const unsigned int prefix = mask.getPrefixLength();
    // A full-length mask leaves no host bits to test.
    if (prefix >= width) {
        return 0;
    }
    auto bitAt = [this](unsigned int bit) { return (m_address[bit / 8] >> (7 - bit % 8)) & 1u; };
    const unsigned int first = bitAt(prefix);
    for (unsigned int bit = prefix + 1; bit < width; ++bit) {
        if (bitAt(bit) != first) {
            return 0;  // an ordinary host address
        }
    }
    unsigned char bytes[16];
    memcpy(bytes, m_address, sizeof(bytes));
    for (unsigned int bit = prefix; bit < width; ++bit) {
        bytes[bit / 8] &= static_cast<unsigned char>(~(0x80u >> (bit % 8)));
    }
    // After the host bits are cleared, the lowest bit of the family's last byte is set, which
    // gives the first host.
    bytes[familyLength() - 1] |= 1;
    unsigned long rc = setIPAddress(bytes, familyLength());
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CIPAddr::setIPAddress", static_cast<unsigned int>(rc));
    }
    return rc;
}

bool CIPAddr::IsIPv6Address(const char* text)
{
    if (text == nullptr || *text == '\0') {
        return false;
    }
    // Quick rejections: the text must start with a hex digit or a colon and must contain at least
    // two colons.
    if (!isHexDigit(text[0]) && text[0] != ':') {
        return false;
    }
    const char* firstColon = strchr(text, ':');
    if (firstColon == nullptr || strchr(firstColon + 1, ':') == nullptr) {
        return false;
    }
    // run counts consecutive colons and digits counts the hex digits of the current group. More
    // than 4 digits, or 3 colons in a row, fails, and a run of exactly 2 marks a "::". The text
    // before a slash must stay under 40 characters, and with one slash the whole text may be at
    // most 43.
    unsigned int colons = 0, run = 0, slashes = 0, digits = 0, doubleColons = 0;
    for (size_t i = 0; text[i] != '\0'; ++i) {
        const char c = text[i];
        const size_t position = i + 1;
        if (c == ':') {
            ++colons;
            ++run;
            digits = 0;
        } else if (isHexDigit(c)) {
            ++digits;
            run = 0;
        } else if (c == '/') {
            ++slashes;
            digits = 0;
            run = 0;
        } else {
            return false;
        }
        if (digits > 4 || run >= 3) {
            return false;
        }
        if ((slashes == 0 && position >= 40) || (slashes == 1 && position > 43) || slashes > 1) {
            return false;
        }
        if (run == 2) {
            ++doubleColons;
        }
    }
    // A trailing single colon fails, and only one "::" is allowed. Without "::" exactly 7 colons
    // are needed; with it, at most 7, so "FE80::1" with 3 colons passes.
    if (run == 1 || doubleColons > 1) {
        return false;
    }
    return doubleColons == 0 ? colons == 7 : colons <= 7;
}

bool CIPAddr::IsIPv4Address(const char* text)
{
    if (text == nullptr || *text == '\0') {
        return false;
    }
    // Only the part before the first colon is length-checked, at 1 to 15 characters, and it must
    // start with a decimal digit.
    const char* colon = strchr(text, ':');
    size_t headLength = colon != nullptr ? static_cast<size_t>(colon - text) : strlen(text);
    if (headLength < 1 || headLength > 15 || !std::isdigit(static_cast<unsigned char>(text[0]))) {
        return false;
    }
    std::istringstream in(text);
    char separator = '.';
    for (unsigned int pass = 1;; ++pass) {
        if (!in.good()) {
            return false;
        }
        unsigned int value = 0;
        in >> value;  // 0 when no number is there, the largest value on overflow
        // A failed read sets failbit, so this block is skipped and the next pass's good() check
        // rejects the text.
        if (in.good() || in.eof()) {
            if (value > 255) {
                return false;
            }
            if (!in.eof()) {
                in >> separator;
            }
        }
        if (pass <= 3 && separator == '.') {
            continue;
        }
        return pass == 4 && (colon != nullptr || in.eof());
    }
}

unsigned int CIPAddr::ConvertPrefixLengthToIPv4Mask(unsigned int length)
{
    // Lengths 0 and 32 or more are handled apart so that the shift count stays between 1 and 31.
    // Length 24 shifts to 0xFFFFFF00, which htonl stores as bytes FF FF FF 00.
    if (length == 0) {
        return 0;
    }
    if (length >= 32) {
        return 0xFFFFFFFFu;
    }
    return htonl(0xFFFFFFFFu << (32 - length));
}

in6_addr CIPAddr::ConvertPrefixLengthToIPv6Mask(unsigned int length)
{
    in6_addr mask;
    memset(&mask, 0, sizeof(mask));
    if (length >= 128) {
        memset(&mask, 0xFF, sizeof(mask));
        return mask;
    }
    // Whole bytes of ones come first, then a partial byte: length 68 gives 8 bytes of FF, and byte
    // 8 becomes F0.
    unsigned int full = length / 8;
    memset(mask.s6_addr, 0xFF, full);
    if (length % 8 != 0) {
        mask.s6_addr[full] = static_cast<unsigned char>(0xFFu << (8 - length % 8));
    }
    return mask;
}

unsigned int CIPAddr::ConvertIPv4MaskToPrefixLength(unsigned int mask)
{
    unsigned char bytes[4];
    memcpy(bytes, &mask, sizeof(bytes));
    unsigned int length = 0;
    for (unsigned char byte : bytes) {
        // Stops at the first byte that is not FF and adds that byte's leading ones, so FF FF F0 00
        // gives 16 + 4 = 20. Later bytes are ignored.
        if (byte != 0xFF) {
            return length + leadingOnes(byte);
        }
        length += 8;
    }
    return length;
}

unsigned int CIPAddr::ConvertIPv6MaskToPrefixLength(const in6_addr& mask)
{
    unsigned int length = 0;
    for (unsigned char byte : mask.s6_addr) {
        // Sums the leading ones of all 16 bytes; 8 bytes of FF followed by zeros give 64.
        length += leadingOnes(byte);
    }
    return length;
}
