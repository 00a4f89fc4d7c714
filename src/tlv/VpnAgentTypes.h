// Numbers that the agent service reports and the client carries unchanged,
// each a 4-byte value on the wire. Only the values are fixed here; texts for
// them belong to the runtime foundation.
#pragma once

#include <cstdint>

// Tunnel scope of an IPC link: 0 user tunnel, 1 management tunnel.
enum VPN_TUNNEL_SCOPE : uint32_t {};
// Agent session state: 0 connecting, 1 connected, 2 reconnecting,
// 3 disconnecting, 4 disconnected, 5 pausing, 6 paused, 7 authenticating,
// 8 SSO polling, 9 undefined.
enum STATE : uint32_t {};
// Session sub-state bits.
enum VPNCON_SUBSTATE : uint32_t {};
// Network-environment state bits.
enum NETENV_STATE : uint32_t {};
// Network access control: 0 restricted, 1 blocked, 2 available.
enum NETCTRL_STATE : uint32_t {};
// 0 trusted, 1 untrusted, 2 undefined network.
enum NETWORK_TYPE : uint32_t {};
// Tunnel protocol version, 1 to 9.
enum ProtocolVersion : uint32_t {};
// Tunnel cipher, 1 to 66.
enum ProtocolCipher : uint32_t {};
// Tunnel compression: 1 Deflate, 2 LZS, other values none.
enum COMPR_ALGORITHM : uint32_t {};
// Status of the connection to the ZEL service; values are the agent's.
enum ZEL_STATUS : uint32_t {};
// Kind of a notice for the user, 1 to 10; values are the agent's.
enum USER_MESSAGE_TYPE : uint32_t {};
// Why the agent failed to connect: 0 none, 1 connect failure, others the agent's.
enum CONNECT_FAILURE_REASON : uint32_t {};
