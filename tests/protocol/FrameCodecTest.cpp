/*
 * Pins the byte-level helpers that frames pass through: CRC computing, appending and checking,
 * conversion between bytes and hex text, and two number conversions. The CRC cases go from the
 * bare checksum through AppendCRC to CheckCRC and use the wire order, low byte first. In the
 * parameterised suites a lambda turns the row's name into the test's name, so names must be unique
 * within a suite and hold only letters, digits and underscores.
 */
#include <gtest/gtest.h>

#include <string>

#include "protocol/Crc16Table.h"
#include "protocol/FrameCodec.h"

namespace ktm {
namespace {

TEST(Crc16, TableMatchesBitwiseDefinitionOnEveryByteAndLongRuns)
{
    Bytes data;
    for (int i = 0; i < 512; ++i) {
        // 37 is odd, so the values pass through all 256 bytes in each run of 256 steps. The buffer
        // grows by one byte a pass, so lengths 1 to 512 are compared.
        data.push_back(static_cast<std::uint8_t>(i * 37 + 11));
        ASSERT_EQ(Crc16Table::compute(data), Crc16Table::computeBitwise(data)) << i;
    }
}

struct CrcRow {
    const char* name;
    Bytes data;
    // Low byte first: CheckValue's register 0x4B37 is given as 0x37, 0x4B. Empty leaves the
    // starting value 0xFFFF.
    std::uint8_t crcL;
    std::uint8_t crcH;
};

// GoogleTest finds PrintTo through the argument's namespace; without it a failing row would be
// printed as raw bytes.
void PrintTo(const CrcRow& r, std::ostream* os)
{
    *os << r.name;
}

class KnownCrc : public ::testing::TestWithParam<CrcRow> {};

TEST_P(KnownCrc, GetCrcGivesLowThenHigh)
{
    const auto& row = GetParam();
    std::uint8_t l = 0;
    std::uint8_t h = 0;
    GetCRC(row.data, static_cast<std::int16_t>(row.data.size()), l, h);
    EXPECT_EQ(l, row.crcL);
    EXPECT_EQ(h, row.crcH);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, KnownCrc,
    ::testing::Values(
        CrcRow{"CheckValue", {'1', '2', '3', '4', '5', '6', '7', '8', '9'}, 0x37, 0x4B},
        CrcRow{"ReadTemperature", {0x01, 0x03, 0x00, 0x00, 0x00, 0x01}, 0x84, 0x0A},
        CrcRow{"BroadcastProbe", {0x00, 0x03, 0x00, 0x00, 0x00, 0x05}, 0x84, 0x18},
        CrcRow{"TemperatureReply", {0x01, 0x03, 0x02, 0x00, 0xEA}, 0x39, 0xCB},
        CrcRow{"ModbusAduSample", {0x11, 0x03, 0x00, 0x6B, 0x00, 0x03}, 0x76, 0x87},
        CrcRow{"Empty", {}, 0xFF, 0xFF}),
    [](const auto& info) { return info.param.name; });

TEST(GetCRC, CountBeyondDataOrNegativeIsClamped)
{
    const Bytes data{0x01, 0x03, 0x00, 0x00, 0x00, 0x01};
    std::uint8_t l = 0;
    std::uint8_t h = 0;
    // 100 is cut to the six bytes present, and -5 to none, which gives the 0xFFFF of empty data.
    GetCRC(data, 100, l, h);
    EXPECT_EQ(l, 0x84);
    EXPECT_EQ(h, 0x0A);
    GetCRC(data, -5, l, h);
    EXPECT_EQ(l, 0xFF);
    EXPECT_EQ(h, 0xFF);
}

TEST(AppendCRC, ClosesFramesAsTheyGoOnTheWire)
{
    Bytes probe{0x00, 0x03, 0x00, 0x00, 0x00, 0x05};
    AppendCRC(probe);
    EXPECT_EQ(GetHEXString(probe), "00 03 00 00 00 05 84 18");
    Bytes read{0x01, 0x03, 0x00, 0x00, 0x00, 0x01};
    AppendCRC(read);
    EXPECT_EQ(GetHEXString(read), "01 03 00 00 00 01 84 0A");
}

struct CheckRow {
    const char* name;
    Bytes data;
    // Counts the frame with its two CRC bytes: 7 means a CRC over five bytes, compared with the
    // last two.
    std::int16_t nums;
    bool ok;
};

void PrintTo(const CheckRow& r, std::ostream* os)
{
    *os << r.name;
}

class CheckCrcCases : public ::testing::TestWithParam<CheckRow> {};

TEST_P(CheckCrcCases, Answers)
{
    const auto& row = GetParam();
    EXPECT_EQ(CheckCRC(row.data, row.nums), row.ok);
}

// TwoBytes would match, since the CRC of no data is FF FF, yet a frame needs at least one byte
// before its CRC. A count past the data is refused here, where GetCRC clamps it.
INSTANTIATE_TEST_SUITE_P(
    Frames, CheckCrcCases,
    ::testing::Values(
        CheckRow{"GoodReply", {0x01, 0x03, 0x02, 0x00, 0xEA, 0x39, 0xCB}, 7, true},
        CheckRow{"OneByteCorrupted", {0x01, 0x03, 0x02, 0x01, 0xEA, 0x39, 0xCB}, 7, false},
        CheckRow{"CrcBytesSwapped", {0x01, 0x03, 0x02, 0x00, 0xEA, 0xCB, 0x39}, 7, false},
        // Three bytes: the CRC over one byte, 0x01 -> register 0x807E.
        CheckRow{"ThreeBytes", {0x01, 0x7E, 0x80}, 3, true},
        CheckRow{"TwoBytes", {0xFF, 0xFF}, 2, false},
        CheckRow{"CountBeyondData", {0x01, 0x03, 0x02, 0x00, 0xEA, 0x39, 0xCB}, 9, false},
        CheckRow{"NegativeCount", {0x01, 0x7E, 0x80}, -1, false},
        // The first Nums bytes only: trailing noise after a good frame is not looked at.
        CheckRow{"PrefixOfLongerData", {0x01, 0x7E, 0x80, 0x55}, 3, true}),
    [](const auto& info) { return info.param.name; });

struct ParseRow {
    const char* name;
    std::string text;
    // nullopt means the text was refused; empty text is refused too and does not give an empty
    // array.
    std::optional<Bytes> bytes;
};

void PrintTo(const ParseRow& r, std::ostream* os)
{
    *os << r.name;
}

class HexParsing : public ::testing::TestWithParam<ParseRow> {};

TEST_P(HexParsing, GivesBytesOrNothing)
{
    EXPECT_EQ(GetByteArrForHexString(GetParam().text, " "), GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, HexParsing,
    ::testing::Values(ParseRow{"Request", "01 03 00 00 00 01", Bytes{1, 3, 0, 0, 0, 1}},
                      ParseRow{"SpacesAtEnds", "  1 a FF  ", Bytes{0x01, 0x0A, 0xFF}},
                      ParseRow{"Single", "7f", Bytes{0x7F}}, ParseRow{"Empty", "", std::nullopt},
                      ParseRow{"OnlySpaces", "   ", std::nullopt},
                      ParseRow{"DoubleDelimiter", "01  03", std::nullopt},
                      ParseRow{"ThreeDigits", "100", std::nullopt},
                      ParseRow{"NotHex", "0G", std::nullopt}, ParseRow{"Sign", "-1", std::nullopt},
                      ParseRow{"PrefixedHex", "0x1", std::nullopt},
                      ParseRow{"Tab", "01\t03", std::nullopt}),
    [](const auto& info) { return info.param.name; });

TEST(GetHEXString, FormsOfDisplayText)
{
    EXPECT_EQ(GetHEXString(Bytes{}), "");
    EXPECT_EQ(GetHEXString(Bytes{0x05}), "05");
    EXPECT_EQ(GetHEXString(Bytes{0x0A, 0xFF}), "0A FF");
}

TEST(ByteToInteger, SignedSixteenBitLimits)
{
    struct Row {
        std::uint8_t a, b;
        float value;
    };
    for (const Row& r : {Row{0xF8, 0x00, -2048}, Row{0x7F, 0xFF, 32767}, Row{0x80, 0x00, -32768},
                         Row{0x00, 0xEA, 234}, Row{0xFF, 0xFF, -1}, Row{0xFF, 0xFB, -5}}) {
        // Preset to a value no row expects, so a call that writes nothing fails. For the first
        // row, 0xF800 is 63488 - 65536 = -2048.
        float v = 99;
        byte_to_Integer(v, r.a, r.b);
        EXPECT_EQ(v, r.value) << int(r.a) << ' ' << int(r.b);
    }
}

TEST(Hex2, LowEightBitsAfterRoundingToEven)
{
    struct Row {
        double in;
        const char* out;
    };
    // Ties go to the even neighbour: 12.5 to 12, 13.5 to 14, -1.5 to -2, which is FE. 300 is 0x12C
    // and keeps 2C. As a double, 1e30 is a multiple of 256, so its low byte is 00, though it fits
    // no 64-bit integer.
    for (const Row& r :
         {Row{10, "0A"}, Row{-1, "FF"}, Row{256, "00"}, Row{12.5, "0C"}, Row{12, "0C"},
          Row{13.5, "0E"}, Row{-0.5, "00"}, Row{-1.5, "FE"}, Row{300, "2C"}, Row{-32768, "00"},
          Row{4294967295.0, "FF"}, Row{1e30, "00"}}) {
        EXPECT_EQ(Hex2(r.in), r.out) << r.in;
    }
}

}  // namespace
}  // namespace ktm
