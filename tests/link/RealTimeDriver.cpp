/*
 * Steps virtual time forward to match the steady clock, sleeping between steps, and adds each
 * run's CPU and real time to running totals.
 */
#include "RealTimeDriver.h"

#include <algorithm>
#include <thread>

#include "ProcessCpu.h"

namespace ktm {

using std::chrono::duration_cast;
using std::chrono::milliseconds;

bool RealTimeDriver::runUntil(const std::function<bool()>& done, milliseconds limit)
{
    const auto start = Clock::now();
    const auto cpuStart = ownCpuTime();
    const std::int64_t virtualStart = scheduler_.now();
    bool held = false;
    while (true) {
        const auto realElapsed = duration_cast<milliseconds>(Clock::now() - start);
        // Capped so that a late wake-up cannot push the target past the limit: 23 ms elapsed with
        // a limit of 20 gives virtualStart + 20.
        const std::int64_t elapsed = std::min(realElapsed, limit).count();
        const std::int64_t target = virtualStart + elapsed;
        if (scheduler_.advanceUntil(done, std::max<std::int64_t>(0, target - scheduler_.now()))) {
            held = true;
            break;
        }
        // Tested after the advance, so even a zero limit gets one pass.
        if (elapsed >= limit.count()) break;
        // Pacing only: what ends the run is the condition or the limit.
        std::this_thread::sleep_until(start + (realElapsed / kStep + 1) * kStep);
    }
    cpu_ += ownCpuTime() - cpuStart;
    real_ += duration_cast<milliseconds>(Clock::now() - start);
    return held;
}

void RealTimeDriver::runFor(milliseconds span)
{
    // The condition never holds, so only the span ends the run.
    runUntil([] { return false; }, span);
}

}  // namespace ktm
