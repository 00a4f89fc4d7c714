// Base of the client API core. Only the static state and network-status
// texts exist so far; the core itself (state, notices, callbacks, agent
// link) is still missing.
#pragma once

#include <string>

#include "VPNState.h"
#include "VpnAgentTypes.h"

class ClientIfcBase {
public:
    // Translated display text of a tunnel state; `detail` (for example the
    // gateway host) is shown in brackets for a connected state when not empty.
    static std::string getStateText(VPNState state, VPNSubState subState, NETENV_STATE environment,
                                    const std::string& detail);
    // Translated network-environment text, full or brief.
    static std::string getNetEnvText(NETENV_STATE environment, bool brief);
    // Translated network-access-control text.
    static std::string getNetCtrlText(NETCTRL_STATE control);
    // Brief environment text while access is available (2), else the control text.
    static std::string getNetworkStatusSimpleText(NETENV_STATE environment, NETCTRL_STATE control);
    // Translated "Remediation Required".
    static std::string getQuarantinedStatusText();
};
