#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "ApiRunnable.h"
#include "ApiThread.h"

namespace {
class ProbeRunnable : public ApiRunnable {
public:
    void run() override
    {
        apiAtStart = ApiThread::IsApiThread();
        if (joinSelf != nullptr)
            joinSelf->JoinThread();  // must warn and return, not wait on itself
        started = true;
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        finished = true;  // the last touch of this object by the thread
    }
    std::atomic<bool> apiAtStart{false}, started{false}, release{false}, finished{false};
    ApiThread* joinSelf = nullptr;
};

bool isApiThreadOnNewThread()
{
    bool answer = true;
    std::thread other([&] { answer = ApiThread::IsApiThread(); });
    other.join();
    return answer;
}
}  // namespace

TEST(ApiThread, RecognisesItsThreadsFromStartToEnd)
{
    EXPECT_FALSE(ApiThread::IsApiThread());
    EXPECT_FALSE(isApiThreadOnNewThread());

    ProbeRunnable runnable;
    ApiThread thread(&runnable);
    runnable.joinSelf = &thread;
    ASSERT_TRUE(thread.StartThread());
    while (!runnable.started)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(runnable.apiAtStart);
    EXPECT_FALSE(ApiThread::IsApiThread());

    runnable.release = true;
    thread.JoinThread();
    thread.JoinThread();  // a second join is harmless
    EXPECT_FALSE(isApiThreadOnNewThread());
}

TEST(ApiThread, JoinWithoutStartReturnsAtOnce)
{
    ProbeRunnable runnable;
    ApiThread thread(&runnable);
    thread.JoinThread();
    SUCCEED();
}

TEST(ApiThread, EndedThreadIsForgottenEvenBeforeItsObjectGoes)
{
    // Many short threads: identifiers get reused by the system, and none of
    // them may leave a stale registration that a plain thread would match.
    for (int i = 0; i < 20; ++i) {
        ProbeRunnable runnable;
        runnable.release = true;
        ApiThread thread(&runnable);
        ASSERT_TRUE(thread.StartThread());
        thread.JoinThread();
        EXPECT_TRUE(runnable.apiAtStart);
        EXPECT_FALSE(isApiThreadOnNewThread());
    }
}

TEST(ApiThread, ObjectMayGoBeforeItsThreadEnds)
{
    ProbeRunnable runnable;
    {
        ApiThread thread(&runnable);
        ASSERT_TRUE(thread.StartThread());
        while (!runnable.started)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The detached thread ends on its own without touching the thread object;
    // the runnable has to outlive its use.
    runnable.release = true;
    while (!runnable.finished)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    SUCCEED();
}
