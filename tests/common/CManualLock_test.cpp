/*
 * Tests CManualLock as a recursive lock whose Lock and Unlock return the count of nested holds.
 * TryLock succeeds on a free lock or for the current holder. An Unlock from a thread that does not
 * hold the lock changes nothing. Destroying the lock releases the destroying thread's own holds,
 * and it blocks while another thread still holds the lock.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "CManualLock.h"

TEST(CManualLock, CountsNestedHoldsAndFreesForOthers)
{
    CManualLock lock(500);
    EXPECT_EQ(1u, lock.Lock());
    EXPECT_EQ(2u, lock.Lock());
    EXPECT_EQ(1u, lock.Unlock());
    EXPECT_EQ(0u, lock.Unlock());
    EXPECT_EQ(0u, lock.Unlock());  // not held: nothing changes

    bool taken = false;
    // The second thread's TryLock can only succeed because the count reached 0 above; it unlocks
    // so the lock ends free.
    std::thread other([&] { taken = lock.TryLock(); if (taken) lock.Unlock(); });
    other.join();
    EXPECT_TRUE(taken);
}

TEST(CManualLock, TryLockIsRecursiveForTheHolderOnly)
{
    CManualLock lock(500);
    ASSERT_EQ(1u, lock.Lock());
    // The holder's TryLock nests and raises the count to 2, so the two unlocks below return 1 and
    // then 0.
    EXPECT_TRUE(lock.TryLock());

    bool takenByOther = true;
    std::thread other([&] { takenByOther = lock.TryLock(); });
    other.join();
    EXPECT_FALSE(takenByOther);

    EXPECT_EQ(1u, lock.Unlock());
    EXPECT_EQ(0u, lock.Unlock());
}

TEST(CManualLock, UnlockByNonHolderLeavesTheHolderAlone)
{
    CManualLock lock(500);
    std::atomic<bool> held{false}, release{false};
    std::thread holder([&] {
        lock.Lock();
        held = true;
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        lock.Unlock();
    });
    while (!held)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    // The main thread never took the lock, so it sees a count of 0, and the other thread's hold
    // stays in place.
    EXPECT_EQ(0u, lock.Unlock());
    EXPECT_FALSE(lock.TryLock());  // still held by the other thread

    release = true;
    holder.join();
    EXPECT_EQ(1u, lock.Lock());
    EXPECT_EQ(0u, lock.Unlock());
}

TEST(CManualLock, DestroyingReleasesOwnHolds)
{
    auto* lock = new CManualLock(500);
    lock->Lock();
    lock->Lock();
    delete lock;  // would abort under the sanitizers if the mutex were left locked and reused
    SUCCEED();
}

TEST(CManualLock, DestroyingWaitsForAnotherThreadsHold)
{
    auto* lock = new CManualLock(500);
    std::atomic<bool> held{false}, released{false};
    std::thread holder([&] {
        lock->Lock();
        held = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        released = true;
        lock->Unlock();
    });
    while (!held)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // delete blocks until the holder's Unlock, so released is already true when delete returns.
    delete lock;
    EXPECT_TRUE(released);
    holder.join();
}
