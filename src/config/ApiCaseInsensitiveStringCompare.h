// Map ordering of texts that ignores ASCII letter case (strcasecmp), so two
// keys that differ only in case are one key.
#pragma once

#include <strings.h>

#include <string>

struct ApiCaseInsensitiveStringCompare {
    bool operator()(const std::string& a, const std::string& b) const
    {
        return strcasecmp(a.c_str(), b.c_str()) < 0;
    }
};
