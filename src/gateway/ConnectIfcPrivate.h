// Helpers shared by the sources of ConnectIfc: the aggregate-auth field's
// name, the wiping of texts that may carry secrets and the comparison of a
// return code with a status code.
#pragma once

#include <cstdint>
#include <string>

#include "SecureString.h"

namespace ConnectIfcPrivate {

inline constexpr char kAggAuthHeader[] = "X-Aggregate-Auth";

inline void wipeGatewayText(std::string& text)
{
    SecureString<std::string>::Reset(text);
}

inline bool isCode(long rc, uint32_t code)
{
    return static_cast<uint32_t>(rc) == code;
}

}  // namespace ConnectIfcPrivate
