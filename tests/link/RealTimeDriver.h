#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "platform/fake/VirtualScheduler.h"

namespace ktm {

// Moves virtual time along with the real clock, so that a link polled by a VirtualTimer meets
// the bytes of a real process (the simulator on a pseudo-terminal) when they really arrive.
//
// Each run starts from the present on both clocks: real time spent outside a run (a blocking
// write, reading the simulator's log) does not exist on the virtual side, as if the
// user-interface thread had been busy. Within a run, every few milliseconds virtual time is
// brought up to the real time elapsed, delivering the ticks that fell due on the way.
class RealTimeDriver {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kStep{5};

    explicit RealTimeDriver(VirtualScheduler& scheduler) : scheduler_(scheduler) {}

    // Runs until done() holds (checked after every delivery) or the limit has passed;
    // answers whether it held.
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);
    void runFor(std::chrono::milliseconds span);

    // CPU time this process used and real time that passed inside runs, summed.
    std::chrono::microseconds cpuWhileRunning() const { return cpu_; }
    std::chrono::milliseconds realWhileRunning() const { return real_; }

private:
    VirtualScheduler& scheduler_;
    std::chrono::microseconds cpu_{0};
    std::chrono::milliseconds real_{0};
};

}  // namespace ktm
