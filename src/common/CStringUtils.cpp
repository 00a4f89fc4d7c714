/*
 * Byte-string helpers: wildcard matching, whitespace trimming, case folding, formatting,
 * replacing, splitting, XML escaping, stripping user info from addresses, and log names for enum
 * values. Each function works only on its arguments. Several trimming and lowering helpers cut
 * their result at the first zero byte through upToFirstZero. The enum-to-name helpers share
 * withNumber, so every one gives "NAME(n)" or "NAME" in the same way.
 */
#include "CStringUtils.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstring>

#include "SafeStringFunctions.h"

namespace {

// The six bytes that the trimming helpers treat as white space.
const char kWhiteSpace[] = " \t\n\v\f\r";
const char kLineEnds[] = "\n\r";

// Keeps the bytes before the first embedded zero, so "ab\0cd" becomes "ab"; a text without a zero
// is returned whole.
std::string upToFirstZero(const std::string& text)
{
    size_t zero = text.find('\0');
    return zero == std::string::npos ? text : text.substr(0, zero);
}

// The number is printed in decimal, so name "X" with value 3 gives "X(3)".
std::string withNumber(const char* name, unsigned long value, bool nameOnly)
{
    if (nameOnly) {
        return name;
    }
    return std::string(name) + "(" + std::to_string(value) + ")";
}

}  // namespace

// Scans the text with j and the pattern with i. Literal bytes must match one to one. A run of
// stars is skipped, and the next literal run is found with find, taking its first occurrence from
// j. For example, "*b*d" against "abcd" finds "b" at 1, and then the last run "d" must end the
// text.
bool CStringUtils::compareWithWildStr(const std::string& text, const std::string& pattern)
{
    size_t i = 0;
    size_t j = 0;
    // The loop also stops once the text is used up. The tail check at the end then accepts only
    // leftover stars, so "ab" against "ab*c" is false.
    while (j < text.size() && i < pattern.size()) {
        if (pattern[i] != '*') {
            if (text[j] != pattern[i]) {
                return false;
            }
            ++i;
            ++j;
            continue;
        }
        while (i < pattern.size() && pattern[i] == '*') {
            ++i;
        }
        // Stars at the end of the pattern match whatever text is left.
        if (i == pattern.size()) {
            return true;
        }
        size_t nextStar = pattern.find('*', i);
        if (nextStar == std::string::npos) {
            // The last run must end the text without reusing bytes already matched.
            size_t runLength = pattern.size() - i;
            return text.size() - j >= runLength &&
                   text.compare(text.size() - runLength, runLength, pattern, i, runLength) == 0;
        }
        // Taking the earliest occurrence leaves as much text as possible for the rest of the
        // pattern.
        size_t found = text.find(pattern.substr(i, nextStar - i), j);
        if (found == std::string::npos) {
            return false;
        }
        j = found + (nextStar - i);
        i = nextStar;
    }
    while (i < pattern.size() && pattern[i] == '*') {
        ++i;
    }
    // An empty text matches an empty pattern or one made only of stars.
    return j == text.size() && i == pattern.size();
}

std::string CStringUtils::removeLeadingAndTrailingWhitespaces(const std::string& text)
{
    // The explicit length keeps the array's terminating zero out of the set.
    size_t first = text.find_first_not_of(kWhiteSpace, 0, sizeof(kWhiteSpace) - 1);
    if (first == std::string::npos) {
        return std::string();
    }
    // Trimming the tail of the substring also applies the cut at the first zero byte.
    return removeTrailingWhitespaces(text.substr(first), false);
}

std::string CStringUtils::removeTrailingWhitespaces(const std::string& text, bool lineEndsOnly)
{
    const char* set = lineEndsOnly ? kLineEnds : kWhiteSpace;
    // An all-white-space or empty text has no such byte and gives "".
    size_t last = text.find_last_not_of(set, std::string::npos, strlen(set));
    if (last == std::string::npos) {
        return std::string();
    }
    // The cut comes after trimming, so "ab\0cd " gives "ab".
    return upToFirstZero(text.substr(0, last + 1));
}

std::string CStringUtils::removeLeadingAndTrailingWhitespacesA(const std::string& text)
{
    return removeLeadingAndTrailingWhitespaces(upToFirstZero(text));
}

std::string CStringUtils::removeTrailingWhitespacesA(const std::string& text, bool lineEndsOnly)
{
    return removeTrailingWhitespaces(upToFirstZero(text), lineEndsOnly);
}

bool CStringUtils::hasAnyNonWhitespace(const std::string& text)
{
    for (char c : text) {
        // isspace follows the current C locale; in the default locale it tests the same six bytes
        // as kWhiteSpace.
        if (!isspace(static_cast<unsigned char>(c))) {
            return true;
        }
    }
    return false;
}

std::string& CStringUtils::removeLeadingAndTrailingWhitespacesNoCopy(std::string& text)
{
    size_t end = text.size();
    // end and begin are found before anything is erased, and an all-white-space text leaves both
    // at 0. Erasing the tail first means the head erase moves fewer bytes.
    while (end > 0 && isspace(static_cast<unsigned char>(text[end - 1]))) {
        --end;
    }
    size_t begin = 0;
    while (begin < end && isspace(static_cast<unsigned char>(text[begin]))) {
        ++begin;
    }
    text.erase(end);
    text.erase(0, begin);
    return text;
}

std::string CStringUtils::toLower(const std::string& text)
{
    // Bytes after an embedded zero are dropped before lowering.
    std::string result = upToFirstZero(text);
    for (char& c : result) {
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    }
    return result;
}

std::string CStringUtils::formatString(const char* format, ...)
{
    // The zeroed buffer gives the result a terminator even if nothing is written.
    char buffer[1024] = {};
    va_list args;
    va_start(args, format);
    safe_vsnprintfA(buffer, sizeof(buffer), format, args);
    va_end(args);
    return buffer;
}

bool CStringUtils::beginsWith(const std::string& text, const std::string& prefix)
{
    return prefix.size() <= text.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool CStringUtils::endsWith(const std::string& text, const std::string& suffix)
{
    return suffix.size() <= text.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string CStringUtils::stringReplace(std::string text, const std::string& what, const std::string& by)
{
    // An empty what is refused because find would match it at every position and the loop would
    // never end.
    if (text.empty() || what.empty()) {
        return text;
    }
    size_t position = 0;
    while ((position = text.find(what, position)) != std::string::npos) {
        text.replace(position, what.size(), by);
        // Skipping past the inserted text means replacing "a" by "aa" in "aa" gives "aaaa" and
        // stops, instead of searching its own output.
        position += by.size();
    }
    return text;
}

std::vector<std::string> CStringUtils::tokenize(const std::string& text, char delimiter)
{
    std::vector<std::string> pieces;
    size_t start = 0;
    for (;;) {
        // Consecutive delimiters give empty pieces: "a,,b" gives "a", "", "b", and "" gives one
        // empty piece.
        size_t found = text.find(delimiter, start);
        if (found == std::string::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, found - start));
        start = found + 1;
    }
}

void CStringUtils::EscapeXML(std::string& text)
{
    size_t position = 0;
    // The search resumes after the inserted reference, so the "&" it adds is not escaped again.
    while ((position = text.find_first_of("&'\"><", position)) != std::string::npos) {
        const char* reference = nullptr;
        switch (text[position]) {
        case '&': reference = "&amp;"; break;
        case '\'': reference = "&apos;"; break;
        case '"': reference = "&quot;"; break;
        case '>': reference = "&gt;"; break;
        // Only '<' reaches this branch, because find_first_of stops only at the five listed bytes.
        default: reference = "&lt;"; break;
        }
        text.replace(position, 1, reference);
        position += strlen(reference);
    }
}

std::string CStringUtils::VpnSessionStateToString(STATE state, bool nameOnly)
{
    static const char* const kNames[] = {"CONNECTING", "CONNECTED", "RECONNECTING",   "DISCONNECTING", "DISCONNECTED",
                                         "PAUSING",    "PAUSED",    "AUTHENTICATING", "SSOPOLLING",    "UNDEFINED"};
    // Values 0 to 9 index the table; larger ones give "UNKNOWN".
    const char* name = state < sizeof(kNames) / sizeof(kNames[0]) ? kNames[state] : "UNKNOWN";
    return withNumber(name, state, nameOnly);
}

std::string CStringUtils::VpnSessionSubstateToString(VPNCON_SUBSTATE substate, bool nameOnly)
{
    const char* name = "UNKNOWN";
    // Each named value is a single bit, so a combination such as 3 gives "UNKNOWN".
    switch (static_cast<uint32_t>(substate)) {
    case 0: name = "NORMAL"; break;
    case 1: name = "INDEFINITE_DELAY"; break;
    case 2: name = "SESSION_EXPIRING"; break;
    case 4: name = "MT_DISCONNECTED_DISABLED"; break;
    case 8: name = "MT_DISCONNECTED_TRUSTED_NW"; break;
    case 16: name = "MT_DISCONNECTED_USER_TUNNEL_ACTIVE"; break;
    case 32: name = "MT_DISCONNECTED_LAUNCH_FAILED"; break;
    case 64: name = "MT_DISCONNECTED_CONNECT_FAILED"; break;
    case 128: name = "MT_DISCONNECTED_BAD_VPN_CONFIG"; break;
    case 256: name = "MT_DISCONNECTED_SW_UP_PENDING"; break;
    case 512: name = "MTU_ADJUSTMENT_PENDING"; break;
    default: break;
    }
    return withNumber(name, substate, nameOnly);
}

std::string CStringUtils::IpcMessageIdToString(IPC_MESSAGE_ID id, bool nameOnly)
{
    static const char* const kNames[IPC_MESSAGE_ID_COUNT] = {
        "MESSAGE_TYPE_BITMAP",        "STARTPARMS",
        "LAUNCH_CLIENT_APP",          "ACK_AGENT_PRETUNNEL_RESULT",
        "STATISTICS",                 "USER_MESSAGE",
        "PROXYAUTH",                  "LOCALLAN",
        "BAD_VPN_CONFIG",             "ACK_DOWNLOADERRESULT",
        "CMD_RESETSTATS",             "CMD_DISCONNECT",
        "ACK_DEPOT_INCAPABLE",        "IPC_CLOSING",
        "CERTIFICATE_AUTH",           "STATE",
        "SESSION_INFO",               "PREFERENCE_UPDATE",
        "ACK_AGENT_PREFUPDT_RESULT",  "CONNECTIFCDATA",
        "API_CMD_INITIATE_CONNECT",   "NAPT_CONNECT_FAILURE",
        "API_CMD_HOST_SELECTION",     "NAPT_CONNECT_HOST",
        "USER_AUTHENTICATION",        "REQUEST_DNLDR_ARGS",
        "DOWNLOADER_ARGS",            "SCEP",
        "REDIRECT",                   "KEY_EXCHANGE",
        "CONNECT_FAILURE",            "NAAT_SCEP_INITIATE",
        "NAPT_CONNECT_CANCELED",      "DOWNLOADER_PROGRESS",
        "API_CMD_WARN_CERT_EXPIRY",   "RETIRED_001",
        "RETIRED_002",                "NAPT_LOCAL_POLICY_UPDATE",
        "REQUEST_DNLDR_ARGS_MGMT",    "DOWNLOADER_PROMPT",
        "DOWNLOADER_PROMPT_RESPONSE", "MINOR_DOWNLOADER_OP_REQUEST",
        "MINOR_DOWNLOADER_OP_RESPONSE", "NAPT_EXTERNAL_SSO_TOKEN",
        "NAPT_SERVER_CERT_ACCEPTABLE", "EVENT_NOTIFICATION",
    };
    // Ids at or above IPC_MESSAGE_ID_COUNT give "UNKNOWN" instead of reading past the table.
    const char* name = id < IPC_MESSAGE_ID_COUNT ? kNames[id] : "UNKNOWN";
    return withNumber(name, id, nameOnly);
}

std::string CStringUtils::TunnelScopeToString(VPN_TUNNEL_SCOPE scope, bool nameOnly)
{
    const char* name = "Undefined";
    // Any scope other than the two named ones gives "Undefined".
    if (scope == VPN_TUNNEL_SCOPE_USER) {
        name = "User";
    } else if (scope == VPN_TUNNEL_SCOPE_MANAGEMENT) {
        name = "Management";
    }
    return withNumber(name, scope, nameOnly);
}

std::string CStringUtils::removeUserInfo(const std::string& address)
{
    std::string out;
    out.reserve(address.size());
    size_t pos = 0;
    while (pos < address.size()) {
        // Each separator byte is copied to the output after its piece, so blanks, ";" and "," stay
        // in place and empty pieces pass through unchanged.
        size_t end = address.find_first_of(" \t;,", pos);
        if (end == std::string::npos)
            end = address.size();
        std::string piece = address.substr(pos, end - pos);
        // The user part starts after "://", else after a "name=" prefix
        // (letters and digits only), else at the start. It ends at the last
        // "@" before any "?" or "#": a password may hold "/" or ":".
        size_t start = 0;
        const size_t scheme = piece.find("://");
        if (scheme != std::string::npos) {
            start = scheme + 3;
        } else {
            const size_t equals = piece.find('=');
            // The name before "=" must be non-empty and made only of letters and digits; otherwise
            // the piece is read from its start.
            if (equals != std::string::npos && equals > 0 &&
                std::all_of(piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(equals),
                            [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }))
                start = equals + 1;
        }
        size_t stop = piece.find_first_of("?#", start);
        if (stop == std::string::npos)
            stop = piece.size();
        const size_t at = stop > start ? piece.rfind('@', stop - 1) : std::string::npos;
        // An "@" found before start lies outside the user part and is left alone.
        if (at != std::string::npos && at >= start)
            piece.erase(start, at + 1 - start);
        out += piece;
        if (end < address.size())
            out += address[end];
        // When end is the text size, this makes pos pass the end and the loop stops.
        pos = end + 1;
    }
    return out;
}
