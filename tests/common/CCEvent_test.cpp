/*
 * Tests CCEvent, an event that is set by hand or becomes ready through a watched descriptor,
 * either on its own or registered in a CEventList that runs its callback. Constructor failures
 * come back through the result reference. The tests cover several sets folding into one wake, sets
 * that return at once however many pile up, and wakes from another thread. They also cover read
 * and write readiness of socket descriptors, descriptors above select's limit, and waits that keep
 * their remaining time across signal interruptions.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "CCEvent.h"
#include "DescriptorLimit.h"
#include "CEventList.h"
#include "ReturnCodes.h"
#include "SignalInterrupter.h"

namespace {
using Clock = std::chrono::steady_clock;

// Counts each callback run through the int passed as context.
void countCallback(void* context, int)
{
    ++*static_cast<int*>(context);
}

long long elapsedMs(Clock::time_point since)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

// A connected socket pair, closed at the end of the test.
struct SocketPair {
    // SOCK_CLOEXEC keeps these descriptors out of any process the test binary starts.
    SocketPair() { EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds)); }
    ~SocketPair()
    {
        close(fds[0]);
        close(fds[1]);
    }
    int fds[2] = {-1, -1};
};
}  // namespace

TEST(CCEvent, ConstructionRefusals)
{
    CEventList list;
    struct Case {
        const char* what;
        CEventList* list;
        int type;
        bool withCallback;
        long expected;
    } cases[] = {
        {"stand-alone type on a list", &list, 0, true, EVENT_ERROR_BAD_PARAMETER},
        {"unknown type", nullptr, 3, true, EVENT_ERROR_BAD_PARAMETER},
        {"no callback, with a list", &list, 1, false, EVENT_ERROR_NO_CALLBACK},
        {"no callback, no list", nullptr, 1, false, EVENT_ERROR_BAD_PARAMETER},
        {"valid, on a list", &list, 2, true, 0},
    };
    // Type 0 is stand-alone and may not join a list, and type 3 is unknown. A missing callback
    // gives EVENT_ERROR_NO_CALLBACK only when a list is given; without a list it is a bad
    // parameter.
    for (const Case& c : cases) {
        long result = -1;
        int count = 0;
        CCEvent event(result, c.list, static_cast<CCEvent::EVENT_TYPE>(c.type),
                      c.withCallback ? &countCallback : static_cast<CCEvent::EventCallback>(nullptr), &count, 0, -1,
                      CCEvent::EVENT_HANDLE_READ, "test");
        EXPECT_EQ(c.expected, result) << c.what;
    }
    EXPECT_EQ(0u, list.size());  // each event left the list when destroyed
}

TEST(CCEvent, SeveralSignalsBeforeOneWaitCountOnce)
{
    long result = -1;
    // Descriptor -1 watches nothing, so only SetEvent can make this event ready.
    CCEvent event(result, -1, CCEvent::EVENT_HANDLE_READ, "standalone");
    ASSERT_EQ(0, result);
    EXPECT_EQ(EVENT_ERROR_WAIT_TIMEOUT, event.WaitEvent(0));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(0u, event.SetEvent(true));
    // The three sets are consumed by a single wait, so the next zero-timeout wait times out.
    EXPECT_EQ(0u, event.WaitEvent(0));
    EXPECT_EQ(EVENT_ERROR_WAIT_TIMEOUT, event.WaitEvent(0));
    EXPECT_EQ(2, event.Signal());
    // With the third argument true the wait reports EVENT_ERROR_NO_CALLBACK, since none was given,
    // yet the event is still reset.
    EXPECT_EQ(EVENT_ERROR_NO_CALLBACK, event.WaitEvent(0, false, true));  // reset anyway
    EXPECT_EQ(EVENT_ERROR_WAIT_TIMEOUT, event.WaitEvent(0));
}

TEST(CCEvent, SettingNeverBlocksOnAFullPipe)
{
    long result = -1;
    CCEvent event(result, -1, CCEvent::EVENT_HANDLE_READ, "full");
    ASSERT_EQ(0, result);
    // Far more signals than the pipe can hold; each must return at once.
    for (int i = 0; i < 200000; ++i)
        ASSERT_EQ(0u, event.SetEvent(true)) << i;
    // ResetEvent clears every pending set, so a zero-timeout wait right after it times out.
    EXPECT_EQ(0u, event.ResetEvent());
    EXPECT_EQ(EVENT_ERROR_WAIT_TIMEOUT, event.WaitEvent(0));
}

TEST(CCEvent, WaitIsWokenFromAnotherThread)
{
    long result = -1;
    CCEvent event(result, -1, CCEvent::EVENT_HANDLE_READ, "wake");
    ASSERT_EQ(0, result);
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        event.SetEvent(true);
    });
    const auto start = Clock::now();
    // The setter fires after about 30 ms; the 5000 ms bound only leaves room for slow machines.
    EXPECT_EQ(0u, event.WaitEvent(10000));
    EXPECT_LT(elapsedMs(start), 5000);
    setter.join();
}

TEST(CCEvent, WatchedDescriptorFiresForItsHandleType)
{
    SocketPair pair;
    long result = -1;
    CCEvent reader(result, pair.fds[0], CCEvent::EVENT_HANDLE_READ, "reader");
    ASSERT_EQ(0, result);
    EXPECT_EQ(EVENT_ERROR_WAIT_TIMEOUT, reader.WaitEvent(0));
    ASSERT_EQ(1, write(pair.fds[1], "a", 1));
    EXPECT_EQ(0u, reader.WaitEvent(0));

    CCEvent writer(result, pair.fds[1], CCEvent::EVENT_HANDLE_WRITE, "writer");
    ASSERT_EQ(0, result);
    EXPECT_EQ(0u, writer.WaitEvent(0));  // a fresh socket is writable

    // Descriptor 0 is refused, and so is handle type 2.
    EXPECT_EQ(EVENT_ERROR_BAD_PARAMETER, reader.SetDescriptor(0, CCEvent::EVENT_HANDLE_READ));
    EXPECT_EQ(EVENT_ERROR_BAD_PARAMETER, reader.SetDescriptor(pair.fds[0], static_cast<CCEvent::EVENT_HANDLE_TYPE>(2)));
    // Moved to the write end with the write type, the event is ready at once, since the socket can
    // still take data.
    EXPECT_EQ(0u, reader.SetDescriptor(pair.fds[1], CCEvent::EVENT_HANDLE_WRITE));
    EXPECT_EQ(0u, reader.WaitEvent(0));
}

TEST(CCEvent, WaitsOnDescriptorsBeyondSelectsLimit)
{
    // A descriptor numbered above FD_SETSIZE can only exist if the soft limit allows it; otherwise
    // the test is skipped.
    if (!raiseDescriptorLimit(FD_SETSIZE + 200))
        GTEST_SKIP() << "descriptor limit too low";
    SocketPair pair;
    // Duplicates the read end to a number of at least FD_SETSIZE + 50, beyond what an fd_set can
    // hold.
    const int high = fcntl(pair.fds[0], F_DUPFD_CLOEXEC, FD_SETSIZE + 50);
    ASSERT_GE(high, FD_SETSIZE);

    long result = -1;
    CCEvent event(result, high, CCEvent::EVENT_HANDLE_READ, "high");
    ASSERT_EQ(0, result);
    EXPECT_EQ(EVENT_ERROR_WAIT_TIMEOUT, event.WaitEvent(0));
    ASSERT_EQ(1, write(pair.fds[1], "a", 1));
    EXPECT_EQ(0u, event.WaitEvent(0));

    CEventList list;
    int fired = 0;
    // The byte written above is still unread, so WaitOnEvents(0) finds the listed event ready and
    // runs its callback once.
    CCEvent listed(result, &list, CCEvent::EVENT_TYPE_ALWAYS_WAIT, &countCallback, &fired, 0, high,
                   CCEvent::EVENT_HANDLE_READ, "listed");
    ASSERT_EQ(0, result);
    EXPECT_EQ(0u, list.WaitOnEvents(0));
    EXPECT_EQ(1, fired);
    // Only the duplicate is closed here; SocketPair closes the original pair.
    close(high);
}

TEST(CCEvent, InterruptedWaitContinuesWithTheRemainingTime)
{
    long result = -1;
    CCEvent event(result, -1, CCEvent::EVENT_HANDLE_READ, "interrupted");
    ASSERT_EQ(0, result);
    long long waited = 0;
    {
        SignalInterrupter interrupter(std::chrono::milliseconds(40), 10);  // for 400 ms
        const auto start = Clock::now();
        // A 300 ms wait on an event nobody sets, while a signal arrives every 40 ms.
        EXPECT_EQ(EVENT_ERROR_WAIT_TIMEOUT, event.WaitEvent(300));
        waited = elapsedMs(start);
    }
    EXPECT_GE(waited, 295);   // not cut short by the signals
    EXPECT_LT(waited, 650);   // nor restarted with the whole limit (past 700 ms)
}
