/*
 * Reads bits most significant first. It keeps the undelivered low bits of the last byte in
 * m_currentByte and merges in one new byte only when a request needs more bits than are buffered.
 */
#include "lIBitStream.h"

lIBitStream::lIBitStream(std::istream& in) : m_currentByte(0), m_nextByte(0), m_bufferedBits(0), m_in(in) {}

bool lIBitStream::EndOfStream() const
{
    if (m_bufferedBits != 0)
        return false;
    // With no bits buffered, the stream has ended when there is no stream buffer, the stream has
    // failed, or a peek with sgetc (which consumes nothing) finds end of file.
    return m_in.rdbuf() == nullptr || !m_in.good() ||
           std::istream::traits_type::eq_int_type(m_in.rdbuf()->sgetc(), std::istream::traits_type::eof());
}

int lIBitStream::GetBits(int n, char& out)
{
    out = 0;
    if (n < 1 || n > m_CharSize)
        return 0;

    if (m_bufferedBits >= n) {
        // Example: 5 buffered bits 10110 and n = 3 leave 2 buffered, deliver 101 and keep 10 as
        // the remainder.
        m_bufferedBits -= n;
        out = static_cast<char>((m_currentByte >> m_bufferedBits) & m_BitMask[n]);
        m_currentByte &= m_BitMask[m_bufferedBits];
        return n;
    }

    std::istream::int_type c = m_in.get();
    if (std::istream::traits_type::eq_int_type(c, std::istream::traits_type::eof())) {
        // End of input: hand out what is left.
        int left = m_bufferedBits;
        // The leftover is fewer than n bits; it is delivered right-aligned, and the next call
        // reads end of file again and returns 0.
        out = static_cast<char>(m_currentByte & m_BitMask[left]);
        m_currentByte = 0;
        m_bufferedBits = 0;
        return left;
    }

    m_nextByte = static_cast<unsigned char>(std::istream::traits_type::to_char_type(c));
    // Example: 3 buffered bits 101 and the next byte 11001100 form 10111001100 (11 bits); n = 5
    // delivers 10111 and keeps 001100 as 6 buffered bits.
    unsigned int both = (static_cast<unsigned int>(m_currentByte) << m_CharSize) | m_nextByte;
    int total = m_bufferedBits + m_CharSize;
    m_bufferedBits = total - n;  // below 8, since fewer than n bits were buffered
    out = static_cast<char>((both >> m_bufferedBits) & m_BitMask[n]);
    m_currentByte = static_cast<unsigned char>(both & m_BitMask[m_bufferedBits]);
    return n;
}
