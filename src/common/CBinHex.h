// Bytes to upper-case hexadecimal text and back. Results are GLOBAL codes.
#pragma once

class CBinHex {
public:
    // Writes two upper-case digits per byte and a terminator; capacity is the
    // size of text and is left unchanged. With bytes and a null text, sets
    // capacity to 2 x count + 1 and succeeds (size query). A null pointer or a
    // smaller capacity gives GLOBAL_ERROR_BAD_PARAMETER; count 0 writes nothing.
    static unsigned long bin2hex(const unsigned char* bytes, unsigned int count, char* text, unsigned int& capacity);
    // Converts length hex digits (either case, high half first) into length / 2
    // bytes; on success capacity becomes length / 2. An odd length or a
    // capacity below length / 2 is GLOBAL_ERROR_BAD_PARAMETER, checked first;
    // then a null buffer with text given is a size query (capacity = length / 2).
    // A bad digit gives GLOBAL_ERROR_BAD_PARAMETER (bytes before it are written).
    static unsigned long hex2bin(const char* text, unsigned int length, unsigned char* bytes, unsigned int& capacity);
    // Value of one hex digit of either case, else GLOBAL_ERROR_BAD_PARAMETER.
    static unsigned long hexCharToInt(char c, unsigned char& value);
};
