// The traffic monitor over a long session: 100,000 entries appended to the shown window, the
// cost of the last 10,000 against the first 10,000 (it should stay near 1: an entry costs the
// same whatever the log's length), and the whole process's peak memory (at most 80 MB).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <QApplication>
#include <chrono>
#include <memory>

#include "console/frmMain.h"
#include "link/PortMap.h"
#include "link/fake/FakeSerialLibrary.h"
#include "platform/fake/FakeKeyState.h"
#include "platform/fake/MemorySettingsStore.h"
#include "platform/fake/RecordingMessageBox.h"
#include "platform/fake/VirtualScheduler.h"
#include "platform/fake/VirtualTimer.h"

namespace ktm {
namespace {

double peakMiB()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

void MonitorAppend100k(benchmark::State& state)
{
    VirtualScheduler time;
    MemorySettingsStore settings;
    RecordingMessageBox boxes;
    FakeKeyState keys;
    frmMain window(
        ConsoleServices{settings, boxes, keys, time, time,
                        [&]() -> std::unique_ptr<Timer> { return time.createTimer(); },
                        [](const PortMap&, EventPump&) -> std::unique_ptr<SerialLibrary> {
                            return std::make_unique<FakeSerialLibrary>();
                        }});
    window.show();
    QApplication::processEvents();

    constexpr int kEntries = 100'000;
    constexpr int kBlock = 10'000;
    const std::string sent = "发送: \r\n01 03 00 00 00 01 84 0A";
    const std::string received = "接收: \r\n01 03 02 00 EA 39 CB";
    for (auto _ : state) {
        std::vector<double> blockMs;
        auto blockStart = std::chrono::steady_clock::now();
        for (int i = 1; i <= kEntries; ++i) {
            window.AppendMonitor(i % 2 ? sent : received);
            if (i % 500 == 0) QApplication::processEvents();  // paints, as a running console does
            if (i % kBlock == 0) {
                const auto now = std::chrono::steady_clock::now();
                blockMs.push_back(
                    std::chrono::duration<double, std::milli>(now - blockStart).count());
                blockStart = now;
            }
        }
        state.counters["first10k_ms"] = blockMs.front();
        state.counters["last10k_ms"] = blockMs.back();
        state.counters["last_over_first"] = blockMs.back() / blockMs.front();
        state.counters["peak_MiB"] = peakMiB();
        state.counters["log_MiB"] =
            static_cast<double>(window.monitorText().size()) / (1024.0 * 1024.0);
    }
}
BENCHMARK(MonitorAppend100k)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ktm
