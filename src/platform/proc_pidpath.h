// Full executable path of a process, read here from its /proc/<pid>/exe link.
#pragma once

#include <cstdint>

// Writes the zero-terminated path (cut to fit) into buffer; returns its
// length, or 0 with errno set when the path cannot be read (no such process,
// no permission, a kernel thread).
int proc_pidpath(int pid, void* buffer, uint32_t size);
