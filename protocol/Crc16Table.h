#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace ktm {

// CRC-16/MODBUS (Modbus over Serial Line V1.02, 6.2.2): reflected polynomial 0xA001,
// initial value 0xFFFF, no final XOR. The table is built at compile time from the bitwise
// definition, one entry per value of the low byte of the register.
namespace crc_detail {
// Eight shifts of the register, XORing the polynomial in whenever a 1 falls out.
constexpr std::uint16_t bitwiseStep(std::uint16_t reg)
{
    for (int bit = 0; bit < 8; ++bit) {
        reg = (reg & 1u) ? static_cast<std::uint16_t>((reg >> 1) ^ 0xA001u)
                         : static_cast<std::uint16_t>(reg >> 1);
    }
    return reg;
}
}  // namespace crc_detail

class Crc16Table {
public:
    static constexpr std::array<std::uint16_t, 256> table = [] {
        std::array<std::uint16_t, 256> t{};
        for (std::size_t i = 0; i < t.size(); ++i)
            t[i] = crc_detail::bitwiseStep(static_cast<std::uint16_t>(i));
        return t;
    }();

    static constexpr std::uint16_t compute(std::span<const std::uint8_t> data)
    {
        std::uint16_t reg = 0xFFFF;
        for (const std::uint8_t b : data) {
            reg = static_cast<std::uint16_t>((reg >> 8) ^ table[(reg ^ b) & 0xFFu]);
        }
        return reg;
    }

    // The definition itself, byte by byte and bit by bit; kept to check the table against.
    static constexpr std::uint16_t computeBitwise(std::span<const std::uint8_t> data)
    {
        std::uint16_t reg = 0xFFFF;
        for (const std::uint8_t b : data)
            reg = crc_detail::bitwiseStep(static_cast<std::uint16_t>(reg ^ b));
        return reg;
    }
};

namespace crc_check {
inline constexpr std::array<std::uint8_t, 9> kCheckText{'1', '2', '3', '4', '5',
                                                        '6', '7', '8', '9'};
inline constexpr std::array<std::uint8_t, 6> kReadTemperature{0x01, 0x03, 0x00, 0x00, 0x00, 0x01};
static_assert(Crc16Table::compute(kCheckText) == 0x4B37, "CRC-16/MODBUS check value");
// 01 03 00 00 00 01 goes on the wire as 01 03 00 00 00 01 84 0A (low byte first).
static_assert(Crc16Table::compute(kReadTemperature) == 0x0A84);
}  // namespace crc_check

}  // namespace ktm
