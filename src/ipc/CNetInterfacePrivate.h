// What the sources of CNetInterface share. Private to src/ipc/CNetInterface*.cpp.
#pragma once

#include <net/if.h>

#include <cstring>
#include <string>

#include "SafeStringFunctions.h"

namespace CNetInterfacePrivate {

// Copies an interface name into a request, at most 15 characters.
inline void setRequestName(char (&field)[IFNAMSIZ], const std::string& name)
{
    std::memset(field, 0, sizeof(field));
    safe_strlcpyA(field, name.c_str(), sizeof(field));
}

}  // namespace CNetInterfacePrivate
