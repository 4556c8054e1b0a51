// The readings waiting for the broker: a bounded queue that drops the oldest, and a window of
// those handed to the MQTT client.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/MqttOutbox.h"

namespace ktm {
namespace {

std::vector<std::string> takeAll(MqttOutbox& outbox)
{
    std::vector<std::string> out;
    while (auto payload = outbox.take()) out.push_back(*payload);
    return out;
}

TEST(MqttOutbox, FullQueueDropsTheOldestAndCountsIt)
{
    MqttOutbox outbox(3, 10);
    std::vector<bool> droppedAt;
    for (int i = 1; i <= 5; ++i) droppedAt.push_back(outbox.push(std::to_string(i)));
    EXPECT_EQ(droppedAt, (std::vector<bool>{false, false, false, true, true}));
    EXPECT_EQ(outbox.waiting(), 3u);
    EXPECT_EQ(outbox.dropped(), 2u);
    EXPECT_EQ(takeAll(outbox), (std::vector<std::string>{"3", "4", "5"}));
    for (int i = 0; i < 3; ++i) outbox.acknowledged();
    EXPECT_EQ(outbox.taken(), 5u);
    EXPECT_EQ(outbox.delivered(), 3u);
    EXPECT_EQ(outbox.undelivered(), 2u);
    EXPECT_TRUE(outbox.settled());
}

TEST(MqttOutbox, HandsOverNoMoreThanTheWindowUntilAcknowledged)
{
    MqttOutbox outbox(100, 2);
    for (int i = 1; i <= 4; ++i) outbox.push(std::to_string(i));
    EXPECT_EQ(takeAll(outbox), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(outbox.inFlight(), 2u);
    outbox.acknowledged();
    EXPECT_EQ(takeAll(outbox), (std::vector<std::string>{"3"}));
    // Those in flight are the client's to send again; only waiting ones are ever dropped.
    MqttOutbox small(1, 2);
    small.push("a");
    ASSERT_EQ(small.take(), "a");
    small.push("b");
    small.push("c");
    EXPECT_EQ(small.dropped(), 1u);
    EXPECT_EQ(takeAll(small), (std::vector<std::string>{"c"}));
    EXPECT_FALSE(small.settled());
}

TEST(MqttOutbox, RefusedReadingIsUndeliveredButNotDropped)
{
    MqttOutbox outbox(10, 10);
    outbox.push("a");
    outbox.push("b");
    takeAll(outbox);
    outbox.refused();
    outbox.acknowledged();
    EXPECT_TRUE(outbox.settled());
    EXPECT_EQ(outbox.delivered(), 1u);
    EXPECT_EQ(outbox.undelivered(), 1u);
    EXPECT_EQ(outbox.dropped(), 0u);
    // An acknowledgement with nothing in flight counts nothing.
    outbox.acknowledged();
    EXPECT_EQ(outbox.delivered(), 1u);
}

}  // namespace
}  // namespace ktm
