// How a host is authenticated: the certificate policy of a host entry and
// the IKE authentication method, as numbers exchanged between the profile,
// the API, the connection manager and the agent messages.
#pragma once

#include <cstdint>

enum CertAuthMode : uint32_t {
    CERT_AUTH_MODE_AUTO = 0,
    CERT_AUTH_MODE_NONE = 1,
    CERT_AUTH_MODE_MANUAL = 2,
};

// The values a host entry maps; other values are not taken from a profile.
enum USER_AUTH_METHOD : uint32_t {
    USER_AUTH_METHOD_IKE_RSA = 3,
    USER_AUTH_METHOD_IKE_ECDSA = 4,
    USER_AUTH_METHOD_EAP_MD5 = 5,
    USER_AUTH_METHOD_EAP_MSCHAPV2 = 6,
    USER_AUTH_METHOD_EAP_GTC = 7,
    USER_AUTH_METHOD_NONE = 8,
};
