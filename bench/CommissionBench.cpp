// Commissioning unattended against ktm27qx-sim on a pseudo-terminal: one module, and a plan
// of 20 modules plugged in one by one (a simulator each, behind one link path; starting a
// simulator is the technician's time and is not counted). Each module is found at the
// factory settings, identified, gets four settings (address, 19200 baud, offset, LED flash
// mode), is restarted, reopened at 19200 and read back; the report row is fsync'ed and the
// register row committed.
//   line_ratio: the run's time against the time its frames take on the wire (requests and
//     replies, 10 bits a byte at the rate of the moment) plus the module's restart time (the
//     simulator restarts at once: 0).
//   sim_ratio: the same against what the simulator itself takes for each request: the
//     frame's silence (3.5 characters, at least 2 ms) and the reply's own time on the wire.
// 1.0 is a master that costs nothing.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include "commission/Commissioner.h"
#include "commission/SessionModuleLine.h"
#include "sim/LineSettings.h"
#include "tests/commission/TempDir.h"
#include "tests/support/SimulatorProcess.h"

namespace ktm {
namespace {

using namespace std::chrono_literals;

// The session's line with what the simulator spends on each answered request.
class MeasuredLine : public ModuleLine {
public:
    explicit MeasuredLine(const std::string& device) : line_(device, GuardSettings{}) {}

    std::optional<std::string> open(const LineParameters& line) override
    {
        rate_ = line.baud;
        return line_.open(line);
    }
    void close() override { line_.close(); }
    LineReply read(std::uint8_t station, RegisterId reg) override
    {
        return count(line_.read(station, reg), 7);
    }
    LineReply write(std::uint8_t station, RegisterId reg, std::uint16_t bits) override
    {
        return count(line_.write(station, reg, bits), 8);
    }
    LineReply restart(std::uint8_t station) override { return count(line_.restart(station), 8); }
    std::int64_t nowUs() const override { return line_.nowUs(); }
    void pause(std::chrono::microseconds time) override { line_.pause(time); }

    double lineMs() const { return static_cast<double>(line_.lineTime().count()) / 1000.0; }
    double simMs() const { return simMs_; }

private:
    LineReply count(LineReply reply, int replyBytes)
    {
        if (reply.answered()) {
            simMs_ += interFrameSilenceMs(static_cast<std::uint32_t>(rate_)) +
                      replyBytes * 10 * 1000.0 / static_cast<double>(rate_);
        }
        return reply;
    }

    SessionModuleLine line_;
    long rate_ = 9600;
    double simMs_ = 0;
};

std::string planOf(int modules)
{
    std::string csv = "address,baud,offset,led-mode\n";
    for (int i = 0; i < modules; ++i) csv += std::to_string(10 + i) + ",19200,-1.5,2\n";
    return csv;
}

void Commission(benchmark::State& state)
{
    const int modules = static_cast<int>(state.range(0));
    const Plan plan = *Plan::parse(planOf(modules)).plan;
    double lineMs = 0;
    double simMs = 0;
    double runMs = 0;
    int failed = 0;
    for (auto _ : state) {
        TempDir dir;
        const std::string link = dir.file("ttyKTM");
        auto opened = ReportFile::create(dir.file("report.csv"));
        auto reg = ModuleRegister::open(dir.file("modules.db"));
        if (!opened.report || !std::holds_alternative<ModuleRegister>(reg)) {
            state.SkipWithError("no report or register");
            return;
        }
        MeasuredLine line(link);
        CommissionOptions options;
        options.run = "bench";
        Commissioner commissioner(line, *opened.report, &std::get<ModuleRegister>(reg), options);
        std::vector<std::unique_ptr<SimulatorProcess>> sims;
        double promptMs = 0;
        commissioner.setPrompt([&](const PlanRow&) {
            const auto start = std::chrono::steady_clock::now();
            sims.push_back(std::make_unique<SimulatorProcess>(
                std::vector<std::string>{"--link", link, "--turnaround", "0"}));
            promptMs +=
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count();
            return sims.back()->started() ? Commissioner::Go::Next : Commissioner::Go::Stop;
        });
        const auto start = std::chrono::steady_clock::now();
        const auto summary = commissioner.run(plan);
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count() -
            promptMs;
        failed += summary.failed + (modules - summary.passed - summary.failed);
        state.SetIterationTime(ms / 1000.0);
        runMs += ms;
        lineMs += line.lineMs();
        simMs += line.simMs();
    }
    const double restartMs = 0;  // the simulator restarts at once
    state.counters["ms_per_module"] = runMs / static_cast<double>(state.iterations() * modules);
    state.counters["line_ratio"] = runMs / (lineMs + restartMs);
    state.counters["sim_ratio"] = runMs / simMs;
    state.counters["failed"] = failed;
}
BENCHMARK(Commission)->Arg(1)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Commission)->Arg(20)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ktm

BENCHMARK_MAIN();
