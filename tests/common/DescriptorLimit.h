// Raises the soft limit on open descriptors for tests that need many.
#pragma once

#include <sys/resource.h>

// True when at least `wanted` descriptors may be open (raising the soft limit
// up to the hard one when needed).
inline bool raiseDescriptorLimit(rlim_t wanted)
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return false;
    if (limit.rlim_cur >= wanted)
        return true;
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < wanted)
        return false;
    limit.rlim_cur = wanted;
    return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}
