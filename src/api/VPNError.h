// Last connection error recorded by the API core; 0 means none.
#pragma once

#include <cstdint>

enum VPNError : uint32_t {
    VPN_ERROR_NONE = 0,
};
