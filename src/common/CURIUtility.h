// Percent-encoding for URLs and form bodies, decoding, and a check of fully
// qualified domain names. Stateless; callable from any thread.
#pragma once

#include <string>

class CURIUtility {
public:
    // result = text with every byte but A-Z a-z 0-9 - . _ ~ written as %XX.
    static void URIEncode(const std::string& text, std::string& result);
    // URIEncode of text up to its first zero character.
    static std::string URIEncoder(const std::string& text);
    // As URIEncode, but also keeps the reserved characters except '[' and ']'.
    static void URIEncodeFullPath(const std::string& text, std::string& result);
    // '%' and the byte's two upper-case hex digits.
    static std::string percentEncode(const char& c);
    // Value of a hex digit of either case; 0 for any other character.
    static unsigned char hex2Dec(const char& c);
    // Decodes %XX sequences ('+' stays); the result ends at the first zero
    // byte. A '%' without two following characters, or one that decodes to 0,
    // gives GLOBAL_ERROR_UNEXPECTED and an empty result.
    static unsigned long URIDecode(const std::string& text, std::string& result);
    // Whether text is a fully qualified domain name of 4 to 253 characters
    // whose last label is 2 to 63 letters (no trailing dot).
    static bool ValidateFQDN(const std::string& text);
};
