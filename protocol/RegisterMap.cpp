/*
 * Holds the constant table that describes each register, and the conversions between people's
 * values and the 16 bits on the line. A caller looks up an entry by id, name or address and passes
 * it to encode before a write or to decode after a read. Both choose their rule by the entry's
 * kind, so a new register of a known kind needs only an enumerator and a table row. Nothing here
 * changes at run time, so the returned pointers and references stay valid.
 */
#include "protocol/RegisterMap.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace ktm {

namespace {

// Codes 0 and 1 are in the module's list but no rate it runs at.
constexpr std::string_view kBaudEntries[] = {
    "unsupported-0", "unsupported-1", "1200",  "2400",  "4800",  "9600",
    "19200",         "38400",         "43000", "56000", "57600", "115200",
};
// In these lists the order is the protocol: the position of a text is the number sent, so entries
// must not be sorted or removed.
constexpr std::string_view kLedModeEntries[] = {"off", "1", "2"};
constexpr std::string_view kStopBitsEntries[] = {"1", "2"};
constexpr std::string_view kParityEntries[] = {"none", "odd", "even"};
constexpr std::string_view kProtocolEntries[] = {"1", "2"};
constexpr std::string_view kSensorEntries[] = {"DS18B20", "SHT20", "SHT30", "SHT40"};

// A list register takes the positions of its entries.
template <std::size_t N>
constexpr RegisterInfo listRegister(RegisterId id, std::uint16_t address, std::string_view name,
                                    const std::string_view (&entries)[N])
{
    // The range follows from the array size: the 12 baud entries accept 0 to 11.
    return {
        id,      address, name, Access::Both, ValueKind::ListPosition, 0, static_cast<int>(N) - 1,
        entries, "",      {}};
}

using A = Access;
using K = ValueKind;
using R = RegisterId;

// Read as tenths this would be -204.8 degrees, so it can't be mistaken for a real temperature.
constexpr std::int16_t kSensorFailure = -2048;

// In RegisterId order.
constexpr std::array<RegisterInfo, 16> kRegisters{{
    {R::Temperature,
     0x0000,
     "temperature",
     A::Read,
     K::Tenths,
     -32768,
     32767,
     {},
     "°C",
     kSensorFailure},
    // Modbus unicast addresses (Modbus over Serial Line V1.02, 2.2).
    {R::Address, 0x0001, "address", A::Both, K::Number, 1, 247, {}, "", {}},
    {R::UpdateTime, 0x0002, "update-time", A::Both, K::Seconds, 0, 65535, {}, "s", {}},
    listRegister(R::Baud, 0x0003, "baud", kBaudEntries),
    {R::Offset, 0x0004, "offset", A::Both, K::Tenths, -128, 127, {}, "°C", {}},
    {R::Led, 0x0006, "led", A::Both, K::OnOff, 0, 1, {}, "", {}},
    listRegister(R::LedMode, 0x0007, "led-mode", kLedModeEntries),
    listRegister(R::StopBits, 0x0008, "stop-bits", kStopBitsEntries),
    listRegister(R::Parity, 0x0009, "parity", kParityEntries),
    {R::AutoSend, 0x000E, "auto-send", A::Both, K::OnOff, 0, 1, {}, "", {}},
    // 0 switches automatic sending off.
    {R::AutoInterval, 0x000F, "auto-interval", A::Both, K::Seconds, 0, 65535, {}, "s", {}},
    listRegister(R::AutoProtocol, 0x0010, "auto-protocol", kProtocolEntries),
    listRegister(R::Sensor, 0x0011, "sensor", kSensorEntries),
    // May repeat between modules.
    {R::RandomId, 0x0021, "random-id", A::Read, K::Number, 0, 65535, {}, "", {}},
    {R::Restart, 0x0025, "restart", A::Write, K::Guard, 0, 65535, {}, "", {}},
    // Baud rate, parity, stop bits and address back to 9600 8N1 and 1; taken only within 2 s
    // after power-up.
    {R::Reset, 0x0109, "reset", A::Write, K::Guard, 0, 65535, {}, "", {}},
}};

// info() uses the id as an index, so a row out of place would silently describe another register.
// The assertion below turns that into a build error.
constexpr bool inIdOrder()
{
    for (std::size_t i = 0; i < kRegisters.size(); ++i) {
        if (static_cast<std::size_t>(kRegisters[i].id) != i) return false;
    }
    return true;
}
static_assert(inIdOrder());

// Gives the first match, or null when no row fits, so callers must test the result.
template <typename Pred>
const RegisterInfo* findIf(Pred pred)
{
    const auto it = std::find_if(kRegisters.begin(), kRegisters.end(), pred);
    return it == kRegisters.end() ? nullptr : &*it;
}

}  // namespace

std::span<const RegisterInfo> RegisterMap::all()
{
    return kRegisters;
}

const RegisterInfo& RegisterMap::info(RegisterId id)
{
    // at() throws std::out_of_range for an id cast from a number beyond the table.
    return kRegisters.at(static_cast<std::size_t>(id));
}

const RegisterInfo* RegisterMap::byName(std::string_view name)
{
    return findIf([&](const RegisterInfo& r) { return r.name == name; });
}

const RegisterInfo* RegisterMap::byAddress(std::uint16_t address)
{
    return findIf([&](const RegisterInfo& r) { return r.address == address; });
}

// Checks the value only, not the entry's access: a read-only register is encoded as well.
std::optional<std::uint16_t> RegisterMap::encode(const RegisterInfo& info, double value)
{
    // NaN has to go first, since both range comparisons further down would be false for it.
    if (!std::isfinite(value)) return std::nullopt;
    // Positions, switches and guards are counted, not measured: no rounding into them.
    const bool counted = info.kind == ValueKind::ListPosition || info.kind == ValueKind::OnOff ||
                         info.kind == ValueKind::Guard;
    // Without this, position 1.5 would be rounded to 2 and select an entry nobody chose.
    if (counted && value != std::trunc(value)) return std::nullopt;
    // 12.7 * 10 is 126.99999999999999 in binary; rounding makes it 127.
    const double steps = std::nearbyint(info.kind == ValueKind::Tenths ? value * 10 : value);
    // The range is checked in steps after rounding: for the offset, 12.74 becomes 127 and passes,
    // while 12.75 becomes 128 and is refused. It also keeps the cast below within range.
    if (steps < info.min || steps > info.max) return std::nullopt;
    // Signed values go out as 16-bit two's complement.
    return static_cast<std::uint16_t>(static_cast<std::int32_t>(steps) & 0xFFFF);
}

RegisterValue RegisterMap::decode(const RegisterInfo& info, std::uint16_t bits)
{
    // Used by lists and switches only, whose high byte is ignored: 0x0105 is position 5.
    const unsigned low = bits & 0xFFu;
    switch (info.kind) {
        case ValueKind::Tenths: {
            // The cast brings back the sign: 0xFF38 becomes -200, which is -20.0 degrees.
            const auto value = static_cast<std::int16_t>(bits);
            // Tested before the value is returned, and only for registers with a mark; elsewhere
            // -2048 stays an ordinary number of tenths.
            if (info.failureMark && value == *info.failureMark) return SensorFailure{};
            return Tenths{value};
        }
        case ValueKind::Seconds:
            return Seconds{bits};
        case ValueKind::ListPosition:
            return ListEntry{static_cast<int>(low)};
        case ValueKind::OnOff:
            return OnOff{low};
        case ValueKind::Guard:
        case ValueKind::Number:
            break;
    }
    return Number{bits};
}

// Matches the exact text, case included, and gives the position that encode takes: "9600" in the
// baud list is 5, and "1" in the stop-bits list is 0.
std::optional<int> RegisterMap::entryPosition(const RegisterInfo& info, std::string_view text)
{
    const auto it = std::find(info.entries.begin(), info.entries.end(), text);
    if (it == info.entries.end()) return std::nullopt;
    return static_cast<int>(it - info.entries.begin());
}

}  // namespace ktm
