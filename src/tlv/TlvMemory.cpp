#include "TlvMemory.h"

void TlvMemory::Wipe(void* buffer, size_t length)
{
    if (buffer == nullptr) {
        return;
    }
    volatile unsigned char* p = static_cast<volatile unsigned char*>(buffer);
    for (size_t i = 0; i < length; ++i) {
        p[i] = 0;
    }
}
