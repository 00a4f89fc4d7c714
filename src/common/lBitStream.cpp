/*
 * Defines the shared bit-stream constants: the byte width and the low-bit masks.
 */
#include "lBitStream.h"

const int lBitStream::m_CharSize = 8;
const unsigned char lBitStream::m_BitMask[9] = {0, 1, 3, 7, 15, 31, 63, 127, 255};
