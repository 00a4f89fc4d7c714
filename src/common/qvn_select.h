// Descriptor waits that resume after signals with the time still remaining,
// measured on the monotonic clock.
#pragma once

#include <poll.h>
#include <sys/select.h>

// select(2) with the same arguments and result; an interrupted wait is
// resumed with the remaining time. Limited to descriptors below FD_SETSIZE;
// new code waits with qvn_poll.
int qvn_select(int nfds, fd_set* read, fd_set* write, fd_set* except, timeval* timeout);

// poll(2) for at most timeoutMs milliseconds (0xFFFFFFFF is about 49.7 days,
// waited in pieces that poll can take). Returns the number of ready entries,
// 0 when the time ran out, -1 (logged) on failure. With no descriptors it
// only sleeps. A closed descriptor among fds is a failure (errno EBADF), as
// it is for select.
int qvn_poll(pollfd* fds, nfds_t count, unsigned int timeoutMs);

// Whether a polled entry counts as ready for reading or for writing: errors
// and hang-ups count for both, as select reports them.
bool qvn_poll_ready(short revents, bool forWrite);
