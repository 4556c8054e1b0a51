// How long a reply takes from the wire to the window: the console as shipped (Qt's timers,
// the termios backend, frmMain on the offscreen platform) reads the temperature from
// ktm27qx-sim 200 times. The bench stands between them on the line: the console's port is a
// pseudo-terminal of the bench's own, relayed byte for byte to the simulator's device, so
// the moment the reply's last byte reaches the console's port is taken exactly, on the same
// steady clock as the change of the field CH1. The time of each read is that span; min,
// median and max are the counters (the console promises 450 to 500 ms).
// The bench waits in a plain event loop, as the program does: QTest's waits sleep in 10 ms
// slices between rounds of events, which makes every timer up to 10 ms late.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>
#include <vector>

#include "link/cComm.h"
#include "tests/console/SimConsole.h"
#include "tests/link/Pty.h"

namespace ktm {
namespace {

using Clock = std::chrono::steady_clock;
using test::qs;

constexpr std::size_t kReplySize = 7;  // 01 03 02 hi lo crc crc

// Copies bytes both ways between the console's pseudo-terminal and the simulator's device,
// and keeps the time at which the last byte from the simulator was handed to the console,
// and (watching the console's input queue through a slave descriptor of its own) the time at
// which the console's poll took it.
class Relay {
public:
    Relay(int consoleMaster, int consoleSlave, int simDevice)
        : console_(consoleMaster), consoleSlave_(consoleSlave), sim_(simDevice)
    {
        if (::pipe2(stop_.data(), O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        thread_ = std::thread([this] { run(); });
    }
    ~Relay()
    {
        (void)!::write(stop_[1], "x", 1);
        thread_.join();
        ::close(stop_[0]);
        ::close(stop_[1]);
    }
    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;

    std::size_t repliedBytes() const { return replied_.load(); }
    Clock::time_point pickedUpAt() const
    {
        return Clock::time_point(Clock::duration(pickedUpAt_.load()));
    }
    Clock::time_point lastReplyByteAt() const
    {
        return Clock::time_point(Clock::duration(lastAt_.load()));
    }
    // The longest hand-over of reply bytes to the console's port: the bench's uncertainty.
    Clock::duration longestWrite() const { return Clock::duration(writeSpan_.load()); }

private:
    void run()
    {
        std::array<std::uint8_t, 256> buf{};
        for (;;) {
            std::array<pollfd, 3> fds{pollfd{console_, POLLIN, 0}, pollfd{sim_, POLLIN, 0},
                                      pollfd{stop_[0], POLLIN, 0}};
            const timespec tenthOfMs{0, 100'000};
            if (::ppoll(fds.data(), fds.size(), watching_ ? &tenthOfMs : nullptr, nullptr) < 0)
                continue;
            if (fds[2].revents != 0) return;
            int unread = 0;
            if (watching_ && ::ioctl(consoleSlave_, FIONREAD, &unread) == 0 && unread == 0) {
                pickedUpAt_.store(Clock::now().time_since_epoch().count());
                watching_ = false;
            }
            if ((fds[0].revents & POLLIN) != 0) pass(console_, sim_, buf, false);
            if ((fds[1].revents & POLLIN) != 0) pass(sim_, console_, buf, true);
        }
    }

    void pass(int from, int to, std::array<std::uint8_t, 256>& buf, bool reply)
    {
        const ssize_t n = ::read(from, buf.data(), buf.size());
        if (n <= 0) return;
        const auto before = Clock::now();
        if (::write(to, buf.data(), static_cast<std::size_t>(n)) != n) return;
        if (!reply) return;
        // The bytes became readable somewhere between the two clock readings; the later
        // one is kept, and how far apart they were bounds the error.
        const auto after = Clock::now();
        writeSpan_.store(std::max(writeSpan_.load(), (after - before).count()));
        lastAt_.store(after.time_since_epoch().count());
        watching_ = true;
        replied_.fetch_add(static_cast<std::size_t>(n));
    }

    int console_;
    int consoleSlave_;
    int sim_;
    bool watching_ = false;
    std::atomic<Clock::rep> pickedUpAt_{0};
    std::array<int, 2> stop_{};
    std::atomic<std::size_t> replied_{0};
    std::atomic<Clock::rep> lastAt_{0};
    std::atomic<Clock::rep> writeSpan_{0};
    std::thread thread_;
};

int openRaw9600(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    termios t{};
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    ::cfsetispeed(&t, B9600);
    ::cfsetospeed(&t, B9600);
    ::tcsetattr(fd, TCSANOW, &t);
    return fd;
}

double percentile(std::vector<double> v, double q)
{
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5)];
}

void ReplyToFieldOnSimulator(benchmark::State& state)
{
    SimulatorProcess sim({"--temperature", "23.4"});
    if (!sim.started()) {
        state.SkipWithError(sim.startError().c_str());
        return;
    }
    const int simFd = openRaw9600(sim.devicePath());
    Pty line;
    if (simFd < 0) {
        state.SkipWithError("the simulator's device does not open");
        return;
    }
    Relay relay(line.master(), line.slave(), simFd);

    MemorySettingsStore settings;
    RecordingMessageBox boxes;
    test::ShippedServices shipped;
    test::unmapAllPorts(settings);
    settings.setValue("Ports", "COM1", line.slavePath());
    settings.setValue("Config", "ComPort", "0");
    {
        frmMain window(shipped.with(settings, boxes));
        window.show();
        auto& rates = test::child<QComboBox>(window, "Combt");
        rates.setCurrentIndex(rates.findText(qs("9600")));
        test::child<QPushButton>(window, "cmdOpenPort").click();
        test::child<QLineEdit>(window, "Slaveaddr").setText("1");
        auto& field = test::child<QLineEdit>(window, "CH1");
        Clock::time_point shownAt{};
        QEventLoop loop;
        QObject::connect(&field, &QLineEdit::textChanged, [&](const QString& text) {
            if (text.trimmed().size() == 0) return;
            shownAt = Clock::now();
            loop.quit();
        });
        auto& read = test::child<QPushButton>(window, "Command8");

        std::mt19937 random(1);
        std::uniform_int_distribution<int> phase(0, cComm::kPollIntervalMs - 1);
        std::vector<double> ms;
        std::vector<double> fromPoll;  // from the poll that took the reply to the field
        const bool verbose = qEnvironmentVariableIsSet("KTM_BENCH_SAMPLES");  // one per line
        for (auto _ : state) {
            // Clicks at every point of the poll's cycle, as an operator's clicks fall.
            QTimer::singleShot(phase(random), Qt::PreciseTimer, &loop, &QEventLoop::quit);
            loop.exec();
            const std::size_t expected = relay.repliedBytes() + kReplySize;
            shownAt = {};
            read.click();
            QTimer limit;
            limit.setSingleShot(true);
            QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
            limit.start(3000);
            loop.exec();
            if (shownAt == Clock::time_point{} || relay.repliedBytes() != expected) {
                state.SkipWithError("no reply shown, or not exactly one reply");
                break;
            }
            const std::chrono::duration<double> took = shownAt - relay.lastReplyByteAt();
            state.SetIterationTime(took.count());
            ms.push_back(took.count() * 1000);
            const std::chrono::duration<double, std::milli> afterPoll =
                shownAt - relay.pickedUpAt();
            fromPoll.push_back(afterPoll.count());
            if (verbose) std::fprintf(stderr, "%.3f %.3f\n", ms.back(), afterPoll.count());
        }
        window.close();
        if (!ms.empty()) {
            state.counters["min_ms"] = *std::min_element(ms.begin(), ms.end());
            state.counters["median_ms"] = percentile(ms, 0.5);
            state.counters["max_ms"] = *std::max_element(ms.begin(), ms.end());
            state.counters["outside_450_500"] = static_cast<double>(
                std::count_if(ms.begin(), ms.end(), [](double t) { return t < 450 || t > 500; }));
            state.counters["poll_to_field_min_ms"] =
                *std::min_element(fromPoll.begin(), fromPoll.end());
            state.counters["poll_to_field_max_ms"] =
                *std::max_element(fromPoll.begin(), fromPoll.end());
            state.counters["relay_write_max_us"] =
                std::chrono::duration<double, std::micro>(relay.longestWrite()).count();
        }
    }
    ::close(simFd);
}
BENCHMARK(ReplyToFieldOnSimulator)->Iterations(200)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ktm

int main(int argc, char* argv[])
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
