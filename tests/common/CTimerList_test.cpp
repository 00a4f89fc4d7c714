#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CTimer.h"
#include "CTimerList.h"
#include "ITimerCB.h"
#include "ReturnCodes.h"

namespace {
void sleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Records timer ids as they fire; optional actions run from the callback.
class TimerRecorder : public ITimerCB {
public:
    void OnTimerExpired(void*, unsigned long timerId) override
    {
        fired.push_back(timerId);
        if (onFire)
            onFire(timerId);
    }
    std::vector<unsigned long> fired;
    std::function<void(unsigned long)> onFire;
};

std::unique_ptr<CTimer> makeTimer(CTimerList& list, TimerRecorder& recorder, unsigned long id)
{
    long result = -1;
    auto timer = std::make_unique<CTimer>(result, &list, &recorder, nullptr, id);
    EXPECT_EQ(0, result);
    return timer;
}

void countFunction(void* context, unsigned long)
{
    ++*static_cast<int*>(context);
}
}  // namespace

TEST(CTimerList, FiresDueTimersInExpiryOrder)
{
    CTimerList list;
    TimerRecorder recorder;
    auto t300 = makeTimer(list, recorder, 300);
    auto t100 = makeTimer(list, recorder, 100);
    auto t200 = makeTimer(list, recorder, 200);
    auto later = makeTimer(list, recorder, 9999);
    for (CTimer* t : {t300.get(), t100.get(), t200.get()})
        ASSERT_EQ(0u, t->StartTimer(t == t300.get() ? 60 : t == t100.get() ? 20 : 40));
    ASSERT_EQ(0u, later->StartTimer(60000));

    sleepMs(80);
    EXPECT_EQ(0u, list.CheckExpired());
    EXPECT_EQ((std::vector<unsigned long>{100, 200, 300}), recorder.fired);
    EXPECT_FALSE(t100->IsRunning());
    EXPECT_TRUE(later->IsRunning());

    EXPECT_EQ(0u, list.CheckExpired());  // each fires exactly once
    EXPECT_EQ(3u, recorder.fired.size());
}

TEST(CTimerList, TimeToTheEarliestExpiry)
{
    CTimerList list;
    TimerRecorder recorder;
    unsigned long ms = 0;
    EXPECT_EQ(0u, list.TimeToExpired(ms));
    EXPECT_EQ(0xFFFFFFFFul, ms);

    auto slow = makeTimer(list, recorder, 1);
    auto fast = makeTimer(list, recorder, 2);
    slow->StartTimer(5000);
    fast->StartTimer(500);  // unsorted set: the list scans for the earliest
    EXPECT_EQ(0u, list.TimeToExpired(ms));
    EXPECT_GT(ms, 400u);
    EXPECT_LE(ms, 501u);

    fast->StartTimer(0);
    sleepMs(2);
    EXPECT_EQ(0u, list.TimeToExpired(ms));
    EXPECT_EQ(0u, ms);  // already due

    EXPECT_EQ(0u, fast->StopTimer());
    EXPECT_EQ(0u, fast->StopTimer());  // stopping a stopped timer is no error
    EXPECT_EQ(TIMER_ERROR_TIMER_NOT_RUNNING, fast->TimeToExpired(ms));
    EXPECT_EQ(0u, list.TimeToExpired(ms));
    EXPECT_GT(ms, 4000u);
}

TEST(CTimerList, CallbackRestartingItsTimerWaitsForTheNextPass)
{
    CTimerList list;
    TimerRecorder recorder;
    auto timer = makeTimer(list, recorder, 7);
    recorder.onFire = [&](unsigned long) {
        if (recorder.fired.size() < 3)
            timer->StartTimer(0);
    };
    timer->StartTimer(0);
    sleepMs(1);
    EXPECT_EQ(0u, list.CheckExpired());
    EXPECT_EQ(1u, recorder.fired.size());
    EXPECT_TRUE(timer->IsRunning());
    sleepMs(1);
    EXPECT_EQ(0u, list.CheckExpired());
    EXPECT_EQ(2u, recorder.fired.size());
}

TEST(CTimerList, CallbacksMayStopAndRestartOtherTimers)
{
    CTimerList list;
    TimerRecorder recorder;
    auto first = makeTimer(list, recorder, 1);
    auto second = makeTimer(list, recorder, 2);
    auto third = makeTimer(list, recorder, 3);
    recorder.onFire = [&](unsigned long id) {
        if (id == 1) {
            second->StopTimer();
            third->StartTimer(60000);
        }
    };
    first->StartTimer(0);
    second->StartTimer(1);
    third->StartTimer(2);
    sleepMs(10);
    EXPECT_EQ(0u, list.CheckExpired());
    EXPECT_EQ(std::vector<unsigned long>{1}, recorder.fired);
    EXPECT_TRUE(third->IsRunning());
    EXPECT_FALSE(second->IsRunning());
}

TEST(CTimerList, RestartMovesTheExpiry)
{
    CTimerList list;
    TimerRecorder recorder;
    auto timer = makeTimer(list, recorder, 1);
    auto other = makeTimer(list, recorder, 2);
    other->StartTimer(60000);
    timer->StartTimer(1);
    timer->StartTimer(60000);
    sleepMs(10);
    EXPECT_EQ(0u, list.CheckExpired());
    EXPECT_TRUE(recorder.fired.empty());
}

TEST(CTimerList, ConstructionAndMembership)
{
    CTimerList list;
    long result = 0;
    CTimer::TimerCallback noFunction = nullptr;
    CTimer withListNoCallback(result, &list, noFunction, nullptr, 1);
    EXPECT_EQ(static_cast<long>(TIMER_ERROR_NO_CALLBACK), result);
    CTimer noListNoCallback(result, nullptr, noFunction, nullptr, 2);
    EXPECT_EQ(static_cast<long>(TIMER_ERROR_BAD_PARAMETER), result);

    int count = 0;
    CTimer counted(result, &list, &countFunction, &count, 3);
    ASSERT_EQ(0, result);
    EXPECT_EQ(TIMER_ERROR_TIMER_IS_ALREADY_ON_A_LIST, list.AddTimer(&counted));
    EXPECT_EQ(TIMERLIST_ERROR_BAD_PARAMETER, list.AddTimer(nullptr));
    EXPECT_EQ(TIMERLIST_ERROR_TIMER_NOT_FOUND, list.RemoveTimer(&noListNoCallback));

    counted.StartTimer(0);
    EXPECT_EQ(0u, list.RemoveTimer(&counted));  // leaves the running set too
    sleepMs(1);
    EXPECT_EQ(0u, list.CheckExpired());
    EXPECT_EQ(0, count);
}

TEST(CTimerList, DestroyedTimerLeavesTheRunningSet)
{
    CTimerList list;
    TimerRecorder recorder;
    auto gone = makeTimer(list, recorder, 1);
    auto kept = makeTimer(list, recorder, 2);
    gone->StartTimer(0);
    kept->StartTimer(0);
    gone.reset();
    sleepMs(1);
    EXPECT_EQ(0u, list.CheckExpired());
    EXPECT_EQ(std::vector<unsigned long>{2}, recorder.fired);
}

TEST(CTimerList, DestroyingTheListDetachesItsTimers)
{
    TimerRecorder recorder;
    auto list = std::make_unique<CTimerList>();
    auto timer = makeTimer(*list, recorder, 1);
    timer->StartTimer(0);
    list.reset();
    CTimerList other;
    EXPECT_EQ(0u, other.AddTimer(timer.get()));
    timer.reset();  // leaves the new list, never the destroyed one
}

TEST(CTimer, StandaloneTimerChecksItself)
{
    int count = 0;
    long result = -1;
    CTimer timer(result, nullptr, &countFunction, &count, 5);
    ASSERT_EQ(0, result);
    EXPECT_EQ(TIMER_ERROR_TIMER_NOT_RUNNING, timer.CheckExpired());
    timer.StartTimer(60000);
    EXPECT_EQ(0u, timer.CheckExpired());
    EXPECT_EQ(0, count);
    timer.StartTimer(0);
    sleepMs(1);
    EXPECT_EQ(0u, timer.CheckExpired());
    EXPECT_EQ(1, count);
    EXPECT_FALSE(timer.IsRunning());
}
