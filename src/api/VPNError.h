// Codes of the last VPN connection error kept by the API, as far as the
// certificate layer reports them.
#pragma once

#include <cstdint>

enum VPNError : uint32_t {
    VPNErrorNone = 0,
    VPNErrorCertificate = 400,               // certificate refused or its properties unavailable
    VPNErrorNoClientCertificate = 401,
    VPNErrorClientCertificateExpired = 402,
    VPNErrorClientCertificateNotYetValid = 403,
};
