/*
 * Checks how FrameAssembler cuts timed bytes into frames, with times in milliseconds and the
 * silence passed along with each append. Bytes go in through append(), deadline() tells when
 * something falls due, and take() hands out what is due by the given time. The result is plain
 * bytes with no kind attached, so good frames and rejected junk are told apart here only by their
 * content.
 */
#include <gtest/gtest.h>

#include "sim/FrameAssembler.h"
#include "tests/sim/SimTestFrames.h"

namespace ktm {
namespace {

using simtest::bytes;
using simtest::withCrc;

constexpr int kSilence = 5;  // 9600 baud

std::vector<std::string> hexOf(const std::vector<Bytes>& frames)
{
    std::vector<std::string> out;
    for (const auto& f : frames) out.push_back(GetHEXString(f));
    return out;
}

// Even a complete request with a good CRC waits for the silence: bytes that arrive at 100 are due
// at 105 and not at 104.
TEST(FrameAssembler, FrameEndsOnlyAfterTheSilence)
{
    FrameAssembler a;
    a.append(bytes("01 03 00 00 00 01 84 0A"), 100, kSilence);
    EXPECT_EQ(a.deadline(), 105);
    EXPECT_TRUE(a.take(104).empty());
    EXPECT_EQ(hexOf(a.take(105)), std::vector<std::string>{"01 03 00 00 00 01 84 0A"});
    EXPECT_EQ(a.deadline(), std::nullopt);
}

TEST(FrameAssembler, PiecesWithinTheGraceMakeOneFrame)
{
    FrameAssembler a;
    a.append(bytes("01 03 00"), 0, kSilence);
    EXPECT_TRUE(a.take(10).empty());  // past the silence, but a request has 8 bytes
    // The piece arrived at time 0, so the grace itself is the time at which it ends.
    EXPECT_EQ(a.deadline(), FrameAssembler::kMinCompletionGraceMs);
    a.append(bytes("00 00 01 84 0A"), 15, kSilence);
    // The silence starts again with the second piece, 15 + 5 = 20.
    EXPECT_EQ(hexOf(a.take(20)), std::vector<std::string>{"01 03 00 00 00 01 84 0A"});
}

TEST(FrameAssembler, PieceLeftAloneLongerThanTheGraceIsRejected)
{
    FrameAssembler a;
    a.append(bytes("01 03 00"), 0, kSilence);
    EXPECT_TRUE(a.take(19).empty());
    EXPECT_EQ(hexOf(a.take(20)), std::vector<std::string>{"01 03 00"});
    a.append(bytes("00 00 01 84 0A"), 30, kSilence);
    EXPECT_EQ(hexOf(a.take(60)), std::vector<std::string>{"00 00 01 84 0A"});
}

TEST(FrameAssembler, BackToBackRequestsAreSeparatedByLength)
{
    FrameAssembler a;
    Bytes two = withCrc("01 03 00 00 00 01");
    const Bytes second = withCrc("02 06 00 02 00 0A");
    two.insert(two.end(), second.begin(), second.end());
    // Both requests arrive as one run of 16 bytes without a pause, so only their known length of
    // eight can separate them.
    a.append(two, 0, kSilence);
    EXPECT_EQ(hexOf(a.take(5)),
              (std::vector<std::string>{"01 03 00 00 00 01 84 0A", GetHEXString(second)}));
}

TEST(FrameAssembler, TrailingJunkIsRejectedApartFromTheRequest)
{
    FrameAssembler a;
    a.append(bytes("01 03 00 00 00 01 84 0A 55 AA"), 0, kSilence);
    EXPECT_EQ(hexOf(a.take(5)), (std::vector<std::string>{"01 03 00 00 00 01 84 0A", "55 AA"}));
}

TEST(FrameAssembler, FramesOfOtherFunctionsEndAtTheirCrc)
{
    FrameAssembler a;
    const Bytes report = withCrc("01 11");
    a.append(report, 0, kSilence);
    EXPECT_EQ(hexOf(a.take(5)), std::vector<std::string>{GetHEXString(report)});
}

TEST(FrameAssembler, WrongCrcIsHandedOutWithoutWaitingForMore)
{
    FrameAssembler a;
    // The eight bytes are all there, so the grace for missing ones does not apply and they come
    // out at 5.
    a.append(bytes("01 03 00 00 00 01 84 0B"), 0, kSilence);
    EXPECT_EQ(hexOf(a.take(5)), std::vector<std::string>{"01 03 00 00 00 01 84 0B"});
}

TEST(FrameAssembler, EndlessBurstNeverGrowsTheBuffer)
{
    FrameAssembler a;
    Bytes junk(1000, 0x55);
    a.append(junk, 0, kSilence);
    EXPECT_LT(a.buffered(), FrameAssembler::kMaxBuffered);
    EXPECT_EQ(a.deadline(), 0);  // the cut-off chunks are ready at once
    std::size_t total = 0;
    for (const auto& chunk : a.take(0)) {
        EXPECT_LE(chunk.size(), FrameAssembler::kMaxBuffered);
        total += chunk.size();
    }
    // The tail was not cut off, so it is due only after the silence. Both takes together must give
    // back all 1000 bytes.
    for (const auto& chunk : a.take(5)) total += chunk.size();
    EXPECT_EQ(total, junk.size());
}

TEST(FrameAssembler, RequestInsideAFloodIsStillFound)
{
    FrameAssembler a;
    Bytes stream;
    for (int i = 0; i < 40; ++i) {
        const Bytes f = withCrc("01 03 00 00 00 01");
        stream.insert(stream.end(), f.begin(), f.end());
    }
    a.append(stream, 0, kSilence);
    // Forty requests are 320 bytes. Those already cut off come out at 0 and any still held at 5,
    // so the two results are joined before counting.
    auto frames = a.take(0);
    const auto rest = a.take(5);
    frames.insert(frames.end(), rest.begin(), rest.end());
    EXPECT_EQ(frames.size(), 40u);
}

}  // namespace
}  // namespace ktm
