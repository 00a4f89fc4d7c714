// Writes bits, most significant first, to an output stream it does not own.
// One writer per stream and thread.
#pragma once

#include <ostream>

#include "lBitStream.h"

class lOBitStream : public lBitStream {
public:
    explicit lOBitStream(std::ostream& out);

    // Writes the byte being filled (unfilled low bits zero), if it holds any bit.
    virtual void Flush();
    // Appends the n low bits (0 to 8) of value; a full byte is written when
    // the next bit arrives or on Flush.
    virtual void PutBits(char value, int n);

private:
    unsigned char m_byte;
    int m_bitsInByte;
    std::ostream& m_out;
};
