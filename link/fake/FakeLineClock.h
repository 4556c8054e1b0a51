#pragma once

#include <cstdint>

#include "link/fake/FakeSerialLibrary.h"
#include "platform/TickClock.h"

namespace ktm {

// The fake library's own clock, in microseconds, as a link's clock: at line speed time moves
// only while the link waits on the fake.
class FakeLineClock : public TickClock {
public:
    std::uint32_t tickCount() const override
    {
        return static_cast<std::uint32_t>(fake->nowUs() / 1000);
    }
    std::int64_t nowUs() const override { return fake->nowUs(); }

    const FakeSerialLibrary* fake = nullptr;
};

}  // namespace ktm
