/*
 * Exercises the event list's wait loop through real CCEvent objects whose callbacks append a
 * one-letter value to a shared Recorder, so each test compares the firing order as a string.
 * Events join a list in their constructor and leave it when destroyed. The tests cover how
 * always-wait and pending-wait events are ordered and when a pending-wait event may fire. They
 * also cover empty and full lists, a wake-up from another thread, removal during a callback, and
 * destroying the list before its events.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CCEvent.h"
#include "DescriptorLimit.h"
#include "CEventList.h"
#include "IEventCB.h"
#include "ReturnCodes.h"

namespace {
using Clock = std::chrono::steady_clock;

// Records the value of every event that fires, in firing order.
class Recorder : public IEventCB {
public:
    // The value given at construction arrives as the second argument; the tests pass a letter
    // there, so the cast recovers it.
    void OnEventSignaled(void*, unsigned long value) override { fired.push_back(static_cast<char>(value)); }
    std::string fired;
};

std::unique_ptr<CCEvent> makeEvent(CEventList& list, CCEvent::EVENT_TYPE type, Recorder& recorder, char name)
{
    // Starting at -1 makes the check below fail if the constructor never reports success.
    long result = -1;
    auto event = std::make_unique<CCEvent>(result, &list, type, &recorder, nullptr, static_cast<unsigned long>(name),
                                           -1, CCEvent::EVENT_HANDLE_READ, "test");
    EXPECT_EQ(0, result);
    return event;
}
}  // namespace

TEST(CEventList, FiresInListOrderWithAlwaysWaitedEventsFirst)
{
    CEventList list;
    Recorder recorder;
    auto a = makeEvent(list, CCEvent::EVENT_TYPE_ALWAYS_WAIT, recorder, 'A');
    auto b = makeEvent(list, CCEvent::EVENT_TYPE_PENDING_WAIT, recorder, 'B');
    // Pending-wait events are appended, giving A, B, C; D then takes the slot of B, the first
    // pending-wait one, and B moves to the end.
    auto c = makeEvent(list, CCEvent::EVENT_TYPE_PENDING_WAIT, recorder, 'C');
    auto d = makeEvent(list, CCEvent::EVENT_TYPE_ALWAYS_WAIT, recorder, 'D');  // list is now A, D, C, B
    // Signalling in an order unlike the list shows that firing follows list order, not signal
    // order; pending-wait events also need an operation pending before they fire.
    for (CCEvent* event : {b.get(), c.get(), d.get(), a.get()}) {
        event->SetOperationPending();
        event->SetEvent(true);
    }
    // A zero timeout polls once, and that single call fires all four signalled events.
    EXPECT_EQ(0u, list.WaitOnEvents(0));
    EXPECT_EQ("ADCB", recorder.fired);
    // A second poll times out, so no event stays signalled after it has fired.
    EXPECT_EQ(EVENT_ERROR_WAIT_TIMEOUT, list.WaitOnEvents(0));

    // Removing a type-1 event keeps the split: E takes the first type-2 place
    // after D, and that event (C) moves to the end.
    EXPECT_EQ(0u, list.RemoveEvent(a.get()));
    // Removing the same event twice is reported rather than ignored, and a null event is refused
    // with its own code.
    EXPECT_EQ(EVENTLIST_ERROR_EVENT_NOT_FOUND, list.RemoveEvent(a.get()));
    EXPECT_EQ(EVENTLIST_ERROR_BAD_PARAMETER, list.RemoveEvent(nullptr));
    auto e = makeEvent(list, CCEvent::EVENT_TYPE_ALWAYS_WAIT, recorder, 'E');
    recorder.fired.clear();
    for (CCEvent* event : {b.get(), c.get(), d.get(), e.get()}) {
        event->SetOperationPending();
        event->SetEvent(true);
    }
    EXPECT_EQ(0u, list.WaitOnEvents(0));
    EXPECT_EQ("DEBC", recorder.fired);
}

TEST(CEventList, PendingWaitEventFiresOnlyWhileAnOperationIsPending)
{
    CEventList list;
    Recorder recorder;
    auto event = makeEvent(list, CCEvent::EVENT_TYPE_PENDING_WAIT, recorder, 'P');
    // Signalled but with no operation pending, the event is skipped and the poll times out.
    event->SetEvent(true);
    EXPECT_EQ(EVENT_ERROR_WAIT_TIMEOUT, list.WaitOnEvents(0));
    EXPECT_EQ("", recorder.fired);

    // No second SetEvent is needed: the earlier signal was kept and fires once the operation is
    // marked pending.
    event->SetOperationPending();
    EXPECT_EQ(0u, list.WaitOnEvents(0));
    EXPECT_EQ("P", recorder.fired);
    EXPECT_FALSE(event->IsOperationPending());  // firing resets it
}

TEST(CEventList, EmptyListSleepsOrRefusesAnInfiniteWait)
{
    CEventList list;
    // With nothing on the list an infinite wait could never end, so it is refused; a finite one
    // just sleeps and returns 0 rather than a timeout.
    EXPECT_EQ(EVENTLIST_ERROR_BAD_PARAMETER, list.WaitOnEvents(0xFFFFFFFF));
    const auto start = Clock::now();
    EXPECT_EQ(0u, list.WaitOnEvents(50));
    // 49 rather than 50 leaves room for truncation to whole milliseconds.
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count(), 49);
}

TEST(CEventList, RefusesEventsBeyondTheLimit)
{
    // Filling the list opens descriptors, so the process limit is raised first with headroom, and
    // the test is skipped when that fails.
    if (!raiseDescriptorLimit(2 * CEventList::kMaxEvents + 64))
        GTEST_SKIP() << "descriptor limit too low";
    CEventList list;
    Recorder recorder;
    std::vector<std::unique_ptr<CCEvent>> events;
    for (size_t i = 0; i < CEventList::kMaxEvents; ++i)
        events.push_back(makeEvent(list, CCEvent::EVENT_TYPE_ALWAYS_WAIT, recorder, 'x'));
    EXPECT_EQ(CEventList::kMaxEvents, list.size());

    // Starting at 0 makes a constructor that never writes the result fail the check.
    long result = 0;
    CCEvent extra(result, &list, CCEvent::EVENT_TYPE_ALWAYS_WAIT, &recorder, nullptr, 'y', -1,
                  CCEvent::EVENT_HANDLE_READ, "extra");
    EXPECT_EQ(static_cast<long>(EVENTLIST_ERROR_LIMIT_EXCEEDED), result);

    // The last event still fires through a full list.
    events.back()->SetEvent(true);
    EXPECT_EQ(0u, list.WaitOnEvents(0));
    // Only the one signalled event fires, which shows that the last slot of a full list is still
    // waited on.
    EXPECT_EQ("x", recorder.fired);
}

TEST(CEventList, ReactorIsWokenFromAnotherThread)
{
    CEventList list;
    Recorder recorder;
    auto wake = makeEvent(list, CCEvent::EVENT_TYPE_ALWAYS_WAIT, recorder, 'W');
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        wake->SetEvent(true);
    });
    const auto start = Clock::now();
    // The setter signals after about 30 ms; returning far sooner than the 10 s timeout shows that
    // a SetEvent from another thread wakes a blocked wait.
    EXPECT_EQ(0u, list.WaitOnEvents(10000));
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count(), 5000);
    EXPECT_EQ("W", recorder.fired);
    // The thread captures wake by reference, so it must be joined while wake still exists.
    setter.join();
}

namespace {
// Destroys another event of the list from inside a callback.
struct Destroyer : IEventCB {
    void OnEventSignaled(void*, unsigned long) override
    {
        ++calls;
        // Resetting destroys the victim event, which takes it off the list in the middle of the
        // wait that called this callback.
        victim.reset();
    }
    std::unique_ptr<CCEvent> victim;
    int calls = 0;
};
}  // namespace

TEST(CEventList, CallbackMayRemoveEventsOfTheSameWait)
{
    CEventList list;
    Destroyer destroyer;
    Recorder recorder;
    long result = -1;
    CCEvent first(result, &list, CCEvent::EVENT_TYPE_ALWAYS_WAIT, &destroyer, nullptr, 0, -1,
                  CCEvent::EVENT_HANDLE_READ, "first");
    ASSERT_EQ(0, result);
    // The list order is first, V, L, so first's callback runs before V would fire.
    destroyer.victim = makeEvent(list, CCEvent::EVENT_TYPE_ALWAYS_WAIT, recorder, 'V');
    auto last = makeEvent(list, CCEvent::EVENT_TYPE_ALWAYS_WAIT, recorder, 'L');
    first.SetEvent(true);
    destroyer.victim->SetEvent(true);
    last->SetEvent(true);

    EXPECT_EQ(0u, list.WaitOnEvents(0));
    EXPECT_EQ(1, destroyer.calls);
    EXPECT_EQ("L", recorder.fired);  // the destroyed event never fired
    // The destroyed victim has left the list, so only first and L remain.
    EXPECT_EQ(2u, list.size());
}

TEST(CEventList, DestroyingTheListDetachesItsEvents)
{
    Recorder recorder;
    auto list = std::make_unique<CEventList>();
    auto event = makeEvent(*list, CCEvent::EVENT_TYPE_ALWAYS_WAIT, recorder, 'A');
    // The list is destroyed while its event still exists.
    list.reset();
    // The event can join a new list and is destroyed without touching the old one.
    CEventList other;
    EXPECT_EQ(0u, other.AddEvent(event.get()));
    // After AddEvent the event already belongs to other, so linking it again is refused.
    EXPECT_EQ(EVENT_ERROR_EVENT_IS_ALREADY_ON_A_LIST, event->setEventList(&other));
    event.reset();
    // Destroying the event took it off other.
    EXPECT_EQ(0u, other.size());
}
