// What the session's statistics and frame record add to one exchange at line speed, on the
// fake serial library and its virtual clock (no line, no kernel: the session's own work is
// all there is, so the ratio is the worst case; on a real line the exchange takes milliseconds
// and the recording microseconds).
//   ratio: time per exchange with the recording against the same exchanges without it,
//     measured in alternating blocks so that both see the same machine.
//   Arg 0: statistics only; 1: statistics and the frame record (kept, as the console does);
//   2: statistics, the record keeping none and each frame streamed to a pcap file.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>

#include "link/PcapWriter.h"
#include "link/Session.h"
#include "link/fake/FakeLineClock.h"
#include "link/fake/FakeSerialLibrary.h"
#include "protocol/ModbusRequest.h"

namespace ktm {
namespace {

struct Rig {
    Rig()
    {
        auto library = std::make_unique<FakeSerialLibrary>();
        fake = library.get();
        clock.fake = fake;
        link = std::make_unique<cComm>(std::move(library), clock);
        link->Open(1, LineParameters{9600});
        session = std::make_unique<Session>(*link, [] { return 0xA55A; });
        Bytes reply{0x01, 0x03, 0x02, 0x00, 0xEA};
        AppendCRC(reply);
        fake->onWrite = [this, reply](int port, ByteView) {
            fake->queueReadAfter(port, 3'000, reply);
        };
    }
    // Exchanges, in ns of host time each.
    double run(int exchanges)
    {
        const Bytes request = ModbusRequest::read(1, 0x0000);
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < exchanges; ++i) {
            benchmark::DoNotOptimize(session->transact(request, std::chrono::milliseconds(100)));
        }
        const auto took = std::chrono::steady_clock::now() - start;
        fake->clearCalls();  // the fake logs every call
        return std::chrono::duration<double, std::nano>(took).count() / exchanges;
    }

    FakeLineClock clock;
    FakeSerialLibrary* fake = nullptr;
    std::unique_ptr<cComm> link;
    std::unique_ptr<Session> session;
};

void RecordingCostPerExchange(benchmark::State& state)
{
    constexpr int kBlock = 2'000;
    const auto path = std::filesystem::temp_directory_path() /
                      ("ktm-bench-" + std::to_string(::getpid()) + ".pcap");
    Rig bare;
    bare.session->setRecording(false, false);
    Rig recorded;
    std::unique_ptr<PcapWriter> writer;
    if (state.range(0) == 0) recorded.session->setRecording(true, false);
    if (state.range(0) == 2) {
        std::string error;
        writer = PcapWriter::open(path.string(), 0, error);
        if (!writer) {
            state.SkipWithError(error.c_str());
            return;
        }
        recorded.session->frames().setLimit(0);
        recorded.session->frames().Added.connect([&](const CapturedFrame& f) { writer->write(f); });
    }
    double bareNs = 0;
    double withNs = 0;
    for (auto _ : state) {
        bareNs += bare.run(kBlock);
        const double ns = recorded.run(kBlock);
        withNs += ns;
        state.SetIterationTime(ns * kBlock / 1e9);
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["bare_ns"] = bareNs / n;
    state.counters["with_ns"] = withNs / n;
    state.counters["ratio"] = withNs / bareNs;
    writer.reset();
    std::filesystem::remove(path);
}
BENCHMARK(RecordingCostPerExchange)
    ->ArgName("kind")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->UseManualTime()
    ->Iterations(50)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ktm
