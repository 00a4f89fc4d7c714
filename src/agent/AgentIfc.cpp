#include "AgentIfc.h"

VPNState AgentIfc::convertToVPNState(STATE state)
{
    static const VPNState table[] = {CONNECTING, CONNECTED, RECONNECTING, DISCONNECTING,
                                     DISCONNECTED, PAUSING, PAUSED, DISCONNECTED};
    const uint32_t index = static_cast<uint32_t>(state);
    if (index >= sizeof(table) / sizeof(table[0]))
        return static_cast<VPNState>(0xFFFFFFFFu);
    return table[index];
}

VPNSubState AgentIfc::convertToVPNSubState(VPNCON_SUBSTATE subState)
{
    const uint32_t value = static_cast<uint32_t>(subState);
    const bool singleBit = value != 0 && (value & (value - 1)) == 0;
    return (singleBit && value <= 512) ? static_cast<VPNSubState>(value) : VPNSS_NORMAL;
}
