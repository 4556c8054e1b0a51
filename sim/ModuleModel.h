#pragma once

#include <cstdint>
#include <map>
#include <optional>

#include "protocol/FrameCodec.h"
#include "protocol/GuardSettings.h"
#include "protocol/RegisterMap.h"
#include "sim/LineSettings.h"

namespace ktm {

class TickClock;

// One KTM27QX module: its holding registers and how it executes a Modbus request.
//
// Writes to the baud rate, stop bits and parity are stored at once and read back at once, but
// the line settings the module listens at change only when it restarts (the restart register).
// A new station address applies right after the reply. The reset of the communication
// parameters is accepted only in the first 2 s after power-up or restart and applies right
// after its reply, line settings included.
class ModuleModel {
public:
    enum Exception : std::uint8_t {
        kIllegalFunction = 0x01,
        kIllegalDataAddress = 0x02,
        kIllegalDataValue = 0x03,
        kServerDeviceFailure = 0x04,
    };

    static constexpr std::int16_t kFailedReading = -2048;
    static constexpr std::uint32_t kResetWindowMs = 2000;
    static constexpr std::uint16_t kMaxReadQuantity = 125;

    struct StartValues {
        std::uint8_t address = 1;
        std::int16_t temperatureTenths = 234;
        bool sensorFailure = false;
        std::uint16_t baudCode = 5;  // 9600
        std::uint16_t stopBitsCode = 0;
        std::uint16_t parityCode = 0;
        std::uint16_t randomId = 0x3A7C;
        std::uint16_t resetGuard = GuardSettings::kDefaultResetGuard;
        std::uint16_t restartGuard = GuardSettings::kDefaultRestartGuard;
    };

    // Powers up now, by the given clock, which must outlive the module.
    ModuleModel(const StartValues& start, const TickClock& clock);

    std::uint8_t address() const;
    // The line settings the module listens and answers at (those in force since power-up).
    LineSettings activeLine() const;
    int activeBitsPerCharacter() const;
    bool hears(const LineSettings& line) const { return line == activeLine(); }

    // Executes a request PDU (function code and data, without address and CRC) and returns
    // the reply PDU: the data of a function 03 read, the echo of a function 06 write, or an
    // exception (function code + 0x80, exception code).
    Bytes execute(ByteView pdu);

    // A register as a read would answer it; nothing for an address not in the map.
    std::optional<std::uint16_t> registerValue(std::uint16_t address) const;
    std::uint16_t registerValue(RegisterId reg) const;
    std::uint32_t msSincePowerUp() const;

private:
    Bytes readHoldingRegisters(ByteView pdu) const;
    Bytes writeSingleRegister(ByteView pdu);
    std::optional<Exception> store(std::uint16_t address, std::uint16_t value);
    void powerUp();

    const TickClock* clock_;
    std::uint32_t powerUpTick_ = 0;
    std::int16_t temperatureTenths_;
    bool sensorFailure_;
    std::uint16_t resetGuard_;
    std::uint16_t restartGuard_;
    std::map<RegisterId, std::uint16_t> registers_;
    // Line settings in force; the registers may already hold others for the next restart.
    std::uint16_t activeBaudCode_ = 5;
    std::uint16_t activeStopBitsCode_ = 0;
    std::uint16_t activeParityCode_ = 0;
};

}  // namespace ktm
