#include "tests/support/SimulatorProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "protocol/FrameCodec.h"
#include "tests/support/ChildProcess.h"

namespace ktm {

namespace {

using std::chrono::milliseconds;

std::string temporaryLogPath()
{
    const char* dir = std::getenv("TMPDIR");
    std::string pattern =
        std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/ktm27qx-sim-XXXXXX.log";
    const int fd = mkstemps(pattern.data(), 4);
    if (fd < 0) return {};
    close(fd);
    return pattern;
}

}  // namespace

std::string SimulatorProcess::executable()
{
    return KTM_SIM_EXECUTABLE;
}

SimulatorProcess::SimulatorProcess(std::vector<std::string> args,
                                   std::chrono::milliseconds startTimeout)
{
    logPath_ = temporaryLogPath();
    if (logPath_.empty()) {
        startError_ = std::string("no temporary log file: ") + std::strerror(errno);
        return;
    }
    args.insert(args.begin(), {"--log", logPath_, "--exit-on-stdin-eof"});

    process_ = std::make_unique<ChildProcess>(executable(), args);
    if (!process_->started()) {
        startError_ = "cannot start " + executable();
        return;
    }
    const auto line = process_->readLine(startTimeout);
    if (!line) {
        const auto ended = process_->waitForExit(milliseconds(100));
        startError_ = ended
                          ? "the simulator ended before printing its device path, status " +
                                std::to_string(*ended)
                          : "no device path within " + std::to_string(startTimeout.count()) + " ms";
        stop();
        return;
    }
    devicePath_ = *line;
}

SimulatorProcess::~SimulatorProcess()
{
    stop();
    if (!logPath_.empty()) unlink(logPath_.c_str());
}

pid_t SimulatorProcess::pid() const
{
    return process_ ? process_->pid() : -1;
}

std::optional<int> SimulatorProcess::waitForExit(std::chrono::milliseconds timeout)
{
    return process_ ? process_->waitForExit(timeout) : std::nullopt;
}

int SimulatorProcess::stop()
{
    if (!process_ || !process_->started()) return -1;
    if (!process_->waitForExit(milliseconds(0))) {
        process_->signal(SIGTERM);
        if (!process_->waitForExit(kDefaultTimeout)) process_->signal(SIGKILL);
    }
    return process_->waitForExit(kDefaultTimeout).value_or(-1);
}

void SimulatorProcess::closeStdin()
{
    if (process_) process_->closeStdin();
}

std::vector<std::string> SimulatorProcess::logLines() const
{
    std::vector<std::string> lines;
    std::ifstream in(logPath_);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

std::optional<SimulatorProcess::LogEntry> SimulatorProcess::parseLogLine(const std::string& line)
{
    LogEntry e;
    const auto space1 = line.find(' ');
    if (space1 == std::string::npos) return std::nullopt;
    const auto space2 = line.find(' ', space1 + 1);
    if (space2 == std::string::npos) return std::nullopt;
    char* end = nullptr;
    e.ms = static_cast<std::uint32_t>(std::strtoul(line.c_str(), &end, 10));
    if (end != line.c_str() + space1) return std::nullopt;
    e.mark = line.substr(space1 + 1, space2 - space1 - 1);
    std::string hex = line.substr(space2 + 1);
    if (const auto hash = hex.find(" # "); hash != std::string::npos) {
        e.note = hex.substr(hash + 3);
        hex.resize(hash);
    }
    const auto bytes = GetByteArrForHexString(hex);
    if (!bytes) return std::nullopt;
    e.bytes = *bytes;
    return e;
}

std::vector<SimulatorProcess::LogEntry> SimulatorProcess::logEntries() const
{
    std::vector<LogEntry> entries;
    for (const auto& line : logLines()) {
        if (auto e = parseLogLine(line)) entries.push_back(std::move(*e));
    }
    return entries;
}

bool SimulatorProcess::waitForLog(const std::function<bool(const std::vector<LogEntry>&)>& done,
                                  std::chrono::milliseconds timeout) const
{
    const auto deadline = Clock::now() + timeout;
    while (true) {
        if (done(logEntries())) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(milliseconds(5));
    }
}

std::size_t SimulatorProcess::countMarked(const std::string& mark) const
{
    std::size_t n = 0;
    for (const auto& e : logEntries()) n += e.mark == mark ? 1 : 0;
    return n;
}

SimulatorProcess::Outcome SimulatorProcess::run(const std::vector<std::string>& args,
                                                std::chrono::milliseconds timeout)
{
    return ChildProcess::run(executable(), args, {}, timeout);
}

}  // namespace ktm
