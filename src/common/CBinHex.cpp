/*
 * Converts between raw bytes and upper-case hexadecimal text. A null output buffer turns either
 * conversion into a size query that reports the needed capacity.
 */
#include "CBinHex.h"

#include "CAppLog.h"
#include "ReturnCodes.h"

unsigned long CBinHex::bin2hex(const unsigned char* bytes, unsigned int count, char* text, unsigned int& capacity)
{
    static const char digits[] = "0123456789ABCDEF";
    // Computed in unsigned long, so 3 bytes need 7 characters: six digits and a terminator.
    unsigned long needed = 2ul * count + 1;
    if (bytes != nullptr && text == nullptr) {
        capacity = static_cast<unsigned int>(needed);
        return 0;
    }
    if (bytes == nullptr || text == nullptr || capacity < needed)
        return GLOBAL_ERROR_BAD_PARAMETER;
    // With count 0, the function returns before writing the terminator, so text is left untouched.
    if (count == 0)
        return 0;
    for (unsigned int i = 0; i < count; ++i) {
        // The high half of each byte comes first, so byte 0x3C becomes '3' then 'C'.
        text[2 * i] = digits[bytes[i] >> 4];
        text[2 * i + 1] = digits[bytes[i] & 0x0F];
    }
    text[2ul * count] = '\0';
    return 0;
}

unsigned long CBinHex::hex2bin(const char* text, unsigned int length, unsigned char* bytes, unsigned int& capacity)
{
    // This check runs before the size query. A query therefore still needs capacity of at least
    // length / 2, or it fails.
    if (length % 2 != 0 || capacity < length / 2)
        return GLOBAL_ERROR_BAD_PARAMETER;
    if (text != nullptr && bytes == nullptr) {
        capacity = length / 2;
        return 0;
    }
    if (text == nullptr || bytes == nullptr)
        return GLOBAL_ERROR_BAD_PARAMETER;
    for (unsigned int i = 0; i < length; i += 2) {
        unsigned char high = 0;
        unsigned char low = 0;
        unsigned long rc = hexCharToInt(text[i], high);
        if (rc == 0)
            rc = hexCharToInt(text[i + 1], low);
        if (rc != 0) {
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CBinHex::hexCharToInt", rc);
            return rc;
        }
        // For example, "a7" gives high 10 and low 7, which combine to 0xA7.
        bytes[i / 2] = static_cast<unsigned char>((high << 4) | low);
    }
    capacity = length / 2;
    return 0;
}

unsigned long CBinHex::hexCharToInt(char c, unsigned char& value)
{
    if (c >= '0' && c <= '9')
        value = static_cast<unsigned char>(c - '0');
    else if (c >= 'a' && c <= 'f')
        value = static_cast<unsigned char>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
        value = static_cast<unsigned char>(c - 'A' + 10);
    else
        return GLOBAL_ERROR_BAD_PARAMETER;
    return 0;
}
