#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace ktm {

// A serial line's speed and framing: 8 data bits always, parity and stop bits as the
// module's lists number them (parity 0 none, 1 odd, 2 even; stop bits 1 or 2). The PC's side
// may also run parity 3 mark and 4 space, which no module setting names.
struct LineParameters {
    long baud = 9600;
    int parity = 0;
    int stopBits = 1;

    // The modules' factory settings: 9600 baud, 8N1.
    static LineParameters factory() { return {}; }

    // Start, 8 data, parity and stop bits: 10 for 8N1.
    int bitsPerCharacter() const { return 1 + 8 + (parity == 0 ? 0 : 1) + stopBits; }
    // 8 bytes at 9600 8N1: 8333 us.
    std::chrono::microseconds lineTime(std::size_t bytes) const
    {
        return std::chrono::microseconds(
            (static_cast<long long>(bytes) * bitsPerCharacter() * 1000000 + baud - 1) / baud);
    }
    // "9600 8N1", "19200 8E2".
    std::string text() const
    {
        static constexpr char kParity[] = {'N', 'O', 'E', 'M', 'S'};
        return std::to_string(baud) + " 8" + kParity[parity < 0 || parity > 4 ? 0 : parity] +
               std::to_string(stopBits);
    }
    bool operator==(const LineParameters&) const = default;
};

}  // namespace ktm
