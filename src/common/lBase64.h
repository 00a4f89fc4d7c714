// Standard padded Base64 (RFC 4648 alphabet) between streams.
#pragma once

#include <istream>
#include <ostream>

class lBase64 {
public:
    // Writes the Base64 form of every byte left in in. With lineLength > 0 a
    // line feed follows every lineLength-th character (after full 6-bit groups
    // only) and out is flushed there.
    static void Encode(std::istream& in, std::ostream& out, int lineLength);
    // Writes the bytes of the Base64 text in in. Line feeds and '=' are
    // skipped, other characters outside the alphabet count as 0; nothing is
    // reported. Text that lacks its padding yields one extra byte holding the
    // left-over bits.
    static void Decode(std::istream& in, std::ostream& out);

    static const char BCTable[65];
    static unsigned char CBTable[256];
    static const char* const Pad[4];

private:
    // Fills CBTable before main.
    struct Init {
        Init();
    };
    static Init sm_init;
};
