// Usable size of a block from the system allocator (malloc_usable_size here).
#pragma once

#include <cstddef>

// Bytes usable in the block, at least its requested size; 0 for null.
size_t malloc_size(const void* block);
