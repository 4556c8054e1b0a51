/*
 * Checks the table that ties each register's id, name, address, access, limits and kind together.
 * One test walks the table and compares the lookups with it, the next holds it against addresses
 * written out by hand. The rest go through it in both directions: encode turns a number in
 * people's units into sixteen bits or refuses it, and decode turns sixteen bits into a typed
 * value. List entries are found by their text.
 */
#include <gtest/gtest.h>

#include <limits>
#include <set>

#include "protocol/RegisterMap.h"

namespace ktm {
namespace {

TEST(RegisterMap, EveryRegisterOnceByIdNameAndAddress)
{
    std::set<std::string_view> names;
    std::set<std::uint16_t> addresses;
    for (const RegisterInfo& r : RegisterMap::all()) {
        // insert reports false in second for a value already present, so a duplicate name or
        // address fails here.
        EXPECT_TRUE(names.insert(r.name).second) << r.name;
        EXPECT_TRUE(addresses.insert(r.address).second) << r.name;
        // Pointers are compared: each lookup must return the table's own entry, not an equal copy.
        EXPECT_EQ(&RegisterMap::info(r.id), &r);
        EXPECT_EQ(RegisterMap::byName(r.name), &r);
        EXPECT_EQ(RegisterMap::byAddress(r.address), &r);
        EXPECT_LE(r.min, r.max) << r.name;
        EXPECT_EQ(!r.entries.empty(), r.kind == ValueKind::ListPosition) << r.name;
    }
    // A register added to the table fails this count. The rows of the next test must then be
    // extended by hand, as it checks just what it lists.
    EXPECT_EQ(names.size(), 16u);
    // Names are matched by case, and 0x0005 is a gap between offset and led.
    EXPECT_EQ(RegisterMap::byName("Temperature"), nullptr);
    EXPECT_EQ(RegisterMap::byAddress(0x0005), nullptr);
}

// The module's addresses, as its documentation gives them.
TEST(RegisterMap, AddressesAndAccess)
{
    struct Row {
        std::string_view name;
        std::uint16_t address;
        Access access;
    };
    const Row rows[] = {
        {"temperature", 0x0000, Access::Read},   {"address", 0x0001, Access::Both},
        {"update-time", 0x0002, Access::Both},   {"baud", 0x0003, Access::Both},
        {"offset", 0x0004, Access::Both},        {"led", 0x0006, Access::Both},
        {"led-mode", 0x0007, Access::Both},      {"stop-bits", 0x0008, Access::Both},
        {"parity", 0x0009, Access::Both},        {"auto-send", 0x000E, Access::Both},
        {"auto-interval", 0x000F, Access::Both}, {"auto-protocol", 0x0010, Access::Both},
        {"sensor", 0x0011, Access::Both},        {"random-id", 0x0021, Access::Read},
        {"restart", 0x0025, Access::Write},      {"reset", 0x0109, Access::Write},
    };
    for (const Row& row : rows) {
        const RegisterInfo* r = RegisterMap::byName(row.name);
        ASSERT_NE(r, nullptr) << row.name;
        EXPECT_EQ(r->address, row.address) << row.name;
        EXPECT_EQ(r->access, row.access) << row.name;
    }
}

struct EncodeRow {
    const char* name;
    RegisterId reg;
    double value;
    // nullopt: the value must be refused.
    std::optional<std::uint16_t> bits;
};

void PrintTo(const EncodeRow& r, std::ostream* os)
{
    *os << r.name;
}

class Encoding : public ::testing::TestWithParam<EncodeRow> {};

TEST_P(Encoding, PeoplesUnitsToSixteenBits)
{
    const EncodeRow& row = GetParam();
    EXPECT_EQ(RegisterMap::encode(RegisterMap::info(row.reg), row.value), row.bits);
}

using R = RegisterId;
constexpr auto kNone = std::nullopt;

// Tenths: -1.5 becomes -15, stored as 65536 - 15 = 0xFFF1; 0.25 becomes 2.5 and rounds to the even
// 2. The offset's limits, -128 and 127 tenths, are those of a signed byte. Seconds round as well,
// but a list position with a fraction is refused. NaN needs its own row because it compares false
// with both limits.
INSTANTIATE_TEST_SUITE_P(
    Values, Encoding,
    ::testing::Values(
        EncodeRow{"OffsetNegative", R::Offset, -1.5, 0xFFF1},
        EncodeRow{"OffsetHighest", R::Offset, 12.7, 0x007F},
        EncodeRow{"OffsetLowest", R::Offset, -12.8, 0xFF80},
        EncodeRow{"OffsetTieToEven", R::Offset, 0.25, 0x0002},
        EncodeRow{"OffsetTooHigh", R::Offset, 12.8, kNone},
        EncodeRow{"OffsetTooLow", R::Offset, -12.9, kNone},
        EncodeRow{"UpdateTime", R::UpdateTime, 300, 0x012C},
        EncodeRow{"UpdateTimeHalfToEven", R::UpdateTime, 2.5, 0x0002},
        EncodeRow{"UpdateTimeLongest", R::UpdateTime, 65535, 0xFFFF},
        EncodeRow{"UpdateTimeTooLong", R::UpdateTime, 65536, kNone},
        EncodeRow{"UpdateTimeNegative", R::UpdateTime, -1, kNone},
        EncodeRow{"AddressLowest", R::Address, 1, 0x0001},
        EncodeRow{"AddressHighest", R::Address, 247, 0x00F7},
        EncodeRow{"AddressBroadcast", R::Address, 0, kNone},
        EncodeRow{"Address248", R::Address, 248, kNone}, EncodeRow{"BaudLast", R::Baud, 11, 0x000B},
        EncodeRow{"BaudPastList", R::Baud, 12, kNone},
        EncodeRow{"ListNoFraction", R::Sensor, 1.5, kNone}, EncodeRow{"LedOn", R::Led, 1, 0x0001},
        EncodeRow{"LedTwo", R::Led, 2, kNone}, EncodeRow{"Guard", R::Reset, 0xA55A, 0xA55A},
        EncodeRow{"NotANumber", R::UpdateTime, std::numeric_limits<double>::quiet_NaN(), kNone},
        EncodeRow{"Infinity", R::Offset, std::numeric_limits<double>::infinity(), kNone}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RegisterMap, DecodesByKind)
{
    const auto decode = [](R reg, std::uint16_t bits) {
        return RegisterMap::decode(RegisterMap::info(reg), bits);
    };
    EXPECT_EQ(decode(R::Temperature, 0x00EA), RegisterValue{Tenths{234}});
    EXPECT_EQ(decode(R::Temperature, 0xF800), RegisterValue{SensorFailure{}});
    // The failure mark 0xF800 does not apply to the offset; the same bits are -2048 tenths.
    EXPECT_EQ(decode(R::Offset, 0xF800), RegisterValue{Tenths{-2048}});
    EXPECT_EQ(decode(R::UpdateTime, 0x0E10), RegisterValue{Seconds{3600}});
    EXPECT_EQ(decode(R::AutoInterval, 0xFFFF), RegisterValue{Seconds{65535}});
    // Lists take the low byte: 0x0102 gives 2.
    EXPECT_EQ(decode(R::Parity, 0x0102), RegisterValue{ListEntry{2}});
    EXPECT_EQ(decode(R::AutoSend, 0x0001), RegisterValue{OnOff{1}});
    EXPECT_EQ(decode(R::RandomId, 0xABCD), RegisterValue{Number{43981}});
    // Decoding does not apply the limit that encoding sets: 300 comes back though 247 is the
    // highest that can be written.
    EXPECT_EQ(decode(R::Address, 0x012C), RegisterValue{Number{300}});
}

TEST(RegisterMap, ListEntriesForPeopleAndScripts)
{
    const RegisterInfo& baud = RegisterMap::info(R::Baud);
    EXPECT_EQ(RegisterMap::entryPosition(baud, "9600"), 5);
    EXPECT_EQ(RegisterMap::entryPosition(baud, "43000"), 8);
    EXPECT_EQ(RegisterMap::entryPosition(baud, "115200"), 11);
    EXPECT_EQ(RegisterMap::entryPosition(baud, "9601"), std::nullopt);
    EXPECT_EQ(RegisterMap::entryPosition(RegisterMap::info(R::Parity), "even"), 2);
    EXPECT_EQ(RegisterMap::entryPosition(RegisterMap::info(R::Sensor), "SHT40"), 3);
    // The result is the position counted from zero, not the text's own value: stop bits "2" is
    // position 1.
    EXPECT_EQ(RegisterMap::entryPosition(RegisterMap::info(R::StopBits), "2"), 1);
}

}  // namespace
}  // namespace ktm
