// Closing a process to core dumps and to the user's other processes: here prctl(PR_SET_DUMPABLE, 0).
#pragma once

// Makes the calling process non-dumpable: no core file is written, and its
// memory and /proc entries are closed to other processes of the same user.
// Call it before any secret is read. False when the system refuses.
bool process_disable_dump();
