/*
 * Answers Modbus request PDUs for one module from a map of register values. execute() picks the
 * read or the write path by function code; reads go through registerValue(), writes through
 * store(), and a refusal from either becomes an exception PDU. Line settings exist twice: as
 * registers, which a write changes, and as active copies, which change only in powerUp() or a
 * reset. The clock measures the time since power-up, on which a reset depends.
 */
#include "sim/ModuleModel.h"

#include <utility>

#include "platform/TickClock.h"

namespace ktm {

namespace {

constexpr std::uint8_t kReadHolding = 0x03;
constexpr std::uint8_t kWriteSingle = 0x06;

using R = RegisterId;

struct Limits {
    RegisterId reg;
    int min;
    int max;
};

// The firmware's limits where they are narrower than the register map's ranges; a value
// outside them gets exception 03. The baud codes are those the module runs at.
constexpr Limits kFirmwareLimits[] = {
    {R::UpdateTime, 1, 3600},
    {R::Baud, kFirstBaudCode, kLastBaudCode},
    {R::AutoInterval, 0, 3600},
};

// Plain writes: what the map lets write, command registers aside.
bool plainWritable(const RegisterInfo& info)
{
    return info.writable() && info.kind != ValueKind::Guard;
}

// A firmware limit replaces the map's range rather than being combined with it, so an entry must
// give both ends.
std::pair<int, int> limitsOf(const RegisterInfo& info)
{
    for (const Limits& l : kFirmwareLimits) {
        if (l.reg == info.id) return {l.min, l.max};
    }
    return {info.min, info.max};
}

// High byte first, as Modbus sends it: 0x01 0x2C gives 300. Both callers check for a PDU of 5
// bytes before they read from it.
std::uint16_t word(ByteView pdu, std::size_t at)
{
    return static_cast<std::uint16_t>(pdu[at] << 8 | pdu[at + 1]);
}

// The high bit marks an exception: function 03 comes back as 0x83, followed by the code.
Bytes exceptionPdu(std::uint8_t function, ModuleModel::Exception code)
{
    return {static_cast<std::uint8_t>(function | 0x80), code};
}

}  // namespace

ModuleModel::ModuleModel(const StartValues& start, const TickClock& clock)
    : clock_(&clock),
      temperatureTenths_(start.temperatureTenths),
      sensorFailure_(start.sensorFailure),
      resetGuard_(start.resetGuard),
      restartGuard_(start.restartGuard)
{
    // Each register in the map other than Temperature needs an entry here, because registerValue()
    // uses at(), which throws on a missing key.
    registers_ = {
        {R::Address, start.address},
        {R::UpdateTime, 1},
        {R::Baud, start.baudCode},
        {R::Offset, 0},
        {R::Led, 0},
        {R::LedMode, 1},
        {R::StopBits, start.stopBitsCode},
        {R::Parity, start.parityCode},
        {R::AutoSend, 0},
        {R::AutoInterval, 5},
        {R::AutoProtocol, 0},
        {R::Sensor, 0},
        {R::RandomId, start.randomId},
        // Command registers read as 0.
        {R::Restart, 0},
        {R::Reset, 0},
    };
    // Must follow the filling of the map, from which it copies the active line settings.
    powerUp();
}

// Runs at construction and on a restart request. The copies bring earlier writes to the line
// registers into force, and the new tick reopens the reset window.
void ModuleModel::powerUp()
{
    powerUpTick_ = clock_->tickCount();
    activeBaudCode_ = registers_.at(R::Baud);
    activeStopBitsCode_ = registers_.at(R::StopBits);
    activeParityCode_ = registers_.at(R::Parity);
}

std::uint8_t ModuleModel::address() const
{
    return static_cast<std::uint8_t>(registers_.at(R::Address));
}

LineSettings ModuleModel::activeLine() const
{
    return {baudForCode(activeBaudCode_).value_or(9600), activeStopBitsCode_ == 1 ? 2 : 1};
}

int ModuleModel::activeBitsPerCharacter() const
{
    return bitsPerCharacter(activeParityCode_, activeLine().stopBits);
}

std::uint32_t ModuleModel::msSincePowerUp() const
{
    // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFF00 to 0x00000100 is
    // 512 ms.
    return clock_->tickCount() - powerUpTick_;
}

std::optional<std::uint16_t> ModuleModel::registerValue(std::uint16_t address) const
{
    const RegisterInfo* info = RegisterMap::byAddress(address);
    if (info == nullptr) return std::nullopt;
    return registerValue(info->id);
}

// Temperature is computed on each read. The offset register is signed, so 0xFFF6 means -10 and 234
// tenths read as 224; a failed sensor gives its fixed reading without the offset.
std::uint16_t ModuleModel::registerValue(RegisterId reg) const
{
    if (reg == R::Temperature) {
        if (sensorFailure_) return static_cast<std::uint16_t>(kFailedReading);
        const auto offset = static_cast<std::int16_t>(registers_.at(R::Offset));
        return static_cast<std::uint16_t>(temperatureTenths_ + offset);
    }
    return registers_.at(reg);
}

Bytes ModuleModel::execute(ByteView pdu)
{
    if (pdu.empty()) return {};
    switch (pdu[0]) {
        case kReadHolding:
            return readHoldingRegisters(pdu);
        case kWriteSingle:
            return writeSingleRegister(pdu);
        default:
            return exceptionPdu(pdu[0], kIllegalFunction);
    }
}

Bytes ModuleModel::readHoldingRegisters(ByteView pdu) const
{
    if (pdu.size() != 5) return exceptionPdu(kReadHolding, kIllegalDataValue);
    const std::uint16_t start = word(pdu, 1);
    const std::uint16_t quantity = word(pdu, 3);
    if (quantity < 1 || quantity > kMaxReadQuantity) {
        return exceptionPdu(kReadHolding, kIllegalDataValue);
    }
    // The sum is one past the last address, so 0x10000 itself is allowed: 0xFFFF with quantity 1
    // passes, with quantity 2 it does not.
    if (start + quantity > 0x10000) return exceptionPdu(kReadHolding, kIllegalDataAddress);

    Bytes reply{kReadHolding, static_cast<std::uint8_t>(quantity * 2)};
    // The counter is wider than an address because the end can be 0x10000, which a 16-bit counter
    // would never reach.
    for (unsigned reg = start; reg < start + quantity; ++reg) {
        const auto value = registerValue(static_cast<std::uint16_t>(reg));
        // One unknown address refuses the whole read; the values gathered so far are dropped.
        if (!value) return exceptionPdu(kReadHolding, kIllegalDataAddress);
        reply.push_back(static_cast<std::uint8_t>(*value >> 8));
        reply.push_back(static_cast<std::uint8_t>(*value & 0xFF));
    }
    return reply;
}

Bytes ModuleModel::writeSingleRegister(ByteView pdu)
{
    if (pdu.size() != 5) return exceptionPdu(kWriteSingle, kIllegalDataValue);
    if (const auto failure = store(word(pdu, 1), word(pdu, 3))) {
        return exceptionPdu(kWriteSingle, *failure);
    }
    return Bytes(pdu.begin(), pdu.end());
}

// Returns nothing on success, otherwise the exception code. The restart and reset registers act on
// their guard value and do not store it, so they still read as 0 afterwards.
std::optional<ModuleModel::Exception> ModuleModel::store(std::uint16_t address, std::uint16_t value)
{
    const RegisterInfo* info = RegisterMap::byAddress(address);
    if (info == nullptr) return kIllegalDataAddress;
    switch (info->id) {
        case R::Restart:
            if (value != restartGuard_) return kIllegalDataValue;
            powerUp();
            return std::nullopt;
        case R::Reset:
            if (value != resetGuard_) return kIllegalDataValue;
            // The guard is checked first, so a wrong value gives exception 03 at any time, and a
            // right one gives 04 from 2000 ms on.
            if (msSincePowerUp() >= kResetWindowMs) return kServerDeviceFailure;
            registers_[R::Baud] = 5;
            registers_[R::Parity] = 0;
            registers_[R::StopBits] = 0;
            registers_[R::Address] = 1;
            // Setting the active copies as well makes the reset work without a restart. The
            // power-up time stays as it was, so the window is not extended.
            activeBaudCode_ = 5;
            activeParityCode_ = 0;
            activeStopBitsCode_ = 0;
            return std::nullopt;
        default:
            break;
    }

    if (!plainWritable(*info)) return kIllegalDataAddress;  // read-only
    const auto [min, max] = limitsOf(*info);
    // Tenths are signed: 0xFFF6 has to be compared as -10, not as 65526.
    const int number = info->kind == ValueKind::Tenths ? static_cast<std::int16_t>(value) : value;
    if (number < min || number > max) return kIllegalDataValue;

    registers_[info->id] = value;
    // A later non-zero interval does not set AutoSend again.
    if (info->id == R::AutoInterval && value == 0) registers_[R::AutoSend] = 0;
    return std::nullopt;
}

}  // namespace ktm
