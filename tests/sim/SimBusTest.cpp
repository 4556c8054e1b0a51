/*
 * Feeds request frames, together with the speed and stop bits they arrive at, to SimBus::handle
 * and checks the kind of outcome, the reply bytes and the registers left behind. A table of
 * scenarios plays its exchanges through one module; the tests after it cover line settings, a
 * change of address, the timed reset window and a bus of three modules. Modules keep what earlier
 * calls wrote, so the order of calls within a test matters. Time is virtual and moves only when a
 * test advances the clock.
 */
#include <gtest/gtest.h>

#include "platform/fake/VirtualScheduler.h"
#include "sim/SimBus.h"
#include "tests/sim/SimTestFrames.h"

namespace ktm {
namespace {

using simtest::bytes;
using simtest::withCrc;
using Kind = SimBus::Outcome::Kind;

const LineSettings k9600{9600, 1};

// Leaves the other start values at their defaults, and the expected replies lean on those: 234
// tenths of a degree, baud code 5 (9600) and one stop bit. The default randomId is what register
// 0x0021 reads back as 12 34.
ModuleModel::StartValues startAt(std::uint8_t address, std::uint16_t randomId = 0x1234)
{
    ModuleModel::StartValues v;
    v.address = address;
    v.randomId = randomId;
    return v;
}

// One exchange on the line: a request (CRC added) and the reply expected (CRC added), or ""
// for no reply at all.
struct Exchange {
    std::string request;
    std::string reply;
};

struct Scenario {
    const char* name;
    std::vector<Exchange> exchanges;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the name in failure
// messages instead of the raw bytes of the struct.
void PrintTo(const Scenario& c, std::ostream* os)
{
    *os << c.name;
}

class OneModuleAt234 : public ::testing::TestWithParam<Scenario> {
protected:
    // Must stay ahead of bus_: members are built in order of declaration, and the initialiser of
    // bus_ hands this clock to the module.
    VirtualScheduler clock_;
    SimBus bus_{{ModuleModel(startAt(1), clock_)}};
};

TEST_P(OneModuleAt234, AnswersKnownFrames)
{
    for (const Exchange& e : GetParam().exchanges) {
        const SimBus::Outcome out = bus_.handle(withCrc(e.request), k9600);
        // An empty reply accepts NoReply as well as Ignored: a frame for another address and one
        // of the wrong length both count as silence here.
        if (e.reply.empty()) {
            EXPECT_NE(out.kind, Kind::Reply) << e.request;
            continue;
        }
        ASSERT_EQ(out.kind, Kind::Reply) << e.request << ": " << out.note;
        EXPECT_EQ(GetHEXString(out.reply), GetHEXString(withCrc(e.reply))) << e.request;
    }
}

// Frames are address, function, data. A refusal repeats the function with its top bit set and adds
// a code: 06 becomes 86 with 01 for function, 02 for address or 03 for value. Temperatures are
// signed tenths: 00 EA is 234, and an offset of FF F1 (-15) gives 219, or 00 DB. Range rows sit on
// the edges: quantity 7D (125) passes the count check and fails on an unmapped register, while 7E
// (126) fails on the count.
const Scenario kScenarios[] = {
    {"ReadTemperature", {{"01 03 00 00 00 01", "01 03 02 00 EA"}}},
    {"ReadEveryMappedRegister",
     {{"01 03 00 01 00 01", "01 03 02 00 01"},
      {"01 03 00 02 00 01", "01 03 02 00 01"},
      {"01 03 00 03 00 01", "01 03 02 00 05"},
      {"01 03 00 04 00 01", "01 03 02 00 00"},
      {"01 03 00 06 00 01", "01 03 02 00 00"},
      {"01 03 00 07 00 01", "01 03 02 00 01"},
      {"01 03 00 08 00 02", "01 03 04 00 00 00 00"},
      {"01 03 00 0E 00 04", "01 03 08 00 00 00 05 00 00 00 00"},
      {"01 03 00 21 00 01", "01 03 02 12 34"},
      {"01 03 00 25 00 01", "01 03 02 00 00"},
      {"01 03 01 09 00 01", "01 03 02 00 00"}}},
    {"AutoSearchProbeIsAnsweredWithOwnAddress",
     {{"00 03 00 00 00 05", "01 03 0A 00 EA 00 01 00 01 00 05 00 00"}}},
    {"ReadRangeWithUnmappedRegisterIsIllegalAddress",
     {{"01 03 00 04 00 02", "01 83 02"},
      {"01 03 00 05 00 01", "01 83 02"},
      {"01 03 00 00 00 7D", "01 83 02"},
      {"01 03 FF FF 00 02", "01 83 02"}}},
    {"ReadQuantityOutside1To125IsIllegalValue",
     {{"01 03 00 00 00 00", "01 83 03"}, {"01 03 00 00 00 7E", "01 83 03"}}},
    {"UnknownFunctionIsIllegalFunction",
     {{"01 04 00 00 00 01", "01 84 01"},
      {"01 10 00 01 00 01 02 00 05", "01 90 01"},
      {"01 11", "01 91 01"}}},
    {"WritesAreEchoedAndReadBack",
     {{"01 06 00 02 01 2C", "01 06 00 02 01 2C"},
      {"01 03 00 02 00 01", "01 03 02 01 2C"},
      {"01 06 00 07 00 02", "01 06 00 07 00 02"},
      {"01 06 00 11 00 03", "01 06 00 11 00 03"},
      {"01 03 00 11 00 01", "01 03 02 00 03"}}},
    {"OffsetIsAddedToTemperature",
     {{"01 06 00 04 FF F1", "01 06 00 04 FF F1"},
      {"01 03 00 04 00 01", "01 03 02 FF F1"},
      {"01 03 00 00 00 01", "01 03 02 00 DB"}}},
    {"OffsetOutsideMinus128To127IsIllegalValue",
     {{"01 06 00 04 00 7F", "01 06 00 04 00 7F"},
      {"01 06 00 04 FF 80", "01 06 00 04 FF 80"},
      {"01 06 00 04 00 80", "01 86 03"},
      {"01 06 00 04 FF 7F", "01 86 03"},
      {"01 03 00 04 00 01", "01 03 02 FF 80"}}},
    {"ValuesOutOfRangeAreIllegalValues",
     {{"01 06 00 01 00 00", "01 86 03"},
      {"01 06 00 01 00 F8", "01 86 03"},
      {"01 06 00 02 00 00", "01 86 03"},
      {"01 06 00 03 00 01", "01 86 03"},
      {"01 06 00 03 00 0C", "01 86 03"},
      {"01 06 00 06 00 02", "01 86 03"},
      {"01 06 00 07 00 03", "01 86 03"},
      {"01 06 00 08 00 02", "01 86 03"},
      {"01 06 00 09 00 03", "01 86 03"},
      {"01 06 00 0E 00 02", "01 86 03"},
      {"01 06 00 10 00 02", "01 86 03"},
      {"01 06 00 11 00 04", "01 86 03"},
      {"01 06 00 0F 0E 11", "01 86 03"}}},
    {"ReadOnlyAndUnmappedWritesAreIllegalAddress",
     {{"01 06 00 00 00 01", "01 86 02"},
      {"01 06 00 21 00 01", "01 86 02"},
      {"01 06 00 05 00 01", "01 86 02"}}},
    {"IntervalZeroSwitchesAutoSendOff",
     {{"01 06 00 0E 00 01", "01 06 00 0E 00 01"},
      {"01 06 00 0F 00 00", "01 06 00 0F 00 00"},
      {"01 03 00 0E 00 02", "01 03 04 00 00 00 00"}}},
    {"WrongGuardsAreIllegalValuesAndChangeNothing",
     {{"01 06 00 03 00 0B", "01 06 00 03 00 0B"},
      {"01 06 00 25 A5 5A", "01 86 03"},
      {"01 06 01 09 5A A5", "01 86 03"},
      {"01 03 00 00 00 01", "01 03 02 00 EA"}}},
    {"OtherAddressesGetNoReply", {{"02 03 00 00 00 01", ""}, {"F8 03 00 00 00 01", ""}}},
    {"WrongLengthForFunctionIsIgnored", {{"01 03 00 00 00 01 00", ""}, {"01 06 00 02 00", ""}}},
};

INSTANTIATE_TEST_SUITE_P(Frames, OneModuleAt234, ::testing::ValuesIn(kScenarios),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SimBus, KnownTemperatureFrameOnTheWire)
{
    VirtualScheduler clock;
    SimBus bus({ModuleModel(startAt(1), clock)});
    // The CRC is spelled out here, low byte first, instead of coming from withCrc; a mistake in
    // the shared CRC code could cancel out where both sides of a comparison use it.
    const auto out = bus.handle(bytes("01 03 00 00 00 01 84 0A"), k9600);
    ASSERT_EQ(out.kind, Kind::Reply);
    EXPECT_EQ(GetHEXString(out.reply), "01 03 02 00 EA 39 CB");
}

TEST(SimBus, RequestWithBadCrcIsIgnoredAndChangesNothing)
{
    VirtualScheduler clock;
    SimBus bus({ModuleModel(startAt(1), clock)});
    Bytes write = withCrc("01 06 00 02 00 0A");
    // Flips one bit in the last CRC byte only, so the write itself is valid and would set the
    // update time to 10 if it got through.
    write.back() ^= 0x01;
    const auto out = bus.handle(write, k9600);
    EXPECT_EQ(out.kind, Kind::Ignored);
    EXPECT_EQ(out.note, "bad CRC");
    EXPECT_EQ(bus.module(0).registerValue(RegisterId::UpdateTime), 1);
    EXPECT_EQ(bus.handle(bytes("01 03"), k9600).kind, Kind::Ignored);
}

TEST(SimBus, SensorFailureReadsMinus2048WhateverTheOffset)
{
    VirtualScheduler clock;
    auto start = startAt(1);
    start.sensorFailure = true;
    SimBus bus({ModuleModel(start, clock)});
    // Offset 5 is stored first; were it added to the failure value, the reading would be F8 05
    // rather than F8 00 (-2048).
    bus.handle(withCrc("01 06 00 04 00 05"), k9600);
    const auto out = bus.handle(withCrc("01 03 00 00 00 01"), k9600);
    EXPECT_EQ(GetHEXString(out.reply), GetHEXString(withCrc("01 03 02 F8 00")));
}

TEST(SimBus, NegativeTemperatureIsTwosComplementTenths)
{
    VirtualScheduler clock;
    auto start = startAt(1);
    // -0.5 degrees: 65536 - 5 = 65531, which is FF FB on the wire.
    start.temperatureTenths = -5;
    SimBus bus({ModuleModel(start, clock)});
    const auto out = bus.handle(withCrc("01 03 00 00 00 01"), k9600);
    EXPECT_EQ(GetHEXString(out.reply), GetHEXString(withCrc("01 03 02 FF FB")));
}

// --- line settings -------------------------------------------------------------------------

TEST(SimBus, AnswersOnlyAtItsOwnSpeedAndStopBits)
{
    VirtualScheduler clock;
    SimBus bus({ModuleModel(startAt(1), clock)});
    const Bytes read = withCrc("01 03 00 00 00 01");
    EXPECT_EQ(bus.handle(read, {4800, 1}).kind, Kind::Ignored);
    EXPECT_EQ(bus.handle(read, {9600, 2}).kind, Kind::Ignored);
    const auto wrong = bus.handle(read, {0, 1});
    EXPECT_EQ(wrong.kind, Kind::Ignored);
    EXPECT_NE(wrong.note.find("expects 9600 baud, 1 stop bit"), std::string::npos) << wrong.note;
    EXPECT_EQ(bus.handle(read, k9600).kind, Kind::Reply);
}

TEST(SimBus, NewLineSettingsTakeEffectOnlyAtRestart)
{
    VirtualScheduler clock;
    SimBus bus({ModuleModel(startAt(1), clock)});
    // What the three writes below amount to: baud code 0x0B is 115200 and stop-bits code 1 is two
    // stop bits. Parity code 2 (even) has no place in LineSettings and shows only in
    // bitsPerCharacter.
    const LineSettings fast{115200, 2};
    EXPECT_EQ(bus.handle(withCrc("01 06 00 03 00 0B"), k9600).kind, Kind::Reply);
    EXPECT_EQ(bus.handle(withCrc("01 06 00 08 00 01"), k9600).kind, Kind::Reply);
    EXPECT_EQ(bus.handle(withCrc("01 06 00 09 00 02"), k9600).kind, Kind::Reply);

    // Read back at once, but still listening at the old settings.
    const auto readBack = bus.handle(withCrc("01 03 00 08 00 02"), k9600);
    EXPECT_EQ(GetHEXString(readBack.reply), GetHEXString(withCrc("01 03 04 00 01 00 02")));
    EXPECT_EQ(bus.handle(withCrc("01 03 00 00 00 01"), fast).kind, Kind::Ignored);

    // The restart is echoed at the old settings, then the new ones hold.
    const auto restart = bus.handle(withCrc("01 06 00 25 5A A5"), k9600);
    ASSERT_EQ(restart.kind, Kind::Reply);
    EXPECT_EQ(GetHEXString(restart.reply), GetHEXString(withCrc("01 06 00 25 5A A5")));
    EXPECT_EQ(restart.line, k9600);
    EXPECT_EQ(restart.bitsPerCharacter, 10);

    EXPECT_EQ(bus.handle(withCrc("01 03 00 00 00 01"), k9600).kind, Kind::Ignored);
    const auto after = bus.handle(withCrc("01 03 00 00 00 01"), fast);
    ASSERT_EQ(after.kind, Kind::Reply);
    EXPECT_EQ(after.line, fast);
    EXPECT_EQ(after.bitsPerCharacter, 12);  // start, 8 data, even parity, 2 stop
}

TEST(SimBus, NewAddressAppliesRightAfterTheEcho)
{
    VirtualScheduler clock;
    SimBus bus({ModuleModel(startAt(1), clock)});
    const auto echo = bus.handle(withCrc("01 06 00 01 00 05"), k9600);
    EXPECT_EQ(GetHEXString(echo.reply), GetHEXString(withCrc("01 06 00 01 00 05")));
    // NoReply, not Ignored: the frame is valid and the speed fits, but address 1 no longer belongs
    // to a module. No restart was needed, unlike for line settings.
    EXPECT_EQ(bus.handle(withCrc("01 03 00 00 00 01"), k9600).kind, Kind::NoReply);
    const auto read = bus.handle(withCrc("05 03 00 01 00 01"), k9600);
    EXPECT_EQ(GetHEXString(read.reply), GetHEXString(withCrc("05 03 02 00 05")));
}

// --- reset window and restart on virtual time ----------------------------------------------

class ResetWindow : public ::testing::Test {
protected:
    // Address 7 at 19200 baud, even parity, two stop bits: everything the reset puts back.
    ResetWindow()
    {
        auto start = startAt(7);
        // Code 6 is 19200 and stop-bits code 1 is two stop bits, so these values must stay in step
        // with old_.
        start.baudCode = 6;
        start.parityCode = 2;
        start.stopBitsCode = 1;
        bus_ = std::make_unique<SimBus>(std::vector<ModuleModel>{ModuleModel(start, clock_)});
    }

    const LineSettings old_{19200, 2};
    const Bytes reset_ = withCrc("07 06 01 09 A5 5A");
    VirtualScheduler clock_;
    std::unique_ptr<SimBus> bus_;
};

TEST_F(ResetWindow, AcceptedJustBefore2sThenInForceAtOnce)
{
    // The window counts from the module's start, and 1999 is its last whole millisecond.
    clock_.advance(1999);
    const auto echo = bus_->handle(reset_, old_);
    ASSERT_EQ(echo.kind, Kind::Reply);
    EXPECT_EQ(GetHEXString(echo.reply), GetHEXString(reset_));
    EXPECT_EQ(echo.line, old_);  // the echo still goes out at the old settings

    // The two outcomes show that the address is checked before the line: address 7 is now
    // nobody's, which gives NoReply even at the wrong speed, while address 1 exists but listens at
    // 9600, which gives Ignored.
    EXPECT_EQ(bus_->handle(withCrc("07 03 00 00 00 01"), old_).kind, Kind::NoReply);
    EXPECT_EQ(bus_->handle(withCrc("01 03 00 00 00 01"), old_).kind, Kind::Ignored);
    const auto read = bus_->handle(withCrc("01 03 00 01 00 01"), k9600);
    EXPECT_EQ(GetHEXString(read.reply), GetHEXString(withCrc("01 03 02 00 01")));
    const auto line = bus_->handle(withCrc("01 03 00 08 00 02"), k9600);
    EXPECT_EQ(GetHEXString(line.reply), GetHEXString(withCrc("01 03 04 00 00 00 00")));
    EXPECT_EQ(line.bitsPerCharacter, 10);
}

TEST_F(ResetWindow, RefusedFrom2sOnWithDeviceFailureAndNothingChanges)
{
    // One millisecond later than the accepted case; the limit itself is already outside the
    // window.
    clock_.advance(2000);
    const auto out = bus_->handle(reset_, old_);
    // Code 04 instead of 03 keeps a late reset apart from one with a wrong guard.
    EXPECT_EQ(GetHEXString(out.reply), GetHEXString(withCrc("07 86 04")));
    EXPECT_EQ(bus_->module(0).address(), 7);
    EXPECT_EQ(bus_->module(0).activeLine(), old_);
}

TEST_F(ResetWindow, RestartOpensTheWindowAgain)
{
    clock_.advance(5000);
    EXPECT_EQ(bus_->handle(reset_, old_).reply[1], 0x86);
    EXPECT_EQ(bus_->handle(withCrc("07 06 00 25 5A A5"), old_).kind, Kind::Reply);
    // 6500 ms after the first start but 1500 ms after the restart, so only a window counted anew
    // lets the reset through.
    clock_.advance(1500);
    EXPECT_EQ(GetHEXString(bus_->handle(reset_, old_).reply), GetHEXString(reset_));
    EXPECT_EQ(bus_->module(0).address(), 1);
}

TEST_F(ResetWindow, BroadcastResetRepliesWithOldAddress)
{
    // The echo is not a copy of the request: address 00 is replaced by 07, the one held before the
    // reset, and the CRC is computed for that.
    const auto out = bus_->handle(withCrc("00 06 01 09 A5 5A"), old_);
    EXPECT_EQ(GetHEXString(out.reply), GetHEXString(withCrc("07 06 01 09 A5 5A")));
    EXPECT_EQ(bus_->module(0).address(), 1);
}

TEST(SimBus, GuardsAreConfigurable)
{
    VirtualScheduler clock;
    auto start = startAt(1);
    start.resetGuard = 0x1234;
    start.restartGuard = 0x00FF;
    SimBus bus({ModuleModel(start, clock)});
    // The default guards must fail once others are set. The clock stands still, so the reset
    // window stays open, and the accepted reset leaves address 1 at 9600, where the restart frames
    // still reach the module.
    EXPECT_EQ(bus.handle(withCrc("01 06 01 09 A5 5A"), k9600).reply[1], 0x86);
    EXPECT_EQ(bus.handle(withCrc("01 06 01 09 12 34"), k9600).reply[1], 0x06);
    EXPECT_EQ(bus.handle(withCrc("01 06 00 25 5A A5"), k9600).reply[1], 0x86);
    EXPECT_EQ(bus.handle(withCrc("01 06 00 25 00 FF"), k9600).reply[1], 0x06);
}

// --- several modules -----------------------------------------------------------------------

class ThreeModules : public ::testing::Test {
protected:
    VirtualScheduler clock_;
    // The random ids differ so that a reply to a broadcast shows which module sent it. The order
    // in the list decides who answers first, and module(i) counts from 0: module(1) has address 2.
    SimBus bus_{{ModuleModel(startAt(1, 0x1111), clock_), ModuleModel(startAt(2, 0x2222), clock_),
                 ModuleModel(startAt(3, 0x3333), clock_)}};
};

TEST_F(ThreeModules, EachAddressHasItsOwnRegisters)
{
    bus_.handle(withCrc("02 06 00 02 00 0A"), k9600);
    EXPECT_EQ(GetHEXString(bus_.handle(withCrc("02 03 00 21 00 01"), k9600).reply),
              GetHEXString(withCrc("02 03 02 22 22")));
    EXPECT_EQ(GetHEXString(bus_.handle(withCrc("03 03 00 21 00 01"), k9600).reply),
              GetHEXString(withCrc("03 03 02 33 33")));
    EXPECT_EQ(bus_.module(1).registerValue(RegisterId::UpdateTime), 10);
    EXPECT_EQ(bus_.module(0).registerValue(RegisterId::UpdateTime), 1);
    EXPECT_EQ(bus_.handle(withCrc("04 03 00 00 00 01"), k9600).kind, Kind::NoReply);
}

TEST_F(ThreeModules, BroadcastReadIsAnsweredByTheFirstOnly)
{
    const auto out = bus_.handle(withCrc("00 03 00 21 00 01"), k9600);
    EXPECT_EQ(GetHEXString(out.reply), GetHEXString(withCrc("01 03 02 11 11")));
}

TEST_F(ThreeModules, BroadcastWriteIsExecutedByAllAndEchoedByTheFirst)
{
    const auto out = bus_.handle(withCrc("00 06 00 06 00 01"), k9600);
    EXPECT_EQ(GetHEXString(out.reply), GetHEXString(withCrc("01 06 00 06 00 01")));
    // The single echo says nothing about modules 2 and 3, so the LED register is read from each.
    for (std::size_t i = 0; i < bus_.size(); ++i) {
        EXPECT_EQ(bus_.module(i).registerValue(RegisterId::Led), 1) << i;
    }
}

TEST_F(ThreeModules, BroadcastIsAnsweredByTheFirstThatHearsIt)
{
    // Module 1 moves to 19200 baud; the broadcast at 9600 then reaches 2 and 3 only.
    bus_.handle(withCrc("01 06 00 03 00 06"), k9600);
    bus_.handle(withCrc("01 06 00 25 5A A5"), k9600);
    const auto out = bus_.handle(withCrc("00 06 00 02 00 1E"), k9600);
    EXPECT_EQ(GetHEXString(out.reply), GetHEXString(withCrc("02 06 00 02 00 1E")));
    // Module 1 was out of hearing and keeps its update time of 1, while module 3 took 0x1E = 30
    // although its reply was not the one returned.
    EXPECT_EQ(bus_.module(0).registerValue(RegisterId::UpdateTime), 1);
    EXPECT_EQ(bus_.module(2).registerValue(RegisterId::UpdateTime), 30);
}

}  // namespace
}  // namespace ktm
