// Descriptors of the calling process: here the close_range system call and
// the /proc/self/fd folder.
#pragma once

#include <string>

// Marks every descriptor from `first` up close-on-exec, so that a program run
// next inherits none of them. Async-signal-safe (callable between fork and
// exec); false when the system refuses.
bool process_mark_descriptors_cloexec(unsigned int first);

// A path naming the already opened descriptor `fd`: opening or running it
// reaches that same open file, whatever its name now points to.
std::string process_descriptor_path(int fd);
