// Dotted version number: signed pieces in order, comparable and printable.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class Version {
public:
    // Empty version (no pieces).
    Version() = default;
    // Splits text at every character of delimiters and reads each piece as a
    // decimal number (leading blanks and sign accepted, 0 without digits,
    // clamped to the 32-bit range). Empty pieces count 0, so "1.2." is 1, 2, 0
    // and "" is the single piece 0. An empty delimiter set keeps one piece.
    Version(const std::string& text, const std::string& delimiters);

    // 1, 0 or -1; a missing piece counts as 0 ("1.2" equals "1.2.0").
    int compare(const Version& other) const;
    // True when the shorter version equals the start of the longer, or when
    // either is empty.
    bool HaveCommonPrefix(const Version& other) const;
    // Pieces from index first on, in decimal, joined by separator; "" when
    // first is not below the number of pieces.
    std::string ToString(unsigned long first, const std::string& separator) const;

private:
    std::vector<int32_t> m_pieces;
};
