#pragma once

#include <cstdint>

namespace ktm {

// A 32-bit millisecond counter. It wraps after about 49.7 days; users compare ticks by
// unsigned subtraction so that the wrap does no harm.
class TickClock {
public:
    virtual ~TickClock() = default;
    virtual std::uint32_t tickCount() const = 0;
    // Monotonic host time in microseconds, for time-outs at line speed and frame timestamps;
    // it does not wrap.
    virtual std::int64_t nowUs() const = 0;
};

}  // namespace ktm
