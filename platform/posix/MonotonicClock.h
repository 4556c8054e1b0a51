#pragma once

#include <cstdint>

#include "platform/TickClock.h"

namespace ktm {

// CLOCK_MONOTONIC: unaffected by changes of the wall clock, counted from an unspecified
// point (usually boot). Every instance, and every process on the machine, reads the same
// value, so ticks of the simulator's log and of a client compare directly.
class MonotonicClock : public TickClock {
public:
    // Milliseconds cut to 32 bits; wraps after about 49.7 days.
    std::uint32_t tickCount() const override;
    // Microseconds, for timestamps and for the event loop's deadlines (no wrap in practice).
    std::int64_t nowUs() const override;
};

}  // namespace ktm
