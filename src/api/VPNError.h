// Codes of the last VPN connection error kept by the API core; 0 means none.
#pragma once

#include <cstdint>

enum VPNError : uint32_t {
    VPN_ERROR_NONE = 0,
    VPNErrorNone = 0,
    VPNErrorCertificate = 400,               // certificate refused or its properties unavailable
    VPNErrorNoClientCertificate = 401,
    VPNErrorClientCertificateExpired = 402,
    VPNErrorClientCertificateNotYetValid = 403,
};
