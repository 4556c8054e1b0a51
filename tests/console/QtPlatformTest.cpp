// The Qt platform services. Timer tests run on Qt's real event loop and wait for a condition,
// never for a fixed time.
#include <gtest/gtest.h>

#include <QTest>
#include <memory>
#include <vector>

#include "platform/qt/QtTickClock.h"
#include "platform/qt/QtTimer.h"

namespace ktm {
namespace {

// An upper limit only: the wait ends as soon as its condition holds, so a passing test rarely
// comes near it.
constexpr int kWaitLimitMs = 5000;

TEST(QtTimer, EveryReceiverSeesEachTickInConnectionOrder)
{
    QtTimer timer;
    std::vector<int> calls;
    timer.connect([&] { calls.push_back(1); });
    // connect() returns the number that disconnect() takes later to remove just this receiver.
    const int second = timer.connect([&] { calls.push_back(2); });
    timer.connect([&] { calls.push_back(3); });
    timer.setInterval(5);
    timer.setEnabled(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return calls.size() >= 3; }, kWaitLimitMs));
    timer.setEnabled(false);
    // More ticks may arrive before the timer is switched off, so only the first three calls are
    // compared.
    EXPECT_EQ(std::vector<int>(calls.begin(), calls.begin() + 3), (std::vector<int>{1, 2, 3}));

    timer.disconnect(second);
    calls.clear();
    timer.setEnabled(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return calls.size() >= 2; }, kWaitLimitMs));
    timer.setEnabled(false);
    EXPECT_EQ(std::vector<int>(calls.begin(), calls.begin() + 2), (std::vector<int>{1, 3}));
}

TEST(QtTimer, KeepsIntervalAndSwitchState)
{
    QtTimer timer;
    EXPECT_FALSE(timer.isEnabled());
    timer.setInterval(300);
    timer.setEnabled(true);
    EXPECT_TRUE(timer.isEnabled());
    timer.setInterval(50);  // a running timer stays on with the new interval
    EXPECT_TRUE(timer.isEnabled());
    EXPECT_EQ(timer.interval(), 50);
    timer.setEnabled(false);
    EXPECT_FALSE(timer.isEnabled());
    EXPECT_EQ(timer.interval(), 50);
}

// Switching off stops later ticks but not the one in progress: the second receiver still gets its
// call, and the count stays at 1.
TEST(QtTimer, ReceiverMaySwitchOffTheTimerAndTheRestAreStillCalled)
{
    QtTimer timer;
    int later = 0;
    timer.connect([&] { timer.setEnabled(false); });
    timer.connect([&] { ++later; });
    timer.setInterval(1);
    timer.setEnabled(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return later > 0; }, kWaitLimitMs));
    EXPECT_FALSE(timer.isEnabled());
    EXPECT_EQ(later, 1);
}

// Unlike switching off, destroying the timer from a receiver ends the tick at once: the receivers
// after it are not called, and the tick must not touch the destroyed timer again.
TEST(QtTimer, ReceiverMayDestroyTheTimer)
{
    auto timer = std::make_unique<QtTimer>();
    int after = 0;
    timer->connect([&] { timer.reset(); });
    timer->connect([&] { ++after; });
    timer->setInterval(1);
    timer->setEnabled(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return timer == nullptr; }, kWaitLimitMs));
    EXPECT_EQ(after, 0);
}

TEST(QtTickClock, CountsForward)
{
    QtTickClock clock;
    const std::uint32_t start = clock.tickCount();
    // Unsigned subtraction gives the elapsed ticks even if the 32-bit count wraps in between: from
    // 0xFFFFFFFF to 1 is 2.
    ASSERT_TRUE(QTest::qWaitFor([&] { return clock.tickCount() - start >= 2; }, kWaitLimitMs));
}

}  // namespace
}  // namespace ktm
