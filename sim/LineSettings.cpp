/*
 * Converts between baud-rate codes and rates, and works out how long characters and frame gaps
 * last on the wire. A code is an offset into one table, so the table's order and length must agree
 * with the first and last code.
 */
#include "sim/LineSettings.h"

#include <algorithm>
#include <array>

#include "protocol/RtuTiming.h"

namespace ktm {

namespace {

constexpr std::array<std::uint32_t, 10> kRates = {1200,  2400,  4800,  9600,  19200,
                                                  38400, 43000, 56000, 57600, 115200};

}  // namespace

std::string LineSettings::describe() const
{
    return std::to_string(baud) + " baud, " + std::to_string(stopBits) +
           (stopBits == 1 ? " stop bit" : " stop bits");
}

std::optional<std::uint32_t> baudForCode(std::uint16_t code)
{
    if (code < kFirstBaudCode || code > kLastBaudCode) return std::nullopt;
    // Code 5 gives index 3, which is 9600.
    return kRates[code - kFirstBaudCode];
}

std::optional<std::uint16_t> codeForBaud(std::uint32_t baud)
{
    const auto it = std::find(kRates.begin(), kRates.end(), baud);
    if (it == kRates.end()) return std::nullopt;
    return static_cast<std::uint16_t>(kFirstBaudCode + (it - kRates.begin()));
}

int bitsPerCharacter(std::uint16_t parityCode, int stopBits)
{
    return 1 + 8 + (parityCode != 0 ? 1 : 0) + stopBits;
}

int transmissionMs(std::size_t bytes, int bitsPerChar, std::uint32_t baud)
{
    if (baud == 0) return 0;
    const std::uint64_t bits =
        static_cast<std::uint64_t>(bytes) * static_cast<unsigned>(bitsPerChar);
    // Adding baud - 1 rounds up: 8 bytes of 10 bits at 9600 baud give 89599 / 9600 = 9 ms.
    return static_cast<int>((bits * 1000 + baud - 1) / baud);
}

int interFrameSilenceMs(std::uint32_t baud)
{
    // Rounds up too: 4001 us becomes 5 ms.
    const auto ms = static_cast<int>((interFrameSilenceUs(baud) + 999) / 1000);
    return std::max(kPtyJitterFloorMs, ms);
}

}  // namespace ktm
