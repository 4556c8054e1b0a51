// A temperature read through ser2net against the same read on the pseudo-terminal itself, at
// 9600 baud, through the session at line speed. Every iteration takes kReads reads each way in
// turn (the device has one client at a time), so that the ratios come from one run on one
// machine state:
//   direct_ms, tcp_ms, rfc2217_ms: the mean time of one read each way (open and close left out)
//   tcp_ratio, rfc2217_ratio: each against direct; 1.0 is a server that costs nothing.
// ser2net waits for a quiet line of two characters (at least 1 ms) before it sends what the
// device gave, which is most of its cost at this rate.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "link/PortMap.h"
#include "link/PosixSerialLibrary.h"
#include "link/Session.h"
#include "platform/posix/MonotonicClock.h"
#include "protocol/ModbusRequest.h"
#include "protocol/RegisterMap.h"
#include "tests/support/Ser2netProcess.h"
#include "tests/support/SimulatorProcess.h"

namespace ktm {
namespace {

constexpr int kReads = 20;
constexpr int kBaud = 9600;
constexpr int kOpenTries = 20;

void ReadTemperatureThroughSer2net(benchmark::State& state)
{
    SimulatorProcess sim;
    if (!sim.started()) {
        state.SkipWithError(sim.startError().c_str());
        return;
    }
    Ser2netProcess server(sim.devicePath());
    if (!server.started()) {
        state.SkipWithError(server.startError().c_str());
        return;
    }
    PortMap map;
    map.set(1, sim.devicePath());
    map.set(2, server.rawUrl());
    map.set(3, server.rfc2217Url());
    MonotonicClock clock;
    const Bytes request =
        ModbusRequest::read(1, RegisterMap::info(RegisterId::Temperature).address);

    double spentMs[4] = {};
    std::int64_t failures = 0;
    // kReads reads on one port, timed without the open; the reason when it would not open.
    const auto readOn = [&](int port) -> std::optional<std::string> {
        // Until the server has let go of the device for the last client, it turns a new one
        // away, and a direct open would share the line with it. It takes new clients a moment
        // after it has closed the device: a client turned away in that moment tries again.
        cComm link(std::make_unique<PosixSerialLibrary>(map), clock);
        for (int tries = 1;; ++tries) {
            if (!server.waitUntilDeviceReleased()) return "ser2net holds the device";
            if (link.Open(port, LineParameters{kBaud}) == cComm::OpenResult::Opened) break;
            if (tries == kOpenTries) {
                return "port " + std::to_string(port) + ": " + link.lastErrorDetail().message();
            }
        }
        Session session(link, [] { return std::uint16_t{0xA55A}; });
        for (int i = 0; i < kReads; ++i) {
            const auto begun = std::chrono::steady_clock::now();
            const SessionOutcome o = session.transact(request, std::chrono::seconds(1));
            spentMs[port] +=
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begun)
                    .count();
            if (o.kind != SessionOutcome::Kind::Answered) ++failures;
        }
        return std::nullopt;
    };
    for (auto _ : state) {
        for (int port = 1; port <= 3; ++port) {
            if (const auto why = readOn(port)) {
                state.SkipWithError(why->c_str());
                return;
            }
        }
    }
    const double reads = static_cast<double>(state.iterations()) * kReads;
    state.counters["failures"] = static_cast<double>(failures);
    state.counters["direct_ms"] = spentMs[1] / reads;
    state.counters["tcp_ms"] = spentMs[2] / reads;
    state.counters["rfc2217_ms"] = spentMs[3] / reads;
    state.counters["tcp_ratio"] = spentMs[2] / spentMs[1];
    state.counters["rfc2217_ratio"] = spentMs[3] / spentMs[1];
}
BENCHMARK(ReadTemperatureThroughSer2net)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3.0);

}  // namespace
}  // namespace ktm
