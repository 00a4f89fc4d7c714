/*
 * Implements the bounded string helpers. Each length is found with memchr limited to size bytes,
 * and copy, append and search all build on that length, so no call looks past size bytes.
 */
#include "SafeStringFunctions.h"

#include <cstdio>
#include <cstring>

size_t safe_strnlenA(const char* text, size_t size)
{
    if (text == nullptr || size == 0) {
        return 0;
    }
    const void* end = memchr(text, '\0', size);
    return end == nullptr ? size : static_cast<size_t>(static_cast<const char*>(end) - text);
}

size_t safe_strlcpyA(char* destination, const char* source, size_t size)
{
    if (source == nullptr || size == 0) {
        return 0;
    }
    size_t length = safe_strnlenA(source, size);
    if (destination != nullptr) {
        // A source with no terminator within size bytes has a length equal to size, and only size
        // - 1 of its bytes fit. For example, size 4 and "abcdef" copy "abc" and return 4.
        size_t copied = length < size ? length : size - 1;
        // memmove rather than memcpy, so a source and destination that overlap still copy
        // correctly.
        memmove(destination, source, copied);
        destination[copied] = '\0';
    }
    return length;
}

size_t safe_strlcatA(char* destination, const char* source, size_t size)
{
    if (destination == nullptr) {
        return size;
    }
    if (size == 0) {
        return 0;
    }
    if (source == nullptr) {
        return size;
    }
    size_t used = safe_strnlenA(destination, size);
    // used == size means the destination has no terminator inside the buffer, so there is no end
    // to append at.
    if (used == size) {
        return size;
    }
    size_t sourceLength = safe_strnlenA(source, size);
    // room keeps one byte for the terminator; for example, size 8 with 5 bytes used leaves room
    // for 2 characters.
    size_t room = size - used - 1;
    size_t copied = sourceLength < room ? sourceLength : room;
    memmove(destination + used, source, copied);
    destination[used + copied] = '\0';
    return used + sourceLength;
}

const char* safe_strlcspnA(const char* text, const char* characterSet, size_t size)
{
    if (text == nullptr || characterSet == nullptr || size == 0) {
        return nullptr;
    }
    for (size_t i = 0; i < size && text[i] != '\0'; ++i) {
        if (strchr(characterSet, text[i]) != nullptr) {
            return text + i;
        }
    }
    return nullptr;
}

size_t safe_vsnprintfA(char* buffer, size_t size, const char* format, va_list args)
{
    if (buffer == nullptr || size == 0 || format == nullptr) {
        return size;
    }
    int count = vsnprintf(buffer, size, format, args);
    buffer[size - 1] = '\0';
    // A negative vsnprintf result (a formatting error) is reported as size, the same answer given
    // for bad arguments.
    return count < 0 ? size : static_cast<size_t>(count);
}

size_t safe_snprintfA(char* buffer, size_t size, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    // args is consumed inside safe_vsnprintfA, so va_end may only follow that call.
    size_t count = safe_vsnprintfA(buffer, size, format, args);
    va_end(args);
    return count;
}
