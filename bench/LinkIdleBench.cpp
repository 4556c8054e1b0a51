// What the link costs while it waits: one poll every 50 ms, 20 a second, with the port open
// and the line silent. CPU time per poll x 20 is the CPU time per second of polling.
#include <benchmark/benchmark.h>

#include <array>

#include "link/PosixSerialLibrary.h"
#include "link/cComm.h"
#include "link/fake/FakeSerialLibrary.h"
#include "platform/fake/VirtualScheduler.h"
#include "platform/fake/VirtualTimer.h"
#include "tests/link/Pty.h"

namespace ktm {
namespace {

PortMap ptyMap(const Pty& pty)
{
    PortMap map;
    map.set(1, pty.slavePath());
    return map;
}

// One poll of an open, silent pseudo-terminal, driven by a virtual 50 ms timer.
void IdlePollOnPty(benchmark::State& state)
{
    Pty pty;
    VirtualScheduler scheduler;
    auto timer = scheduler.createTimer();
    cComm comm(std::make_unique<PosixSerialLibrary>(ptyMap(pty)), scheduler);
    comm.InitObject(*timer);
    if (comm.Open(1, LineParameters{9600}) != cComm::OpenResult::Opened) {
        state.SkipWithError("the pseudo-terminal did not open");
        return;
    }
    for (auto _ : state) scheduler.advance(cComm::kPollIntervalMs);
}
BENCHMARK(IdlePollOnPty);

// The same poll without the system call: the link and the virtual timer alone.
void IdlePollOnFake(benchmark::State& state)
{
    VirtualScheduler scheduler;
    auto timer = scheduler.createTimer();
    cComm comm(std::make_unique<FakeSerialLibrary>(), scheduler);
    comm.InitObject(*timer);
    comm.Open(1, LineParameters{9600});
    auto& fake = static_cast<FakeSerialLibrary&>(comm.library());
    for (auto _ : state) {
        scheduler.advance(cComm::kPollIntervalMs);
        if (fake.calls.size() > 4096) fake.clearCalls();  // the record would grow without end
    }
}
BENCHMARK(IdlePollOnFake);

// The backend's read of a silent pseudo-terminal alone.
void EmptyReadOnPty(benchmark::State& state)
{
    Pty pty;
    PosixSerialLibrary lib(ptyMap(pty));
    if (lib.sio_open(1) != 0) {
        state.SkipWithError("the pseudo-terminal did not open");
        return;
    }
    std::array<std::uint8_t, cComm::kReadBufferSize> buf{};
    for (auto _ : state) benchmark::DoNotOptimize(lib.sio_read(1, buf));
}
BENCHMARK(EmptyReadOnPty);

}  // namespace
}  // namespace ktm
