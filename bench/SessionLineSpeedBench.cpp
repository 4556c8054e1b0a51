// A temperature read through the session at line speed against ktm27qx-sim on a
// pseudo-terminal, at 9600 and 115200 baud.
//   line_ratio: the time of one read against the line time of its two frames (8 request and
//     7 reply bytes at 11 bits a byte) plus the simulator's turnaround.
//   sim_ratio: the same against what the simulator itself takes: a pseudo-terminal carries
//     the request at once, and the simulator waits the frame's silence (3.5 characters, at
//     least 2 ms), its turnaround and the reply's own time on the wire (10 bits a byte).
// 1.0 is a master that costs nothing; a line_ratio below 1 only means that the request took
// no time on the pseudo-terminal.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include "link/PortMap.h"
#include "link/PosixSerialLibrary.h"
#include "link/Session.h"
#include "platform/posix/MonotonicClock.h"
#include "protocol/ModbusRequest.h"
#include "protocol/RegisterMap.h"
#include "sim/LineSettings.h"
#include "tests/support/SimulatorProcess.h"

namespace ktm {
namespace {

constexpr int kTurnaroundMs = 5;  // the simulator's default
constexpr double kRequestBytes = 8;
constexpr double kReplyBytes = 7;

void ReadTemperatureAtLineSpeed(benchmark::State& state)
{
    const auto baud = static_cast<int>(state.range(0));
    SimulatorProcess sim(
        {"--baud", std::to_string(baud), "--turnaround", std::to_string(kTurnaroundMs)});
    if (!sim.started()) {
        state.SkipWithError(sim.startError().c_str());
        return;
    }
    PortMap map;
    map.set(1, sim.devicePath());
    MonotonicClock clock;
    cComm link(std::make_unique<PosixSerialLibrary>(map), clock);
    if (link.Open(1, LineParameters{baud}) != cComm::OpenResult::Opened) {
        state.SkipWithError("the port did not open");
        return;
    }
    Session session(link, [] { return std::uint16_t{0xA55A}; });
    const Bytes request =
        ModbusRequest::read(1, RegisterMap::info(RegisterId::Temperature).address);

    std::int64_t failures = 0;
    for (auto _ : state) {
        const SessionOutcome o = session.transact(request, std::chrono::seconds(1));
        if (o.kind != SessionOutcome::Kind::Answered) ++failures;
    }
    const double lineMs = (kRequestBytes + kReplyBytes) * 11 * 1000.0 / baud + kTurnaroundMs;
    const double simMs =
        interFrameSilenceMs(static_cast<std::uint32_t>(baud)) + kTurnaroundMs +
        transmissionMs(static_cast<std::size_t>(kReplyBytes), 10, static_cast<std::uint32_t>(baud));
    const auto perRead = [&](double ms) {
        // Iterations x ms per second, inverted: the mean time of one read over ms.
        return benchmark::Counter(static_cast<double>(state.iterations()) * ms / 1000.0,
                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    };
    state.counters["failures"] = static_cast<double>(failures);
    state.counters["line_ms"] = lineMs;
    state.counters["sim_ms"] = simMs;
    state.counters["line_ratio"] = perRead(lineMs);
    state.counters["sim_ratio"] = perRead(simMs);
}
BENCHMARK(ReadTemperatureAtLineSpeed)
    ->Arg(9600)
    ->Arg(115200)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

}  // namespace
}  // namespace ktm
