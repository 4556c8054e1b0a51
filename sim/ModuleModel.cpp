#include "sim/ModuleModel.h"

#include <algorithm>

#include "platform/TickClock.h"

namespace ktm {

namespace {

constexpr std::uint8_t kReadHolding = 0x03;
constexpr std::uint8_t kWriteSingle = 0x06;

struct Limits {
    std::uint16_t reg;
    int min;
    int max;
};

// Accepted ranges of plain writes; a value outside them gets exception 03.
constexpr Limits kWritable[] = {
    {ModuleModel::kAddress, 1, 247},  // Modbus unicast addresses
    {ModuleModel::kUpdateTime, 1, 3600},
    {ModuleModel::kBaudCode, kFirstBaudCode, kLastBaudCode},
    {ModuleModel::kOffset, -128, 127},  // tenths: -12.8 to 12.7 degrees
    {ModuleModel::kLed, 0, 1},
    {ModuleModel::kLedFlashMode, 0, 2},
    {ModuleModel::kStopBits, 0, 1},
    {ModuleModel::kParity, 0, 2},
    {ModuleModel::kAutoSend, 0, 1},
    {ModuleModel::kAutoSendInterval, 0, 3600},
    {ModuleModel::kAutoSendProtocol, 0, 1},
    {ModuleModel::kSensorType, 0, 3},
};

std::uint16_t word(ByteView pdu, std::size_t at)
{
    return static_cast<std::uint16_t>(pdu[at] << 8 | pdu[at + 1]);
}

Bytes exceptionPdu(std::uint8_t function, ModuleModel::Exception code)
{
    return {static_cast<std::uint8_t>(function | 0x80), code};
}

bool isSigned(std::uint16_t reg)
{
    return reg == ModuleModel::kOffset;
}

}  // namespace

ModuleModel::ModuleModel(const StartValues& start, const TickClock& clock)
    : clock_(&clock),
      temperatureTenths_(start.temperatureTenths),
      sensorFailure_(start.sensorFailure),
      resetGuard_(start.resetGuard),
      restartGuard_(start.restartGuard)
{
    registers_ = {
        {kAddress, start.address},
        {kUpdateTime, 1},
        {kBaudCode, start.baudCode},
        {kOffset, 0},
        {kLed, 0},
        {kLedFlashMode, 1},
        {kStopBits, start.stopBitsCode},
        {kParity, start.parityCode},
        {kAutoSend, 0},
        {kAutoSendInterval, 5},
        {kAutoSendProtocol, 0},
        {kSensorType, 0},
        {kRandomId, start.randomId},
        // Command registers read as 0.
        {kRestart, 0},
        {kReset, 0},
    };
    powerUp();
}

void ModuleModel::powerUp()
{
    powerUpTick_ = clock_->tickCount();
    activeBaudCode_ = registers_.at(kBaudCode);
    activeStopBitsCode_ = registers_.at(kStopBits);
    activeParityCode_ = registers_.at(kParity);
}

std::uint8_t ModuleModel::address() const
{
    return static_cast<std::uint8_t>(registers_.at(kAddress));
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
    return clock_->tickCount() - powerUpTick_;
}

std::optional<std::uint16_t> ModuleModel::registerValue(std::uint16_t reg) const
{
    if (reg == kTemperature) {
        if (sensorFailure_) return static_cast<std::uint16_t>(kFailedReading);
        const auto offset = static_cast<std::int16_t>(registers_.at(kOffset));
        return static_cast<std::uint16_t>(temperatureTenths_ + offset);
    }
    const auto it = registers_.find(reg);
    if (it == registers_.end()) return std::nullopt;
    return it->second;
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
    if (start + quantity > 0x10000) return exceptionPdu(kReadHolding, kIllegalDataAddress);

    Bytes reply{kReadHolding, static_cast<std::uint8_t>(quantity * 2)};
    for (unsigned reg = start; reg < start + quantity; ++reg) {
        const auto value = registerValue(static_cast<std::uint16_t>(reg));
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

std::optional<ModuleModel::Exception> ModuleModel::store(std::uint16_t reg, std::uint16_t value)
{
    switch (reg) {
        case kRestart:
            if (value != restartGuard_) return kIllegalDataValue;
            powerUp();
            return std::nullopt;
        case kReset:
            if (value != resetGuard_) return kIllegalDataValue;
            if (msSincePowerUp() >= kResetWindowMs) return kServerDeviceFailure;
            registers_[kBaudCode] = 5;
            registers_[kParity] = 0;
            registers_[kStopBits] = 0;
            registers_[kAddress] = 1;
            activeBaudCode_ = 5;
            activeParityCode_ = 0;
            activeStopBitsCode_ = 0;
            return std::nullopt;
        default:
            break;
    }

    const auto* limits = std::find_if(std::begin(kWritable), std::end(kWritable),
                                      [reg](const Limits& l) { return l.reg == reg; });
    if (limits == std::end(kWritable)) return kIllegalDataAddress;  // read-only or unmapped
    const int number = isSigned(reg) ? static_cast<std::int16_t>(value) : value;
    if (number < limits->min || number > limits->max) return kIllegalDataValue;

    registers_[reg] = value;
    if (reg == kAutoSendInterval && value == 0) registers_[kAutoSend] = 0;
    return std::nullopt;
}

}  // namespace ktm
