#pragma once

#include <cstdint>

namespace ktm {

// The silence that ends an RTU frame: 3.5 characters of 11 bits (start, 8 data, parity or a
// second stop bit, stop), and a fixed 1750 us above 19200 baud, where the character time
// would be too short for a receiver to time reliably (Modbus over Serial Line V1.02,
// 2.5.1.1). In microseconds, rounded up: 9600 baud -> 4011 us. An unknown speed (0) gets
// the fixed value.
constexpr std::int64_t kFastLineSilenceUs = 1750;
std::int64_t interFrameSilenceUs(std::uint32_t baud);

}  // namespace ktm
