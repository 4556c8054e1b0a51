#pragma once

#include "platform/TickClock.h"

namespace ktm {

// The process's monotonic clock as a 32-bit millisecond tick.
class SteadyTickClock : public TickClock {
  public:
    std::uint32_t tickCount() const override;
    std::int64_t nowUs() const override;
};

}  // namespace ktm
