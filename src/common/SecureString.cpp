/*
 * Wiping helpers behind SecureString and libcurl's release hook, plus the std::string and
 * std::wstring instantiations the header declares extern.
 */
#include "SecureString.h"

#include <cstdlib>
#include <cstring>

#include "malloc_size.h"

void SecureZeroBytes(void* data, size_t size)
{
    if (data != nullptr && size != 0) {
        explicit_bzero(data, size);
    }
}

void free_callback(void* block)
{
    if (block == nullptr) {
        return;
    }
    SecureZeroBytes(block, malloc_size(block));
    std::free(block);
}

template class SecureString<std::string>;
template class SecureString<std::wstring>;
