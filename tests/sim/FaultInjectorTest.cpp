/*
 * Passes a valid reply through FaultInjector and checks the bursts that would go out instead:
 * their bytes, their start times and whether the program is to exit afterwards. The table cases go
 * from fault text through parse() to shape(), and the later tests cover noise, limits, seeds and
 * refused texts. An injector counts the replies it has shaped, so tests of those limits depend on
 * repeated calls to the same object.
 */
#include <gtest/gtest.h>

#include "sim/FaultInjector.h"
#include "tests/sim/SimTestFrames.h"

namespace ktm {
namespace {

using simtest::bytes;
using Kind = FaultInjector::Kind;

const Bytes kReply = bytes("01 03 02 00 EA 39 CB");
// How long the reply occupies the wire. Here it sets where the second copy of "double" starts and
// where the gap before noise begins.
constexpr int kWireMs = 8;

struct Burst {
    int offsetMs;
    std::string hex;  // "*N" for N bytes of any value
    bool exitAfter = false;
};

// An empty burst list means that nothing at all is sent for the reply.
struct FaultCase {
    const char* name;
    const char* fault;
    std::vector<Burst> bursts;
};

void PrintTo(const FaultCase& c, std::ostream* os)
{
    *os << c.name;
}

class FaultShapes : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultShapes, ReplyBytesOnTheWire)
{
    const auto fault = FaultInjector::parse(GetParam().fault);
    // ASSERT rather than EXPECT, because the next line dereferences the result.
    ASSERT_TRUE(fault);
    // No limit on the number of replies, and a fixed seed of 7 so that runs repeat.
    FaultInjector faults(*fault, std::nullopt, 7);
    const auto shaped = faults.shape(kReply, kWireMs);
    EXPECT_EQ(shaped.note, "fault " + FaultInjector::name(*fault));
    ASSERT_EQ(shaped.bursts.size(), GetParam().bursts.size());
    for (std::size_t i = 0; i < shaped.bursts.size(); ++i) {
        const auto& got = shaped.bursts[i];
        const auto& want = GetParam().bursts[i];
        EXPECT_EQ(got.offsetMs, want.offsetMs) << i;
        EXPECT_EQ(got.exitAfter, want.exitAfter) << i;
        // Flood bytes are generated, so only their number is compared: "*30000" asks for 30000
        // bytes.
        if (want.hex.starts_with("*")) {
            EXPECT_EQ(got.bytes.size(), std::stoul(want.hex.substr(1))) << i;
        } else {
            EXPECT_EQ(GetHEXString(got.bytes), want.hex) << i;
        }
    }
}

// The offset of a later burst counts from the start of the reply: "split:40" sends three of the
// seven bytes at 0 and the other four at 40. "corrupt-byte" turns the fourth byte from 00 into FF
// and leaves the CRC as it was.
const FaultCase kFaults[] = {
    {"Silent", "silent", {}},
    {"CorruptByte", "corrupt-byte", {{0, "01 03 02 FF EA 39 CB"}}},
    {"Truncate", "truncate", {{0, "01 03 02"}}},
    {"Double", "double", {{0, "01 03 02 00 EA 39 CB"}, {kWireMs, "01 03 02 00 EA 39 CB"}}},
    {"SplitShorterThanQuietTime", "split:40", {{0, "01 03 02"}, {40, "00 EA 39 CB"}}},
    {"SplitLongerThanQuietTime", "split:250", {{0, "01 03 02"}, {250, "00 EA 39 CB"}}},
    {"Flood", "flood:30000", {{0, "*30000"}}},
    {"Delay", "delay:350", {{350, "01 03 02 00 EA 39 CB"}}},
    {"ExitMidReply", "exit-mid-reply", {{0, "01 03 02", true}}},
};

INSTANTIATE_TEST_SUITE_P(Faults, FaultShapes, ::testing::ValuesIn(kFaults),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FaultInjector, CorruptedReplyFailsItsCrc)
{
    FaultInjector faults({Kind::CorruptByte, 0}, std::nullopt, 1);
    // Two lengths, seven and five bytes, since the damaged byte must break the CRC wherever it
    // falls. One injector serves both, as its fault has no limit.
    for (const Bytes& reply : {kReply, bytes("01 83 02 C0 F1")}) {
        const auto shaped = faults.shape(reply, kWireMs);
        ASSERT_EQ(shaped.bursts.size(), 1u);
        EXPECT_FALSE(CheckCRC(shaped.bursts[0].bytes,
                              static_cast<std::int16_t>(shaped.bursts[0].bytes.size())));
    }
}

TEST(FaultInjector, NoiseFollowsTheReplyAfterItsGap)
{
    // The gap runs from the end of the reply, so noise starts at 8 + 500 = 508 ms by default and
    // at 8 + 120 = 128 ms with a value given.
    for (const auto& [text, gap] : {std::pair{"noise", 500}, std::pair{"noise:120", 120}}) {
        FaultInjector faults(*FaultInjector::parse(text), std::nullopt, 3);
        const auto shaped = faults.shape(kReply, kWireMs);
        ASSERT_EQ(shaped.bursts.size(), 2u) << text;
        EXPECT_EQ(shaped.bursts[0].bytes, kReply);
        EXPECT_EQ(shaped.bursts[1].offsetMs, kWireMs + gap);
        EXPECT_GE(shaped.bursts[1].bytes.size(), 1u);
        EXPECT_LE(shaped.bursts[1].bytes.size(), FaultInjector::kMaxNoiseBytes);
    }
}

TEST(FaultInjector, CountLimitsTheFaultToTheFirstReplies)
{
    // The limit of 2 is used up by the first two calls to shape(). Later replies go out unchanged
    // at offset 0 and with an empty note.
    FaultInjector faults({Kind::Silent, 0}, 2u, 1);
    EXPECT_TRUE(faults.shape(kReply, kWireMs).bursts.empty());
    EXPECT_TRUE(faults.shape(kReply, kWireMs).bursts.empty());
    for (int i = 0; i < 3; ++i) {
        const auto shaped = faults.shape(kReply, kWireMs);
        ASSERT_EQ(shaped.bursts.size(), 1u);
        EXPECT_EQ(shaped.bursts[0].bytes, kReply);
        EXPECT_EQ(shaped.bursts[0].offsetMs, 0);
        EXPECT_TRUE(shaped.note.empty());
    }
}

TEST(FaultInjector, AfterLeavesTheFirstRepliesAloneThenCountsTheGap)
{
    // The last argument lets three replies pass before the limit of 2 starts to count, so the
    // fourth and fifth are dropped and the sixth is sent again.
    FaultInjector faults({Kind::Silent, 0}, 2u, 1, 3);
    std::vector<bool> dropped;
    for (int i = 0; i < 7; ++i) dropped.push_back(faults.shape(kReply, kWireMs).bursts.empty());
    EXPECT_EQ(dropped, (std::vector<bool>{false, false, false, true, true, false, false}));
}

TEST(FaultInjector, SameSeedSameNoise)
{
    FaultInjector a({Kind::Flood, 64}, std::nullopt, 42);
    FaultInjector b({Kind::Flood, 64}, std::nullopt, 42);
    EXPECT_EQ(a.shape(kReply, 0).bursts[0].bytes, b.shape(kReply, 0).bursts[0].bytes);
}

TEST(FaultInjector, ParsesOnlyWellFormedSpecs)
{
    // The pairs around a bound show the accepted range: split takes 0 to 60000 and flood 1 to
    // 1000000. Split needs a value, noise may go without one, and silent and double refuse one.
    // Trailing characters and capital letters are refused as well.
    const std::pair<const char*, bool> cases[] = {
        {"silent", true},    {"split:0", true},        {"split:60000", true},
        {"flood:1", true},   {"flood:1000000", true},  {"delay:10", true},
        {"noise", true},     {"exit-mid-reply", true}, {"split", false},
        {"split:", false},   {"split:-1", false},      {"split:60001", false},
        {"flood:0", false},  {"flood:1000001", false}, {"delay:1x", false},
        {"silent:5", false}, {"bogus", false},         {"", false},
        {"Silent", false},   {"double:2", false},
    };
    for (const auto& [text, ok] : cases) {
        EXPECT_EQ(FaultInjector::parse(text).has_value(), ok) << text;
    }
}

}  // namespace
}  // namespace ktm
