/*
 * Parses delimited version text into 32-bit pieces and compares, prefix-matches and prints them.
 * compare pads the shorter list with zeros, while HaveCommonPrefix checks only the shared length.
 */
#include "Version.h"

#include <climits>
#include <cstdlib>

namespace {

// atoi's reading, clamped instead of undefined on overflow.
int32_t readPiece(const std::string& piece)
{
    // strtol saturates at the long range on overflow. Where long is 64 bits, a piece like
    // 3000000000 is then clamped here to 2147483647.
    long value = strtol(piece.c_str(), nullptr, 10);
    if (value > INT32_MAX) {
        return INT32_MAX;
    }
    if (value < INT32_MIN) {
        return INT32_MIN;
    }
    return static_cast<int32_t>(value);
}

}  // namespace

Version::Version(const std::string& text, const std::string& delimiters)
{
    // With no delimiters the whole text is one piece, and empty text gives the single piece 0.
    if (text.empty() || delimiters.empty()) {
        m_pieces.push_back(readPiece(text));
        return;
    }
    size_t start = 0;
    for (;;) {
        size_t found = text.find_first_of(delimiters, start);
        if (found == std::string::npos) {
            m_pieces.push_back(readPiece(text.substr(start)));
            return;
        }
        m_pieces.push_back(readPiece(text.substr(start, found - start)));
        // Skips exactly one delimiter character, so "1..2" yields 1, 0, 2.
        start = found + 1;
    }
}

int Version::compare(const Version& other) const
{
    size_t count = m_pieces.size() > other.m_pieces.size() ? m_pieces.size() : other.m_pieces.size();
    for (size_t i = 0; i < count; ++i) {
        int32_t mine = i < m_pieces.size() ? m_pieces[i] : 0;
        int32_t theirs = i < other.m_pieces.size() ? other.m_pieces[i] : 0;
        if (mine != theirs) {
            return mine > theirs ? 1 : -1;
        }
    }
    return 0;
}

bool Version::HaveCommonPrefix(const Version& other) const
{
    // Checks only the shared length, so 1.2 and 1.2.9 match and an empty version matches anything.
    size_t count = m_pieces.size() < other.m_pieces.size() ? m_pieces.size() : other.m_pieces.size();
    for (size_t i = 0; i < count; ++i) {
        if (m_pieces[i] != other.m_pieces[i]) {
            return false;
        }
    }
    return true;
}

std::string Version::ToString(unsigned long first, const std::string& separator) const
{
    std::string result;
    // When first is at or past the size, the loop is skipped and the result is empty.
    for (size_t i = first; i < m_pieces.size(); ++i) {
        if (i != first) {
            result += separator;
        }
        result += std::to_string(m_pieces[i]);
    }
    return result;
}
