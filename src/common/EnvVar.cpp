/*
 * Strips one leading "$" before the getenv lookup, so "$HOME" and "HOME" read the same variable.
 */
#include "EnvVar.h"

#include <cstdlib>

std::string EnvVar::Get(std::string name)
{
    if (!name.empty() && name[0] == '$') {
        name.erase(0, 1);
    }
    if (name.empty()) {
        return std::string();
    }
    const char* value = std::getenv(name.c_str());
    return value != nullptr ? std::string(value) : std::string();
}
