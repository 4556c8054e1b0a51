// A device server on 127.0.0.1 that answers a read with a flood of 100 MB of bytes that are no
// frame, over raw TCP and over RFC 2217, through the session at line speed as the command line
// reads:
//   GiveUp/<scheme>: one temperature read against the flood; the time is the read's alone
//     (manual time, the connect left out), the time it takes to give up with status 5.
//   Drain/<scheme>: read after read until all 100 MB have gone through the link and the server
//     answers again; peak_rss_mb is this process's peak resident memory afterwards (it keeps
//     the highest since the start), MB_per_s how fast the link throws a flood away.
//   Cli/<scheme>: ktm27qx read temperature against the flood as a process of its own;
//     cli_peak_rss_mb is that process's peak resident memory, the time its whole run.
// Each reports flood_mb_sent: what the server's socket took of the flood while a read lasted,
// a mean per iteration.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>

#include "link/PortMap.h"
#include "link/PosixSerialLibrary.h"
#include "link/Session.h"
#include "platform/posix/MonotonicClock.h"
#include "protocol/ModbusRequest.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ScriptedDeviceServer.h"

extern char** environ;

namespace ktm {
namespace {

constexpr std::uint64_t kFloodBytes = 100ull * 1000 * 1000;
constexpr double kMega = 1e6;

ScriptedDeviceServer::Script flooding(bool telnet)
{
    ScriptedDeviceServer::Script s = ScriptedDeviceServer::flooding(telnet);
    s.answerSettings = true;  // so that opening does not wait for answers
    s.floodBytes = kFloodBytes;
    return s;
}

double peakRssMb(int who)
{
    rusage u{};
    getrusage(who, &u);
    return static_cast<double>(u.ru_maxrss) * 1024 / kMega;  // Linux counts in KiB
}

struct Link {
    explicit Link(const ScriptedDeviceServer& server)
    {
        PortMap map;
        map.set(1, server.url());
        comm = std::make_unique<cComm>(std::make_unique<PosixSerialLibrary>(map), clock);
        opened = comm->Open(1, LineParameters{9600}) == cComm::OpenResult::Opened;
        session = std::make_unique<Session>(*comm, [] { return std::uint16_t{0xA55A}; });
        session->setRecording(true, false);
    }
    MonotonicClock clock;
    std::unique_ptr<cComm> comm;
    std::unique_ptr<Session> session;
    bool opened = false;
};

const Bytes kRead = ModbusRequest::read(1, 0x0000);

void GiveUp(benchmark::State& state, bool telnet)
{
    ScriptedDeviceServer server(flooding(telnet));
    std::int64_t failures = 0;
    for (auto _ : state) {
        Link link(server);
        if (!link.opened) {
            state.SkipWithError("the port did not open");
            return;
        }
        const auto begun = std::chrono::steady_clock::now();
        const SessionOutcome o = link.session->transact(kRead, std::chrono::seconds(5));
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count());
        if (!o.overlong) ++failures;
    }
    state.counters["not_overlong"] = static_cast<double>(failures);
    state.counters["flood_mb_sent"] = benchmark::Counter(
        static_cast<double>(server.floodSent()) / kMega, benchmark::Counter::kAvgIterations);
}
BENCHMARK_CAPTURE(GiveUp, tcp, false)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(GiveUp, rfc2217, true)->UseManualTime()->Unit(benchmark::kMillisecond);

void Drain(benchmark::State& state, bool telnet)
{
    std::int64_t reads = 0;
    std::uint64_t sent = 0;
    for (auto _ : state) {
        ScriptedDeviceServer server(flooding(telnet));
        Link link(server);
        if (!link.opened) {
            state.SkipWithError("the port did not open");
            return;
        }
        // The flood over, the server answers again.
        while (link.session->transact(kRead, std::chrono::seconds(5)).kind !=
               SessionOutcome::Kind::Answered) {
            ++reads;
        }
        sent += server.floodSent();
    }
    state.counters["peak_rss_mb"] = peakRssMb(RUSAGE_SELF);
    state.counters["reads"] = static_cast<double>(reads) / static_cast<double>(state.iterations());
    state.counters["flood_mb_sent"] = static_cast<double>(sent) / kMega;
    state.counters["MB_per_s"] =
        benchmark::Counter(static_cast<double>(sent) / kMega, benchmark::Counter::kIsRate);
}
BENCHMARK_CAPTURE(Drain, tcp, false)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(Drain, rfc2217, true)->Unit(benchmark::kMillisecond)->Iterations(1);

void Cli(benchmark::State& state, bool telnet)
{
    ScriptedDeviceServer server(flooding(telnet));
    const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    double peak = 0;
    std::int64_t wrongStatus = 0;
    for (auto _ : state) {
        const pid_t pid = ChildProcess::spawn(
            KTM_CLI_EXECUTABLE, {"-p", server.url(), "-o", "5", "read", "temperature"}, devNull,
            devNull, devNull, environ);
        int status = 0;
        rusage u{};
        if (pid < 0 || ::wait4(pid, &status, 0, &u) != pid) {
            state.SkipWithError("ktm27qx did not run");
            break;
        }
        peak = std::max(peak, static_cast<double>(u.ru_maxrss) * 1024 / kMega);
        if (ChildProcess::decodeStatus(status) != 5) ++wrongStatus;
    }
    ::close(devNull);
    state.counters["cli_peak_rss_mb"] = peak;
    state.counters["status_not_5"] = static_cast<double>(wrongStatus);
    state.counters["flood_mb_sent"] = benchmark::Counter(
        static_cast<double>(server.floodSent()) / kMega, benchmark::Counter::kAvgIterations);
}
BENCHMARK_CAPTURE(Cli, tcp, false)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(Cli, rfc2217, true)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace ktm
