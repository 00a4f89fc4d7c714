/*
 * Checks qvn_select and qvn_poll on a pipe: readiness after a write, a result of zero on timeout,
 * failure on a closed descriptor, and that waits hit by signals still last their full limit
 * without starting over. SignalInterrupter supplies the signals. Each interrupter is scoped to its
 * own block, so the signals stop before the checks run.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>

#include "SignalInterrupter.h"
#include "qvn_select.h"

namespace {
using Clock = std::chrono::steady_clock;

// Returns the elapsed whole milliseconds since the given point, truncated.
long long selectElapsedMs(Clock::time_point since)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

struct Pipe {
    // The descriptors stay -1 if pipe2 fails, and the destructor closes both ends.
    Pipe() { EXPECT_EQ(0, pipe2(fds, O_CLOEXEC)); }
    ~Pipe()
    {
        close(fds[0]);
        close(fds[1]);
    }
    int fds[2] = {-1, -1};
};
}  // namespace

TEST(qvn_select, ReportsReadinessAndTimeouts)
{
    Pipe p;
    fd_set read;
    FD_ZERO(&read);
    FD_SET(p.fds[0], &read);
    timeval zero{0, 0};
    // A zero timeout polls once; nothing has been written yet, so the result is 0.
    EXPECT_EQ(0, qvn_select(p.fds[0] + 1, &read, nullptr, nullptr, &zero));

    ASSERT_EQ(1, write(p.fds[1], "x", 1));
    FD_ZERO(&read);
    FD_SET(p.fds[0], &read);
    timeval second{1, 0};
    EXPECT_EQ(1, qvn_select(p.fds[0] + 1, &read, nullptr, nullptr, &second));
    EXPECT_TRUE(FD_ISSET(p.fds[0], &read));

    pollfd entry{p.fds[0], POLLIN, 0};
    EXPECT_EQ(1, qvn_poll(&entry, 1, 0));
    EXPECT_TRUE(qvn_poll_ready(entry.revents, false));
}

TEST(qvn_select, ClosedDescriptorIsAFailure)
{
    int fds[2];
    ASSERT_EQ(0, pipe2(fds, O_CLOEXEC));
    close(fds[0]);
    close(fds[1]);
    pollfd entry{fds[0], POLLIN, 0};
    // Both ends are closed, so the number no longer names an open descriptor and the call fails
    // with -1.
    EXPECT_EQ(-1, qvn_poll(&entry, 1, 0));
}

// Signals arrive every 40 ms for 400 ms: a wait restarted with its whole limit
// would last past 400 ms, one cut short would end at the first signal.
TEST(qvn_select, InterruptedWaitsResumeWithTheTimeLeft)
{
    Pipe p;
    long long waited = 0;
    {
        // The interrupter lives only in this block, so its signals end before the next wait
        // starts.
        SignalInterrupter interrupter(std::chrono::milliseconds(40), 10);
        fd_set read;
        FD_ZERO(&read);
        FD_SET(p.fds[0], &read);
        timeval limit{0, 250000};
        const auto start = Clock::now();
        EXPECT_EQ(0, qvn_select(p.fds[0] + 1, &read, nullptr, nullptr, &limit));
        waited = selectElapsedMs(start);
    }
    // The lower bounds allow a few milliseconds of timer slack below the 250 ms and 150 ms limits.
    EXPECT_GE(waited, 245);
    EXPECT_LT(waited, 390);

    {
        SignalInterrupter interrupter(std::chrono::milliseconds(40), 10);
        pollfd entry{p.fds[0], POLLIN, 0};
        const auto start = Clock::now();
        EXPECT_EQ(0, qvn_poll(&entry, 1, 150));
        waited = selectElapsedMs(start);
    }
    EXPECT_GE(waited, 149);
    EXPECT_LT(waited, 390);
}
