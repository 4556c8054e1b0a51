// Every console command's request, byte for byte, as the console sent it before requests were
// built as bytes: the frames here were captured from the text-template builder.
#include <gtest/gtest.h>

#include <algorithm>

#include "console/CommandOutcome.h"
#include "console/CommandTable.h"
#include "protocol/FrameCodec.h"

namespace ktm {
namespace {

// One click and the frame it must produce. The frames were recorded, not computed, so a failing
// row means that the bytes on the wire have changed; refilling it from the present builder would
// only show that the builder agrees with itself. A read needs just an address, while a write takes
// its value from the command itself, from source or from list.
struct FrameRow {
    const char* button;
    // Decimal text that becomes the frame's first byte: 255 gives FF. Commands with no operand are
    // tried at 0, 1 and 255, the rest at 1 alone.
    const char* address;
    // Text of the value to write, empty where the command needs none. Ties round to the even
    // number: Command21 turns 2.5 into 00 02 and 3.5 into 00 04. Command3 sends tenths in two's
    // complement, so -1.5 becomes -15, or FF F1, and 0.15 becomes 1.5 tenths and then 00 02.
    const char* source;
    // Zero-based list position, sent unchanged as the value: Command6 with 11 has 00 0B before the
    // CRC. Rows of commands that take no selection hold -1.
    int list;
    // Address, function, register, then count or value, high byte first, and the CRC, low byte
    // first. In 01 06 00 02 01 2C 28 47 station 1 gets 300 (01 2C) written to register 2. Function
    // 03 reads a register, 06 writes one.
    const char* frame;  // CRC included
    // Code the click leaves for decoding the reply. Each read has its own, such as 2 for Command8;
    // writes leave 0, except Command61 with 7.
    int pending;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FrameRow; without it a failing row would be printed as raw bytes.
void PrintTo(const FrameRow& r, std::ostream* os)
{
    *os << r.button << " " << r.frame;
}

class CommandFrames : public ::testing::TestWithParam<FrameRow> {};

// Follows a click without a window: the button name finds the command, and the typed texts give
// the outcome to compare with the row.
TEST_P(CommandFrames, AreTheBytesTheConsoleHasAlwaysSent)
{
    const FrameRow& row = GetParam();
    const CommandEntry* command = CommandTable::find(row.button);
    ASSERT_NE(command, nullptr);
    const CommandOutcome out =
        CommandOutcome::of(*command, {row.address, row.source, row.list, GuardSettings{}});
    ASSERT_TRUE(out.request);
    // Comparing the whole frame covers its length and CRC as well as the payload. The row's text
    // has to be readable hex, as the conversion result is dereferenced at once.
    EXPECT_EQ(*out.request, *GetByteArrForHexString(row.frame));
    // Even a write must leave a code: 0 is a value that is present, unlike the absent code of a
    // command that sends nothing.
    ASSERT_TRUE(out.pendingRequest);
    EXPECT_EQ(codeOf(*out.pendingRequest), row.pending);
}

// Default guards: A55A (reset) and 5AA5 (restart).
const FrameRow kCaptured[] = {
    {"Command8", "1", "", -1, "01 03 00 00 00 01 84 0A", 2},
    {"Command8", "0", "", -1, "00 03 00 00 00 01 85 DB", 2},
    {"Command8", "255", "", -1, "FF 03 00 00 00 01 91 D4", 2},
    {"Command20", "1", "", -1, "01 03 00 01 00 01 D5 CA", 9},
    {"Command20", "0", "", -1, "00 03 00 01 00 01 D4 1B", 9},
    {"Command20", "255", "", -1, "FF 03 00 01 00 01 C0 14", 9},
    {"Command12", "1", "", -1, "01 03 00 02 00 01 25 CA", 32},
    {"Command12", "0", "", -1, "00 03 00 02 00 01 24 1B", 32},
    {"Command12", "255", "", -1, "FF 03 00 02 00 01 30 14", 32},
    {"Command7", "1", "", -1, "01 03 00 03 00 01 74 0A", 10},
    {"Command7", "0", "", -1, "00 03 00 03 00 01 75 DB", 10},
    {"Command7", "255", "", -1, "FF 03 00 03 00 01 61 D4", 10},
    {"Command2", "1", "", -1, "01 03 00 04 00 01 C5 CB", 31},
    {"Command2", "0", "", -1, "00 03 00 04 00 01 C4 1A", 31},
    {"Command2", "255", "", -1, "FF 03 00 04 00 01 D0 15", 31},
    {"Command15", "1", "", -1, "01 03 00 06 00 01 64 0B", 33},
    {"Command15", "0", "", -1, "00 03 00 06 00 01 65 DA", 33},
    {"Command15", "255", "", -1, "FF 03 00 06 00 01 71 D5", 33},
    {"Command11", "1", "", -1, "01 03 00 07 00 01 35 CB", 34},
    {"Command11", "0", "", -1, "00 03 00 07 00 01 34 1A", 34},
    {"Command11", "255", "", -1, "FF 03 00 07 00 01 20 15", 34},
    {"Command65", "1", "", -1, "01 03 00 08 00 01 05 C8", 50},
    {"Command65", "0", "", -1, "00 03 00 08 00 01 04 19", 50},
    {"Command65", "255", "", -1, "FF 03 00 08 00 01 10 16", 50},
    {"Command55", "1", "", -1, "01 03 00 09 00 01 54 08", 51},
    {"Command55", "0", "", -1, "00 03 00 09 00 01 55 D9", 51},
    {"Command55", "255", "", -1, "FF 03 00 09 00 01 41 D6", 51},
    {"Command30", "1", "", -1, "01 03 00 0E 00 01 E5 C9", 35},
    {"Command30", "0", "", -1, "00 03 00 0E 00 01 E4 18", 35},
    {"Command30", "255", "", -1, "FF 03 00 0E 00 01 F0 17", 35},
    {"Command26", "1", "", -1, "01 03 00 0F 00 01 B4 09", 37},
    {"Command26", "0", "", -1, "00 03 00 0F 00 01 B5 D8", 37},
    {"Command26", "255", "", -1, "FF 03 00 0F 00 01 A1 D7", 37},
    {"Command28", "1", "", -1, "01 03 00 10 00 01 85 CF", 36},
    {"Command28", "0", "", -1, "00 03 00 10 00 01 84 1E", 36},
    {"Command28", "255", "", -1, "FF 03 00 10 00 01 90 11", 36},
    {"Command9", "1", "", -1, "01 03 00 11 00 01 D4 0F", 52},
    {"Command9", "0", "", -1, "00 03 00 11 00 01 D5 DE", 52},
    {"Command9", "255", "", -1, "FF 03 00 11 00 01 C1 D1", 52},
    {"Command29", "1", "", -1, "01 03 00 21 00 01 D4 00", 8},
    {"Command29", "0", "", -1, "00 03 00 21 00 01 D5 D1", 8},
    {"Command29", "255", "", -1, "FF 03 00 21 00 01 C1 DE", 8},
    {"Command13", "1", "", -1, "01 06 00 06 00 01 A8 0B", 0},
    {"Command13", "0", "", -1, "00 06 00 06 00 01 A9 DA", 0},
    {"Command13", "255", "", -1, "FF 06 00 06 00 01 BD D5", 0},
    {"Command14", "1", "", -1, "01 06 00 06 00 00 69 CB", 0},
    {"Command14", "0", "", -1, "00 06 00 06 00 00 68 1A", 0},
    {"Command14", "255", "", -1, "FF 06 00 06 00 00 7C 15", 0},
    {"Command32", "1", "", -1, "01 06 00 0E 00 01 29 C9", 0},
    {"Command32", "0", "", -1, "00 06 00 0E 00 01 28 18", 0},
    {"Command32", "255", "", -1, "FF 06 00 0E 00 01 3C 17", 0},
    {"Command31", "1", "", -1, "01 06 00 0E 00 00 E8 09", 0},
    {"Command31", "0", "", -1, "00 06 00 0E 00 00 E9 D8", 0},
    {"Command31", "255", "", -1, "FF 06 00 0E 00 00 FD D7", 0},
    {"Command6", "1", "", 0, "01 06 00 03 00 00 79 CA", 0},
    {"Command6", "1", "", 1, "01 06 00 03 00 01 B8 0A", 0},
    {"Command6", "1", "", 2, "01 06 00 03 00 02 F8 0B", 0},
    {"Command6", "1", "", 3, "01 06 00 03 00 03 39 CB", 0},
    {"Command6", "1", "", 4, "01 06 00 03 00 04 78 09", 0},
    {"Command6", "1", "", 5, "01 06 00 03 00 05 B9 C9", 0},
    {"Command6", "1", "", 6, "01 06 00 03 00 06 F9 C8", 0},
    {"Command6", "1", "", 7, "01 06 00 03 00 07 38 08", 0},
    {"Command6", "1", "", 8, "01 06 00 03 00 08 78 0C", 0},
    {"Command6", "1", "", 9, "01 06 00 03 00 09 B9 CC", 0},
    {"Command6", "1", "", 10, "01 06 00 03 00 0A F9 CD", 0},
    {"Command6", "1", "", 11, "01 06 00 03 00 0B 38 0D", 0},
    {"Command10", "1", "", 0, "01 06 00 07 00 00 38 0B", 0},
    {"Command10", "1", "", 1, "01 06 00 07 00 01 F9 CB", 0},
    {"Command10", "1", "", 2, "01 06 00 07 00 02 B9 CA", 0},
    {"Command64", "1", "", 0, "01 06 00 08 00 00 08 08", 0},
    {"Command64", "1", "", 1, "01 06 00 08 00 01 C9 C8", 0},
    {"Command60", "1", "", 0, "01 06 00 09 00 00 59 C8", 0},
    {"Command60", "1", "", 1, "01 06 00 09 00 01 98 08", 0},
    {"Command60", "1", "", 2, "01 06 00 09 00 02 D8 09", 0},
    {"Command25", "1", "", 0, "01 06 00 10 00 00 88 0F", 0},
    {"Command25", "1", "", 1, "01 06 00 10 00 01 49 CF", 0},
    {"Command17", "1", "", 0, "01 06 00 11 00 00 D9 CF", 0},
    {"Command17", "1", "", 1, "01 06 00 11 00 01 18 0F", 0},
    {"Command17", "1", "", 2, "01 06 00 11 00 02 58 0E", 0},
    {"Command17", "1", "", 3, "01 06 00 11 00 03 99 CE", 0},
    {"Command21", "1", "1", -1, "01 06 00 01 00 01 19 CA", 0},
    {"Command21", "1", "247", -1, "01 06 00 01 00 F7 99 8C", 0},
    {"Command21", "1", "2.5", -1, "01 06 00 01 00 02 59 CB", 0},
    {"Command21", "1", "3.5", -1, "01 06 00 01 00 04 D9 C9", 0},
    {"Command16", "1", "0", -1, "01 06 00 02 00 00 28 0A", 0},
    {"Command16", "1", "300", -1, "01 06 00 02 01 2C 28 47", 0},
    {"Command16", "1", "3600", -1, "01 06 00 02 0E 10 2D A6", 0},
    {"Command16", "1", "65535", -1, "01 06 00 02 FF FF 29 BA", 0},
    {"Command16", "1", "0.5", -1, "01 06 00 02 00 00 28 0A", 0},
    {"Command3", "1", "-1.5", -1, "01 06 00 04 FF F1 48 7F", 0},
    {"Command3", "1", "12.7", -1, "01 06 00 04 00 7F 89 EB", 0},
    {"Command3", "1", "-12.8", -1, "01 06 00 04 FF 80 88 5B", 0},
    {"Command3", "1", "0", -1, "01 06 00 04 00 00 C8 0B", 0},
    {"Command3", "1", "0.05", -1, "01 06 00 04 00 00 C8 0B", 0},
    {"Command3", "1", "0.15", -1, "01 06 00 04 00 02 49 CA", 0},
    {"Command27", "1", "0", -1, "01 06 00 0F 00 00 B9 C9", 0},
    {"Command27", "1", "300", -1, "01 06 00 0F 01 2C B9 84", 0},
    {"Command27", "1", "3600", -1, "01 06 00 0F 0E 10 BC 65", 0},
    {"Command27", "1", "65535", -1, "01 06 00 0F FF FF B8 79", 0},
    {"Command27", "1", "0.5", -1, "01 06 00 0F 00 00 B9 C9", 0},
    {"Command38", "1", "", -1, "01 06 00 25 5A A5 62 DA", 0},
    {"Command38", "0", "", -1, "00 06 00 25 5A A5 63 0B", 0},
    {"Command38", "255", "", -1, "FF 06 00 25 5A A5 77 04", 0},
    {"Command61", "1", "", -1, "01 06 01 09 A5 5A A3 5F", 7},
    {"Command61", "0", "", -1, "00 06 01 09 A5 5A A2 8E", 7},
    {"Command61", "255", "", -1, "FF 06 01 09 A5 5A B6 81", 7},
};

INSTANTIATE_TEST_SUITE_P(Captured, CommandFrames, ::testing::ValuesIn(kCaptured),
                         [](const auto& info) {
                             // The index keeps names unique where a button has several rows: the
                             // first two are Command8_0 and Command8_1, and the first of Command20
                             // is Command20_3. A row put in the middle renumbers those after it.
                             return std::string(info.param.button) + "_" +
                                    std::to_string(info.index);
                         });

// Closes a gap the row test leaves: a sending command added to the table without a row would
// otherwise go unnoticed here. One row per command is enough to pass, whatever addresses or
// positions it covers.
TEST(CommandFrames, CoverEveryCommandThatSends)
{
    for (const CommandEntry& c : CommandTable::all()) {
        // Command24, for one, only changes a field and has no frame to capture.
        if (!c.sends) continue;
        EXPECT_TRUE(std::any_of(std::begin(kCaptured), std::end(kCaptured), [&](const FrameRow& r) {
            return r.button == c.button;
        })) << c.button;
    }
}

}  // namespace
}  // namespace ktm
