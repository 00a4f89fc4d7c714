#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CLoggingMessages.h"
#include "CThread.h"
#include "ReturnCodes.h"
#include "support/Eventually.h"
#include "support/LogRecorder.h"

namespace {
constexpr unsigned int kInfinite = 0xFFFFFFFF;

void waitFor(const std::atomic<bool>& flag)
{
    EXPECT_TRUE(eventually([&] { return flag.load(); }, std::chrono::seconds(10), std::chrono::milliseconds(1)));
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

typedef LogRecorder::Entry LoggedEntry;

// Installs the process logger with a recording sink for one test; the
// logger's configuration file is looked for in an empty temporary folder.
class ThreadLogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_log.reset(new LogRecorder(LogRecorder::DebugConfig::Defaults));
        ASSERT_EQ(0, m_log->result());
    }
    void TearDown() override { m_log.reset(); }
    void clear() { m_log->clear(); }
    // Entries whose text contains the given piece.
    std::vector<LoggedEntry> containing(const std::string& piece) { return m_log->entries(piece); }
    static std::string address(const void* object)
    {
        char text[32];
        std::snprintf(text, sizeof(text), "%p", object);
        return text;
    }

    std::unique_ptr<LogRecorder> m_log;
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

TEST_F(ThreadLogTest, FailedRunIsLoggedOnceByTheThread)
{
    struct Case {
        long result;
        size_t failedCallEntries;
    } cases[] = {{0x1234, 1}, {0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        clear();
        GatedRunnable runnable(c.result);
        runnable.release = true;
        CThread thread(runnable, 0);
        ASSERT_EQ(0u, thread.Start());
        unsigned int code = 0;
        ASSERT_EQ(0u, thread.WaitForCompletion(code, kInfinite));
        EXPECT_EQ(static_cast<unsigned int>(c.result), code);

        const auto failed = containing("Invoked Function: IRunnable::Run\n");
        ASSERT_EQ(c.failedCallEntries, failed.size());
        if (!failed.empty()) {
            EXPECT_EQ(MID_DEBUG_RETURN_CODE, failed[0].id);
            EXPECT_EQ('E', failed[0].importance);
            EXPECT_NE(std::string::npos, failed[0].text.find("\nReturn Code: 4660 (0x00001234)\n"));
        }
        const std::string reference = address(&thread);
        const auto created = containing("\nA thread has been successfully created, Reference: '" + reference +
                                        "', System ID: '0', Fire and Forget: 'NO'");
        ASSERT_EQ(1u, created.size());
        EXPECT_EQ('I', created[0].importance);
        const auto completed = containing("\nThread has successfully completed execution, Reference: '" + reference +
                                          "', System ID: '0'");
        ASSERT_EQ(1u, completed.size());
        EXPECT_EQ('I', completed[0].importance);
    }
}

TEST_F(ThreadLogTest, RefusalsAreLogged)
{
    long result = 0;
    CThread nullThread(result, nullptr, 0);
    const auto nullEntries = containing("\nIRunnable is NULL");
    ASSERT_EQ(1u, nullEntries.size());
    EXPECT_EQ('E', nullEntries[0].importance);

    GatedRunnable runnable;
    CThread thread(runnable, 0);
    runnable.thread = &thread;
    ASSERT_EQ(0u, thread.Start());
    waitFor(runnable.started);
    EXPECT_EQ(THREAD_ERROR_INVALID_CALLER, runnable.selfWait);
    runnable.release = true;
    unsigned int code = 0;
    ASSERT_EQ(0u, thread.WaitForCompletion(code, kInfinite));
    const auto selfWait = containing("\nThread attempting to wait for completion of itself, Reference: '" +
                                     address(&thread) + "', System ID: '0'");
    ASSERT_EQ(1u, selfWait.size());
    EXPECT_EQ('E', selfWait[0].importance);

    thread.Destroy();
    const auto destroy = containing("\nIRunnable::Destroy not Implemented");
    ASSERT_EQ(1u, destroy.size());
    EXPECT_EQ('E', destroy[0].importance);
}
