/*
 * Converts between prefix lengths, masks, single addresses and NETWORK address/mask pairs, and
 * draws random numbers and addresses from the process-wide rand() generator. The text form of
 * ConvertAddressToNetwork splits on '/', parses the address, checks the length against the family
 * width and builds the mask through ConvertPrefixLengthToMask. randInit seeds the generator for
 * randGenerate, while GenerateRandomAddress reseeds it itself on every call.
 */
#include "CIPAddrUtil.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "CAppLog.h"
#include "CStringUtils.h"
#include "ReturnCodes.h"
#include "SysUtils.h"

namespace {

void seedRandom()
{
    // The millisecond clock is mixed with a fixed constant before seeding.
    srand(GetCurrentTimeMillis() ^ 0xBB40E64Eu);
}

}  // namespace

unsigned long CIPAddrUtil::ConvertPrefixLengthToMask(ADDR_FAMILY family, unsigned int length, CIPAddr& mask)
{
    // Any family other than ADDR_FAMILY_IPV6, including ADDR_FAMILY_ANY, yields an IPv4 mask.
    if (family == ADDR_FAMILY_IPV6) {
        in6_addr bytes = CIPAddr::ConvertPrefixLengthToIPv6Mask(length);
        mask.setIPAddress(&bytes, sizeof(bytes));
    } else {
        unsigned int word = CIPAddr::ConvertPrefixLengthToIPv4Mask(length);
        mask.setIPAddress(&word, sizeof(word));
    }
    return 0;
}

unsigned long CIPAddrUtil::ConvertAddressToNetwork(const CIPAddr& address, NETWORK& network)
{
    if (address.isIPv6()) {
        network.address.setIPAddress(address.getAddressBytes(), 16);
        unsigned long rc = address.getIPv6PrefixMask(network.mask);
        // A failed prefix-mask lookup is only logged; the function still returns 0.
        if (rc != 0) {
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CIPAddr::getIPv6PrefixMask", static_cast<unsigned int>(rc));
        }
    } else {
        network.address = address;
        unsigned int ones = 0xFFFFFFFFu;
        network.mask.setIPAddress(&ones, sizeof(ones));
    }
    return 0;
}

unsigned long CIPAddrUtil::ConvertAddressToNetwork(const char* text, NETWORK& network)
{
    if (text == nullptr) {
        return IPADDR_ERROR_BAD_PARAMETER;
    }
    std::vector<std::string> pieces = CStringUtils::tokenize(text, '/');
    CIPAddr address;
    unsigned long rc = address.setIPAddress(pieces[0].c_str());
    if (rc != 0) {
        CAppLog::LogReturnCode(__FUNCTION__, __FILE__, __LINE__, Logging::IMPORTANCE_ERROR, "CIPAddr",
                               static_cast<unsigned int>(rc), text, nullptr);
        return rc;
    }
    const int width = address.isIPv6() ? 128 : 32;
    int length = width;
    if (pieces.size() == 2) {
        // atoi gives 0 for a non-numeric suffix, so such text yields a /0 network rather than an
        // error.
        length = atoi(pieces[1].c_str());
        if (length < 0 || length > width) {
            return IPADDR_ERROR_BAD_PARAMETER;
        }
    } else if (pieces.size() > 2) {
        return IPADDR_ERROR_BAD_PARAMETER;
    }
    CIPAddr mask;
    rc = ConvertPrefixLengthToMask(address.isIPv6() ? ADDR_FAMILY_IPV6 : ADDR_FAMILY_IPV4,
                                   static_cast<unsigned int>(length), mask);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CIPAddrUtil::ConvertPrefixLengthToMask", static_cast<unsigned int>(rc));
        return rc;
    }
    network.address = address;
    network.mask = mask;
    return 0;
}

unsigned long CIPAddrUtil::ConvertNetworkToAddress(const NETWORK& network, CIPAddr& out)
{
    out.clearIPAddress();
    if (network.address.isIPv6() != network.mask.isIPv6()) {
        return IPADDR_ERROR_BAD_PARAMETER;
    }
    if (network.address.isIPv4()) {
        unsigned char bytes[4];
        for (int i = 0; i < 4; ++i) {
            bytes[i] = static_cast<unsigned char>(network.address.getAddressBytes()[i] &
                                                  network.mask.getAddressBytes()[i]);
        }
        return out.setIPAddress(bytes, sizeof(bytes));
    }
    // IPv6 goes through text so that the mask's prefix length travels inside the address, since
    // CIPAddr's IPv6 form holds one.
    std::string text =
        std::string(network.address.getIPAddrStr()) + "/" + std::to_string(network.mask.getPrefixLength());
    unsigned long rc = out.setIPAddress(text.c_str());
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CIPAddr::setIPAddress", static_cast<unsigned int>(rc));
    }
    return rc;
}

unsigned long CIPAddrUtil::randInit()
{
    seedRandom();
    return 0;
}

unsigned long CIPAddrUtil::randGenerate(unsigned short low, unsigned short high, unsigned short& out)
{
    if (high <= low) {
        out = 0;
        return IPADDR_ERROR_BAD_PARAMETER;
    }
    // The draw is reduced modulo the range width: low 1000 and high 1010 give 1000 + (r % 10), so
    // a value from 1000 to 1009.
    out = static_cast<unsigned short>(low + (rand() & 0xFFFF) % (high - low));
    return 0;
}

unsigned long CIPAddrUtil::randCleanup()
{
    // Nothing is held between calls, so there is nothing to release.
    return 0;
}

unsigned long CIPAddrUtil::GenerateRandomAddress(const CIPAddr& base, unsigned int prefixLength, CIPAddr& out)
{
    out.clearIPAddress();
    seedRandom();
    const unsigned char* bytes = base.getAddressBytes();
    std::string text;
    char part[8];
    if (base.isIPv6()) {
        // A prefix of 0 is accepted and makes every group random; a prefix of 128 copies the whole
        // base.
        if (prefixLength % 16 != 0 || prefixLength > 128) {
            return IPADDR_ERROR_BAD_PARAMETER;
        }
        for (unsigned int group = 0; group < 8; ++group) {
            unsigned int value;
            if (group < prefixLength / 16) {
                value = (static_cast<unsigned int>(bytes[2 * group]) << 8) | bytes[2 * group + 1];
            } else {
                // Random groups lie in 0x1FFF to 0xDFFF (8191 plus 0 to 49152) and are printed as
                // four hex digits.
                value = 0x1FFFu + static_cast<unsigned int>(rand() & 0xFFFF) % 49153u;
            }
            snprintf(part, sizeof(part), "%04X", value);
            text += (group == 0 ? "" : ":") + std::string(part);
        }
    } else {
        if (prefixLength % 8 != 0 || prefixLength > 32) {
            return IPADDR_ERROR_BAD_PARAMETER;
        }
        for (unsigned int index = 0; index < 4; ++index) {
            unsigned int value;
            if (index < prefixLength / 8) {
                value = bytes[index];
            } else {
                value = 31u + static_cast<unsigned int>(rand() & 0xFFFF) % 193u;
            }
            snprintf(part, sizeof(part), "%u", value);
            text += (index == 0 ? "" : ".") + std::string(part);
        }
    }
    // The assembled text is parsed back, so a failure is logged together with the text that was
    // built.
    unsigned long rc = out.setIPAddress(text.c_str());
    if (rc != 0) {
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_WARNING, "CIPAddr::setIPAddress", static_cast<unsigned int>(rc), "%s",
                       text.c_str());
    }
    return rc;
}
