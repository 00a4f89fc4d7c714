/*
 * Family mismatch or a non-zero address fails before the full-length prefix test.
 */
#include "NETWORK.h"

bool NETWORK::IsLocalLanSplitExclude() const
{
    if (address.isIPv6() != mask.isIPv6() || !address.isZero()) {
        return false;
    }
    return mask.getPrefixLength() == (mask.isIPv6() ? 128u : 32u);
}
