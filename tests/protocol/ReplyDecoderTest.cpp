#include <gtest/gtest.h>

#include "protocol/FrameCodec.h"
#include "protocol/ReplyDecoder.h"

namespace ktm {
namespace {

Bytes frame(std::string_view hex) { return *GetByteArrForHexString(hex); }

struct DecodeRow {
    const char* name;
    int pending;
    const char* reply;  // as received, CRC included where it matters
    std::vector<FieldUpdate> updates;
};

void PrintTo(const DecodeRow& r, std::ostream* os)
{
    *os << r.name;
}

class Decoding : public ::testing::TestWithParam<DecodeRow> {};

TEST_P(Decoding, GivesFieldUpdates)
{
    const auto& row = GetParam();
    const DecodeResult r = DecodeReply(frame(row.reply), row.pending, 0xA55A);
    EXPECT_EQ(r.updates, row.updates);
    EXPECT_FALSE(r.exception);
    EXPECT_FALSE(r.resetConfirmed);
}

using S = std::string;

INSTANTIATE_TEST_SUITE_P(
    Codes, Decoding,
    ::testing::Values(
        DecodeRow{"Temperature", 2, "01 03 02 00 EA 39 CB", {{Field::CH1, S("23.4")}}},
        DecodeRow{"TemperatureWhole", 2, "01 03 02 00 E6 00 00", {{Field::CH1, S("23")}}},
        DecodeRow{"TemperatureNegative", 2, "01 03 02 FF FB 00 00", {{Field::CH1, S("-0.5")}}},
        DecodeRow{"TemperatureZero", 2, "01 03 02 00 00 00 00", {{Field::CH1, S("0")}}},
        DecodeRow{"SensorFailure", 2, "01 03 02 F8 00 00 00", {{Field::CH1, S("错误")}}},
        DecodeRow{"RandomId", 8, "01 03 02 AB CD 00 00", {{Field::random_ID, S("43981")}}},
        DecodeRow{"StationAddress", 9, "01 03 02 00 0C 00 00", {{Field::fhGPRSaddr, S("12")}}},
        DecodeRow{"BaudCode", 10, "01 03 02 00 05 00 00", {{Field::bt, ListPosition{5}}}},
        DecodeRow{"BaudCode43000", 10, "01 03 02 00 08 00 00", {{Field::bt, ListPosition{8}}}},
        DecodeRow{"Offset", 31, "01 03 02 FF F1 00 00", {{Field::just1, S("-1.5")}}},
        DecodeRow{"OffsetFailureMarkNotTested", 31, "01 03 02 F8 00 00 00",
                  {{Field::just1, S("-204.8")}}},
        DecodeRow{"UpdateTimeLowByteOnly", 32, "01 03 02 01 2C 00 00", {{Field::zhsj, S("44")}}},
        DecodeRow{"LedOn", 33, "01 03 02 00 01 00 00", {{Field::LEDEN, FillColour{255}}}},
        DecodeRow{"LedOff", 33, "01 03 02 00 00 00 00", {{Field::LEDEN, FillColour{0}}}},
        DecodeRow{"FlashMode", 34, "01 03 02 00 02 00 00", {{Field::LEDMS, ListPosition{2}}}},
        DecodeRow{"AutoSend", 35, "01 03 02 00 01 00 00",
                  {{Field::autosenden, FillColour{255}}}},
        DecodeRow{"Protocol", 36, "01 03 02 00 01 00 00", {{Field::protocol, ListPosition{1}}}},
        DecodeRow{"Interval", 37, "01 03 02 00 3C 00 00", {{Field::SNEDTIME, S("60")}}},
        DecodeRow{"StopBits", 50, "01 03 02 00 01 00 00", {{Field::usart_stop, ListPosition{1}}}},
        DecodeRow{"Parity", 51, "01 03 02 00 02 00 00", {{Field::usart_PS, ListPosition{2}}}},
        DecodeRow{"Sensor", 52, "01 03 02 00 03 00 00", {{Field::sensor_TYPE, ListPosition{3}}}},
        DecodeRow{"WriteEchoShowsNothing", 0, "01 06 00 02 01 2C 00 00", {}},
        DecodeRow{"UnknownCode", 99, "01 03 02 00 EA 39 CB", {}},
        DecodeRow{"DetectionCode", -1, "01 03 02 00 EA 39 CB", {}},
        // Positions past a list's end select nothing: the field keeps what it had.
        DecodeRow{"BaudCodePastList", 10, "01 03 02 00 0C 00 00", {}},
        DecodeRow{"SensorPastList", 52, "01 03 02 00 04 00 00", {}},
        DecodeRow{"StopBitsPastList", 50, "01 03 02 00 02 00 00", {}},
        // Too short for its positions: nothing is decoded.
        DecodeRow{"TemperatureTooShort", 2, "01 03 02 00", {}},
        DecodeRow{"ListTooShort", 34, "01 03 02 00", {}},
        DecodeRow{"IdTooShort", 8, "01 03 02", {}}),
    [](const auto& info) { return info.param.name; });

TEST(DecodeReply, ResetIsConfirmedOnlyByTheEchoedGuard)
{
    EXPECT_TRUE(DecodeReply(frame("01 06 01 09 A5 5A 00 00"), 7, 0xA55A).resetConfirmed);
    EXPECT_FALSE(DecodeReply(frame("01 06 01 09 A5 5B 00 00"), 7, 0xA55A).resetConfirmed);
    EXPECT_FALSE(DecodeReply(frame("01 06 01 09 A5"), 7, 0xA55A).resetConfirmed);
    EXPECT_TRUE(DecodeReply(frame("01 06 01 09 12 34 00 00"), 7, 0x1234).resetConfirmed);
    // The same echo under another code confirms nothing.
    EXPECT_FALSE(DecodeReply(frame("01 06 01 09 A5 5A 00 00"), 0, 0xA55A).resetConfirmed);
}

TEST(DecodeReply, ExceptionReplyDecodesNothingAndNamesItsCode)
{
    // 01 83 02 C0 F1: illegal data address in answer to a read.
    Bytes reply = frame("01 83 02");
    AppendCRC(reply);
    ASSERT_TRUE(CheckCRC(reply, static_cast<std::int16_t>(reply.size())));
    for (int code : {2, 7, 9, 10, 31, 33, 52}) {
        const DecodeResult r = DecodeReply(reply, code, 0xA55A);
        EXPECT_TRUE(r.exception);
        EXPECT_EQ(r.exceptionCode, 0x02);
        EXPECT_TRUE(r.updates.empty()) << code;
        EXPECT_FALSE(r.resetConfirmed);
    }
    // The reset's own exception (the module refused it outside its window) is no confirmation.
    const DecodeResult refused = DecodeReply(frame("01 86 01 00 00"), 7, 0x0000);
    EXPECT_TRUE(refused.exception);
    EXPECT_FALSE(refused.resetConfirmed);
    EXPECT_EQ(ModbusExceptionText(0x01), "非法功能");
    EXPECT_EQ(ModbusExceptionText(0x02), "非法数据地址");
    EXPECT_EQ(ModbusExceptionText(0x7F), "未知异常");
}

}  // namespace
}  // namespace ktm
