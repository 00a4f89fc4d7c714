#include <gtest/gtest.h>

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
    std::thread other([&] { taken = lock.TryLock(); if (taken) lock.Unlock(); });
    other.join();
    EXPECT_TRUE(taken);
}
