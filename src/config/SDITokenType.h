// One-time-password token type that the user preference file remembers.
#pragma once

#include <cstdint>

enum SDITokenType : uint32_t {
    SDITokenTypeNone = 0,
    SDITokenTypeHardware = 1,
    SDITokenTypeSoftware = 2,
};
