#include "platform/qt/QtTickClock.h"

namespace ktm {

QtTickClock::QtTickClock()
{
    elapsed_.start();
}

// The cut keeps the low 32 bits, so the count wraps like any 32-bit tick counter.
std::uint32_t QtTickClock::tickCount() const
{
    return static_cast<std::uint32_t>(elapsed_.elapsed());
}

std::int64_t QtTickClock::nowUs() const
{
    return elapsed_.nsecsElapsed() / 1000;
}

}  // namespace ktm
