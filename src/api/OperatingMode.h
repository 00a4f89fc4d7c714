// Bit set of the API core's operating modes; several bits may be set.
#pragma once

#include <cstdint>

enum OperatingMode : uint32_t {
    OM_FIPS_MODE = 0x1,                  // FIPS mode required by the local policy
    OM_START_BEFORE_LOGON = 0x2,         // start-before-logon client
    OM_GUI_CLIENT = 0x4,                 // graphical client
    OM_TRUSTED_NETWORK_DETECTION = 0x8,  // agent capability flag
    OM_ALWAYS_ON = 0x10,
    OM_NETWORK_IMPAIRED = 0x20,
    OM_QUARANTINED = 0x40,
    OM_AUTOMATIC_SERVER_SELECTION = 0x80,
    OM_DISCONNECT_ALLOWED = 0x100,
    OM_VPN_SERVICE_DISABLED = 0x200,
    OM_SCEP_ENROLLMENT = 0x400,  // enrolment prompt in progress
    OM_TRUSTED_NETWORK = 0x800,
    OM_MANUAL_HOST_INPUT = 0x1000,
    OM_ERROR_SUPPRESSED = 0x2000,  // notices after an error are demoted
    OM_STRICT_CERT_TRUST = 0x4000,
    OM_CLI_CLIENT = 0x8000,
    OM_MGMT_TUNNEL_CLIENT = 0x10000,
};

inline OperatingMode operator|(OperatingMode a, OperatingMode b)
{
    return static_cast<OperatingMode>(static_cast<uint32_t>(a) | static_cast<uint32_t>(b));
}
