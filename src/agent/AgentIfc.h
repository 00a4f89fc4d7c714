// The client API's link to the agent service. Only the conversion of the
// agent's tunnel states into the public ones exists so far; the link itself
// (IPC thread, attach, requests, dispatch) is still missing.
#pragma once

#include "VPNState.h"
#include "VpnSessionTypes.h"

class AgentIfc {
public:
    // Public state of an agent state; AUTHENTICATING shows as DISCONNECTED,
    // SSOPOLLING, UNDEFINED and unknown values give 0xFFFFFFFF.
    static VPNState convertToVPNState(STATE state);
    // The sub-state itself when it is a single bit from 1 to 512, else 0.
    static VPNSubState convertToVPNSubState(VPNCON_SUBSTATE subState);
};
