// The frame record's notes: what requests ask and what replies decoded to or why they failed.
#include <gtest/gtest.h>

#include "link/FrameDescription.h"

namespace ktm {
namespace {

using S = CapturedFrame::Status;

// Turns hex text into a frame and appends its CRC, so a case spells out only the bytes it is
// about. The text must parse as hex, because the result is dereferenced at once.
Bytes frame(const char* hexWithoutCrc)
{
    Bytes b = *GetByteArrForHexString(hexWithoutCrc);
    AppendCRC(b);
    return b;
}

TEST(FrameDescription, RequestsNameTheRegisterAndTheValueWritten)
{
    // Worked values: 0xFFF1 is -15 as a signed 16-bit number, in tenths -1.5 °C, and 0x0E10 is
    // 3600. Register 0x7777 has no name, so its note falls back to the bare number.
    const std::pair<const char*, const char*> cases[] = {
        {"01 03 00 00 00 01", "read temperature (0x0000)"},
        {"01 03 00 00 00 02", "read temperature (0x0000) x2"},
        {"01 06 00 04 FF F1", "write offset (0x0004) = -1.5 °C"},
        {"01 06 00 02 0E 10", "write update-time (0x0002) = 3600 s"},
        {"01 03 77 77 00 01", "read 0x7777"},
        {"01 06 77 77 12 AB", "write 0x7777 = 0x12AB"},
        {"01 2B 0E 01 00", "function 0x2B"},
    };
    for (const auto& [hex, note] : cases) EXPECT_EQ(FrameDescription::request(frame(hex)), note);
}

// The status is handed in with the bytes. The request is needed too, because a read reply carries
// no register address.
TEST(FrameDescription, RepliesSayWhatTheyDecodedToOrWhyTheyWereRejected)
{
    const Bytes readTemperature = frame("01 03 00 00 00 01");
    struct Case {
        Bytes request;
        Bytes reply;
        S status;
        const char* note;
    };
    // 0x00EA is 234 tenths and 0xFFFB is -5, but 0xF800 must read as a sensor failure, not as
    // -204.8 °C. The malformed reply announces four data bytes and carries two.
    const Case cases[] = {
        {readTemperature, frame("01 03 02 00 EA"), S::Answer, "temperature (0x0000) = 23.4 °C"},
        {readTemperature, frame("01 03 02 FF FB"), S::Answer, "temperature (0x0000) = -0.5 °C"},
        {readTemperature, frame("01 03 02 F8 00"), S::Answer,
         "temperature (0x0000) = sensor failure"},
        {frame("01 06 00 02 0E 10"), frame("01 06 00 02 0E 10"), S::Answer,
         "update-time (0x0002) written"},
        {readTemperature, frame("01 83 02"), S::Exception, "exception 02 illegal data address"},
        {readTemperature, frame("02 03 02 00 EA"), S::Unexpected,
         "from station 2, not the station asked"},
        {{}, frame("01 03 02 00 EA"), S::Unexpected, "no request in flight"},
        {readTemperature, frame("01 03 04 00 EA"), S::Malformed,
         "CRC good, but the length does not fit function 0x03"},
        {readTemperature, {0x01, 0x03, 0x02, 0x00, 0xEA, 0x39, 0xCA}, S::CrcFailure, "bad CRC"},
        {readTemperature, {0x01, 0x03}, S::CrcFailure, "too short for a frame"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FrameDescription::reply(c.request, c.reply, c.status), c.note);
    }
}

}  // namespace
}  // namespace ktm
