#include "CIPAddrUtil.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "CAppLog.h"
#include "ReturnCodes.h"
#include "SysUtils.h"

namespace {

void seedRandom()
{
    srand(GetCurrentTimeMillis() ^ 0xBB40E64Eu);
}

}  // namespace

unsigned long CIPAddrUtil::ConvertPrefixLengthToMask(ADDR_FAMILY family, unsigned int length, CIPAddr& mask)
{
    if (family == ADDR_FAMILY_IPV6) {
        in6_addr bytes = CIPAddr::ConvertPrefixLengthToIPv6Mask(length);
        mask.setIPAddress(&bytes, sizeof(bytes));
    } else {
        unsigned int word = CIPAddr::ConvertPrefixLengthToIPv4Mask(length);
        mask.setIPAddress(&word, sizeof(word));
    }
    return 0;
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
    out = static_cast<unsigned short>(low + (rand() & 0xFFFF) % (high - low));
    return 0;
}

unsigned long CIPAddrUtil::randCleanup()
{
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
        if (prefixLength % 16 != 0 || prefixLength > 128) {
            return IPADDR_ERROR_BAD_PARAMETER;
        }
        for (unsigned int group = 0; group < 8; ++group) {
            unsigned int value;
            if (group < prefixLength / 16) {
                value = (static_cast<unsigned int>(bytes[2 * group]) << 8) | bytes[2 * group + 1];
            } else {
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
    unsigned long rc = out.setIPAddress(text.c_str());
    if (rc != 0) {
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_WARNING, "CIPAddr::setIPAddress", static_cast<unsigned int>(rc), "%s",
                       text.c_str());
    }
    return rc;
}
