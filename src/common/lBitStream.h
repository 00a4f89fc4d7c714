// Common constants of the most-significant-bit-first bit streams.
#pragma once

class lBitStream {
public:
    // Bits per character.
    static const int m_CharSize;
    // m_BitMask[n] keeps the n low bits (n from 0 to 8).
    static const unsigned char m_BitMask[9];
};
