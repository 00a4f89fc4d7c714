/*
 * Splits a configuration cookie at "&" into name:value items and stores the value of each known
 * short name in m_values; the "m" value is also split into m_modules. Each value is %-unescaped,
 * then stripped of quotes, before it is stored, and an item that fails a step is skipped without
 * failing the parse.
 */
#include "CConfigCookie.h"

#include <algorithm>

#include "CAppLog.h"
#include "ReturnCodes.h"
#include "SecureString.h"
#include "TTokenParser.h"

namespace {

// Value of one hex digit in either case, or -1 for any other character, which UnescapeCookie
// treats as a malformed escape.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

const std::map<std::string, std::string>& moduleAliases()
{
    static const std::map<std::string, std::string> aliases = {{"sbl", "verevez"}};
    return aliases;
}

}  // namespace

CConfigCookie::CConfigCookie()
    : m_names{{"p", QVN_CFG_COOKIE_P},   {"m", QVN_CFG_COOKIE_M},   {"bu", QVN_CFG_COOKIE_BU},
              {"fu", QVN_CFG_COOKIE_FU}, {"fh", QVN_CFG_COOKIE_FH}, {"iu", QVN_CFG_COOKIE_IU},
              {"ch", QVN_CFG_COOKIE_CH}, {"sh", QVN_CFG_COOKIE_SH}, {"lu", QVN_CFG_COOKIE_LU},
              {"lh", QVN_CFG_COOKIE_LH}}
{
}

unsigned long CConfigCookie::ParseConfigCookie(const std::string& cookie)
{
    if (cookie.empty())
        return GLOBAL_ERROR_BAD_PARAMETER;
    m_cookie = cookie;
    StripSurroundingQuotes(m_cookie);

    TTokenParser<char> parser(m_cookie);
    std::string item;
    for (;;) {
        if (parser.NextToken(item, "&")) {
            parseItem(item);
            continue;
        }
        if (parser.RestOfStr(item))
            parseItem(item);
        break;
    }
    return 0;
}

void CConfigCookie::parseItem(const std::string& item)
{
    // An item needs a non-empty name before its first colon; later colons belong to the value, so
    // "bu:a:b" stores "a:b".
    size_t colon = item.find(':');
    if (colon == std::string::npos || colon == 0)
        return;
    auto name = m_names.find(item.substr(0, colon));
    if (name == m_names.end())
        return;

    std::string value = item.substr(colon + 1);
    if (value.empty()) {
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_INFO, "CTokenParser::RestOfStr", GLOBAL_ERROR_BAD_PARAMETER,
                       "No value for name: %s", name->first.c_str());
        return;
    }
    // Unescaping comes before quote stripping, so "%22x%22" ends up as x.
    unsigned long rc = UnescapeCookie(value);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CConfigCookie::UnescapeCookie", rc);
        return;
    }
    StripSurroundingQuotes(value);
    // A repeated name overwrites the earlier value; for "m" each occurrence also appends to the
    // module list.
    m_values[name->second] = value;
    if (name->second == QVN_CFG_COOKIE_M)
        SetModuleList(value);
}

std::string CConfigCookie::GetCfgCookieValue(QVN_CFG_COOKIE_NAME name) const
{
    auto it = m_values.find(name);
    return it == m_values.end() ? std::string() : it->second;
}

bool CConfigCookie::HasModule(const std::string& name) const
{
    // Example: asking for "sbl" matches a list holding "sbl" or "verevez"; asking for "verevez"
    // matches only "verevez", since the alias is looked up in one direction only.
    auto alias = moduleAliases().find(name);
    return std::any_of(m_modules.begin(), m_modules.end(), [&](const std::string& module) {
        return module == name || (alias != moduleAliases().end() && module == alias->second);
    });
}

void CConfigCookie::SetModuleList(const std::string& list)
{
    TTokenParser<char> parser(list);
    std::string module;
    bool more = true;
    while (more) {
        // When no separator is left, RestOfStr supplies the final piece and the loop ends after
        // it; empty pieces are never stored.
        if (!parser.NextToken(module, ", ")) {
            more = false;
            if (!parser.RestOfStr(module))
                break;
        }
        if (module.empty())
            continue;
        m_modules.push_back(module);
        VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Module: '%s' (%u)", module.c_str(),
                      static_cast<unsigned int>(m_modules.size()));
    }
}

unsigned long CConfigCookie::UnescapeCookie(std::string& text)
{
    SecureString<std::string> source(text.c_str(), text.length());
    SecureString<std::string> decodedHolder;
    std::string& decoded = decodedHolder;
    const std::string& in = source;
    decoded.reserve(in.length());  // no reallocation: no unwiped copies
    for (size_t i = 0; i < in.length(); ++i) {
        if (in[i] != '%') {
            decoded.push_back(in[i]);
            continue;
        }
        // A "%" needs two hex digits after it: "%41" gives 4*16+1 = 65, while "%4" at the end or
        // "%G1" fails with text unchanged.
        int high = i + 1 < in.length() ? hexValue(in[i + 1]) : -1;
        int low = i + 2 < in.length() ? hexValue(in[i + 2]) : -1;
        if (high < 0 || low < 0)
            return GLOBAL_ERROR_BAD_PARAMETER;
        decoded.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    SecureString<std::string>::Reset(text);
    // decoded is copied through c_str, so a decoded zero byte cuts the result there, e.g. "a%00b"
    // becomes "a".
    text.assign(decoded.c_str());
    return 0;
}

void CConfigCookie::StripSurroundingQuotes(std::string& text)
{
    // Each end is checked on its own: "\"x" becomes x, and a lone quote becomes empty.
    if (!text.empty() && text.front() == '"')
        text.erase(0, 1);
    if (!text.empty() && text.back() == '"')
        text.pop_back();
}
