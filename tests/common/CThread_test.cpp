#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "CThread.h"
#include "ReturnCodes.h"

namespace {
constexpr unsigned int kInfinite = 0xFFFFFFFF;

void waitFor(const std::atomic<bool>& flag)
{
    while (!flag)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// A runnable that reports what it saw and returns a chosen code once released.
class GatedRunnable : public IRunnable {
public:
    explicit GatedRunnable(long result = 0) : m_result(result) {}
    long Run() override
    {
        sawOwnThread = thread != nullptr && thread->IsCurrentThread();
        if (thread != nullptr) {
            unsigned int code = 0;
            selfWait = thread->WaitForCompletion(code, 5000);
        }
        started = true;
        waitFor(release);
        finished = true;
        return m_result;
    }
    IRunnable* Clone() override { return nullptr; }
    void Destroy() override {}

    CThread* thread = nullptr;
    std::atomic<bool> started{false}, release{false}, finished{false};
    bool sawOwnThread = false;
    unsigned long selfWait = 0;

private:
    long m_result;
};

std::atomic<int> g_clonesRun{0};
std::atomic<int> g_clonesDestroyed{0};

// A subclass that runs its own Run and can be cloned for fire and forget.
class CloningThread : public CThread {
public:
    CloningThread() : CThread(0u) {}
    CloningThread(CloningThread& other) : CThread(other), isClone(true) {}
    long Run() override
    {
        if (isClone)
            ++g_clonesRun;
        return 0;
    }
    IRunnable* Clone() override { return new CloningThread(*this); }
    void Destroy() override
    {
        ++g_clonesDestroyed;
        delete this;
    }
    bool isClone = false;
};
}  // namespace

TEST(CThread, RunsAndHandsBackTheExitCode)
{
    GatedRunnable runnable(0x1234);
    CThread thread(runnable, 0);
    runnable.thread = &thread;
    ASSERT_EQ(0u, thread.Start());
    EXPECT_EQ(THREAD_ERROR_INVALID_STATE, thread.Start());
    waitFor(runnable.started);
    EXPECT_TRUE(runnable.sawOwnThread);
    EXPECT_EQ(THREAD_ERROR_INVALID_CALLER, runnable.selfWait);
    EXPECT_FALSE(thread.IsCurrentThread());

    unsigned int code = 0;
    EXPECT_EQ(THREAD_ERROR_BAD_PARAMETER, thread.WaitForCompletion(code, 5000));
    EXPECT_FALSE(runnable.finished);  // still running: nothing was waited for

    runnable.release = true;
    ASSERT_EQ(0u, thread.WaitForCompletion(code, kInfinite));
    EXPECT_EQ(0x1234u, code);
    EXPECT_EQ(THREAD_ERROR_INVALID_STATE, thread.WaitForCompletion(code, kInfinite));
}

TEST(CThread, CanBeStartedAgainAfterJoin)
{
    GatedRunnable runnable;
    runnable.release = true;
    CThread thread(runnable, 0);
    unsigned int code = 1;
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(0u, thread.Start());
        ASSERT_EQ(0u, thread.WaitForCompletion(code, kInfinite));
        EXPECT_EQ(0u, code);
    }
}

TEST(CThread, RefusesNullRunnableAndBadStackSize)
{
    long result = 0;
    CThread nullThread(result, nullptr, 0);
    EXPECT_EQ(static_cast<long>(THREAD_ERROR_BAD_PARAMETER), result);

    GatedRunnable runnable;
    runnable.release = true;
    CThread tiny(runnable, 1);  // below the system minimum
    EXPECT_EQ(THREAD_ERROR_INVALID_STACK_SIZE, tiny.Start());
    unsigned int code = 0;
    EXPECT_EQ(THREAD_ERROR_INVALID_STATE, tiny.WaitForCompletion(code, kInfinite));
}

TEST(CThread, TerminateSelfOnlyFromItsOwnThread)
{
    struct Terminating : CThread {
        Terminating() : CThread(0u) {}
        long Run() override
        {
            TerminateSelf(77);
            return 5;  // not reached
        }
    } thread;
    EXPECT_EQ(THREAD_ERROR_INVALID_CALLER, thread.TerminateSelf(1));
    ASSERT_EQ(0u, thread.Start());
    unsigned int code = 0;
    ASSERT_EQ(0u, thread.WaitForCompletion(code, kInfinite));
    EXPECT_EQ(77u, code);
}

TEST(CThread, FireAndForgetRunsAndDestroysAClone)
{
    GatedRunnable plain;
    CThread notCloneable(plain, 0);
    EXPECT_EQ(THREAD_ERROR_NOT_IMPLEMENTED, notCloneable.FireAndForget());

    g_clonesRun = 0;
    g_clonesDestroyed = 0;
    CloningThread original;
    ASSERT_EQ(0u, original.FireAndForget());
    for (int i = 0; i < 5000 && g_clonesDestroyed == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(1, g_clonesRun.load());
    EXPECT_EQ(1, g_clonesDestroyed.load());
    unsigned int code = 0;
    EXPECT_EQ(THREAD_ERROR_INVALID_STATE, original.WaitForCompletion(code, kInfinite));  // the original never started
}

TEST(CThread, DestroyingJoinsInsteadOfCancelling)
{
    GatedRunnable runnable;
    std::thread releaser;
    {
        CThread thread(runnable, 0);
        ASSERT_EQ(0u, thread.Start());
        waitFor(runnable.started);
        releaser = std::thread([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            runnable.release = true;
        });
    }
    EXPECT_TRUE(runnable.finished);  // Run completed before the object went
    releaser.join();
}

TEST(CThread, CopyOfASelfRunningThreadRunsTheCopy)
{
    CloningThread original;
    CloningThread copy(original);
    g_clonesRun = 0;
    ASSERT_EQ(0u, copy.Start());
    unsigned int code = 1;
    ASSERT_EQ(0u, copy.WaitForCompletion(code, kInfinite));
    EXPECT_EQ(1, g_clonesRun.load());
}
