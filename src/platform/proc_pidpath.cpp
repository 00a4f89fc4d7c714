/*
 * Reads a process's executable path from its /proc/<pid>/exe link into the caller's buffer,
 * zero-terminated.
 */
#include "proc_pidpath.h"

#include <unistd.h>

#include <cerrno>
#include <string>

int proc_pidpath(int pid, void* buffer, uint32_t size)
{
    if (buffer == nullptr || size == 0 || pid < 0) {
        errno = EINVAL;
        return 0;
    }
    std::string link = "/proc/" + std::to_string(pid) + "/exe";
    char* out = static_cast<char*>(buffer);
    // readlink writes no terminator and cuts long targets, so size - 1 leaves room for the '\0'.
    ssize_t got = readlink(link.c_str(), out, size - 1);
    if (got <= 0) {
        if (got == 0) {
            errno = ENOENT;
        }
        return 0;
    }
    out[got] = '\0';
    return static_cast<int>(got);
}
