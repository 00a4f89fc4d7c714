// The gateway's configuration cookie: "&"-separated items of a short name,
// ":" and a value (possibly %-escaped and quoted), parsed into a value table
// and, for item "m", a module list. One owner at a time; not thread-safe.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <string>

enum QVN_CFG_COOKIE_NAME : uint32_t {
    QVN_CFG_COOKIE_P = 0,   // "p"
    QVN_CFG_COOKIE_M = 1,   // "m": module list
    QVN_CFG_COOKIE_BU = 2,  // "bu": base URL of the gateway's profile
    QVN_CFG_COOKIE_FU = 3,  // "fu": profile file path
    QVN_CFG_COOKIE_FH = 4,  // "fh": profile hash
    QVN_CFG_COOKIE_IU = 5,  // "iu"
    QVN_CFG_COOKIE_CH = 6,  // "ch": client-certificate hash
    QVN_CFG_COOKIE_SH = 7,  // "sh": server-certificate hash
    QVN_CFG_COOKIE_LU = 8,  // "lu": localisation URI
    QVN_CFG_COOKIE_LH = 9,  // "lh"
};

class CConfigCookie {
public:
    // Fills the name table; no values, no modules.
    CConfigCookie();

    // Parses the cookie into the tables. GLOBAL_ERROR_BAD_PARAMETER for an
    // empty text, else 0: a bad item is logged and skipped.
    unsigned long ParseConfigCookie(const std::string& cookie);
    // The item's value; "" when the cookie had none.
    std::string GetCfgCookieValue(QVN_CFG_COOKIE_NAME name) const;
    // Whether the module list names the module or its alias (case-sensitive).
    bool HasModule(const std::string& name) const;

    // Appends the non-empty pieces of list, split at every "," and " ".
    void SetModuleList(const std::string& list);
    // Decodes "%XX" escapes in place, cut at the first decoded zero byte.
    // GLOBAL_ERROR_BAD_PARAMETER, text unchanged, for a malformed escape.
    static unsigned long UnescapeCookie(std::string& text);
    // Removes a leading and a trailing double quote, each on its own.
    static void StripSurroundingQuotes(std::string& text);

private:
    void parseItem(const std::string& item);

    std::string m_cookie;
    std::list<std::string> m_modules;
    std::map<std::string, QVN_CFG_COOKIE_NAME> m_names;
    std::map<QVN_CFG_COOKIE_NAME, std::string> m_values;
};
