/*
 * String builders for parser tests; each loops and appends, with no escaping, so names and pieces
 * are used as given.
 */
#include "support/XmlPieces.h"

std::string xmlWithAttributes(const std::string& name, size_t count, char quote)
{
    std::string tag = "<" + name;
    for (size_t i = 0; i < count; ++i)
        tag += " a" + std::to_string(i) + "=" + quote + std::to_string(i) + quote;
    return tag;
}

std::string distinctElements(size_t count, const std::string& prefix)
{
    std::string out;
    // Count 3 gives "<n0/><n1/><n2/>".
    for (size_t i = 0; i < count; ++i)
        out += "<" + prefix + std::to_string(i) + "/>";
    return out;
}

std::string repeated(const std::string& piece, size_t times)
{
    std::string out;
    // Reserving first avoids repeated reallocation for large repetition counts.
    out.reserve(piece.size() * times);
    for (size_t i = 0; i < times; ++i)
        out += piece;
    return out;
}

std::string wideText(const std::string& ascii, size_t width, bool bigEndian)
{
    std::string out;
    for (char c : ascii) {
        std::string unit(width, '\0');
        // The ASCII byte takes the low-order end of each unit: 'A' at width 2 gives 00 41
        // big-endian and 41 00 little-endian.
        unit[bigEndian ? width - 1 : 0] = c;
        out += unit;
    }
    return out;
}
