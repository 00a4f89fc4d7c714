// Codes of the last VPN connection error kept by the API core; 0 means none.
// The certificate layer reports the certificate codes.
#pragma once

#include <cstdint>

enum VPNError : uint32_t {
    VPNErrorNone = 0,
    VPNErrorAuthentication = 101,            // a gateway form's authentication error 91
    VPNErrorCertificate = 400,               // certificate refused or its properties unavailable
    VPNErrorNoClientCertificate = 401,
    VPNErrorClientCertificateExpired = 402,
    VPNErrorClientCertificateNotYetValid = 403,
};
