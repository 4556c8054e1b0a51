// When the MQTT publisher tries the broker, on virtual time.
#include <gtest/gtest.h>

#include <vector>

#include "cli/ReconnectSchedule.h"
#include "platform/fake/VirtualScheduler.h"

namespace ktm {
namespace {

// Fails the attempt that is due and answers the pause until the next one (in ms), or -1 when
// none came within a minute.
std::int64_t pauseAfterFailure(VirtualScheduler& time, ReconnectSchedule& schedule)
{
    EXPECT_TRUE(schedule.due());
    schedule.attempted();
    schedule.failed();
    const std::int64_t from = time.now();
    for (std::int64_t ms = 0; ms < 60000; ++ms) {
        if (schedule.due()) return time.now() - from;
        time.advance(1);
    }
    return -1;
}

TEST(ReconnectSchedule, PauseDoublesFromHalfASecondToFourAfterFailures)
{
    VirtualScheduler time;
    ReconnectSchedule schedule(time);
    EXPECT_TRUE(schedule.due()) << "the first attempt is at once";
    std::vector<std::int64_t> pauses;
    for (int i = 0; i < 7; ++i) pauses.push_back(pauseAfterFailure(time, schedule));
    EXPECT_EQ(pauses, (std::vector<std::int64_t>{500, 1000, 2000, 4000, 4000, 4000, 4000}));
}

TEST(ReconnectSchedule, ConnectionStartsThePausesAgainFromTheShortest)
{
    VirtualScheduler time;
    ReconnectSchedule schedule(time);
    for (int i = 0; i < 5; ++i) pauseAfterFailure(time, schedule);
    schedule.attempted();
    schedule.connected();
    EXPECT_TRUE(schedule.isConnected());
    EXPECT_FALSE(schedule.nextUs()) << "nothing to wait for while connected";
    time.advance(60000);
    EXPECT_FALSE(schedule.due());
    // Lost: the broker is tried again after the shortest pause.
    schedule.failed();
    time.advance(499);
    EXPECT_FALSE(schedule.due());
    time.advance(1);
    EXPECT_TRUE(schedule.due());
}

TEST(ReconnectSchedule, AttemptUnansweredForFiveSecondsExpires)
{
    VirtualScheduler time;
    ReconnectSchedule schedule(time);
    schedule.attempted();
    EXPECT_FALSE(schedule.due()) << "one attempt at a time";
    EXPECT_EQ(schedule.nextUs(), time.nowUs() + 5'000'000);
    time.advance(4999);
    EXPECT_FALSE(schedule.expired());
    time.advance(1);
    EXPECT_TRUE(schedule.expired());
    schedule.failed();
    EXPECT_FALSE(schedule.expired());
    EXPECT_EQ(schedule.nextUs(), time.nowUs() + 500'000);
}

}  // namespace
}  // namespace ktm
