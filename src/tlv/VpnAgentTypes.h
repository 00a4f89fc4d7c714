// Numbers that the agent service reports and the client carries unchanged,
// each a 4-byte value on the wire, beside the shared session and protocol
// types of the runtime foundation.
#pragma once

#include <cstdint>

#include "ProtocolTypes.h"
#include "VpnSessionTypes.h"

// Network-environment state: the agent reports one of these bits. Two bits
// mean no network connectivity and two mean the network is accessible.
enum NETENV_STATE : uint32_t {
    NETENV_NO_CONNECTIVITY = 1,
    NETENV_NO_USABLE_INTERFACE = 2,       // no connectivity: no usable network interface
    NETENV_DNS_FAILURE = 4,               // limited access
    NETENV_CAPTIVE_PORTAL = 8,            // web authentication required
    NETENV_AUTHENTICATING_PROXY = 16,     // an authenticating proxy detected
    NETENV_NETWORK_ACCESSIBLE = 32,
    NETENV_NETWORK_ACCESSIBLE_2 = 64,
};
// Network access control: 0 restricted, 1 blocked, 2 available.
enum NETCTRL_STATE : uint32_t {};
// 0 trusted, 1 untrusted, 2 undefined network.
enum NETWORK_TYPE : uint32_t {};
// Status of the connection to the ZEL service; values are the agent's.
enum ZEL_STATUS : uint32_t {};
// Kind of a notice for the user, 1 to 10; values are the agent's.
enum USER_MESSAGE_TYPE : uint32_t {};
// Why the agent failed to connect: 0 none, 1 connect failure, others the agent's.
enum CONNECT_FAILURE_REASON : uint32_t {};
