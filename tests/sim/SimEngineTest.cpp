/*
 * Runs SimEngine on a virtual clock and checks to the millisecond when replies go out and what the
 * log says. Bytes enter through receive(); later calls to poll() cut them into requests once the
 * line has been silent, pass these to the bus, put the reply through the fault injector and hand
 * back what is due. The tests therefore have to move the clock and poll in turn. The fixture's
 * build() must run before engine_ is used.
 */
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "platform/fake/VirtualScheduler.h"
#include "sim/SimEngine.h"
#include "tests/sim/SimTestFrames.h"

namespace ktm {
namespace {

using simtest::bytes;
using simtest::withCrc;

const Bytes kRead = bytes("01 03 00 00 00 01 84 0A");
const std::string kReplyHex = "01 03 02 00 EA 39 CB";

// One module at 23.4 degrees on virtual time, with the line at whatever line_ says.
class Engine : public ::testing::Test {
protected:
    void build(ModuleModel::StartValues start = {}, FaultInjector::Fault fault = {},
               int turnaround = 5)
    {
        bus_ = std::make_unique<SimBus>(std::vector<ModuleModel>{ModuleModel(start, clock_)});
        faults_ = std::make_unique<FaultInjector>(fault, std::nullopt, 1);
        // The bus and the injector are made first because the engine is handed both. The line
        // comes through a callback that reads line_ at each call, so a test can change the line
        // after build().
        engine_ = std::make_unique<SimEngine>(
            *bus_, *faults_, log_, clock_, [this] { return line_; }, turnaround);
    }

    // Advances one millisecond at a time and collects what falls due, with its time.
    std::vector<std::pair<std::int64_t, std::string>> runFor(int ms)
    {
        std::vector<std::pair<std::int64_t, std::string>> sent;
        // Polls at both ends of the span, so ms + 1 times, and the clock ends up ms + 1 further:
        // runFor(15) from 0 leaves it at 16.
        for (int i = 0; i <= ms; ++i) {
            for (const auto& t : engine_->poll())
                sent.emplace_back(clock_.now(), GetHEXString(t.bytes));
            clock_.advance(1);
        }
        return sent;
    }

    std::vector<std::string> logLines() const
    {
        std::vector<std::string> lines;
        std::istringstream in(logText_.str());
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        return lines;
    }

    // Order matters: log_ needs clock_ and logText_ built before it, and engine_ comes last so
    // that it is destroyed before the bus, the injector and the log it works with.
    VirtualScheduler clock_;
    LineSettings line_{9600, 1};
    std::ostringstream logText_;
    TrafficLog log_{&logText_, clock_};
    std::unique_ptr<SimBus> bus_;
    std::unique_ptr<FaultInjector> faults_;
    std::unique_ptr<SimEngine> engine_;
};

TEST_F(Engine, ReplyIsDueAfterSilenceTurnaroundAndItsOwnWireTime)
{
    build();
    engine_->receive(kRead);
    // 5 ms silence at 9600, 5 ms turnaround, 7 bytes x 10 bits at 9600 = 8 ms.
    EXPECT_EQ(runFor(40), (std::vector<std::pair<std::int64_t, std::string>>{{18, kReplyHex}}));
    EXPECT_EQ(logLines(),
              (std::vector<std::string>{"5 RX 01 03 00 00 00 01 84 0A", "18 TX " + kReplyHex}));
}

TEST_F(Engine, ReplyTimeFollowsTheModulesFraming)
{
    ModuleModel::StartValues start;
    start.baudCode = 2;  // 1200
    start.parityCode = 1;
    start.stopBitsCode = 1;
    line_ = {1200, 2};
    build(start, {}, 0);
    engine_->receive(kRead);
    // 33 ms silence at 1200 baud, then 7 bytes x 12 bits at 1200 = 70 ms.
    const auto sent = runFor(200);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].first, 33 + 70);
}

TEST_F(Engine, WrongLineIsLoggedAndNothingIsSent)
{
    build();
    // Changed after build(): the silence is now timed for the client's 19200 baud, 3 ms instead of
    // 5, although the module listens at 9600.
    line_ = {19200, 1};
    engine_->receive(kRead);
    EXPECT_TRUE(runFor(100).empty());
    const auto lines = logLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("3 IGN 01 03 00 00 00 01 84 0A # line 19200 baud", 0), 0u) << lines[0];
}

TEST_F(Engine, BadCrcIsLoggedAsIgnored)
{
    build();
    engine_->receive(bytes("01 03 00 00 00 01 84 0B"));
    EXPECT_TRUE(runFor(50).empty());
    EXPECT_EQ(logLines(), std::vector<std::string>{"5 IGN 01 03 00 00 00 01 84 0B # bad CRC"});
    EXPECT_EQ(engine_->msUntilNextEvent(), std::nullopt);
}

TEST_F(Engine, SplitFaultSendsTwoBurstsGapApart)
{
    // The 7 bytes are cut into 3 and 4. The first part goes out when the whole reply would have,
    // at 18, and the second 150 ms later.
    build({}, *FaultInjector::parse("split:150"));
    engine_->receive(kRead);
    EXPECT_EQ(runFor(200), (std::vector<std::pair<std::int64_t, std::string>>{
                               {18, "01 03 02"}, {168, "00 EA 39 CB"}}));
}

TEST_F(Engine, SilentFaultDropsTheReplyButExecutesTheRequest)
{
    build({}, *FaultInjector::parse("silent"));
    engine_->receive(withCrc("01 06 00 02 00 0A"));
    EXPECT_TRUE(runFor(50).empty());
    EXPECT_EQ(bus_->module(0).registerValue(RegisterId::UpdateTime), 10);
    const auto lines = logLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[1].find(" DROP "), std::string::npos);
    EXPECT_NE(lines[1].find("# fault silent"), std::string::npos);
}

TEST_F(Engine, ExitMidReplyEndsTheQueue)
{
    build({}, *FaultInjector::parse("exit-mid-reply"));
    engine_->receive(kRead);
    std::vector<SimEngine::Transmission> out;
    for (int i = 0; i < 30 && out.empty(); ++i) {
        out = engine_->poll();
        clock_.advance(1);
    }
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(GetHEXString(out[0].bytes), "01 03 02");
    EXPECT_TRUE(out[0].exitAfter);
}

TEST_F(Engine, RepliesNeverOverlapOnTheWire)
{
    build({}, *FaultInjector::parse("delay:100"));
    Bytes two = kRead;
    two.insert(two.end(), kRead.begin(), kRead.end());
    engine_->receive(two);
    const auto sent = runFor(300);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].first, 118);
    // The first is due at 5 + 5 + 100 + 8 = 118. The second waits for it, then adds its own delay
    // and wire time; the turnaround does not count again.
    EXPECT_EQ(sent[1].first, 118 + 8 + 100);
}

TEST_F(Engine, NextEventIsTheSilenceThenTheReply)
{
    build();
    EXPECT_EQ(engine_->msUntilNextEvent(), std::nullopt);
    engine_->receive(kRead);
    EXPECT_EQ(engine_->msUntilNextEvent(), 5);
    clock_.advance(5);
    // This poll turns the silence into a handled request; what remains is 5 ms turnaround plus 8
    // ms on the wire.
    EXPECT_TRUE(engine_->poll().empty());
    EXPECT_EQ(engine_->msUntilNextEvent(), 13);
}

TEST_F(Engine, RequestInPiecesIsAnsweredFromTheSilenceAfterItsLastPiece)
{
    build();
    engine_->receive(bytes("01 03 00"));
    // More than the 5 ms silence passes with an unfinished request pending, and it is kept rather
    // than dropped.
    EXPECT_TRUE(runFor(15).empty());
    engine_->receive(bytes("00 00 01 84 0A"));  // at 16, within the grace
    // 16 + 5 silence + 5 turnaround + 8 on the wire.
    EXPECT_EQ(runFor(40), (std::vector<std::pair<std::int64_t, std::string>>{{34, kReplyHex}}));
    EXPECT_EQ(logLines().front(), "21 RX 01 03 00 00 00 01 84 0A");
}

TEST_F(Engine, JunkAfterARequestIsIgnoredAfterIt)
{
    build();
    engine_->receive(bytes("01 03 00 00 00 01 84 0A 55 AA"));
    runFor(40);
    const auto lines = logLines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "5 RX 01 03 00 00 00 01 84 0A");
    EXPECT_EQ(lines[1], "5 IGN 55 AA # too short");
}

TEST_F(Engine, EndlessJunkIsIgnoredAsItComesWithoutWaitingForTheSilence)
{
    build();
    engine_->receive(Bytes(600, 0x55));
    // 0 means poll now: a full buffer does not have to wait out the 5 ms.
    EXPECT_EQ(engine_->msUntilNextEvent(), 0);
    EXPECT_TRUE(engine_->poll().empty());
    EXPECT_EQ(logLines().size(), 2u);  // two full buffers at once, the rest at the silence
    runFor(10);
    EXPECT_EQ(logLines().size(), 3u);
}

TEST_F(Engine, AnyByteStreamGetsOnlyWellFormedReplies)
{
    build();
    // The fixed seed makes a failing run repeatable.
    std::mt19937 random(1234);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> length(1, 300);
    std::uniform_int_distribution<int> gap(0, 30);
    std::size_t replies = 0;
    for (int chunk = 0; chunk < 3000; ++chunk) {
        Bytes data(static_cast<std::size_t>(length(random)));
        for (auto& b : data) b = static_cast<std::uint8_t>(byte(random));
        // Every so often a real request, sometimes at the start of junk, sometimes after it.
        if (chunk % 7 == 0)
            data.insert(chunk % 2 ? data.end() : data.begin(), kRead.begin(), kRead.end());
        if (chunk % 5 == 0) data[0] = 0x01;
        engine_->receive(data);
        clock_.advance(gap(random));
        for (const auto& t : engine_->poll()) {
            ++replies;
            // The shortest reply is a refusal: address, function, code and two CRC bytes.
            ASSERT_GE(t.bytes.size(), 5u);
            EXPECT_EQ(t.bytes[0], 0x01);
            EXPECT_TRUE(CheckCRC(t.bytes, static_cast<std::int16_t>(t.bytes.size())));
        }
    }
    // Without this the test would also pass if the engine sent nothing at all.
    EXPECT_GT(replies, 0u);
}

TEST(SimSilence, IsTheFramersSilenceInWholeMillisecondsWithAFloor)
{
    // The rows fit 3.5 characters of 11 bits, rounded up: 38.5 bits take 4.01 ms at 9600, so 5. At
    // 115200 they take 0.33 ms and the floor of 2 applies.
    const std::pair<std::uint32_t, int> rows[] = {{1200, 33}, {2400, 17}, {4800, 9},  {9600, 5},
                                                  {19200, 3}, {38400, 2}, {115200, 2}};
    for (const auto& [baud, ms] : rows) EXPECT_EQ(interFrameSilenceMs(baud), ms) << baud;
}

TEST_F(Engine, TickWrapDoesNotStallReplies)
{
    // Starts 16 ms before a 32-bit tick count returns to 0. The request is handled 10 ms in and
    // its reply falls due at 23, which is tick 7, so a plain comparison of ticks would order the
    // two wrongly.
    VirtualScheduler wrapping(0xFFFFFFF0u);
    std::ostringstream text;
    TrafficLog log(&text, wrapping);
    SimBus bus({ModuleModel({}, wrapping)});
    FaultInjector faults({}, std::nullopt, 1);
    SimEngine engine(
        bus, faults, log, wrapping,
        [] {
            return LineSettings{9600, 1};
        },
        5);
    engine.receive(kRead);
    wrapping.advance(10);
    EXPECT_TRUE(engine.poll().empty());  // handled at the wrap, due 13 ms later
    wrapping.advance(13);
    EXPECT_EQ(engine.poll().size(), 1u);
}

}  // namespace
}  // namespace ktm
