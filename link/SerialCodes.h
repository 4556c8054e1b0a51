#pragma once

#include <array>
#include <optional>

namespace ktm::sio {

// The serial library's own codes for line settings, shared by the link and every backend.

// Baud codes: the code is the position in this table.
inline constexpr std::array<long, 20> kBaudRates{50,    75,    110,    134,    150,    300,   600,
                                                 1200,  1800,  2400,   4800,   7200,   9600,  19200,
                                                 38400, 57600, 115200, 230400, 460800, 921600};

inline constexpr std::optional<long> baudRateOfCode(int code)
{
    if (code < 0 || code >= static_cast<int>(kBaudRates.size())) return std::nullopt;
    return kBaudRates[static_cast<std::size_t>(code)];
}

// True when the table has the rate: the PC can run it. Some rates a module lists (43000,
// 56000) it cannot.
inline constexpr bool hasBaudRate(long rate)
{
    for (const long r : kBaudRates) {
        if (r == rate) return true;
    }
    return false;
}

// Line mode = parity bits | data bits | stop bits.
inline constexpr int kParityMask = 56;
inline constexpr int kParityNone = 0;
inline constexpr int kParityOdd = 8;
inline constexpr int kParityEven = 24;
inline constexpr int kParityMark = 40;
inline constexpr int kParitySpace = 56;

inline constexpr int kDataBitsMask = 3;  // 0..3 are 5..8 data bits
inline constexpr int kDataBits8 = 3;

inline constexpr int kStopBitsMask = 4;
inline constexpr int kStopBits1 = 0;
inline constexpr int kStopBits2 = 4;

inline constexpr int kLineModeMask = kParityMask | kDataBitsMask | kStopBitsMask;

// Flow mode bits.
inline constexpr int kFlowCts = 1;
inline constexpr int kFlowRts = 2;
inline constexpr int kFlowHardware = kFlowCts | kFlowRts;
inline constexpr int kFlowTxXon = 4;
inline constexpr int kFlowRxXon = 8;
inline constexpr int kFlowSoftware = kFlowTxXon | kFlowRxXon;

}  // namespace ktm::sio
