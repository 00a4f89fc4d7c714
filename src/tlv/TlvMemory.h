// Zeroing of buffers that held item values or revealed texts.
#pragma once

#include <cstddef>

namespace TlvMemory {

// Overwrites `length` bytes with zeros; the stores are kept even when the
// buffer is released right after.
void Wipe(void* buffer, size_t length);

}  // namespace TlvMemory
