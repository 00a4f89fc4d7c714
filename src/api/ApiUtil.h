// Static helpers of the client API: deep copies of string lists and maps.
// Still missing here: the bounded formatter and the client-type texts.
#pragma once

#include <list>
#include <map>
#include <string>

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

    static const std::string EmptyString;
};
