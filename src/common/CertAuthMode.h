// Certificate policy of a host entry as a number, exchanged between the
// profile, the API and the application.
#pragma once

#include <cstdint>

enum CertAuthMode : uint32_t {
    CERT_AUTH_MODE_AUTO = 0,
    CERT_AUTH_MODE_NONE = 1,
    CERT_AUTH_MODE_MANUAL = 2,
};
