/*
 * Drives timers and posted work on a clock that moves when a test calls advance, so tick times can
 * be compared exactly without real waiting.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/fake/VirtualScheduler.h"
#include "platform/fake/VirtualTimer.h"

namespace ktm {
namespace {

TEST(VirtualScheduler, TimerTicksEveryIntervalWhileEnabled)
{
    VirtualScheduler s;
    auto t = s.createTimer();
    std::vector<std::int64_t> at;
    t->connect([&] { at.push_back(s.now()); });
    t->setInterval(50);
    t->setEnabled(true);
    s.advance(175);
    EXPECT_EQ(at, (std::vector<std::int64_t>{50, 100, 150}));
}

TEST(VirtualScheduler, OffAndOnRestartsAFullInterval)
{
    VirtualScheduler s;
    auto t = s.createTimer();
    std::vector<std::int64_t> at;
    t->connect([&] { at.push_back(s.now()); });
    t->setInterval(300);
    t->setEnabled(true);
    // Off and on at 200 starts a new interval: 200 + 300 = 500, not the 300 of the first arming.
    s.advance(200);
    t->setEnabled(false);
    t->setEnabled(true);
    s.advance(400);
    EXPECT_EQ(at, (std::vector<std::int64_t>{500}));
}

TEST(VirtualScheduler, EveryReceiverSeesEachTickAndMayReArm)
{
    VirtualScheduler s;
    auto t = s.createTimer();
    std::vector<int> calls;
    // Re-arming here must not cut off the second receiver. Ticks fall at 100 and 110; the next, at
    // 120, is past 115.
    t->connect([&] {
        calls.push_back(1);
        t->setEnabled(false);
        t->setInterval(10);
        t->setEnabled(true);
    });
    t->connect([&] { calls.push_back(2); });
    t->setInterval(100);
    t->setEnabled(true);
    s.advance(115);
    EXPECT_EQ(calls, (std::vector<int>{1, 2, 1, 2}));
    EXPECT_EQ(s.now(), 115);
}

TEST(VirtualScheduler, TickCountWrapsAt32Bits)
{
    VirtualScheduler s(0xFFFFFFF0u);
    // 0xFFFFFFF0 + 0x20 = 0x100000010, of which 32 bits keep 0x10.
    s.advance(0x20);
    EXPECT_EQ(s.tickCount(), 0x10u);
}

TEST(VirtualScheduler, PumpRunsOnlyWhatIsAlreadyDue)
{
    VirtualScheduler s;
    auto t = s.createTimer();
    int ticks = 0;
    int posted = 0;
    t->connect([&] { ++ticks; });
    t->setInterval(10);
    t->setEnabled(true);
    s.post([&] { ++posted; });
    // Pumping leaves the clock at 0, so the tick due at 10 waits.
    s.processPendingEvents();
    EXPECT_EQ(posted, 1);
    EXPECT_EQ(ticks, 0);
    EXPECT_EQ(s.now(), 0);
}

TEST(VirtualScheduler, TimerDestroyedByItsOwnReceiverStopsDelivery)
{
    VirtualScheduler s;
    auto t = s.createTimer();
    int second = 0;
    // Destroys the timer in the middle of its own tick, so the second receiver must be skipped.
    t->connect([&] { t.reset(); });
    t->connect([&] { ++second; });
    t->setInterval(10);
    t->setEnabled(true);
    s.advance(50);
    EXPECT_EQ(second, 0);
}

}  // namespace
}  // namespace ktm
