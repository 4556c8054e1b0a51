#include "platform/posix/MonotonicClock.h"

#include <time.h>

namespace ktm {

std::int64_t MonotonicClock::nowUs() const
{
    timespec ts{};
    // Cannot fail for CLOCK_MONOTONIC with a valid pointer.
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000 + ts.tv_nsec / 1000;
}

// The cut keeps the low 32 bits, so the count wraps like any 32-bit tick counter.
std::uint32_t MonotonicClock::tickCount() const
{
    return static_cast<std::uint32_t>(nowUs() / 1000);
}

}  // namespace ktm
