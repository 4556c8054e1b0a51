// Continuous reading over a long run, on virtual time with a scripted module that answers
// every read: 100,000 temperature readings at 0.5 s into the field, the monitor and the trend
// window. CPU per reading (the whole console's: link polls, reply path, monitor, chart), and
// memory: the process's resident size after 10,000 readings and after 100,000, the trend
// window's points (bounded by its maximum, older points thinned) and the peak.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QLineSeries>
#include <QPushButton>
#include <fstream>
#include <memory>

#include "console/ContinuousReading.h"
#include "console/TrendSeries.h"
#include "console/frmMain.h"
#include "console/frmTrend.h"
#include "link/PortMap.h"
#include "link/fake/FakeSerialLibrary.h"
#include "platform/fake/FakeKeyState.h"
#include "platform/fake/MemorySettingsStore.h"
#include "platform/fake/RecordingMessageBox.h"
#include "platform/fake/VirtualScheduler.h"
#include "platform/fake/VirtualTimer.h"

namespace ktm {
namespace {

double cpuMs()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
           (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

double peakMiB()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_maxrss) / 1024.0;
}

double residentMiB()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) /
           (1024.0 * 1024.0);
}

void ContinuousReading100k(benchmark::State& state)
{
    VirtualScheduler time;
    MemorySettingsStore settings;
    RecordingMessageBox boxes;
    FakeKeyState keys;
    FakeSerialLibrary* fake = nullptr;
    frmMain window(
        ConsoleServices{settings, boxes, keys, time, time,
                        [&]() -> std::unique_ptr<Timer> { return time.createTimer(); },
                        [&fake](const PortMap&, EventPump&) -> std::unique_ptr<SerialLibrary> {
                            auto lib = std::make_unique<FakeSerialLibrary>();
                            lib->setPorts({1});
                            fake = lib.get();
                            return lib;
                        }});
    window.show();
    auto* ports = window.findChild<QComboBox*>(QStringLiteral("ComboPort"));
    auto* rates = window.findChild<QComboBox*>(QStringLiteral("Combt"));
    ports->setCurrentIndex(0);
    rates->setCurrentIndex(rates->findText(QStringLiteral("9600")));
    window.findChild<QPushButton*>(QStringLiteral("cmdOpenPort"))->click();
    window.findChild<QLineEdit*>(QStringLiteral("Slaveaddr"))->setText(QStringLiteral("1"));
    // 23.4 °C, every time.
    const Bytes reply{0x01, 0x03, 0x02, 0x00, 0xEA, 0x39, 0xCB};
    // The fake keeps no record of its calls here: a million polls would be the bench's own.
    fake->onWrite = [&fake, &reply](int port, ByteView) {
        fake->clearCalls();
        fake->queueRead(port, reply);
    };

    constexpr int kReadings = 100'000;
    ContinuousReading& reading = window.continuousReading();
    for (auto _ : state) {
        reading.start({500, {"Command8"}});
        const auto readings = [&] { return reading.series().added(); };
        double at10k = 0;
        const double cpuStart = cpuMs();
        while (readings() < kReadings) {
            time.advance(500);
            if (readings() % 1'000 == 0) QApplication::processEvents();  // paints
            if (at10k == 0 && readings() >= 10'000) at10k = residentMiB();
        }
        const double cpu = cpuMs() - cpuStart;
        reading.stop();
        state.counters["cpu_us_per_reading"] = cpu * 1000.0 / kReadings;
        state.counters["rss_MiB_at_10k"] = at10k;
        state.counters["rss_MiB_at_100k"] = residentMiB();
        state.counters["peak_MiB"] = peakMiB();
        reading.trendWindow()->flush();
        state.counters["trend_points"] =
            static_cast<double>(reading.trendWindow()->line()->count());
        state.counters["monitor_log_MiB"] =
            static_cast<double>(window.monitorText().size()) / (1024.0 * 1024.0);
    }
}
BENCHMARK(ContinuousReading100k)->Iterations(1)->Unit(benchmark::kMillisecond);

// The trend window alone, shown and painted, over 100,000 readings: its memory stays that of
// its maximum of points; the cost of bringing the chart up to date (Qt Charts lays out and
// strokes the whole line each time).
void TrendWindow100k(benchmark::State& state)
{
    TrendSeries series;
    frmTrend trend(series);
    trend.show();
    constexpr int kReadings = 100'000;
    constexpr int kPerFlush = 5;
    for (auto _ : state) {
        double at10k = 0;
        const double cpuStart = cpuMs();
        for (int i = 1; i <= kReadings; ++i) {
            trend.pointAdded(series.add(1'767'225'600'000 + i * 500LL, 20.0 + (i % 97) / 10.0));
            // Live at 0.5 s the chart is brought up to date at every reading; here at every
            // fifth, so that the run stays short, and painted at every 500th.
            if (i % kPerFlush == 0) {
                trend.flush();
                if (i % 500 == 0) trend.grab();
            }
            if (i == 10'000) at10k = residentMiB();
        }
        const double cpu = cpuMs() - cpuStart;
        state.counters["cpu_ms_per_flush"] = cpu * kPerFlush / kReadings;
        state.counters["rss_MiB_at_10k"] = at10k;
        state.counters["rss_MiB_at_100k"] = residentMiB();
        state.counters["points"] = static_cast<double>(trend.line()->count());
    }
}
BENCHMARK(TrendWindow100k)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ktm
