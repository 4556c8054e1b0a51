// What the poll loop costs while a program without Qt waits, and how late its ticks come.
// One iteration of the idle benchmarks is one tick of a real 50 ms timer: the CPU column is
// the CPU time per tick, x 20 the CPU time per second of waiting.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/posix/PollLoop.h"
#include "platform/posix/PosixTimer.h"
#include "tests/link/Pty.h"

namespace ktm {
namespace {

constexpr int kIntervalMs = 50;

void waitTicks(benchmark::State& state, PollLoop& loop, PosixTimer& timer)
{
    int ticks = 0;
    timer.connect([&] { ++ticks; });
    timer.setInterval(kIntervalMs);
    timer.setEnabled(true);
    for (auto _ : state) {
        const int target = ticks + 1;
        if (!loop.runUntil([&] { return ticks >= target; }, std::chrono::seconds(5))) {
            state.SkipWithError("the timer did not tick");
            return;
        }
    }
    state.counters["polls_per_tick"] =
        static_cast<double>(loop.pollCount()) / static_cast<double>(std::max(ticks, 1));
}

// The loop with one 50 ms timer and nothing else.
void IdleTimerTick(benchmark::State& state)
{
    PollLoop loop;
    PosixTimer timer(loop);
    waitTicks(state, loop, timer);
}
BENCHMARK(IdleTimerTick)->Iterations(60)->Unit(benchmark::kMicrosecond);

// The same with a silent pseudo-terminal watched for input, as a client's serial port is.
void IdleTimerTickWatchingPty(benchmark::State& state)
{
    Pty pty;
    PollLoop loop;
    loop.watch(pty.slave(), PollLoop::Readable, [](PollLoop::IoEvents) {});
    PosixTimer timer(loop);
    waitTicks(state, loop, timer);
}
BENCHMARK(IdleTimerTickWatchingPty)->Iterations(60)->Unit(benchmark::kMicrosecond);

// Lateness of a 50 ms timer: how long after its due time each tick reached its receiver,
// over 100 ticks (5 s). One iteration; the figures are the counters, in microseconds.
void TimerLateness(benchmark::State& state)
{
    PollLoop loop;
    PosixTimer timer(loop);
    std::vector<std::int64_t> lateUs;
    std::int64_t due = 0;
    timer.connect([&] {
        lateUs.push_back(loop.clock().nowUs() - due);
        due = timer.dueAtUs();
    });
    for (auto _ : state) {
        lateUs.clear();
        timer.setInterval(kIntervalMs);
        timer.setEnabled(true);
        due = timer.dueAtUs();
        loop.runUntil([&] { return lateUs.size() == 100; }, std::chrono::seconds(30));
        timer.setEnabled(false);
    }
    if (lateUs.empty()) {
        state.SkipWithError("no ticks");
        return;
    }
    std::sort(lateUs.begin(), lateUs.end());
    const auto at = [&](double q) {
        return static_cast<double>(lateUs[static_cast<std::size_t>(q * (lateUs.size() - 1))]);
    };
    state.counters["late_min_us"] = at(0.0);
    state.counters["late_median_us"] = at(0.5);
    state.counters["late_p90_us"] = at(0.9);
    state.counters["late_max_us"] = at(1.0);
}
BENCHMARK(TimerLateness)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ktm
