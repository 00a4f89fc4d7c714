// Static helpers of the client API: bounded formatting, deep copies of
// string lists and maps, and the client-type texts for logs.
#pragma once

#include <list>
#include <map>
#include <string>

#include "ClientType.h"

class ApiUtil {
public:
    ApiUtil() {}
    virtual ~ApiUtil() {}

    // Empties to, then inserts every key and value of from, each copied up
    // to its first zero character.
    static void ApiStringMapCopy(const std::map<std::string, std::string>& from,
                                 std::map<std::string, std::string>& to);
    // Empties to, then appends a copy of every string of from in order (each
    // up to its first zero character).
    static void ApiStringListCopy(const std::list<std::string>& from, std::list<std::string>& to);

    // printf-style formatting, cut at 127 characters; an empty result when
    // nothing was formatted.
    static std::string format(const char* format, ...) __attribute__((format(printf, 1, 2)));

    // "Client Type GUI", "Client Type SBL GUI", "Client Type CLI",
    // "Client Type Management", else "Client Type Unknown".
    static std::string getClientTypeStr(ClientType type);

    static const std::string EmptyString;
};
