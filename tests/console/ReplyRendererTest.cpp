// Every read's reply as the console's fields show it.
#include <gtest/gtest.h>

#include "console/CommandTable.h"
#include "console/ReplyRenderer.h"
#include "protocol/FrameCodec.h"

namespace ktm {
namespace {

// Turns spaced hex text into bytes. The result is dereferenced unchecked, so the text must be
// valid hex.
Bytes frame(std::string_view hex)
{
    return *GetByteArrForHexString(hex);
}

// One reply and what it must show: the code of the read that is pending, the whole frame as hex,
// and the field updates expected in order. An empty list means that every field keeps its content.
struct ShownRow {
    const char* name;
    int pending;
    const char* reply;
    std::vector<FieldUpdate> updates;
};

void PrintTo(const ShownRow& r, std::ostream* os)
{
    *os << r.name;
}

class Shown : public ::testing::TestWithParam<ShownRow> {};

// Follows the console's path for a reply: the pending code gives the expected shape, the decoder
// reads the frame against it, and the renderer turns the result into field updates.
TEST_P(Shown, AsTheConsoleShowsIt)
{
    const auto& row = GetParam();
    // Under -1 the console takes no reply at all.
    const auto expected = CommandTable::expectationOf(row.pending);
    // A code with no expectation skips the decoder; the default result stands for nothing decoded
    // and must render to no updates. Rows such as TemperatureWhole end in 00 00 and still decode,
    // so these tests do not depend on a matching checksum.
    const DecodeResult decoded =
        expected ? DecodeReply(frame(row.reply), *expected, 0xA55A) : DecodeResult{};
    EXPECT_EQ(ReplyRenderer::render(decoded), row.updates);
}

using S = std::string;
// Switch fields show their value as a colour: 1 is red and 0 is black. The LED rows fit the value
// times 255 with red in the lowest byte, so 2 gives 510, or 0x01FE, which is red 254 and green 1.
const FillColour kRed{Rgb{255, 0, 0}};
const FillColour kBlack{Rgb{0, 0, 0}};

// Temperatures and offsets are signed 16-bit tenths, high byte first: 00 EA is 234 and shows 23.4,
// FF FB is -5 and shows -0.5, and a whole value drops its decimal, so 230 shows 23. F8 00 marks a
// failed sensor for the temperature only; as an offset it is -2048 and shows -204.8. The ID is
// unsigned, so AB CD shows 43981. List fields take the value as a position, and the first one past
// the end, such as 12 for the baud rate, gives no update.
INSTANTIATE_TEST_SUITE_P(
    Codes, Shown,
    ::testing::Values(
        ShownRow{"Temperature", 2, "01 03 02 00 EA 39 CB", {{Field::CH1, S("23.4")}}},
        ShownRow{"TemperatureWhole", 2, "01 03 02 00 E6 00 00", {{Field::CH1, S("23")}}},
        ShownRow{"TemperatureNegative", 2, "01 03 02 FF FB 00 00", {{Field::CH1, S("-0.5")}}},
        ShownRow{"TemperatureZero", 2, "01 03 02 00 00 00 00", {{Field::CH1, S("0")}}},
        ShownRow{"TemperatureLowest", 2, "01 03 02 80 00 00 00", {{Field::CH1, S("-3276.8")}}},
        ShownRow{"SensorFailure", 2, "01 03 02 F8 00 00 00", {{Field::CH1, S("错误")}}},
        ShownRow{"RandomId", 8, "01 03 02 AB CD 00 00", {{Field::random_ID, S("43981")}}},
        ShownRow{"StationAddress", 9, "01 03 02 00 0C 00 00", {{Field::fhGPRSaddr, S("12")}}},
        ShownRow{"StationAddressSixteenBits",
                 9,
                 "01 03 02 01 2C 00 00",
                 {{Field::fhGPRSaddr, S("300")}}},
        ShownRow{"BaudCode", 10, "01 03 02 00 05 00 00", {{Field::bt, ListPosition{5}}}},
        ShownRow{"BaudCode43000", 10, "01 03 02 00 08 00 00", {{Field::bt, ListPosition{8}}}},
        ShownRow{"Offset", 31, "01 03 02 FF F1 00 00", {{Field::just1, S("-1.5")}}},
        ShownRow{"OffsetFailureMarkNotTested",
                 31,
                 "01 03 02 F8 00 00 00",
                 {{Field::just1, S("-204.8")}}},
        // Update time and interval read back whole; a module that keeps the low byte only
        // sends 0 in byte 3 and shows the same as before.
        ShownRow{"UpdateTimeWhole", 32, "01 03 02 01 2C 00 00", {{Field::zhsj, S("300")}}},
        ShownRow{"UpdateTimeLowByteModule", 32, "01 03 02 00 2C 00 00", {{Field::zhsj, S("44")}}},
        ShownRow{"IntervalWhole", 37, "01 03 02 0E 10 00 00", {{Field::SNEDTIME, S("3600")}}},
        ShownRow{"Interval", 37, "01 03 02 00 3C 00 00", {{Field::SNEDTIME, S("60")}}},
        ShownRow{"LedOn", 33, "01 03 02 00 01 00 00", {{Field::LEDEN, kRed}}},
        ShownRow{"LedOff", 33, "01 03 02 00 00 00 00", {{Field::LEDEN, kBlack}}},
        ShownRow{"LedTwoAsItStands",
                 33,
                 "01 03 02 00 02 00 00",
                 {{Field::LEDEN, FillColour{Rgb{254, 1, 0}}}}},
        ShownRow{"FlashMode", 34, "01 03 02 00 02 00 00", {{Field::LEDMS, ListPosition{2}}}},
        ShownRow{"AutoSend", 35, "01 03 02 00 01 00 00", {{Field::autosenden, kRed}}},
        ShownRow{"Protocol", 36, "01 03 02 00 01 00 00", {{Field::protocol, ListPosition{1}}}},
        ShownRow{"StopBits", 50, "01 03 02 00 01 00 00", {{Field::usart_stop, ListPosition{1}}}},
        ShownRow{"Parity", 51, "01 03 02 00 02 00 00", {{Field::usart_PS, ListPosition{2}}}},
        ShownRow{"Sensor", 52, "01 03 02 00 03 00 00", {{Field::sensor_TYPE, ListPosition{3}}}},
        ShownRow{"WriteEchoShowsNothing", 0, "01 06 00 02 01 2C 00 00", {}},
        ShownRow{"UnknownCode", 99, "01 03 02 00 EA 39 CB", {}},
        ShownRow{"DetectionCode", -1, "01 03 02 00 EA 39 CB", {}},
        // Positions past a list's end select nothing: the field keeps what it had.
        ShownRow{"BaudCodePastList", 10, "01 03 02 00 0C 00 00", {}},
        ShownRow{"SensorPastList", 52, "01 03 02 00 04 00 00", {}},
        ShownRow{"StopBitsPastList", 50, "01 03 02 00 02 00 00", {}},
        // Too short for its positions: nothing is decoded.
        ShownRow{"TemperatureTooShort", 2, "01 03 02 00", {}},
        ShownRow{"ListTooShort", 34, "01 03 02 00", {}}, ShownRow{"IdTooShort", 8, "01 03 02", {}},
        ShownRow{"ExceptionShowsNothing", 2, "01 83 02 C0 F1", {}}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace ktm
