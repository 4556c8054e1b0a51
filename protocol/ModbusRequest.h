#pragma once

#include <cstdint>

#include "protocol/FrameCodec.h"

namespace ktm {

// Modbus RTU requests on single registers as bytes, CRC included (Modbus Application Protocol
// V1.1b3, 6.3 and 6.6): station, function, register high and low, value or count high and low.
class ModbusRequest {
public:
    static constexpr std::uint8_t kReadHoldingRegisters = 0x03;
    static constexpr std::uint8_t kWriteSingleRegister = 0x06;

    static Bytes frame(std::uint8_t station, std::uint8_t function, std::uint16_t reg,
                       std::uint16_t valueOrCount);
    static Bytes read(std::uint8_t station, std::uint16_t reg, std::uint16_t count = 1)
    {
        return frame(station, kReadHoldingRegisters, reg, count);
    }
    static Bytes write(std::uint8_t station, std::uint16_t reg, std::uint16_t value)
    {
        return frame(station, kWriteSingleRegister, reg, value);
    }
};

}  // namespace ktm
