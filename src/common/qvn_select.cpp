/*
 * Wraps select and poll so that a wait interrupted by a signal resumes with only the time still
 * left. That time is measured against a deadline taken once on the monotonic clock. qvn_select
 * restores the caller's descriptor sets before each retry. qvn_poll splits long waits into slices
 * that fit poll's int timeout and turns a closed descriptor into an EBADF failure. qvn_poll_ready
 * reads one result entry.
 */
#include "qvn_select.h"

#include <cerrno>
#include <climits>
#include <cstdint>

#include "CAppLog.h"
#include "CTimeVal.h"

namespace {
int64_t selectClockMicros()
{
    CTimeVal now = CTimeVal::MonotonicNow();
    // Microseconds on the monotonic clock. Only differences are used, so changes to the wall clock
    // neither shorten nor lengthen a wait.
    return now.tv_sec * 1000000 + now.tv_usec;
}
}  // namespace

int qvn_select(int nfds, fd_set* read, fd_set* write, fd_set* except, timeval* timeout)
{
    // select may change the sets on an interrupted call; keep the originals.
    fd_set readCopy, writeCopy, exceptCopy;
    if (read != nullptr) readCopy = *read;
    if (write != nullptr) writeCopy = *write;
    if (except != nullptr) exceptCopy = *except;

    int64_t deadline = 0;
    timeval remaining{};
    if (timeout != nullptr) {
        remaining = *timeout;
        // The deadline is fixed once so that each retry waits only for the remainder. Example: a
        // 2.5 s timeout interrupted after 1 s resumes with about 1.5 s.
        deadline = selectClockMicros() + static_cast<int64_t>(timeout->tv_sec) * 1000000 + timeout->tv_usec;
    }
    for (;;) {
        int rc = select(nfds, read, write, except, timeout != nullptr ? &remaining : nullptr);
        if (rc != -1)
            return rc;
        if (errno != EINTR) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "qvn_select failed with errno: %d", errno);
            return -1;
        }
        if (read != nullptr) *read = readCopy;
        if (write != nullptr) *write = writeCopy;
        if (except != nullptr) *except = exceptCopy;
        if (timeout != nullptr) {
            int64_t left = deadline - selectClockMicros();
            // When the deadline has already passed, the call reports a timeout as select would,
            // without waiting again.
            if (left <= 0)
                return 0;
            remaining.tv_sec = static_cast<time_t>(left / 1000000);
            remaining.tv_usec = static_cast<suseconds_t>(left % 1000000);
        }
    }
}

int qvn_poll(pollfd* fds, nfds_t count, unsigned int timeoutMs)
{
    const int64_t deadline = selectClockMicros() + static_cast<int64_t>(timeoutMs) * 1000;
    for (;;) {
        int64_t leftMicros = deadline - selectClockMicros();
        // Clamped to zero so that a late retry still polls once without waiting.
        if (leftMicros < 0)
            leftMicros = 0;
        // Round up so that a wait never ends before its deadline.
        int64_t leftMs = (leftMicros + 999) / 1000;
        // 0xFFFFFFFF ms exceeds INT_MAX, so poll is given INT_MAX and the loop covers the rest in
        // further slices.
        int slice = leftMs > INT_MAX ? INT_MAX : static_cast<int>(leftMs);
        int rc = poll(fds, count, slice);
        if (rc > 0) {
            for (nfds_t i = 0; i < count; ++i) {
                if (fds[i].revents & POLLNVAL) {
                    VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "qvn_poll: descriptor %d is not open", fds[i].fd);
                    errno = EBADF;
                    return -1;
                }
            }
            return rc;
        }
        if (rc == 0) {
            // A timeout ends the call only when this slice covered everything that was left before
            // the deadline.
            if (leftMs <= slice)
                return 0;
            continue;  // only a piece of a longer wait has passed
        }
        if (errno != EINTR) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "qvn_poll failed with errno: %d", errno);
            return -1;
        }
    }
}

bool qvn_poll_ready(short revents, bool forWrite)
{
    // Errors and hang-ups are added for both directions, so a reader or writer wakes up and sees
    // the failure on its next call.
    const short mask = (forWrite ? POLLOUT : POLLIN) | POLLERR | POLLHUP;
    return (revents & mask) != 0;
}
