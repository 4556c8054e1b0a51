/*
 * Feeds received frames to DecodeReply together with what the request expects back and the reset
 * guard, and checks the outcomes it can report: a typed reading, a confirmed reset or a Modbus
 * exception. The expectation picks how the bytes are read, since a Modbus read reply does not name
 * its register. DecodeRegister is tested as the shorter way, given just a reply and a register.
 */
#include <gtest/gtest.h>

#include "protocol/FrameCodec.h"
#include "protocol/ModbusException.h"
#include "protocol/ReplyDecoder.h"

namespace ktm {
namespace {

// hex must be valid text, since the parser's optional is dereferenced without a test. No CRC is
// added: the frame is just what the text says.
Bytes frame(std::string_view hex)
{
    return *GetByteArrForHexString(hex);
}

using R = RegisterId;
using E = ReplyExpectation;

struct DecodeRow {
    const char* name;
    ReplyExpectation expected;
    const char* reply;  // as received, CRC included where it matters
    std::optional<RegisterReading> reading;
};

void PrintTo(const DecodeRow& r, std::ostream* os)
{
    *os << r.name;
}

class Decoding : public ::testing::TestWithParam<DecodeRow> {};

TEST_P(Decoding, GivesTheRegistersTypedValue)
{
    const auto& row = GetParam();
    // The guard is passed in read cases too, where it must have no effect.
    const DecodeResult r = DecodeReply(frame(row.reply), row.expected, 0xA55A);
    EXPECT_EQ(r.reading, row.reading);
    EXPECT_FALSE(r.exception);
    EXPECT_FALSE(r.resetConfirmed);
}

using RR = RegisterReading;

// In a read reply byte 2 is the byte count and bytes 3 and 4 are the value, high byte first: FF FB
// is 65531 - 65536 = -5 tenths, 0E 10 is 3600. Several rows end in 00 00 in place of a true CRC
// and still decode, so DecodeReply does not judge the CRC. A reading needs at least five bytes; 01
// 03 02 00 lacks byte 4. F8 00 is a sensor failure as a temperature but -2048 tenths as an offset.
INSTANTIATE_TEST_SUITE_P(
    Codes, Decoding,
    ::testing::Values(
        DecodeRow{"Temperature", E::reading(R::Temperature), "01 03 02 00 EA 39 CB",
                  RR{R::Temperature, Tenths{234}}},
        DecodeRow{"TemperatureNegative", E::reading(R::Temperature), "01 03 02 FF FB 00 00",
                  RR{R::Temperature, Tenths{-5}}},
        DecodeRow{"SensorFailure", E::reading(R::Temperature), "01 03 02 F8 00 00 00",
                  RR{R::Temperature, SensorFailure{}}},
        DecodeRow{"TemperatureLowest", E::reading(R::Temperature), "01 03 02 80 00 00 00",
                  RR{R::Temperature, Tenths{-32768}}},
        DecodeRow{"RandomId", E::reading(R::RandomId), "01 03 02 AB CD 00 00",
                  RR{R::RandomId, Number{43981}}},
        DecodeRow{"StationAddress", E::reading(R::Address), "01 03 02 00 0C 00 00",
                  RR{R::Address, Number{12}}},
        DecodeRow{"BaudCode", E::reading(R::Baud), "01 03 02 00 05 00 00",
                  RR{R::Baud, ListEntry{5}}},
        DecodeRow{"Offset", E::reading(R::Offset), "01 03 02 FF F1 00 00",
                  RR{R::Offset, Tenths{-15}}},
        DecodeRow{"OffsetFailureMarkNotTested", E::reading(R::Offset), "01 03 02 F8 00 00 00",
                  RR{R::Offset, Tenths{-2048}}},
        // Both time registers read back whole: 300 s and 3600 s.
        DecodeRow{"UpdateTimeWhole", E::reading(R::UpdateTime), "01 03 02 01 2C 00 00",
                  RR{R::UpdateTime, Seconds{300}}},
        DecodeRow{"UpdateTimeLongest", E::reading(R::UpdateTime), "01 03 02 FF FF 00 00",
                  RR{R::UpdateTime, Seconds{65535}}},
        DecodeRow{"IntervalWhole", E::reading(R::AutoInterval), "01 03 02 0E 10 00 00",
                  RR{R::AutoInterval, Seconds{3600}}},
        // A module that keeps the low byte only sends 0 in byte 3.
        DecodeRow{"IntervalLowByteModule", E::reading(R::AutoInterval), "01 03 02 00 3C 00 00",
                  RR{R::AutoInterval, Seconds{60}}},
        DecodeRow{"LedOn", E::reading(R::Led), "01 03 02 00 01 00 00", RR{R::Led, OnOff{1}}},
        // Lamps and lists take the low byte, as the module keeps them.
        DecodeRow{"LedHighByteIgnored", E::reading(R::Led), "01 03 02 01 00 00 00",
                  RR{R::Led, OnOff{0}}},
        DecodeRow{"FlashMode", E::reading(R::LedMode), "01 03 02 00 02 00 00",
                  RR{R::LedMode, ListEntry{2}}},
        DecodeRow{"AutoSend", E::reading(R::AutoSend), "01 03 02 00 01 00 00",
                  RR{R::AutoSend, OnOff{1}}},
        DecodeRow{"Protocol", E::reading(R::AutoProtocol), "01 03 02 00 01 00 00",
                  RR{R::AutoProtocol, ListEntry{1}}},
        DecodeRow{"StopBits", E::reading(R::StopBits), "01 03 02 00 01 00 00",
                  RR{R::StopBits, ListEntry{1}}},
        DecodeRow{"Parity", E::reading(R::Parity), "01 03 02 00 02 00 00",
                  RR{R::Parity, ListEntry{2}}},
        DecodeRow{"Sensor", E::reading(R::Sensor), "01 03 02 00 03 00 00",
                  RR{R::Sensor, ListEntry{3}}},
        // Past a list's end the position is kept; the one who shows it decides.
        DecodeRow{"SensorPastList", E::reading(R::Sensor), "01 03 02 00 04 00 00",
                  RR{R::Sensor, ListEntry{4}}},
        DecodeRow{"WriteEchoShowsNothing", E{}, "01 06 00 02 01 2C 00 00", std::nullopt},
        DecodeRow{"ReadReplyWhenNothingIsExpected", E{}, "01 03 02 00 EA 39 CB", std::nullopt},
        DecodeRow{"ReadReplyWhenAResetIsExpected", E::reset(), "01 03 02 00 EA 39 CB",
                  std::nullopt},
        // Too short for its positions: nothing is decoded.
        DecodeRow{"TemperatureTooShort", E::reading(R::Temperature), "01 03 02 00", std::nullopt},
        DecodeRow{"ListTooShort", E::reading(R::LedMode), "01 03 02 00", std::nullopt},
        DecodeRow{"IdTooShort", E::reading(R::RandomId), "01 03 02", std::nullopt}),
    [](const auto& info) { return info.param.name; });

TEST(DecodeReply, ResetIsConfirmedOnlyByTheEchoedGuard)
{
    const E reset = E::reset();
    // A write echo carries the value in bytes 4 and 5, so A5 5A there equals the guard 0xA55A. One
    // wrong bit or a missing byte 5 is no confirmation.
    EXPECT_TRUE(DecodeReply(frame("01 06 01 09 A5 5A 00 00"), reset, 0xA55A).resetConfirmed);
    EXPECT_FALSE(DecodeReply(frame("01 06 01 09 A5 5B 00 00"), reset, 0xA55A).resetConfirmed);
    EXPECT_FALSE(DecodeReply(frame("01 06 01 09 A5"), reset, 0xA55A).resetConfirmed);
    // The guard compared is the argument, not a fixed value.
    EXPECT_TRUE(DecodeReply(frame("01 06 01 09 12 34 00 00"), reset, 0x1234).resetConfirmed);
    // The same echo of anything but the reset confirms nothing.
    EXPECT_FALSE(DecodeReply(frame("01 06 01 09 A5 5A 00 00"), E{}, 0xA55A).resetConfirmed);
    // A confirmed reset brings no reading.
    EXPECT_FALSE(DecodeReply(frame("01 06 01 09 A5 5A 00 00"), reset, 0xA55A).reading);
}

TEST(DecodeReply, ExceptionReplyDecodesNothingAndNamesItsCode)
{
    // 01 83 02 C0 F1: illegal data address in answer to a read.
    Bytes reply = frame("01 83 02");
    // A true CRC makes this a frame that passes CheckCRC, as the next line makes sure.
    AppendCRC(reply);
    ASSERT_TRUE(CheckCRC(reply, static_cast<std::int16_t>(reply.size())));
    // 0x83 is 0x03 with the top bit set, the mark of an exception. It must win over whatever was
    // expected, reset included, and byte 2 gives the code.
    for (const E expected :
         {E::reading(R::Temperature), E::reset(), E::reading(R::Address), E::reading(R::Baud),
          E::reading(R::Offset), E::reading(R::Led), E::reading(R::Sensor)}) {
        const DecodeResult r = DecodeReply(reply, expected, 0xA55A);
        EXPECT_TRUE(r.exception);
        EXPECT_EQ(r.exceptionCode, 0x02);
        EXPECT_FALSE(r.reading) << static_cast<int>(expected.reg);
        EXPECT_FALSE(r.resetConfirmed);
    }
    // With its CRC the reply is five bytes, long enough for a reading. Taken as one, the CRC bytes
    // C0 F1 would give -16143 tenths, so the function byte has to be tested.
    EXPECT_EQ(DecodeRegister(reply, RegisterId::Temperature), std::nullopt);
    // The reset's own exception (the module refused it outside its window) is no confirmation.
    const DecodeResult refused = DecodeReply(frame("01 86 01 00 00"), E::reset(), 0x0000);
    // The guard is 0 and the reply ends in zero bytes, yet the function byte decides.
    EXPECT_TRUE(refused.exception);
    EXPECT_FALSE(refused.resetConfirmed);
    EXPECT_EQ(ModbusException::name(0x01), "illegal function");
    EXPECT_EQ(ModbusException::name(0x02), "illegal data address");
    // A code without a name gets a fixed text.
    EXPECT_EQ(ModbusException::name(0x7F), "unknown exception");
}

TEST(DecodeRegister, ReadsAnyRegisterByItsKind)
{
    // The same bytes as the Temperature row above, now read as an offset: the register passed in
    // decides the type.
    EXPECT_EQ(DecodeRegister(frame("01 03 02 00 EA 39 CB"), RegisterId::Offset),
              RegisterValue{Tenths{234}});
    EXPECT_EQ(DecodeRegister(frame("01 03 02 0E 10 00 00"), RegisterId::UpdateTime),
              RegisterValue{Seconds{3600}});
    EXPECT_EQ(DecodeRegister(frame("01 03 02 00 0B 00 00"), RegisterId::Baud),
              RegisterValue{ListEntry{11}});
}

}  // namespace
}  // namespace ktm
