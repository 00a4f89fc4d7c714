/*
 * Implements the deep-copy helpers. Each returns at once when from and to are the same object.
 */
#include "ApiUtil.h"

const std::string ApiUtil::EmptyString;

void ApiUtil::ApiStringMapCopy(const std::map<std::string, std::string>& from, std::map<std::string, std::string>& to)
{
    // Without this check, clearing to would also empty from before anything was copied.
    if (&from == &to)
        return;
    to.clear();
    for (const auto& entry : from)
        to[entry.first.c_str()] = entry.second.c_str();
}

void ApiUtil::ApiStringListCopy(const std::list<std::string>& from, std::list<std::string>& to)
{
    if (&from == &to)
        return;
    to.clear();
    for (const std::string& text : from)
        to.push_back(text.c_str());
}
