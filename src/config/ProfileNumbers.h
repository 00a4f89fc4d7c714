// Reading whole numbers from profile texts.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>

// A decimal signed 32-bit number at the start of text: leading white space
// skipped, trailing characters ignored. False when no digit can be read or
// the number does not fit in 32 bits.
inline bool readProfileInt32(const std::string& text, int32_t& out)
{
    const char* start = text.c_str();
    char* end = nullptr;
    errno = 0;
    const long long number = std::strtoll(start, &end, 10);
    if (end == start || errno == ERANGE || number < INT32_MIN || number > INT32_MAX)
        return false;
    out = static_cast<int32_t>(number);
    return true;
}
