// Text helpers shared across the program. Every operation is static and
// stateless; texts are byte strings.
#pragma once

#include <string>
#include <vector>

#include "IpcMessageId.h"
#include "VpnSessionTypes.h"

class CStringUtils {
public:
    CStringUtils() = default;
    virtual ~CStringUtils() = default;

    // Whole-text match where '*' stands for any run of bytes (possibly
    // empty); case-sensitive. The last literal run must follow what the
    // earlier part of the pattern matched.
    static bool compareWithWildStr(const std::string& text, const std::string& pattern);

    // White space: space, \t, \n, \v, \f, \r. Results end at the first zero byte.
    static std::string removeLeadingAndTrailingWhitespaces(const std::string& text);
    // With lineEndsOnly, only trailing \n and \r are removed.
    static std::string removeTrailingWhitespaces(const std::string& text, bool lineEndsOnly);
    // The same, applied to the text up to its first zero byte.
    static std::string removeLeadingAndTrailingWhitespacesA(const std::string& text);
    static std::string removeTrailingWhitespacesA(const std::string& text, bool lineEndsOnly);
    // False for an empty text.
    static bool hasAnyNonWhitespace(const std::string& text);
    // Trims in place and returns the same string.
    static std::string& removeLeadingAndTrailingWhitespacesNoCopy(std::string& text);

    // Lower-cased copy of the text up to its first zero byte (POSIX locale).
    static std::string toLower(const std::string& text);
    // printf-style result, cut to 1023 bytes.
    static std::string formatString(const char* format, ...) __attribute__((format(printf, 1, 2)));

    // An empty prefix/suffix always matches; one longer than the text never.
    static bool beginsWith(const std::string& text, const std::string& prefix);
    static bool endsWith(const std::string& text, const std::string& suffix);
    // Every occurrence of what replaced by by, left to right; inserted text is
    // not searched again. Unchanged when text or what is empty.
    static std::string stringReplace(std::string text, const std::string& what, const std::string& by);
    // Pieces between delimiters; always at least one (the last may be empty).
    static std::vector<std::string> tokenize(const std::string& text, char delimiter);
    // An address text fit for a log: in every piece separated by blanks,
    // ";" or ",", a "user[:password]@" before the host is left out
    // ("https://u:p@h:1/x" gives "https://h:1/x", "http=u:p@h:8080" gives
    // "http=h:8080"). Other text is returned unchanged.
    static std::string removeUserInfo(const std::string& address);
    // Replaces & ' " > < by their predefined XML entity references, in place.
    static void EscapeXML(std::string& text);

    // Log names: "NAME(n)", or "NAME" alone when nameOnly.
    static std::string VpnSessionStateToString(STATE state, bool nameOnly);
    static std::string VpnSessionSubstateToString(VPNCON_SUBSTATE substate, bool nameOnly);
    static std::string IpcMessageIdToString(IPC_MESSAGE_ID id, bool nameOnly);
    static std::string TunnelScopeToString(VPN_TUNNEL_SCOPE scope, bool nameOnly);
};
