#pragma once

#include <QElapsedTimer>

#include "platform/TickClock.h"

namespace ktm {

// Milliseconds on the monotonic clock since the clock was made, cut to 32 bits.
class QtTickClock : public TickClock {
public:
    QtTickClock();
    std::uint32_t tickCount() const override;
    std::int64_t nowUs() const override;

private:
    QElapsedTimer elapsed_;
};

}  // namespace ktm
