/*
 * Starts the real simulator program as a child process and talks to it through its pseudo-terminal
 * as a client would. RawPort is the client end, and SimulatorOnPty joins it to a running
 * simulator: start() launches the process, opens the device and sets the line. The checks compare
 * reply bytes, log entries, exit status and whether the symbolic link is there or gone. These
 * tests run in real time, so they wait for bytes, log entries or an exit instead of expecting them
 * at once.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "protocol/FrameCodec.h"
#include "sim/LineRate.h"
#include "tests/link/ProcessCpu.h"
#include "tests/sim/SimTestFrames.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/PortProbe.h"
#include "tests/support/SimulatorProcess.h"

namespace ktm {
namespace {

using namespace std::chrono_literals;
using simtest::bytes;

// The client end of the device, driven with plain termios.
class RawPort {
public:
    // O_NOCTTY keeps the device from becoming the test's controlling terminal, O_NONBLOCK keeps
    // open() and read() from hanging, and O_CLOEXEC keeps the descriptor out of programs started
    // later, which would otherwise hold the device open. A failed open leaves fd_ at -1, so check
    // isOpen().
    explicit RawPort(const std::string& path)
        : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC))
    {
    }
    ~RawPort()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    // A copy would close the same descriptor a second time.
    RawPort(const RawPort&) = delete;
    RawPort& operator=(const RawPort&) = delete;

    bool isOpen() const { return fd_ >= 0; }

    bool configure(speed_t speed, int stopBits)
    {
        termios t{};
        if (tcgetattr(fd_, &t) != 0) return false;
        // Raw mode switches off echo, line editing and newline translation, which would alter or
        // withhold binary frames. It does not touch CSTOPB, so both branches below set it
        // explicitly.
        cfmakeraw(&t);
        t.c_cflag |= CLOCAL | CREAD;
        if (stopBits == 2) {
            t.c_cflag |= CSTOPB;
        } else {
            t.c_cflag &= ~static_cast<tcflag_t>(CSTOPB);
        }
        return cfsetispeed(&t, speed) == 0 && cfsetospeed(&t, speed) == 0 &&
               tcsetattr(fd_, TCSANOW, &t) == 0;
    }
    int fd() const { return fd_; }

    bool send(const Bytes& frame)
    {
        // A short write counts as a failure; nothing is sent again.
        return ::write(fd_, frame.data(), frame.size()) == static_cast<ssize_t>(frame.size());
    }

    // Reads until `count` bytes came or the time-out passed.
    Bytes receive(std::size_t count, std::chrono::milliseconds timeout = 3000ms)
    {
        // Returns what has come so far on time-out, hang-up or error, so callers compare the
        // length or the content. Each read takes up to 256 bytes, so the result can also be longer
        // than count.
        Bytes got;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (got.size() < count) {
            // Worked out anew on each pass, so a trickle of bytes cannot stretch the total wait
            // beyond the time-out.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{fd_, POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            std::uint8_t buffer[256];
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0) break;
            got.insert(got.end(), buffer, buffer + n);
        }
        return got;
    }

    // Bytes already waiting, without waiting for more.
    std::size_t waiting() const
    {
        pollfd p{fd_, POLLIN, 0};
        return poll(&p, 1, 0) > 0 ? 1 : 0;
    }

private:
    int fd_;
};

bool hasMark(const std::vector<SimulatorProcess::LogEntry>& log, const std::string& mark)
{
    for (const auto& e : log) {
        if (e.mark == mark) return true;
    }
    return false;
}

const Bytes kRead = bytes("01 03 00 00 00 01 84 0A");

// A simulator with its device opened raw by a client.
class SimulatorOnPty : public ::testing::Test {
protected:
    // Opens `device` (the simulator's own path when empty) at the given line settings.
    ::testing::AssertionResult start(std::vector<std::string> args, speed_t speed = B9600,
                                     int stopBits = 1, const std::string& device = {})
    {
        // The order is fixed: the device path is needed for the port and comes from the started
        // simulator. Each step that fails returns its own message, which ASSERT_TRUE prints.
        sim_ = std::make_unique<SimulatorProcess>(std::move(args));
        if (!sim_->started()) return ::testing::AssertionFailure() << sim_->startError();
        port_ = std::make_unique<RawPort>(device.empty() ? sim_->devicePath() : device);
        if (!port_->isOpen()) return ::testing::AssertionFailure() << "cannot open the device";
        if (!port_->configure(speed, stopBits)) return ::testing::AssertionFailure() << "termios";
        return ::testing::AssertionSuccess();
    }
    SimulatorProcess& simulator() { return *sim_; }
    RawPort& client() { return *port_; }

private:
    // Declared before port_, so the client's descriptor is closed before the simulator object
    // goes.
    std::unique_ptr<SimulatorProcess> sim_;
    std::unique_ptr<RawPort> port_;
};

TEST_F(SimulatorOnPty, TemperatureReadIsAnsweredAtTheMatchingSpeed)
{
    ASSERT_TRUE(start({"--temperature", "23.4"}));
    SimulatorProcess& sim = simulator();
    RawPort& port = client();
    EXPECT_EQ(sim.devicePath().rfind("/dev/pts/", 0), 0u) << sim.devicePath();
    ASSERT_TRUE(port.send(kRead));
    EXPECT_EQ(GetHEXString(port.receive(7)), "01 03 02 00 EA 39 CB");

    ASSERT_TRUE(sim.waitForLog([](const auto& log) { return hasMark(log, "TX"); }));
    const auto log = sim.logEntries();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].mark, "RX");
    EXPECT_EQ(GetHEXString(log[0].bytes), "01 03 00 00 00 01 84 0A");
    EXPECT_EQ(log[1].mark, "TX");
    EXPECT_EQ(GetHEXString(log[1].bytes), "01 03 02 00 EA 39 CB");
    EXPECT_LE(log[0].ms, log[1].ms);
    for (const auto& line : sim.logLines()) {
        EXPECT_TRUE(line.find(" RX 01 03 00 00 00 01 84 0A") != std::string::npos ||
                    line.find(" TX 01 03 02 00 EA 39 CB") != std::string::npos)
            << line;
    }
}

struct LineCase {
    const char* name;
    std::vector<std::string> args;
    speed_t speed;
    int stopBits;
    bool answered;
};

void PrintTo(const LineCase& c, std::ostream* os)
{
    *os << c.name;
}

// SimulatorOnPty already derives from testing::Test, so the parameter comes from
// WithParamInterface; TestWithParam would bring in a second Test base.
class SimulatorLine : public SimulatorOnPty, public ::testing::WithParamInterface<LineCase> {};

TEST_P(SimulatorLine, AnswersOnlyAtItsOwnSpeedAndStopBits)
{
    const LineCase& c = GetParam();
    ASSERT_TRUE(start(c.args, c.speed, c.stopBits));
    SimulatorProcess& sim = simulator();
    RawPort& port = client();
    ASSERT_TRUE(port.send(kRead));

    if (c.answered) {
        EXPECT_EQ(GetHEXString(port.receive(7)), "01 03 02 00 EA 39 CB");
        return;
    }
    // For a refused frame the IGN entry is the sign that the simulator has dealt with it; only
    // then does an empty port mean that no reply is coming.
    ASSERT_TRUE(sim.waitForLog([](const auto& log) { return hasMark(log, "IGN"); }));
    const auto log = sim.logEntries();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(GetHEXString(log[0].bytes), "01 03 00 00 00 01 84 0A");
    EXPECT_NE(log[0].note.find("expects"), std::string::npos) << log[0].note;
    // Replies are logged before they are written, and there is none.
    EXPECT_EQ(port.waiting(), 0u);
}

// Each unanswered row differs from the module in one thing only, speed or stop bits, so neither
// check can hide the other.
const LineCase kLines[] = {
    {"Default9600", {}, B9600, 1, true},
    {"Wrong4800", {}, B4800, 1, false},
    {"WrongStopBits", {}, B9600, 2, false},
    {"Baud115200", {"--baud", "115200"}, B115200, 1, true},
    {"Baud115200Not9600", {"--baud", "115200"}, B9600, 1, false},
    {"TwoStopBits", {"--stop-bits", "2", "--baud", "19200"}, B19200, 2, true},
};

INSTANTIATE_TEST_SUITE_P(Speeds, SimulatorLine, ::testing::ValuesIn(kLines),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimulatorOnPty, RateWithoutTermiosConstantIsMatched)
{
    ASSERT_TRUE(start({"--baud", "56000"}));
    // start() has set 9600, as 56000 has no speed constant; this replaces it with the number
    // itself. Skips, rather than fails, where the system cannot do that.
    if (!writeLineRate(client().fd(), 56000)) GTEST_SKIP() << "this system has no free line rates";
    ASSERT_TRUE(client().send(kRead));
    EXPECT_EQ(GetHEXString(client().receive(7)), "01 03 02 00 EA 39 CB");
}

TEST(SimulatorProcess, BadOptionsExitWith2AndSayWhy)
{
    const std::vector<std::vector<std::string>> bad = {
        {"--bogus"}, {"--baud", "300"}, {"--fault", "sometimes"}, {"--address", "0"}};
    for (const auto& args : bad) {
        const auto outcome = SimulatorProcess::run(args);
        // Status 2 is for bad options; a link that cannot be made ends with 1 further down.
        EXPECT_EQ(outcome.status, 2) << args[0];
        EXPECT_TRUE(outcome.out.empty()) << outcome.out;
        EXPECT_NE(outcome.err.find("ktm27qx-sim: "), std::string::npos) << outcome.err;
    }
}

TEST(SimulatorProcess, HelpAndVersionPrintAndExit0)
{
    const auto outcome = SimulatorProcess::run({"--help"});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out.rfind("Usage: ktm27qx-sim", 0), 0u);
    const auto version = SimulatorProcess::run({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("ktm27qx-sim ", 0), 0u) << version.out;
}

class TempDir {
public:
    TempDir()
    {
        // mkdtemp() replaces the XXXXXX inside this very string, so it needs a writable buffer. On
        // failure path_ stays empty and the destructor removes nothing.
        std::string pattern =
            (std::filesystem::temp_directory_path() / "ktm27qx-simtest-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~TempDir()
    {
        // The error_code overload reports failure without throwing, which a destructor must not
        // do.
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    std::filesystem::path path() const { return path_; }

private:
    std::filesystem::path path_;
};

TEST_F(SimulatorOnPty, LinkPointsToTheDeviceAndGoesAtExit)
{
    TempDir dir;
    const auto link = dir.path() / "ttyKTM";
    // The client opens the link, not the device path, so the reply below also proves that the link
    // leads to the simulator.
    ASSERT_TRUE(start({"--link", link.string()}, B9600, 1, link.string()));
    ASSERT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(std::filesystem::read_symlink(link).string(), simulator().devicePath());
    ASSERT_TRUE(client().send(kRead));
    EXPECT_EQ(client().receive(7).size(), 7u);

    EXPECT_EQ(simulator().stop(), 0);
    // symlink_status() looks at the link itself. Following it would report a dangling link as
    // absent, and a link left behind would go unnoticed.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
}

TEST(SimulatorProcess, TerminationSignalsEndItWith0AndRemoveTheLink)
{
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
        TempDir dir;
        const auto link = dir.path() / "ttyKTM";
        SimulatorProcess sim({"--link", link.string()});
        ASSERT_TRUE(sim.started()) << sim.startError();
        ASSERT_TRUE(std::filesystem::is_symlink(link));
        ASSERT_EQ(::kill(sim.pid(), sig), 0);
        EXPECT_EQ(sim.waitForExit(), 0) << strsignal(sig);
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)))
            << strsignal(sig);
    }
}

TEST(SimulatorProcess, LinkNeverReplacesARegularFile)
{
    TempDir dir;
    const auto file = dir.path() / "precious";
    std::ofstream(file) << "keep me\n";
    const auto outcome = SimulatorProcess::run({"--link", file.string()});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_NE(outcome.err.find("not a symbolic link"), std::string::npos) << outcome.err;
    std::ifstream in(file);
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "keep me");
}

TEST(SimulatorProcess, EndOfStdinEndsItCleanly)
{
    SimulatorProcess sim;
    ASSERT_TRUE(sim.started()) << sim.startError();
    sim.closeStdin();
    EXPECT_EQ(sim.waitForExit(), 0);
}

TEST(SimulatorProcess, SilenceMeansAnEmptyLog)
{
    SimulatorProcess sim;
    ASSERT_TRUE(sim.started()) << sim.startError();
    EXPECT_EQ(sim.stop(), 0);
    EXPECT_TRUE(sim.logLines().empty());
}

TEST_F(SimulatorOnPty, ExitMidReplyDeliversHalfAndVanishes)
{
    TempDir dir;
    const auto link = dir.path() / "ttyKTM";
    ASSERT_TRUE(start({"--fault", "exit-mid-reply", "--link", link.string()}));
    ASSERT_TRUE(client().send(kRead));
    // 3 of the 7 reply bytes, as in the engine's own test; the process then ends by itself with
    // status 0.
    EXPECT_EQ(GetHEXString(client().receive(3)), "01 03 02");
    EXPECT_EQ(simulator().waitForExit(), 0);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
    // The device is gone: reads end (0 or an error), they do not block or hand out more.
    EXPECT_TRUE(client().receive(1, 200ms).empty());
}

TEST_F(SimulatorOnPty, FloodLongerThanTheLinkBufferArrivesWhole)
{
    // One fault only, so the second request shows that the flood left the simulator in working
    // order.
    ASSERT_TRUE(start({"--fault", "flood:30000", "--fault-count", "1"}));
    ASSERT_TRUE(client().send(kRead));
    // Reading has to go on while the simulator is still writing, since the flood does not fit the
    // link's buffer in one go.
    EXPECT_EQ(client().receive(30000).size(), 30000u);
    // Then it answers normally again.
    ASSERT_TRUE(client().send(kRead));
    EXPECT_EQ(GetHEXString(client().receive(7)), "01 03 02 00 EA 39 CB");
}

TEST_F(SimulatorOnPty, BroadcastProbeOfTheAutoSearchIsAnsweredByTheFirstModule)
{
    ASSERT_TRUE(start({"--modules", "7,8", "--random-id", "0x0102"}));
    // Reads five registers from register 0 on. The reply holds 0A = 10 data bytes, among them 00
    // 07, the module's address; the module at 8 stays silent, so one TX is logged.
    ASSERT_TRUE(client().send(bytes("00 03 00 00 00 05 84 18")));
    Bytes expected = bytes("07 03 0A 00 EA 00 07 00 01 00 05 00 00");
    AppendCRC(expected);
    EXPECT_EQ(GetHEXString(client().receive(expected.size())), GetHEXString(expected));
    EXPECT_EQ(simulator().countMarked("TX"), 1u);
}

// Every close of the device wakes the simulator (it looks for a stale exclusive flag); neither
// that nor a hang-up of its master may keep it busy. A busy loop would burn about a second.
TEST(SimulatorProcess, ClientsComingAndGoingCostItLittleCpu)
{
    SimulatorProcess sim;
    ASSERT_TRUE(sim.started()) << sim.startError();
    const auto before = processCpuTime(sim.pid());
    ASSERT_TRUE(before);
    for (int round = 0; round < 40; ++round) {
        // The temporary opens and closes the device in one statement: 20 of these and one real
        // exchange in each of 40 rounds make 840 opens.
        for (int i = 0; i < 20; ++i) RawPort(sim.devicePath());
        RawPort port(sim.devicePath());
        ASSERT_TRUE(port.configure(B9600, 1));
        ASSERT_TRUE(port.send(kRead));
        ASSERT_EQ(GetHEXString(port.receive(7)), "01 03 02 00 EA 39 CB") << "round " << round;
    }
    // If the process is gone, the one hour stands in and the limit below fails instead of passing
    // on a missing figure.
    const auto used = processCpuTime(sim.pid()).value_or(std::chrono::hours(1)) - *before;
    std::cout << "simulator CPU over 840 opens and 40 replies: " << used.count() << " ms\n";
    EXPECT_LT(used, 300ms);
}

struct Ending {
    const char* name;
    int signal;  // 0: its standard input ends and it closes the port itself
};

void PrintTo(const Ending& c, std::ostream* os)
{
    *os << c.name;
}

class SimulatorAfterAClient : public ::testing::TestWithParam<Ending> {};

TEST_P(SimulatorAfterAClient, ServesTheNextOneHoweverTheLastEnded)
{
    SimulatorProcess sim;
    ASSERT_TRUE(sim.started()) << sim.startError();
    const std::string& device = sim.devicePath();
    ASSERT_TRUE(PortProbe::waitUntilFree(device, 0ms));

    // The second round shows that a release works again after an earlier one.
    for (int round = 0; round < 2; ++round) {
        auto holder = std::make_unique<ChildProcess>(KTM_PORT_HOLDER_EXECUTABLE,
                                                     std::vector<std::string>{device});
        ASSERT_TRUE(holder->started());
        // Waits until the holder has the port; probing earlier could find it free.
        ASSERT_EQ(holder->readLine(), "open");
        // A living holder keeps it, also past the simulator's looks after each close.
        EXPECT_FALSE(PortProbe::opensAsTheConsoleDoes(device));
        EXPECT_FALSE(PortProbe::waitUntilFree(device, 300ms));

        if (GetParam().signal != 0) {
            holder->signal(GetParam().signal);
            // 128 plus the signal number is how death by a signal is reported: 137 for SIGKILL,
            // 143 for SIGTERM.
            EXPECT_EQ(holder->waitForExit(), 128 + GetParam().signal);
        } else {
            holder->closeStdin();
            EXPECT_EQ(holder->waitForExit(), 0);
        }
        holder.reset();
        // A killed holder cannot clean up after itself, so the simulator gets up to 3 s to free
        // the port.
        EXPECT_TRUE(PortProbe::waitUntilFree(device, 3000ms)) << "round " << round;
    }
    // And it still answers.
    RawPort port(device);
    ASSERT_TRUE(port.configure(B9600, 1));
    ASSERT_TRUE(port.send(kRead));
    EXPECT_EQ(GetHEXString(port.receive(7)), "01 03 02 00 EA 39 CB");
}

INSTANTIATE_TEST_SUITE_P(Endings, SimulatorAfterAClient,
                         ::testing::Values(Ending{"Killed", SIGKILL}, Ending{"Terminated", SIGTERM},
                                           Ending{"ClosedItself", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ktm
