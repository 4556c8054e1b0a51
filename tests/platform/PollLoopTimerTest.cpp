// The virtual scheduler's timer behaviours, on the real loop. Nothing here asserts how long
// anything took: order, counts and the due times the timers computed, with every run bounded
// by a generous limit. Where a test needs timers to be overdue it stalls the thread on
// purpose, which makes them due however busy the machine is.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/PollLoop.h"
#include "platform/posix/PosixTimer.h"

namespace ktm {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds kLimit{10000};

void stall(milliseconds span)
{
    std::this_thread::sleep_for(span);
}

class PollLoopTimer : public ::testing::Test {
protected:
    std::unique_ptr<PosixTimer> started(int intervalMs)
    {
        auto t = loop.createTimer();
        t->setInterval(intervalMs);
        t->setEnabled(true);
        return t;
    }

    PollLoop loop;
};

TEST_F(PollLoopTimer, TicksWhileEnabledAndNotAfterSwitchedOff)
{
    auto t = started(5);
    int ticks = 0;
    t->connect([&] {
        if (++ticks == 3) t->setEnabled(false);
    });
    ASSERT_TRUE(loop.runUntil([&] { return ticks == 3; }, kLimit));
    EXPECT_FALSE(t->isEnabled());
    EXPECT_FALSE(loop.runUntil([&] { return ticks > 3; }, milliseconds(50)));
}

TEST_F(PollLoopTimer, OverdueTimersTickInDueOrderOnceEach)
{
    std::vector<int> order;
    std::vector<std::unique_ptr<PosixTimer>> timers;
    for (int ms : {30, 10, 20}) {
        timers.push_back(started(ms));
        timers.back()->connect([&order, ms] { order.push_back(ms); });
    }
    stall(milliseconds(80));  // the 10 ms timer has missed seven ticks
    loop.processPendingEvents();
    EXPECT_EQ(order, (std::vector<int>{10, 20, 30}));
    for (const auto& t : timers) EXPECT_GT(t->dueAtUs(), loop.clock().nowUs());
}

// A slow receiver does not push the next tick back: due times stay whole intervals apart,
// where a timer re-armed after its receivers would drift by 7 ms a tick.
TEST_F(PollLoopTimer, DueTimesKeepACadenceOfWholeIntervals)
{
    auto t = started(20);
    const std::int64_t first = t->dueAtUs();
    std::vector<std::int64_t> due;
    t->connect([&] {
        due.push_back(t->dueAtUs());
        stall(milliseconds(7));
    });
    ASSERT_TRUE(loop.runUntil([&] { return due.size() == 5; }, kLimit));
    std::int64_t previous = first;
    for (std::int64_t d : due) {
        EXPECT_GT(d, previous);
        EXPECT_EQ((d - first) % 20000, 0) << d - first;
        previous = d;
    }
}

// Arming puts the next tick one interval after the moment of the call; a zero or negative
// interval counts as 1 ms.
struct ArmCase {
    const char* name;
    int interval;
    std::function<void(PosixTimer&)> arm;
    std::int64_t expectedStepUs;
};

void PrintTo(const ArmCase& c, std::ostream* os)
{
    *os << c.name;
}

class PollLoopArming : public PollLoopTimer, public ::testing::WithParamInterface<ArmCase> {};

TEST_P(PollLoopArming, NextTickIsOneIntervalFromTheCall)
{
    const ArmCase& c = GetParam();
    auto t = started(c.interval);
    stall(milliseconds(2));  // the restart must not keep the first due time
    const std::int64_t before = loop.clock().nowUs();
    c.arm(*t);
    const std::int64_t after = loop.clock().nowUs();
    EXPECT_TRUE(t->isEnabled());
    EXPECT_EQ(t->interval(), c.interval);
    EXPECT_GE(t->dueAtUs(), before + c.expectedStepUs);
    EXPECT_LE(t->dueAtUs(), after + c.expectedStepUs);
}

INSTANTIATE_TEST_SUITE_P(
    Restarts, PollLoopArming,
    ::testing::Values(
        ArmCase{"OffAndOn", 300,
                [](PosixTimer& t) {
                    t.setEnabled(false);
                    t.setEnabled(true);
                },
                300000},
        ArmCase{"OnWhileOn", 300, [](PosixTimer& t) { t.setEnabled(true); }, 300000},
        ArmCase{"SameIntervalWhileOn", 300, [](PosixTimer& t) { t.setInterval(300); }, 300000},
        ArmCase{"ZeroInterval", 0, [](PosixTimer& t) { t.setInterval(0); }, 1000},
        ArmCase{"NegativeInterval", -5, [](PosixTimer& t) { t.setInterval(-5); }, 1000}),
    [](const auto& info) { return std::string(info.param.name); });

// The same restart seen from the ticks: a 40 ms timer restarted every 25 ms never ticks,
// because the restart always comes first in due order, however late the loop runs.
struct RestartCase {
    const char* name;
    std::function<void(PosixTimer&)> touch;
    bool ticks;
};

void PrintTo(const RestartCase& c, std::ostream* os)
{
    *os << c.name;
}

class PollLoopRestart : public PollLoopTimer, public ::testing::WithParamInterface<RestartCase> {};

TEST_P(PollLoopRestart, RestartedTimerDoesNotTick)
{
    auto fast = started(25);
    auto slow = started(40);  // armed second, so it is never due before fast's first tick
    int slowTicks = 0;
    int fastTicks = 0;
    slow->connect([&] { ++slowTicks; });
    fast->connect([&] {
        ++fastTicks;
        GetParam().touch(*slow);
    });
    ASSERT_TRUE(loop.runUntil([&] { return fastTicks == 5; }, kLimit));
    EXPECT_EQ(slowTicks > 0, GetParam().ticks);
}

INSTANTIATE_TEST_SUITE_P(Restarts, PollLoopRestart,
                         ::testing::Values(RestartCase{"Untouched", [](PosixTimer&) {}, true},
                                           RestartCase{"OffAndOn",
                                                       [](PosixTimer& t) {
                                                           t.setEnabled(false);
                                                           t.setEnabled(true);
                                                       },
                                                       false},
                                           RestartCase{"IntervalSetWhileOn",
                                                       [](PosixTimer& t) { t.setInterval(40); },
                                                       false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PollLoopTimer, EveryReceiverSeesEachTickAndMayReArm)
{
    auto t = started(20);
    std::vector<int> calls;
    t->connect([&] {
        calls.push_back(1);
        t->setEnabled(false);
        t->setInterval(5);
        t->setEnabled(true);
    });
    t->connect([&] { calls.push_back(2); });
    ASSERT_TRUE(loop.runUntil([&] { return calls.size() >= 4; }, kLimit));
    EXPECT_EQ(calls, (std::vector<int>{1, 2, 1, 2}));
    EXPECT_EQ(t->interval(), 5);
}

TEST_F(PollLoopTimer, ReceiversConnectedDuringATickWaitAndDisconnectedOnesAreSkipped)
{
    auto t = started(5);
    std::vector<int> calls;
    int second = 0;
    bool changed = false;
    t->connect([&] {
        calls.push_back(1);
        if (changed) return;
        changed = true;
        t->disconnect(second);
        t->connect([&] { calls.push_back(3); });
    });
    second = t->connect([&] { calls.push_back(2); });
    ASSERT_TRUE(loop.runUntil([&] { return calls.size() >= 3; }, kLimit));
    EXPECT_EQ(calls, (std::vector<int>{1, 1, 3}));
}

TEST_F(PollLoopTimer, TimerDestroyedByItsOwnReceiverStopsDelivery)
{
    auto doomed = started(5);
    auto other = started(5);
    int afterDestroy = 0;
    int otherTicks = 0;
    doomed->connect([&] { doomed.reset(); });
    doomed->connect([&] { ++afterDestroy; });
    other->connect([&] { ++otherTicks; });
    ASSERT_TRUE(loop.runUntil([&] { return otherTicks == 3; }, kLimit));
    EXPECT_EQ(doomed, nullptr);
    EXPECT_EQ(afterDestroy, 0);
}

TEST_F(PollLoopTimer, PumpRunsOnlyWhatIsAlreadyDue)
{
    auto t = started(60000);
    int ticks = 0;
    int posted = 0;
    t->connect([&] { ++ticks; });
    loop.post([&] { ++posted; });
    loop.processPendingEvents();
    EXPECT_EQ(posted, 1);
    EXPECT_EQ(ticks, 0);
}

TEST_F(PollLoopTimer, PostedTasksRunInOrderAndTheirOwnPostsWaitForTheNextRound)
{
    std::vector<char> ran;
    loop.post([&] {
        ran.push_back('a');
        loop.post([&] { ran.push_back('c'); });
    });
    loop.post([&] { ran.push_back('b'); });
    loop.processPendingEvents();
    EXPECT_EQ(ran, (std::vector<char>{'a', 'b'}));
    loop.processPendingEvents();
    EXPECT_EQ(ran, (std::vector<char>{'a', 'b', 'c'}));
}

// A receiver that lets pending events run, as the detection engine does from inside a step:
// other due timers and posted tasks run there, but not the timer whose tick is in progress.
TEST_F(PollLoopTimer, NestedRoundRunsOthersButNotTheTimerInProgress)
{
    auto outer = started(2);
    auto inner = started(1);
    int outerTicks = 0;
    int innerTicks = 0;
    int innerTicksInside = -1;
    bool postedRan = false;
    inner->connect([&] { ++innerTicks; });
    outer->connect([&] {
        ++outerTicks;
        loop.post([&] { postedRan = true; });
        const int before = innerTicks;
        stall(milliseconds(5));  // both timers are due again now
        loop.processPendingEvents();
        innerTicksInside = innerTicks - before;
        outer->setEnabled(false);
    });
    ASSERT_TRUE(loop.runUntil([&] { return outerTicks == 1 && innerTicksInside >= 0; }, kLimit));
    EXPECT_TRUE(postedRan);
    EXPECT_EQ(innerTicksInside, 1);
    EXPECT_EQ(outerTicks, 1);
}

TEST_F(PollLoopTimer, NestedWaitInsideATickDoesNotSpinOnTheTimerInProgress)
{
    auto t = started(1);
    int ticks = 0;
    std::uint64_t pollsInside = 0;
    t->connect([&] {
        if (++ticks > 1) return;
        const std::uint64_t before = loop.pollCount();
        loop.runUntil([] { return false; }, milliseconds(30));
        pollsInside = loop.pollCount() - before;
    });
    ASSERT_TRUE(loop.runUntil([&] { return ticks == 2; }, kLimit));
    // The wait sleeps once to its limit; a loop that kept reporting the overdue timer would
    // have polled thousands of times.
    EXPECT_LE(pollsInside, 3u);
}

TEST_F(PollLoopTimer, QuitFromAReceiverEndsRunWithItsCode)
{
    auto t = started(5);
    int ticks = 0;
    t->connect([&] {
        if (++ticks == 3) loop.quit(7);
    });
    EXPECT_EQ(loop.run(), 7);
    EXPECT_EQ(ticks, 3);
    EXPECT_FALSE(loop.quitRequested());
}

TEST_F(PollLoopTimer, QuitDuringRunUntilEndsItAndStaysForRun)
{
    auto t = started(5);
    t->connect([&] { loop.quit(3); });
    EXPECT_FALSE(loop.runUntil([] { return false; }, kLimit));
    EXPECT_TRUE(loop.quitRequested());
    t->setEnabled(false);
    EXPECT_EQ(loop.run(), 3);  // with nothing to wait for, only the latched quit ends it
}

TEST_F(PollLoopTimer, TimerOutlivingItsLoopNeverTicks)
{
    auto loop2 = std::make_unique<PollLoop>();
    auto t = loop2->createTimer();
    t->setInterval(5);
    t->setEnabled(true);
    loop2.reset();
    t->setEnabled(true);
    t->setInterval(10);
    EXPECT_TRUE(t->isEnabled());
}

}  // namespace
}  // namespace ktm
