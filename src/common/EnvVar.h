// Reading one environment variable.
#pragma once

#include <string>

class EnvVar {
public:
    // The variable's value, "" when unset. A leading "$" of the name is
    // dropped; an empty name gives "".
    static std::string Get(std::string name);
};
