/*
 * Percent-encodes strings by passing each byte through a keep predicate and writing every other
 * byte as %XX with percentEncode. Decodes %XX sequences with hex2Dec, and checks domain names
 * label by label. Every function is static and works only on its arguments.
 */
#include "CURIUtility.h"

#include <cstring>

#include "CAppLog.h"
#include "ReturnCodes.h"

namespace {

bool isAsciiLetter(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool isUnreserved(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

bool isKeptInPath(unsigned char c)
{
    // The zero test is needed because strchr also finds the terminating zero, which would
    // otherwise count as a kept character.
    return isUnreserved(c) || (c != '\0' && std::strchr("!#$&'()*+,/:;=?@", c) != nullptr);
}

template <typename Keep>
void encode(const std::string& text, std::string& result, Keep keep)
{
    result.clear();
    // The output is at least as long as the input; each encoded byte adds two more characters.
    result.reserve(text.size());
    for (char c : text) {
        if (keep(static_cast<unsigned char>(c)))
            result += c;
        else
            result += CURIUtility::percentEncode(c);
    }
}

}  // namespace

void CURIUtility::URIEncode(const std::string& text, std::string& result)
{
    encode(text, result, isUnreserved);
}

std::string CURIUtility::URIEncoder(const std::string& text)
{
    std::string result;
    // For example, a string holding a, b, a zero byte and c encodes only ab.
    URIEncode(text.substr(0, text.find('\0')), result);
    return result;
}

void CURIUtility::URIEncodeFullPath(const std::string& text, std::string& result)
{
    encode(text, result, isKeptInPath);
}

std::string CURIUtility::percentEncode(const char& c)
{
    static const char digits[] = "0123456789ABCDEF";
    unsigned char b = static_cast<unsigned char>(c);
    // High nibble first, then low; for example, a space (0x20) gives %20.
    return std::string{'%', digits[b >> 4], digits[b & 0x0F]};
}

unsigned char CURIUtility::hex2Dec(const char& c)
{
    if (c >= '0' && c <= '9')
        return static_cast<unsigned char>(c - '0');
    if (c >= 'a' && c <= 'f')
        return static_cast<unsigned char>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return static_cast<unsigned char>(c - 'A' + 10);
    return 0;
}

unsigned long CURIUtility::URIDecode(const std::string& text, std::string& result)
{
    result.clear();
    std::string decoded;
    decoded.reserve(text.size());
    for (std::string::size_type i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            decoded += text[i];
            continue;
        }
        // A '%' needs two more characters after it. For example, the text a%4 at i = 1 has only 2
        // characters left, so it fails.
        if (text.size() - i < 3) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unexpected end of string after %%");
            return GLOBAL_ERROR_UNEXPECTED;
        }
        unsigned char b = static_cast<unsigned char>(hex2Dec(text[i + 1]) << 4 | hex2Dec(text[i + 2]));
        // A pair of characters that are not hex digits gives 0 from hex2Dec, as does %00, and both
        // are refused.
        if (b == 0) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Non-hex characters after %% for URI Decoding (unexpected).");
            return GLOBAL_ERROR_UNEXPECTED;
        }
        decoded += static_cast<char>(b);
        // Together with the loop's ++i, this moves past both hex digits.
        i += 2;
    }
    // Assigning through c_str() cuts the result at any literal zero byte in text.
    result.assign(decoded.c_str());
    return 0;
}

bool CURIUtility::ValidateFQDN(const std::string& text)
{
    // One or more labels of 1 to 63 letters, digits and hyphens that neither
    // start nor end with a hyphen, each followed by a dot, then a last label
    // of 2 to 63 letters; 4 to 253 characters in all.
    if (text.size() < 4 || text.size() > 253)
        return false;
    const size_t lastDot = text.rfind('.');
    if (lastDot == std::string::npos)
        return false;
    const size_t lastLength = text.size() - lastDot - 1;
    if (lastLength < 2 || lastLength > 63)
        return false;
    for (size_t i = lastDot + 1; i < text.size(); ++i) {
        if (!isAsciiLetter(static_cast<unsigned char>(text[i])))
            return false;
    }
    // Walks each label up to lastDot, so a dot is always found. For example, in a..com the second
    // label is empty and the check fails.
    for (size_t begin = 0; begin <= lastDot;) {
        const size_t dot = text.find('.', begin);
        const size_t length = dot - begin;
        if (length < 1 || length > 63 || text[begin] == '-' || text[dot - 1] == '-')
            return false;
        for (size_t i = begin; i < dot; ++i) {
            const unsigned char c = static_cast<unsigned char>(text[i]);
            if (!isAsciiLetter(c) && !(c >= '0' && c <= '9') && c != '-')
                return false;
        }
        begin = dot + 1;
    }
    return true;
}
