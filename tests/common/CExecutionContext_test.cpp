/*
 * Tests the execution context, a process-wide table of contexts keyed by instance number and
 * counted by acquire and release. Each context owns an event list and a timer list, and one call,
 * WaitOnTimersAndEvents, serves both in a single turn. Tests create contexts through
 * ContextHolder, which releases them on scope exit. They register CCEvent and CTimer objects whose
 * callbacks append 'E' or 'T' to a string, so the firing order can be checked. The last test runs
 * that turn in a loop on a CThread and drives it only by setting an event from the test thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "CCEvent.h"
#include "CExecutionContext.h"
#include "CInstanceSmartPtr.h"
#include "CThread.h"
#include "CTimer.h"
#include "ReturnCodes.h"

namespace {
using Clock = std::chrono::steady_clock;

long long contextElapsedMs(Clock::time_point since)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

// Event and timer callbacks receive the pointer given at registration; here that pointer is the
// test's string.
void appendEvent(void* context, int)
{
    *static_cast<std::string*>(context) += 'E';
}

void appendTimer(void* context, unsigned long)
{
    *static_cast<std::string*>(context) += 'T';
}

// Each test uses its own instance numbers: the multiton is process-wide.
struct ContextHolder {
    explicit ContextHolder(CExecutionContext::INSTANCE_ID id)
    {
        // The context is created holding one acquisition, which the destructor gives back.
        EXPECT_EQ(0u, CExecutionContext::CreateMultitonInstance(context, id));
    }
    ~ContextHolder()
    {
        if (context != nullptr)
            context->releaseInstance();
    }
    CExecutionContext* context = nullptr;
};
}  // namespace

TEST(CExecutionContext, MultitonCountsAcquisitions)
{
    const CExecutionContext::INSTANCE_ID id = 12;
    // Before creation the number has no instance and a count of 0; a number far outside the table
    // also reports 0.
    EXPECT_EQ(nullptr, CExecutionContext::acquireInstance(id));
    EXPECT_EQ(0u, CExecutionContext::GetAcquisitionCount(id));
    EXPECT_EQ(0u, CExecutionContext::GetAcquisitionCount(100000));

    CExecutionContext* created = nullptr;
    ASSERT_EQ(0u, CExecutionContext::CreateMultitonInstance(created, id));
    ASSERT_NE(nullptr, created);
    EXPECT_EQ(id, created->getInstanceId());
    EXPECT_EQ(1u, CExecutionContext::GetAcquisitionCount(id));
    EXPECT_EQ(nullptr, CExecutionContext::acquireInstance(id - 1));  // lower entries stay empty

    CExecutionContext* again = created;
    // A second creation with the same number fails and also clears the caller's pointer.
    EXPECT_EQ(EXECUTIONCONTEXT_ERROR_ALREADY_INITIALIZED, CExecutionContext::CreateMultitonInstance(again, id));
    EXPECT_EQ(nullptr, again);

    // Each acquire adds one: creation gave 1, this call makes 2, and the smart pointer below makes
    // 3.
    EXPECT_EQ(created, CExecutionContext::acquireInstance(id));
    {
        CInstanceSmartPtr<CExecutionContext> held(CExecutionContext::acquireInstance(id));
        EXPECT_EQ(created, held.get());
        EXPECT_EQ(3u, CExecutionContext::GetAcquisitionCount(id));
    }
    // The smart pointer gave back its acquisition when it left scope.
    EXPECT_EQ(2u, CExecutionContext::GetAcquisitionCount(id));
    created->releaseInstance();
    EXPECT_EQ(1u, CExecutionContext::GetAcquisitionCount(id));
    // Acquire and release pair up: 1 becomes 2 here and drops back to 1 below, so the final
    // release reaches 0.
    EXPECT_EQ(created, CExecutionContext::acquireInstance(id));
    created->releaseInstance();
    created->releaseInstance();  // the last one deletes it
    EXPECT_EQ(0u, CExecutionContext::GetAcquisitionCount(id));
    EXPECT_EQ(nullptr, CExecutionContext::acquireInstance(id));

    ASSERT_EQ(0u, CExecutionContext::CreateMultitonInstance(created, id));  // the number is free again
    created->releaseInstance();
}

TEST(CExecutionContext, InfiniteTurnWithNothingToWaitOnIsRefused)
{
    ContextHolder holder(20);
    // With no events and no timers an infinite turn could never return, so it fails with the same
    // code the event list gives for an infinite wait on an empty list.
    EXPECT_EQ(EVENTLIST_ERROR_BAD_PARAMETER, holder.context->WaitOnTimersAndEvents(0xFFFFFFFFul, false));
}

TEST(CExecutionContext, TurnWaitsNoLongerThanTheNextTimer)
{
    ContextHolder holder(21);
    std::string order;
    long result = -1;
    // The idle event is never signalled; it only keeps the event list non-empty so that the turn
    // can block.
    CCEvent idle(result, &holder.context->getEventList(), CCEvent::EVENT_TYPE_ALWAYS_WAIT, &appendEvent, &order, 0,
                 -1, CCEvent::EVENT_HANDLE_READ, "idle");
    ASSERT_EQ(0, result);
    CTimer timer(result, &holder.context->getTimerList(), &appendTimer, &order, 1);
    ASSERT_EQ(0, result);

    // With the timer due in 250 ms and a 1000 ms maximum, the turn waits about 250 ms and fires
    // the timer before returning.
    timer.StartTimer(250);
    const auto start = Clock::now();
    EXPECT_EQ(0u, holder.context->WaitOnTimersAndEvents(1000ul, false));
    const long long waited = contextElapsedMs(start);
    EXPECT_EQ("T", order);  // fired in the same turn
    EXPECT_GE(waited, 249);
    EXPECT_LT(waited, 900);

    // The maximum caps the wait when the timer is further away.
    timer.StartTimer(60000);
    const auto capped = Clock::now();
    // Here the 30 ms maximum is shorter than the timer's delay, so the turn returns at the cap
    // without firing it.
    EXPECT_EQ(0u, holder.context->WaitOnTimersAndEvents(30ul, false));
    EXPECT_LT(contextElapsedMs(capped), 900);
    EXPECT_EQ("T", order);
}

TEST(CExecutionContext, PollingTurnFiresEventsBeforeTimers)
{
    ContextHolder holder(22);
    std::string order;
    long result = -1;
    CCEvent event(result, &holder.context->getEventList(), CCEvent::EVENT_TYPE_ALWAYS_WAIT, &appendEvent, &order, 0,
                  -1, CCEvent::EVENT_HANDLE_READ, "event");
    ASSERT_EQ(0, result);
    CTimer timer(result, &holder.context->getTimerList(), &appendTimer, &order, 1);
    ASSERT_EQ(0, result);

    // The one-argument form with true polls instead of blocking.
    EXPECT_EQ(0u, holder.context->WaitOnTimersAndEvents(true));  // nothing due: a timed-out poll is no error
    timer.StartTimer(0);
    // With both due at once, one poll fires the event first and then the timer.
    event.SetEvent(true);
    const auto start = Clock::now();
    EXPECT_EQ(0u, holder.context->WaitOnTimersAndEvents(true));
    EXPECT_LT(contextElapsedMs(start), 500);
    EXPECT_EQ("ET", order);
}

namespace {
// A reactor thread as the IPC and connection-manager threads run one: other
// threads post a request by setting an event; the request starts a timer on
// the reactor's own thread, and the timer's expiry ends the loop.
class ReactorThread : public CThread {
public:
    // The event and the timer are registered on the given context's lists and are destroyed with
    // this object, so the context has to outlive it.
    explicit ReactorThread(CExecutionContext& context) : CThread(0u), m_context(context)
    {
        long result = -1;
        request.reset(new CCEvent(result, &context.getEventList(), CCEvent::EVENT_TYPE_ALWAYS_WAIT, &onRequest, this,
                                  0, -1, CCEvent::EVENT_HANDLE_READ, "request"));
        EXPECT_EQ(0, result);
        timer.reset(new CTimer(result, &context.getTimerList(), &onTimer, this, 1));
        EXPECT_EQ(0, result);
    }
    long Run() override
    {
        while (!stop) {
            // Each turn blocks until the request or the timer fires, and the registered request
            // event keeps the infinite wait from being refused. A nonzero code ends the thread
            // with that code as its result.
            unsigned long rc = m_context.WaitOnTimersAndEvents(0xFFFFFFFFul, false);
            if (rc != 0)
                return static_cast<long>(rc);
        }
        return 0;
    }
    static void onRequest(void* self, int)
    {
        auto* reactor = static_cast<ReactorThread*>(self);
        // This is recorded so the test can check that callbacks run on the reactor thread, not on
        // the thread that set the event.
        reactor->requestOnOwnThread = reactor->IsCurrentThread();
        // The timer fires in a later turn about 20 ms on and ends the loop.
        reactor->timer->StartTimer(20);
    }
    static void onTimer(void* self, unsigned long)
    {
        auto* reactor = static_cast<ReactorThread*>(self);
        reactor->timerOnOwnThread = reactor->IsCurrentThread();
        // The loop checks stop after the turn returns, so the thread then exits with 0.
        reactor->stop = true;
    }

    std::unique_ptr<CCEvent> request;
    std::unique_ptr<CTimer> timer;
    std::atomic<bool> stop{false};
    bool requestOnOwnThread = false;
    bool timerOnOwnThread = false;

private:
    CExecutionContext& m_context;
};
}  // namespace

TEST(CExecutionContext, ReactorThreadIsDrivenThroughItsEvents)
{
    ContextHolder holder(23);
    // holder is declared first, so the context is released only after the reactor, its event and
    // its timer are gone.
    ReactorThread reactor(*holder.context);
    ASSERT_EQ(0u, reactor.Start());
    // The pause gives the thread time to enter its blocking turn before the request arrives.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(0u, reactor.request->SetEvent(true));
    // Starting at 1 shows that the exit code really was written as 0.
    unsigned int exitCode = 1;
    ASSERT_EQ(0u, reactor.WaitForCompletion(exitCode, 0xFFFFFFFF));
    EXPECT_EQ(0u, exitCode);
    EXPECT_TRUE(reactor.requestOnOwnThread);
    EXPECT_TRUE(reactor.timerOnOwnThread);
}
