#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace ktm {

// What a module expects of the line, or what the line is set to: the two things a
// pseudo-terminal carries in its termios (parity is not carried, so it is not compared).
struct LineSettings {
    std::uint32_t baud = 9600;
    int stopBits = 1;  // 1 or 2

    bool operator==(const LineSettings&) const = default;
    std::string describe() const;  // "9600 baud, 1 stop bit"
};

// The module's baud-rate register holds a position in this list; 0 and 1 are not supported.
// 1200, 2400, 4800, 9600, 19200, 38400, 43000, 56000, 57600, 115200 for codes 2 to 11.
std::optional<std::uint32_t> baudForCode(std::uint16_t code);
std::optional<std::uint16_t> codeForBaud(std::uint32_t baud);
constexpr std::uint16_t kFirstBaudCode = 2;
constexpr std::uint16_t kLastBaudCode = 11;

// Start bit, 8 data bits, the parity bit if any (the parity register: 0 none, 1 odd, 2 even) and
// the stop bits: 10, 11 or 12 bits per character.
int bitsPerCharacter(std::uint16_t parityCode, int stopBits);

// Milliseconds that a number of characters take on the wire, rounded up:
// 7 bytes x 10 bits at 9600 baud = 7.3 ms -> 8.
int transmissionMs(std::size_t bytes, int bitsPerChar, std::uint32_t baud);

// The silence that ends a frame (interFrameSilenceUs) in whole milliseconds, rounded up, but
// never below 2 ms because a pseudo-terminal's scheduling jitter alone is about that large.
// 9600 baud -> 5 ms.
constexpr int kPtyJitterFloorMs = 2;
int interFrameSilenceMs(std::uint32_t baud);

}  // namespace ktm
