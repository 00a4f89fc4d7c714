/*
 * Encodes by pulling 6-bit groups from a bit stream and mapping them through BCTable. Decodes by
 * mapping characters back through CBTable and pushing the bits out. The static sm_init object
 * fills CBTable once.
 */
#include "lBase64.h"

#include "lIBitStream.h"
#include "lOBitStream.h"

const char lBase64::BCTable[65] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
unsigned char lBase64::CBTable[256];
// Indexed by the number of characters written modulo 4: a quantum of 2 characters needs "==" and
// one of 3 needs "=".
const char* const lBase64::Pad[4] = {"", "", "==", "="};
lBase64::Init lBase64::sm_init;

lBase64::Init::Init()
{
    // Characters outside the alphabet keep 0, so they decode like 'A'.
    for (unsigned char& v : CBTable)
        v = 0;
    for (int i = 0; i < 64; ++i)
        CBTable[static_cast<unsigned char>(BCTable[i])] = static_cast<unsigned char>(i);
}

void lBase64::Encode(std::istream& in, std::ostream& out, int lineLength)
{
    lIBitStream bits(in);
    unsigned long count = 0;
    for (;;) {
        char value = 0;
        int got = bits.GetBits(6, value);
        if (got == 6) {
            out.put(BCTable[static_cast<unsigned char>(value)]);
            ++count;
            if (lineLength > 0 && count % static_cast<unsigned long>(lineLength) == 0)
                out << std::endl;
            continue;
        }
        if (got == 0) {
            out << Pad[count % 4];
        } else {
            // Left-aligns the leftover bits. For the single byte "M", one full group is written,
            // then got is 2, shifted left by 4. Pad[(1+1)%4] then adds "==".
            out.put(BCTable[static_cast<unsigned char>(value << (6 - got)) & 0x3F]);
            out << Pad[(count + 1) % 4];
        }
        return;
    }
}

void lBase64::Decode(std::istream& in, std::ostream& out)
{
    lOBitStream bits(out);
    unsigned long groups = 0;  // full 6-bit groups written
    for (;;) {
        std::istream::int_type c = in.get();
        if (!in)
            break;
        char ch = std::istream::traits_type::to_char_type(c);
        if (ch == '\n' || ch == '=')
            continue;
        unsigned char value = CBTable[static_cast<unsigned char>(ch)];
        if (in.peek() == '=') {
            // Last character of a padded quantum: write only the bits that
            // complete the final byte.
            int k = static_cast<int>((3 * groups) % 4) * 2;
            unsigned char shifted = k >= 2 ? static_cast<unsigned char>(value >> (k - 2))
                                           : static_cast<unsigned char>(value << (2 - k));
            bits.PutBits(static_cast<char>(shifted), 8 - k);
        } else {
            bits.PutBits(static_cast<char>(value), 6);
            ++groups;
        }
    }
    // Pushes out the bits left in a partial byte, which is the extra byte of unpadded text.
    bits.Flush();
}
