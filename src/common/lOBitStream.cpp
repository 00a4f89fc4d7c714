/*
 * Packs bits, most significant first, into m_byte and counts them in m_bitsInByte. A byte is
 * written only when it is full and another bit arrives, or on Flush.
 */
#include "lOBitStream.h"

lOBitStream::lOBitStream(std::ostream& out) : m_byte(0), m_bitsInByte(0), m_out(out) {}

void lOBitStream::Flush()
{
    if (m_bitsInByte == 0)
        return;
    // Moves the partial bits to the top of the byte: 3 bits 101 are written as 10100000.
    m_out.put(static_cast<char>(m_byte << (m_CharSize - m_bitsInByte)));
    m_byte = 0;
    m_bitsInByte = 0;
}

void lOBitStream::PutBits(char value, int n)
{
    if (n <= 0)
        return;
    if (n > m_CharSize)
        n = m_CharSize;
    unsigned char bits = static_cast<unsigned char>(value) & m_BitMask[n];
    // Bits go out from the highest of the n bits down, so value 5 with n = 3 appends 1, 0, 1.
    for (int i = n - 1; i >= 0; --i) {
        if (m_bitsInByte == m_CharSize)
            Flush();
        m_byte = static_cast<unsigned char>((m_byte << 1) | ((bits >> i) & 1));
        ++m_bitsInByte;
    }
}
