/*
 * Reads the steady clock in two units, so neither value jumps when the wall clock is set.
 */
#include "sim/SteadyTickClock.h"

#include <chrono>

namespace ktm {

std::uint32_t SteadyTickClock::tickCount() const
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    // Keeps the low 32 bits, so the tick wraps to 0 after 2^32 ms, about 49.7 days.
    return static_cast<std::uint32_t>(ms.count());
}

std::int64_t SteadyTickClock::nowUs() const
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace ktm
