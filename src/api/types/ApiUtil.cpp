/*
 * Static helpers: string maps and lists are copied by rebuilding each element from its C string,
 * printf-style text is formatted into a 128-byte buffer, and each client type gets a fixed log
 * text.
 */
#include "ApiUtil.h"

#include <cstdarg>

#include "SafeStringFunctions.h"

const std::string ApiUtil::EmptyString;

void ApiUtil::ApiStringMapCopy(const std::map<std::string, std::string>& from, std::map<std::string, std::string>& to)
{
    // Copying onto itself would clear the source first, so it is skipped.
    if (&from == &to)
        return;
    to.clear();
    // Rebuilding from c_str() drops everything after an embedded zero character; two keys that
    // then become equal collapse into one, and the later value wins.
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

std::string ApiUtil::format(const char* format, ...)
{
    char buffer[128] = {};
    va_list args;
    va_start(args, format);
    const size_t length = safe_vsnprintfA(buffer, sizeof(buffer), format, args);
    va_end(args);
    if (length == 0)
        return EmptyString;
    return buffer;
}

std::string ApiUtil::getClientTypeStr(ClientType type)
{
    switch (type) {
    case ClientType_GUI:
        return "Client Type GUI";
    case ClientType_GUI_SBL:
        return "Client Type SBL GUI";
    case ClientType_CLI:
        return "Client Type CLI";
    case ClientType_MGMT:
        return "Client Type Management";
    }
    return "Client Type Unknown";
}
