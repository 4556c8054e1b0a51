#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ktm {

class ChildProcess;

// Starts build/bin/ktm27qx-sim for a test and stops it again by its process id.
//
// The simulator gets a fresh temporary log file (--log) and --exit-on-stdin-eof with a pipe
// as its standard input that this object holds, so that it ends by itself should the test
// process die. The destructor sends SIGTERM and reaps it (SIGKILL only if it is still there
// after a few seconds).
//
//   SimulatorProcess sim({"--temperature", "23.4"});
//   ASSERT_TRUE(sim.started()) << sim.startError();
//   open(sim.devicePath().c_str(), ...);
//   sim.waitForLog([](const auto& lines) { return !lines.empty(); });
class SimulatorProcess {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kDefaultTimeout{5000};

    struct LogEntry {
        std::uint32_t ms = 0;
        std::string mark;  // RX, TX, IGN or DROP
        std::vector<std::uint8_t> bytes;
        std::string note;  // after " # ", empty when none
    };

    // Waits up to startTimeout for the device path on the simulator's first output line.
    // args are the simulator's options except --log and --exit-on-stdin-eof, which it adds.
    explicit SimulatorProcess(std::vector<std::string> args = {},
                              std::chrono::milliseconds startTimeout = kDefaultTimeout);
    ~SimulatorProcess();
    SimulatorProcess(const SimulatorProcess&) = delete;
    SimulatorProcess& operator=(const SimulatorProcess&) = delete;

    bool started() const { return !devicePath_.empty(); }
    const std::string& startError() const { return startError_; }
    const std::string& devicePath() const { return devicePath_; }
    const std::string& logPath() const { return logPath_; }
    pid_t pid() const;

    std::vector<std::string> logLines() const;
    std::vector<LogEntry> logEntries() const;
    static std::optional<LogEntry> parseLogLine(const std::string& line);

    // Re-reads the log until the predicate holds or the time-out passes; answers whether it
    // held.
    bool waitForLog(const std::function<bool(const std::vector<LogEntry>&)>& done,
                    std::chrono::milliseconds timeout = kDefaultTimeout) const;
    // The number of log entries with the given mark.
    std::size_t countMarked(const std::string& mark) const;

    // Closes the simulator's standard input (it then exits by itself).
    void closeStdin();
    // The exit status once the process has ended by itself within the time-out (128 + signal
    // for a signal); nothing while it still runs.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout = kDefaultTimeout);
    // SIGTERM, then waits for it: its exit status (also when it had already ended).
    int stop();

    // Runs the simulator to its end with the given arguments and nothing else, for tests of
    // its command line: exit status and what it wrote.
    struct Outcome {
        int status = -1;
        std::string out;
        std::string err;
    };
    static Outcome run(const std::vector<std::string>& args,
                       std::chrono::milliseconds timeout = kDefaultTimeout);

    static std::string executable();

private:
    std::unique_ptr<ChildProcess> process_;
    std::string devicePath_;
    std::string logPath_;
    std::string startError_;
};

}  // namespace ktm
