// Public tunnel state and sub-state reported to the application.
#pragma once

#include <cstdint>

// 0xFFFFFFFF stands for "no known state".
enum VPNState : uint32_t {
    CONNECTING = 0,
    CONNECTED = 1,
    RECONNECTING = 2,
    DISCONNECTING = 3,
    DISCONNECTED = 4,
    PAUSING = 5,
    PAUSED = 6,
};

// Sub-state bits of a public state: 0 or a single bit from 1 to 512.
enum VPNSubState : uint32_t {
    VPNSS_NORMAL = 0,
    VPNSS_INDEFINITE_DELAY = 1,
    VPNSS_SESSION_EXPIRING = 2,
    VPNSS_MT_DISABLED = 4,
    VPNSS_MT_TRUSTED_NETWORK = 8,
    VPNSS_MT_USER_TUNNEL_ACTIVE = 16,
    VPNSS_MT_LAUNCH_FAILED = 32,
    VPNSS_MT_CONNECT_FAILED = 64,
    VPNSS_MT_BAD_VPN_CONFIG = 128,
    VPNSS_MT_SOFTWARE_UPDATE_PENDING = 256,
    VPNSS_MTU_ADJUSTMENT_PENDING = 512,
};
