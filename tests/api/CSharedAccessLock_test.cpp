/*
 * Exercises CSharedAccessLock and its guard CAutoReleaseSharedAccessLock. The fixture points the
 * log configuration at a temporary file, records log output, and builds a lock whose wait hook is
 * a CountingWaitNotify. LockThread makes one Lock request on a thread of its own and keeps any
 * granted hold until finish, so the main thread can check whether a request was granted, refused
 * or is still waiting. CountingWaitNotify lets a test block until a given number of requests sleep
 * inside the lock, which fixes the order of grants without sleeps. Every wait for another thread
 * is capped by Bound, so a broken lock fails a test instead of hanging it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "CAppLogCustomConfig.h"
#include "CAutoReleaseSharedAccessLock.h"
#include "CSharedAccessLock.h"
#include "ReturnCodes.h"
#include "support/LogRecorder.h"
#include "support/TempFolder.h"

namespace {

// Short alias for the lock type, used below for its enums, its static name lookups and its nested
// wait hook class.
typedef CSharedAccessLock L;

// Bound on every wait of these tests for another thread; a correct lock
// needs a tiny fraction of it.
const std::chrono::seconds Bound(10);

// Counts the callers sleeping in the lock, so that a test knows a request is
// queued (it is queued before its thread goes to sleep).
class CountingWaitNotify : public L::CWaitNotify {
public:
    // Counts up before the base wait and down after it returns, so m_sleepers is the number of
    // callers inside the base wait at any moment.
    void wait(std::unique_lock<CManualLock>& lock) override
    {
        change(+1);
        L::CWaitNotify::wait(lock);
        change(-1);
    }
    // True once exactly n callers sleep.
    bool awaitSleepers(int n)
    {
        std::unique_lock<std::mutex> guard(m_mutex);
        // wait_for with a predicate returns the predicate's last value, so false means the count
        // did not reach n within Bound. The count must equal n exactly: asking for 1 while two
        // callers sleep times out.
        return m_changed.wait_for(guard, Bound, [&] { return m_sleepers == n; });
    }

private:
    // Changes the count under m_mutex and notifies after releasing it. notify_all wakes every
    // awaitSleepers caller, and each one rechecks its own n.
    void change(int delta)
    {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_sleepers += delta;
        }
        m_changed.notify_all();
    }
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_sleepers = 0;
};

// A thread that requests the lock once and, when granted, holds it until released.
class LockThread {
public:
    // m_resultPromise is declared before m_result, so the promise exists when get_future is called
    // here. The thread is started last, after every member is built. A granted request (0) waits
    // for release and unlocks. A refused one ends at once, leaving m_unlockResult at -1.
    LockThread(L& lock, L::LockRequestType type) : m_result(m_resultPromise.get_future().share())
    {
        std::shared_future<void> released = m_release.get_future().share();
        // The lambda captures this, so the object must outlive the thread; the destructor's finish
        // joins it before any member goes away.
        m_thread = std::thread([this, &lock, type, released] {
            const long result = lock.Lock(type);
            m_resultPromise.set_value(result);
            if (result == 0) {
                // Bounded, so a thread whose release never comes still unlocks and ends after
                // Bound.
                released.wait_for(Bound);
                m_unlockResult = lock.Unlock();
            }
        });
    }
    // Joining here keeps the thread from touching members after they are destroyed.
    ~LockThread() { finish(); }

    // The result of Lock, waiting for it at most Bound; -1 when it did not come.
    long result() const { return m_result.wait_for(Bound) == std::future_status::ready ? m_result.get() : -1; }
    // A zero timeout polls without blocking: true while Lock has not returned, so the request is
    // still queued.
    bool waiting() const { return m_result.wait_for(std::chrono::seconds(0)) != std::future_status::ready; }
    // Releases a granted hold and ends the thread; Unlock's result.
    long finish()
    {
        // After the first join joinable is false, so later calls, the destructor's included, only
        // return the stored result and never set m_release twice.
        if (m_thread.joinable()) {
            m_release.set_value();
            m_thread.join();
        }
        return m_unlockResult;
    }

private:
    std::promise<long> m_resultPromise;
    std::shared_future<long> m_result;
    std::promise<void> m_release;
    long m_unlockResult = -1;
    std::thread m_thread;
};

class SharedAccessLockTest : public ::testing::Test {
protected:
    // Writes a debug log configuration with an entry for shared_access_lock and gives it
    // owner-only permissions before pointing the configuration at it. The recorder is built
    // afterwards, so the lock's creation line is captured.
    SharedAccessLockTest()
    {
        TempFolder::write(m_folder / "debuglogconfig.json", R"({"shared_access_lock": 3})");
        chmod((m_folder / "debuglogconfig.json").c_str(), 0600);
        CAppLogCustomConfig::SetConfigurationFilePathForTesting(m_folder / "debuglogconfig.json");
        m_log.reset(new LogRecorder);
        // The constructor takes the unique_ptr and must leave it empty, as the check below
        // confirms. m_waitNotify is a non-owning pointer that stays valid while m_lock lives.
        std::unique_ptr<L::CWaitNotify> waitNotify(m_waitNotify = new CountingWaitNotify);
        m_lock = std::make_shared<L>("Test Access", &pthread_self, waitNotify);
        EXPECT_EQ(nullptr, waitNotify);
    }
    // Destroys the lock before the recorder so its destroyed line is logged while recording. Then
    // it clears the configuration path so later tests do not use this folder.
    ~SharedAccessLockTest() override
    {
        m_lock.reset();
        m_log.reset();
        CAppLogCustomConfig::SetConfigurationFilePathForTesting("");
    }

    TempFolder m_folder;
    std::unique_ptr<LogRecorder> m_log;
    CountingWaitNotify* m_waitNotify;
    std::shared_ptr<L> m_lock;
};

// The creation line comes from the fixture's constructor. Values outside the enums (5 and 3) map
// to UNKNOWN, and the destroyed line appears only once the last shared_ptr is reset.
TEST_F(SharedAccessLockTest, NamesAndLifecycleLogs)
{
    EXPECT_TRUE(m_log->contains("Shared Access Lock 'Test Access' created", 'I'));
    EXPECT_STREQ("PRIORITY_SHARED", L::GetLockRequestTypeStr(L::PRIORITY_SHARED));
    EXPECT_STREQ("SHARED_FAIL_IF_EXCLUSIVE", L::GetLockRequestTypeStr(L::SHARED_FAIL_IF_EXCLUSIVE));
    EXPECT_STREQ("UNKNOWN", L::GetLockRequestTypeStr(L::LockRequestType(5)));
    EXPECT_STREQ("HELD_SHARED", L::GetLockStateStr(L::HELD_SHARED));
    EXPECT_STREQ("UNKNOWN", L::GetLockStateStr(L::LockState(3)));
    m_lock.reset();
    EXPECT_TRUE(m_log->contains("Shared Access Lock 'Test Access' destroyed", 'I'));
}

// Each refused call logs an error and leaves the lock free, which the immediate exclusive grant on
// another thread then proves.
TEST_F(SharedAccessLockTest, RefusedCallsChangeNothing)
{
    EXPECT_EQ(GLOBAL_ERROR_RESOURCE_NOT_ALLOCATED, m_lock->Unlock());
    EXPECT_TRUE(m_log->contains("ATTEMPTED RELEASE OF UNHELD LOCK", 'E'));
    EXPECT_EQ(GLOBAL_ERROR_BAD_PARAMETER, m_lock->Lock(L::LockRequestType(5)));
    EXPECT_TRUE(m_log->contains("requested invalid Lock Request Type '5'", 'E'));
    // Still free: another thread takes it exclusively at once.
    LockThread other(*m_lock, L::EXCLUSIVE);
    EXPECT_EQ(0, other.result());
    // Unlock from a thread that is not the holder is refused with the same code as an unheld
    // release but logs a different message.
    EXPECT_EQ(GLOBAL_ERROR_RESOURCE_NOT_ALLOCATED, m_lock->Unlock());
    EXPECT_TRUE(m_log->contains("ATTEMPTED RELEASE OF LOCK IT DOES NOT HOLD", 'E'));
    // The holder's own Unlock still succeeds, so the refused Unlock left its hold intact.
    EXPECT_EQ(0, other.finish());
}

// Two shared Locks on one thread form one hold with a reference count. Each Unlock lowers the
// count, and only the last one logs a full release.
TEST_F(SharedAccessLockTest, SharedReentryNeedsOneUnlockEach)
{
    ASSERT_EQ(0, m_lock->Lock(L::SHARED));
    ASSERT_EQ(0, m_lock->Lock(L::SHARED));
    EXPECT_EQ(0, m_lock->Unlock());
    EXPECT_TRUE(m_log->contains("gives up lock', Ref Count '1'"));
    EXPECT_FALSE(m_log->contains("fully releases lock"));
    // A shared hold is never upgraded.
    EXPECT_EQ(GLOBAL_ERROR_UNEXPECTED, m_lock->Lock(L::EXCLUSIVE));
    EXPECT_TRUE(m_log->contains("EXCLUSIVE RE-ENTRANT REQUEST", 'E'));
    EXPECT_EQ(GLOBAL_ERROR_UNEXPECTED, m_lock->Lock(L::EXCLUSIVE_FAIL_IF_EXCLUSIVE));
    EXPECT_EQ(0, m_lock->Unlock());
    EXPECT_TRUE(m_log->contains("fully releases lock', Ref Count '0', state 'UNLOCKED'"));
    // Once the count is 0, a further Unlock is refused as unheld.
    EXPECT_EQ(GLOBAL_ERROR_RESOURCE_NOT_ALLOCATED, m_lock->Unlock());
}

// The exclusive holder may re-enter with each of the five request types, for six holds in all.
// After five Unlocks one hold remains, so the queued shared request is granted only by the sixth.
TEST_F(SharedAccessLockTest, ExclusiveHolderReentersWithAnyType)
{
    ASSERT_EQ(0, m_lock->Lock(L::EXCLUSIVE));
    for (L::LockRequestType type : {L::EXCLUSIVE, L::SHARED, L::PRIORITY_SHARED, L::EXCLUSIVE_FAIL_IF_EXCLUSIVE,
                                    L::SHARED_FAIL_IF_EXCLUSIVE}) {
        EXPECT_EQ(0, m_lock->Lock(type)) << L::GetLockRequestTypeStr(type);
    }
    EXPECT_TRUE(m_log->contains("Re-entrant Exclusive Access granted to thread"));
    LockThread blocked(*m_lock, L::SHARED);
    // Making sure the request sleeps in the lock first means waiting() below reflects a queued
    // request, not a thread that has not yet called Lock.
    ASSERT_TRUE(m_waitNotify->awaitSleepers(1));
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(0, m_lock->Unlock());
    EXPECT_TRUE(blocked.waiting());  // one hold is left
    EXPECT_EQ(0, m_lock->Unlock());
    EXPECT_EQ(0, blocked.result());
    EXPECT_EQ(0, blocked.finish());
}

// Builds a queue: the main thread holds shared, an exclusive request sleeps, and a plain shared
// request sleeps behind it, for two sleepers.
TEST_F(SharedAccessLockTest, RequestsAgainstSharedHolderWithExclusiveWaiting)
{
    ASSERT_EQ(0, m_lock->Lock(L::SHARED));
    LockThread writer(*m_lock, L::EXCLUSIVE);
    ASSERT_TRUE(m_waitNotify->awaitSleepers(1));
    LockThread reader(*m_lock, L::SHARED);
    ASSERT_TRUE(m_waitNotify->awaitSleepers(2));  // behind the writer

    // PRIORITY_SHARED joins the current shared holders at once despite the waiting writer. Both
    // fail-if-exclusive types are refused immediately because an exclusive request is pending.
    LockThread priority(*m_lock, L::PRIORITY_SHARED);
    EXPECT_EQ(0, priority.result());
    EXPECT_EQ(0, priority.finish());
    LockThread failShared(*m_lock, L::SHARED_FAIL_IF_EXCLUSIVE);
    EXPECT_EQ(GLOBAL_ERROR_RESOURCE_NOT_AVAILABLE, failShared.result());
    LockThread failExclusive(*m_lock, L::EXCLUSIVE_FAIL_IF_EXCLUSIVE);
    EXPECT_EQ(GLOBAL_ERROR_RESOURCE_NOT_AVAILABLE, failExclusive.result());
    EXPECT_TRUE(m_log->contains("an exclusive request is already pending"));
    EXPECT_TRUE(m_log->contains("CSharedLockAccess::acquireLock", 'E'));

    EXPECT_TRUE(writer.waiting());
    // Releasing the only shared hold grants the writer. The reader queued behind it keeps waiting
    // until the writer finishes.
    EXPECT_EQ(0, m_lock->Unlock());
    EXPECT_EQ(0, writer.result());
    EXPECT_TRUE(reader.waiting());
    // While the writer holds the lock, fail-if-exclusive requests fail at once.
    LockThread failWhileHeld(*m_lock, L::SHARED_FAIL_IF_EXCLUSIVE);
    EXPECT_EQ(GLOBAL_ERROR_RESOURCE_NOT_AVAILABLE, failWhileHeld.result());
    EXPECT_TRUE(m_log->contains("lock held exclusively"));
    EXPECT_EQ(0, writer.finish());
    EXPECT_EQ(0, reader.result());
    EXPECT_EQ(0, reader.finish());
}

// Two shared requests queued behind an exclusive hold are bundled. One Unlock grants both, since
// both results arrive before either one releases.
TEST_F(SharedAccessLockTest, SharedWaitersBehindWriterAreGrantedTogether)
{
    ASSERT_EQ(0, m_lock->Lock(L::EXCLUSIVE));
    LockThread first(*m_lock, L::SHARED);
    ASSERT_TRUE(m_waitNotify->awaitSleepers(1));
    LockThread second(*m_lock, L::SHARED);
    ASSERT_TRUE(m_waitNotify->awaitSleepers(2));
    EXPECT_TRUE(m_log->contains("bundled Request Type 'SHARED'"));
    EXPECT_EQ(0, m_lock->Unlock());
    // Both hold the lock at the same time.
    EXPECT_EQ(0, first.result());
    EXPECT_EQ(0, second.result());
    EXPECT_EQ(0, first.finish());
    EXPECT_EQ(0, second.finish());
    // With both shared holds released, the lock is free for a new exclusive request.
    EXPECT_EQ(0, m_lock->Lock(L::EXCLUSIVE));
    EXPECT_EQ(0, m_lock->Unlock());
}

// A fail-if-exclusive exclusive request fails only against an exclusive hold or a pending one.
// Against shared holders it sleeps like EXCLUSIVE and queues later plain readers behind it.
TEST_F(SharedAccessLockTest, ExclusiveFailIfExclusiveWaitsForSharedHolders)
{
    ASSERT_EQ(0, m_lock->Lock(L::SHARED));
    LockThread writer(*m_lock, L::EXCLUSIVE_FAIL_IF_EXCLUSIVE);
    ASSERT_TRUE(m_waitNotify->awaitSleepers(1));
    // A later plain reader queues behind it, a priority reader does not.
    LockThread reader(*m_lock, L::SHARED);
    ASSERT_TRUE(m_waitNotify->awaitSleepers(2));
    // The holder's own priority request is re-entry and raises its count to two, so one Unlock
    // does not yet free the writer.
    EXPECT_EQ(0, m_lock->Lock(L::PRIORITY_SHARED));  // re-entry of the holder
    EXPECT_EQ(0, m_lock->Unlock());
    EXPECT_TRUE(writer.waiting());
    EXPECT_EQ(0, m_lock->Unlock());
    EXPECT_EQ(0, writer.result());
    EXPECT_EQ(0, writer.finish());
    EXPECT_EQ(0, reader.result());
    EXPECT_EQ(0, reader.finish());
}

TEST_F(SharedAccessLockTest, GuardReleasesWhatItTook)
{
    {
        // The guard starts unlocked and records whether its own Lock succeeded. At scope end it
        // releases the exclusive hold, so the lock is free for the next block.
        CAutoReleaseSharedAccessLock guard(m_lock);
        EXPECT_FALSE(guard.isLocked());
        ASSERT_EQ(0, guard.Lock(L::EXCLUSIVE));
        EXPECT_TRUE(guard.isLocked());
        // The guard's exclusive hold makes a fail-if-exclusive request from another thread fail at
        // once.
        LockThread refused(*m_lock, L::EXCLUSIVE_FAIL_IF_EXCLUSIVE);
        EXPECT_EQ(GLOBAL_ERROR_RESOURCE_NOT_AVAILABLE, refused.result());
    }
    {
        // A refused guard releases nothing.
        ASSERT_EQ(0, m_lock->Lock(L::SHARED));
        CAutoReleaseSharedAccessLock guard(m_lock);
        // The guard locks on the main thread, which already holds shared, so its request is
        // refused as an upgrade. The two Unlocks below show that exactly the main thread's own
        // hold was left after the guard's destruction.
        EXPECT_EQ(GLOBAL_ERROR_UNEXPECTED, guard.Lock(L::EXCLUSIVE));
        EXPECT_FALSE(guard.isLocked());
    }
    EXPECT_EQ(0, m_lock->Unlock());
    EXPECT_EQ(GLOBAL_ERROR_RESOURCE_NOT_ALLOCATED, m_lock->Unlock());

    // A guard built on a null lock refuses Lock with GLOBAL_ERROR_NULL_POINTER.
    CAutoReleaseSharedAccessLock empty(nullptr);
    EXPECT_EQ(GLOBAL_ERROR_NULL_POINTER, empty.Lock(L::SHARED));
}

}  // namespace
