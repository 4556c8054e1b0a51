/*
 * Checks that raising an event calls receivers in connection order, and that one receiver can
 * disconnect a later one mid-raise.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/Event.h"

namespace ktm {
namespace {

TEST(Event, ReceiversRunInOrderAndShareOutParameters)
{
    Event<int, bool&> e;
    std::vector<int> seen;
    e.connect([&](int v, bool& flag) {
        seen.push_back(v);
        flag = true;
    });
    e.connect([&](int v, bool& flag) {
        // The factor tells the receivers apart: raising 3 must record 3, then 30.
        seen.push_back(v * 10);
        EXPECT_TRUE(flag);
    });
    bool flag = false;
    e.raise(3, flag);
    EXPECT_TRUE(flag);
    EXPECT_EQ(seen, (std::vector<int>{3, 30}));
}

TEST(Event, ReceiverDisconnectedDuringRaiseIsNotCalled)
{
    Event<> e;
    int second = 0;
    int secondId = 0;
    // Captures secondId by reference, as its value is assigned only by the next connect.
    e.connect([&] { e.disconnect(secondId); });
    secondId = e.connect([&] { ++second; });
    e.raise();
    EXPECT_EQ(second, 0);
}

}  // namespace
}  // namespace ktm
