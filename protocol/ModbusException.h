#pragma once

#include <cstdint>
#include <string_view>

namespace ktm {

// Modbus exception codes (Modbus Application Protocol V1.1b3, 7).
class ModbusException {
public:
    static constexpr std::uint8_t kIllegalFunction = 0x01;
    static constexpr std::uint8_t kIllegalDataAddress = 0x02;
    static constexpr std::uint8_t kIllegalDataValue = 0x03;
    static constexpr std::uint8_t kServerDeviceFailure = 0x04;

    // The code's name in English, for the command line; "unknown exception" for others.
    static std::string_view name(std::uint8_t code);
};

}  // namespace ktm
