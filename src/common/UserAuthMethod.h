// IKE authentication method of an IPsec connection, a 32-bit number carried
// by host entries, start parameters and the connection and authentication
// messages.
#pragma once

#include <cstdint>

enum USER_AUTH_METHOD : uint32_t {
    USER_AUTH_METHOD_IKE_RSA = 3,
    USER_AUTH_METHOD_IKE_ECDSA = 4,
    USER_AUTH_METHOD_EAP_MD5 = 5,
    USER_AUTH_METHOD_EAP_MSCHAPV2 = 6,
    USER_AUTH_METHOD_EAP_GTC = 7,
    USER_AUTH_METHOD_NONE = 8,
};
