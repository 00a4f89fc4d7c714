#include "PrintableText.h"

namespace {

// The most of one text the program prints: no real banner or message
// reaches it, and a peer that sends megabytes does not flood the terminal.
constexpr size_t kPrintedTextLimit = 64 * 1024;

bool isContinuation(unsigned char byte)
{
    return (byte & 0xC0) == 0x80;
}

// The length of the well-formed UTF-8 sequence that starts at text[at], or 0
// when none does there (a stray continuation byte, a cut-off sequence, an
// overlong form, a surrogate, a code point beyond U+10FFFF).
size_t sequenceLength(const std::string& text, size_t at)
{
    const unsigned char lead = static_cast<unsigned char>(text[at]);
    size_t length = 0;
    unsigned char low = 0x80;  // the bounds of the second byte
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (text.size() - at < length) {
        return 0;
    }
    const unsigned char second = static_cast<unsigned char>(text[at + 1]);
    if (second < low || second > high) {
        return 0;
    }
    for (size_t i = 2; i < length; ++i) {
        if (!isContinuation(static_cast<unsigned char>(text[at + i]))) {
            return 0;
        }
    }
    return length;
}

void appendEscape(std::string& out, const char* prefix, unsigned char value)
{
    static const char kHex[] = "0123456789ABCDEF";
    out += prefix;
    out += kHex[value >> 4];
    out += kHex[value & 0x0F];
}

// The text with its control characters shown as escapes (see the header).
std::string escaped(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        const unsigned char byte = static_cast<unsigned char>(text[at]);
        if ((byte < 0x20 && byte != '\n' && byte != '\t') || byte == 0x7F) {
            appendEscape(out, "\\x", byte);
            ++at;
        } else if (byte < 0x80) {
            out += static_cast<char>(byte);
            ++at;
        } else if (const size_t length = sequenceLength(text, at)) {
            const unsigned char second = static_cast<unsigned char>(text[at + 1]);
            if (byte == 0xC2 && second <= 0x9F) {
                appendEscape(out, "\\u00", second);  // U+0080-U+009F
            } else {
                out.append(text, at, length);
            }
            at += length;
        } else {
            // Outside any sequence a byte 0x80-0x9F is itself a C1 control
            // to an 8-bit terminal; the other bytes stay as they are.
            if (byte <= 0x9F) {
                appendEscape(out, "\\x", byte);
            } else {
                out += static_cast<char>(byte);
            }
            ++at;
        }
    }
    return out;
}

}  // namespace

std::string printable(const std::string& text)
{
    if (text.size() <= kPrintedTextLimit) {
        return escaped(text);
    }
    size_t kept = kPrintedTextLimit;
    // A UTF-8 sequence is at most 4 bytes: back up over at most 3 of its
    // continuation bytes (10xxxxxx) to the byte that starts it.
    for (int step = 0; step < 3 && kept > 0 && isContinuation(static_cast<unsigned char>(text[kept])); ++step) {
        --kept;
    }
    return escaped(text.substr(0, kept)) + " [... cut: " + std::to_string(text.size() - kept) + " more bytes]";
}
