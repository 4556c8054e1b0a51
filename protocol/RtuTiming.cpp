#include "protocol/RtuTiming.h"

namespace ktm {

std::int64_t interFrameSilenceUs(std::uint32_t baud)
{
    if (baud == 0 || baud > 19200) return kFastLineSilenceUs;
    // 3.5 x 11 bits = 38.5 bits.
    constexpr std::int64_t kBitMicros = 38'500'000;
    return (kBitMicros + baud - 1) / baud;
}

}  // namespace ktm
