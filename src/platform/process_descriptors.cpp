/*
 * Marks descriptors close-on-exec through close_range and names a descriptor by its /proc/self/fd
 * path.
 */
#include "process_descriptors.h"

#include <sys/syscall.h>
#include <unistd.h>

bool process_mark_descriptors_cloexec(unsigned int first)
{
    // ~0U as the upper bound covers every descriptor from first on.
    return syscall(SYS_close_range, first, ~0U, CLOSE_RANGE_CLOEXEC) == 0;
}

std::string process_descriptor_path(int fd)
{
    return "/proc/self/fd/" + std::to_string(fd);
}
