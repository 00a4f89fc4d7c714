// Why a tunnel is being disconnected; 0 is a plain request of the application.
#pragma once

#include <cstdint>

enum VPNDisconnectReason : uint32_t {
    VPN_DISCONNECT_REASON_NONE = 0,
};
