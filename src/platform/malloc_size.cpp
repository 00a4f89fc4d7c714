/*
 * Null gives 0 at once, without calling malloc_usable_size.
 */
#include "malloc_size.h"

#include <malloc.h>

size_t malloc_size(const void* block)
{
    return block == nullptr ? 0 : malloc_usable_size(const_cast<void*>(block));
}
