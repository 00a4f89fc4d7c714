// Process records read from /proc, in place of the kernel process table
// query: only the fields the callers read.
#pragma once

#include <sys/time.h>
#include <sys/types.h>

#include <cstddef>

// Process states, numbered like the BSD process table.
enum : char {
    SIDL = 1,   // being created
    SRUN = 2,   // runnable
    SSLEEP = 3, // sleeping (interruptible or not, idle)
    SSTOP = 4,  // stopped or traced
    SZOMB = 5,  // zombie or dead
};

struct kinfo_proc {
    pid_t p_pid;
    pid_t p_ppid;
    char p_stat;                 // one of SIDL..SZOMB
    struct timeval p_starttime;  // start, wall clock
    char p_comm[17];             // short command name, zero-terminated
    uid_t p_ruid;                // real user id
};

// Fills out for one process; 0, ESRCH when it does not exist, or another errno.
int proc_info_read(pid_t pid, kinfo_proc* out);

// Every process now running, as a malloc'd array the caller frees with free().
// 0 or an errno; on failure *list stays null and *count 0. Processes that end
// while the list is read are left out.
int proc_list_read(kinfo_proc** list, size_t* count);
