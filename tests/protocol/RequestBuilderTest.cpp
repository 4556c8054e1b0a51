// Requests as plain values give them: each kind of command, the guards, and every refusal with
// its range.
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "protocol/FrameCodec.h"
#include "protocol/RequestBuilder.h"

namespace ktm {
namespace {

using K = CommandKind;
using R = RegisterId;

// The request's bytes before the CRC, as hex text, or "refused"; the CRC must close the frame.
std::string requestText(const BuiltRequest& built)
{
    // A BuiltRequest holds either the frame or a Refusal, so get_if gives null for a refusal.
    const Bytes* frame = std::get_if<Bytes>(&built);
    if (frame == nullptr) return "refused";
    // The CRC is checked here and then cut off, which keeps the expected texts short; first drops
    // the last two bytes.
    EXPECT_TRUE(CheckCRC(*frame, static_cast<std::int16_t>(frame->size())));
    return GetHEXString(ByteView(*frame).first(frame->size() - 2));
}

// One case for build. address and source are texts as typed, list is the chosen position with -1
// for none, and request is the expected frame without CRC. Which of source and list is used
// depends on the command's kind; a fixed write uses neither, as its value is in the command.
struct KindRow {
    const char* name;
    ModuleCommand command;
    const char* address;
    const char* source;
    int list;
    const char* request;
};

void PrintTo(const KindRow& r, std::ostream* os)
{
    *os << r.name;
}

// Traces through the rows below: the text " 007 " becomes station 07, and -1.5 for the offset
// becomes -15 tenths, 0xFFF1. ListWriteIgnoresText has source "2" but list 0 and sends 00 00. 255
// is a valid station to send to, though the address register itself takes at most 247.
class EveryKind : public ::testing::TestWithParam<KindRow> {};

TEST_P(EveryKind, BuildsOneRegistersRequest)
{
    const KindRow& row = GetParam();
    // The last braces make default guards, which the two guarded rows rely on.
    EXPECT_EQ(
        requestText(RequestBuilder::build(row.command, {row.address, row.source, row.list, {}})),
        row.request);
}

// Guards: the defaults A55A (reset) and 5AA5 (restart).
INSTANTIATE_TEST_SUITE_P(
    Commands, EveryKind,
    ::testing::Values(
        KindRow{"Read", {K::Read, R::Temperature}, " 007 ", "", -1, "07 03 00 00 00 01"},
        KindRow{"ReadBroadcast", {K::Read, R::RandomId}, "0", "", -1, "00 03 00 21 00 01"},
        KindRow{"FixedWrite", {K::FixedWrite, R::Led, 1}, "1", "", -1, "01 06 00 06 00 01"},
        KindRow{"ListWrite", {K::ListWrite, R::Baud}, "1", "", 11, "01 06 00 03 00 0B"},
        KindRow{
            "ListWriteIgnoresText", {K::ListWrite, R::Parity}, "1", "2", 0, "01 06 00 09 00 00"},
        KindRow{
            "ValueWriteTenths", {K::ValueWrite, R::Offset}, "1", "-1.5", -1, "01 06 00 04 FF F1"},
        KindRow{"ValueWriteSeconds",
                {K::ValueWrite, R::UpdateTime},
                "1",
                "300",
                -1,
                "01 06 00 02 01 2C"},
        KindRow{"ValueWriteRoundsTiesToEven",
                {K::ValueWrite, R::Address},
                "255",
                " 2.5 ",
                -1,
                "FF 06 00 01 00 02"},
        KindRow{"ResetGuard",
                {K::GuardedWrite, R::Reset, 0, Guard::Reset},
                "1",
                "",
                -1,
                "01 06 01 09 A5 5A"},
        KindRow{"RestartGuard",
                {K::GuardedWrite, R::Restart, 0, Guard::Restart},
                "1",
                "",
                -1,
                "01 06 00 25 5A A5"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RequestBuilder, GuardsComeFromTheInput)
{
    GuardSettings guards;
    // Two different values, so a swap of the guards would show. 0x1234 goes out high byte first,
    // as 12 34.
    guards.resetGuard = 0x1234;
    guards.restartGuard = 0xBEEF;
    EXPECT_EQ(requestText(RequestBuilder::build({K::GuardedWrite, R::Reset, 0, Guard::Reset},
                                                {"1", "", -1, guards})),
              "01 06 01 09 12 34");
    EXPECT_EQ(requestText(RequestBuilder::build({K::GuardedWrite, R::Restart, 0, Guard::Restart},
                                                {"1", "", -1, guards})),
              "01 06 00 25 BE EF");
}

using RR = RefusalReason;
// Expected refusals, shared by the wording test and the rows below: reason, register, then the
// lowest and highest accepted value in people's units. A missing selection has no range.
const Refusal kNoBaud{RR::NoSelection, RegisterId::Baud};
const Refusal kNoSensor{RR::NoSelection, RegisterId::Sensor};
const Refusal kSensorPast{RR::ValueOutOfRange, RegisterId::Sensor, 0, 3};
// No register is named, because the fault lies in the station address of the request itself. Its
// range, 0 to 255, is wider than the 1 to 247 that may be written to the module as its own
// address.
const Refusal kStation{RR::BadStationAddress, std::nullopt, 0, 255};
const Refusal kModuleAddress{RR::ValueOutOfRange, RegisterId::Address, 1, 247};
const Refusal kUpdateTime{RR::ValueOutOfRange, RegisterId::UpdateTime, 0, 65535};
const Refusal kInterval{RR::ValueOutOfRange, RegisterId::AutoInterval, 0, 65535};
const Refusal kOffset{RR::ValueOutOfRange, RegisterId::Offset, -12.8, 12.7};

// A range refusal is worded with the register's name, limits and unit; a register without a unit,
// such as address, ends after the range. Station and selection refusals have sentences of their
// own.
TEST(Refusal, EnglishWordingNamesTheRegisterAndItsRange)
{
    EXPECT_EQ(kOffset.english(), "offset must be a number from -12.8 to 12.7 °C");
    EXPECT_EQ(kUpdateTime.english(), "update-time must be a number from 0 to 65535 s");
    EXPECT_EQ(kModuleAddress.english(), "address must be a number from 1 to 247");
    EXPECT_EQ(kStation.english(),
              "the station address must be a whole number from 0 to 255 (0 addresses every "
              "module)");
    EXPECT_EQ(kNoBaud.english(), "choose a baud entry first");
}

struct RefusalRow {
    const char* name;
    ModuleCommand command;
    const char* address;
    const char* source;
    int list;
    // Compared whole, so a right reason with a wrong register or range still fails.
    Refusal refusal;
};

void PrintTo(const RefusalRow& r, std::ostream* os)
{
    *os << r.name;
}

class Refusals : public ::testing::TestWithParam<RefusalRow> {};

TEST_P(Refusals, SendNothingAndSayWhy)
{
    const auto& row = GetParam();
    const BuiltRequest built =
        RequestBuilder::build(row.command, {row.address, row.source, row.list, GuardSettings{}});
    const Refusal* refusal = std::get_if<Refusal>(&built);
    // Must be fatal, since refusal is dereferenced next. If a frame was built after all, its text
    // is shown.
    ASSERT_NE(refusal, nullptr) << requestText(built);
    EXPECT_EQ(*refusal, row.refusal) << refusal->english();
}

// These commands name just kind and register; what to write comes from the row's source or list.
const ModuleCommand kBaudWrite{K::ListWrite, R::Baud};
const ModuleCommand kSensorWrite{K::ListWrite, R::Sensor};
const ModuleCommand kTemperatureRead{K::Read, R::Temperature};
const ModuleCommand kAddressWrite{K::ValueWrite, R::Address};
const ModuleCommand kUpdateTimeWrite{K::ValueWrite, R::UpdateTime};
const ModuleCommand kIntervalWrite{K::ValueWrite, R::AutoInterval};
const ModuleCommand kOffsetWrite{K::ValueWrite, R::Offset};

// ListWithoutSelectionBeforeAddress breaks two rules at once and pins the order: the missing
// selection is reported before the bad address. AddressHex has a valid list position, so the
// address alone causes the refusal. 1e3 equals 1000 and lies in range, yet is refused for its
// form, as is 1,5 with a comma. Text that is no number gets the same range refusal as a number
// outside it. A station of 1.5 is refused, while a written value such as 2.5 is rounded.
INSTANTIATE_TEST_SUITE_P(
    BadInput, Refusals,
    ::testing::Values(
        RefusalRow{"ListWithoutSelection", kBaudWrite, "1", "", -1, kNoBaud},
        RefusalRow{"ListWithoutSelectionBeforeAddress", kSensorWrite, "x", "", -1, kNoSensor},
        RefusalRow{"ListPositionPastTheList", kSensorWrite, "1", "", 4, kSensorPast},
        RefusalRow{"AddressEmpty", kTemperatureRead, "", "", -1, kStation},
        RefusalRow{"AddressWord", kTemperatureRead, "abc", "", -1, kStation},
        RefusalRow{"Address256", kTemperatureRead, "256", "", -1, kStation},
        RefusalRow{"AddressNegative", {K::FixedWrite, R::Led, 1}, "-1", "", -1, kStation},
        RefusalRow{"AddressFraction",
                   {K::GuardedWrite, R::Reset, 0, Guard::Reset},
                   "1.5",
                   "",
                   -1,
                   kStation},
        RefusalRow{"AddressHex", kBaudWrite, "0x01", "", 3, kStation},
        RefusalRow{"ModuleAddressZero", kAddressWrite, "1", "0", -1, kModuleAddress},
        RefusalRow{"ModuleAddress248", kAddressWrite, "1", "248", -1, kModuleAddress},
        RefusalRow{"ModuleAddress300", kAddressWrite, "1", "300", -1, kModuleAddress},
        RefusalRow{"ModuleAddressBlank", kAddressWrite, "1", " ", -1, kModuleAddress},
        RefusalRow{"UpdateTimeNegative", kUpdateTimeWrite, "1", "-1", -1, kUpdateTime},
        RefusalRow{"UpdateTimeTooLarge", kUpdateTimeWrite, "1", "65536", -1, kUpdateTime},
        RefusalRow{"UpdateTimeExponent", kUpdateTimeWrite, "1", "1e3", -1, kUpdateTime},
        RefusalRow{"IntervalWord", kIntervalWrite, "1", "ten", -1, kInterval},
        RefusalRow{"IntervalInfinity", kIntervalWrite, "1", "inf", -1, kInterval},
        RefusalRow{"OffsetTooHigh", kOffsetWrite, "1", "12.8", -1, kOffset},
        RefusalRow{"OffsetTooLow", kOffsetWrite, "1", "-12.9", -1, kOffset},
        RefusalRow{"OffsetTwoPoints", kOffsetWrite, "1", "1.2.3", -1, kOffset},
        RefusalRow{"OffsetComma", kOffsetWrite, "1", "1,5", -1, kOffset}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace ktm
