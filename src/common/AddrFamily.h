// Address-family selector shared by the configuration, TLV and network code.
#pragma once

#include <cstdint>

enum ADDR_FAMILY : uint32_t {
    ADDR_FAMILY_ANY = 0,
    ADDR_FAMILY_IPV4 = 1,
    ADDR_FAMILY_IPV6 = 2,
    ADDR_FAMILY_NONE = 3,  // no secondary protocol
};
