/*
 * Zeroes a buffer through SecureZeroBytes, ignoring a null pointer.
 */
#include "TlvMemory.h"

#include "SecureString.h"

void TlvMemory::Wipe(void* buffer, size_t length)
{
    if (buffer == nullptr) {
        return;
    }
    SecureZeroBytes(buffer, length);
}
