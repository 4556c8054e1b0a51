/*
 * Drives the simulator executable in two ways. An instance keeps one running beside the test,
 * takes the first line it prints as the device path and follows its work through a temporary log
 * file; run starts one with the given arguments, collects both output streams and returns them
 * with the exit status. Each question about the log reads the file again from its start, so the
 * answers cover what has been written up to then. The destructor stops the process before it
 * deletes the log.
 */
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

extern char** environ;

namespace ktm {

namespace {

using std::chrono::milliseconds;

int msLeft(SimulatorProcess::Clock::time_point deadline)
{
    const auto left =
        std::chrono::duration_cast<milliseconds>(deadline - SimulatorProcess::Clock::now());
    // Held at 0 because poll takes a negative time-out as no limit; past the deadline, poll still
    // looks once without waiting.
    return static_cast<int>(std::max<long long>(0, left.count()));
}

std::string temporaryLogPath()
{
    const char* dir = std::getenv("TMPDIR");
    std::string pattern =
        std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/ktm27qx-sim-XXXXXX.log";
    // The 4 is the length of ".log", which mkstemps leaves in place behind the X's. It writes the
    // final name into pattern and creates the file, which stays after the close and keeps the name
    // taken.
    const int fd = mkstemps(pattern.data(), 4);
    if (fd < 0) return {};
    close(fd);
    return pattern;
}

// The simulator with the given pipes as standard input and output (-1 to inherit) and a pipe
// for standard error when errFd is not -1.
pid_t spawn(const std::vector<std::string>& args, int inFd, int outFd, int errFd)
{
    return ChildProcess::spawn(SimulatorProcess::executable(), args, inFd, outFd, errFd, environ);
}

// Setting the descriptor to -1 makes a second call harmless, where closing the old number again
// could hit a descriptor opened since.
void closeFd(int& fd)
{
    if (fd >= 0) close(fd);
    fd = -1;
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
    // Waiting for this line also makes the constructor return only when the path is known or
    // startError_ is set.
    const auto line = process_->readLine(startTimeout);
    if (!line) {
        // No line can mean a simulator that ended or one that is merely silent. This short wait
        // tells them apart, so that the message can give the exit status.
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
    // A wait of zero picks up a simulator that has already ended, which is then not signalled.
    // Otherwise it gets kDefaultTimeout to act on SIGTERM before SIGKILL, and the last wait
    // fetches the status. A result of -1 can mean that it never started or that no status came in
    // time.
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

// Takes a line apart into time, mark, hexadecimal bytes and an optional note. "12 A 0103 # x"
// gives ms 12, mark "A", the text "0103" to convert and the note "x". A line without two spaces,
// or whose bytes do not convert, gives nullopt.
std::optional<SimulatorProcess::LogEntry> SimulatorProcess::parseLogLine(const std::string& line)
{
    LogEntry e;
    const auto space1 = line.find(' ');
    if (space1 == std::string::npos) return std::nullopt;
    const auto space2 = line.find(' ', space1 + 1);
    if (space2 == std::string::npos) return std::nullopt;
    char* end = nullptr;
    e.ms = static_cast<std::uint32_t>(std::strtoul(line.c_str(), &end, 10));
    // The number must reach right up to the first space: in "12x A 01" strtoul stops after two
    // characters but the space is at 3, so the line is turned down.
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
        // Lines that do not parse are left out silently, so there can be fewer entries than
        // logLines gives.
        if (auto e = parseLogLine(line)) entries.push_back(std::move(*e));
    }
    return entries;
}

bool SimulatorProcess::waitForLog(const std::function<bool(const std::vector<LogEntry>&)>& done,
                                  std::chrono::milliseconds timeout) const
{
    const auto deadline = Clock::now() + timeout;
    while (true) {
        // done gets all entries since the start, not just new ones, and is asked before the clock
        // is, so even a zero time-out gives it one try.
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
    Outcome outcome;
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    // With /dev/null as its input the simulator reads end of file at once and cannot take input
    // meant for the test.
    int nul = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        for (int fd : {out[0], out[1], err[0], err[1], nul}) closeFd(fd);
        return outcome;
    }
    const pid_t pid = spawn(args, nul, out[1], err[1]);
    closeFd(nul);
    // The parent's copies of the write ends must be closed, or the reads below would never see end
    // of file after the child has gone.
    closeFd(out[1]);
    closeFd(err[1]);

    const auto deadline = Clock::now() + timeout;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&outcome.out, &outcome.err};
    // Both pipes are drained in one loop: if one were read to its end first, a child blocked on
    // the other, full one would never finish.
    while (pid >= 0 && (fds[0].fd >= 0 || fds[1].fd >= 0)) {
        const int ready = poll(fds, 2, msLeft(deadline));
        if (ready < 0 && errno == EINTR) continue;
        // Zero means the deadline has passed. The child is killed, and the output gathered so far
        // stays in outcome.
        if (ready <= 0) {
            kill(pid, SIGKILL);
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // A hang-up without data also sets revents; read then returns 0, which ends that
            // stream.
            if (fds[i].revents == 0) continue;
            char buffer[4096];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else {
                // poll skips negative descriptors. The pipe itself is still open, and out and err
                // keep its number for the close after the loop.
                fds[i].fd = -1;
            }
        }
    }
    closeFd(out[0]);
    closeFd(err[0]);
    if (pid >= 0) {
        int status = 0;
        // The child is reaped whether it ended by itself or was killed, so it leaves no zombie; a
        // signal that interrupts the wait only starts it again.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        outcome.status = ChildProcess::decodeStatus(status);
    }
    return outcome;
}

}  // namespace ktm
