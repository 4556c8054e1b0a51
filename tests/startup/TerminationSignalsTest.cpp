// Termination signals in this process, and the shipped console ended by them.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <QTest>
#include <fstream>
#include <string>

#include "startup/TerminationSignals.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/PortProbe.h"
#include "tests/support/SimulatorProcess.h"

namespace ktm {
namespace {

using namespace std::chrono_literals;

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The signal handler may only note the signal; the callback has to wait for the event loop.
// raise() returns after the handler has run, so calls must still be 0 there, and qWaitFor then
// processes events until it is 1. The installed() check comes first because an unhandled signal
// would end the test program itself.
TEST(TerminationSignals, EachArrivesAsACallOnTheEventLoop)
{
    for (const int s : kSignals) {
        int calls = 0;
        TerminationSignals termination([&] { ++calls; });
        ASSERT_TRUE(termination.installed());
        ASSERT_EQ(raise(s), 0);
        EXPECT_EQ(calls, 0) << "called from the handler";
        EXPECT_TRUE(QTest::qWaitFor([&] { return calls == 1; }, 5000)) << strsignal(s);
    }
}

// Waits until some program closes the device; the console's load probes every mapped port.
bool waitForAClose(const std::string& device, std::chrono::milliseconds timeout)
{
    const int fd = inotify_init1(IN_CLOEXEC);
    if (fd < 0) return false;
    bool seen = false;
    // Both close events are watched, so it does not matter whether the device had been opened for
    // writing.
    if (inotify_add_watch(fd, device.c_str(), IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) >= 0) {
        pollfd p{fd, POLLIN, 0};
        // Only a result of 1 is a close; a time-out (0) and an error (-1) both give false.
        seen = poll(&p, 1, static_cast<int>(timeout.count())) == 1;
    }
    close(fd);
    return seen;
}

class ConsoleProcess : public ::testing::TestWithParam<int> {};

TEST_P(ConsoleProcess, EndsWithStatus0AndLeavesThePortFree)
{
    SimulatorProcess sim;
    ASSERT_TRUE(sim.started()) << sim.startError();
    QTemporaryDir config;
    ASSERT_TRUE(config.isValid());
    {
        // COM1 is the simulator, no other port has a device.
        std::ofstream ini(config.filePath("ktm27qx-console.ini").toStdString());
        ini << "[Ports]\nCOM1=" << sim.devicePath() << "\n";
        for (int n = 2; n <= 100; ++n) ini << "COM" << n << "=\n";
    }
    // The config directory is the temporary one, so the console reads the file written above; the
    // offscreen platform needs no display.
    ChildProcess console(
        KTM_CONSOLE_EXECUTABLE, {},
        {"QT_QPA_PLATFORM=offscreen", "XDG_CONFIG_HOME=" + config.path().toStdString()});
    ASSERT_TRUE(console.started());
    // A signal sent before the console has set up its handling would kill it, giving 128 + 15 =
    // 143 for SIGTERM instead of 0.
    ASSERT_TRUE(waitForAClose(sim.devicePath(), 10s)) << "the console window never loaded";

    console.signal(GetParam());
    EXPECT_EQ(console.waitForExit(5s), 0);
    // No waiting time is needed: the process has ended, and its descriptors were closed with it.
    EXPECT_TRUE(PortProbe::waitUntilFree(sim.devicePath(), 0ms));
}

INSTANTIATE_TEST_SUITE_P(Signals, ConsoleProcess, ::testing::ValuesIn(kSignals),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

}  // namespace
}  // namespace ktm
