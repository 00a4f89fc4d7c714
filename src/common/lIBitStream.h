// Reads bits, most significant first, from an input stream it does not own.
// One reader per stream and thread.
#pragma once

#include <istream>

#include "lBitStream.h"

class lIBitStream : public lBitStream {
public:
    explicit lIBitStream(std::istream& in);

    // True when the stream has no further character and no bits are buffered.
    virtual bool EndOfStream() const;
    // Delivers the next n bits (1 to 8), right-aligned in out with the higher
    // bits zero; returns how many were delivered: n, fewer at the end of the
    // input (the bits left), then 0. Reads a byte only when the buffered bits
    // do not cover the request. n outside 1..8 delivers nothing.
    virtual int GetBits(int n, char& out);

private:
    // Bits buffered and not yet delivered, right-aligned.
    unsigned char m_currentByte;
    // Last byte read from the stream.
    unsigned char m_nextByte;
    int m_bufferedBits;
    std::istream& m_in;
};
