#include "tests/support/SimulatorProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "protocol/FrameCodec.h"

extern char** environ;

namespace ktm {

namespace {

using std::chrono::milliseconds;

// Child's exit status in the shell's convention.
int decodeStatus(int status)
{
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

int msLeft(SimulatorProcess::Clock::time_point deadline)
{
    const auto left =
        std::chrono::duration_cast<milliseconds>(deadline - SimulatorProcess::Clock::now());
    return static_cast<int>(std::max<long long>(0, left.count()));
}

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

// Spawns the simulator with the given pipes as standard input and output (-1 to inherit)
// and a pipe for standard error when errFd is not -1.
pid_t spawn(const std::vector<std::string>& args, int inFd, int outFd, int errFd)
{
    const std::string exe = SimulatorProcess::executable();
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(exe.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (inFd >= 0) posix_spawn_file_actions_adddup2(&actions, inFd, STDIN_FILENO);
    if (outFd >= 0) posix_spawn_file_actions_adddup2(&actions, outFd, STDOUT_FILENO);
    if (errFd >= 0) posix_spawn_file_actions_adddup2(&actions, errFd, STDERR_FILENO);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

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

    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
        startError_ = std::string("pipe: ") + std::strerror(errno);
        for (int fd : {in[0], in[1], out[0], out[1]}) closeFd(fd);
        return;
    }
    pid_ = spawn(args, in[0], out[1], -1);
    closeFd(in[0]);
    closeFd(out[1]);
    stdinFd_ = in[1];
    stdoutFd_ = out[0];
    if (pid_ < 0) {
        startError_ = "cannot start " + executable();
        return;
    }

    const auto deadline = Clock::now() + startTimeout;
    std::string line;
    while (line.find('\n') == std::string::npos) {
        pollfd p{stdoutFd_, POLLIN, 0};
        const int ready = poll(&p, 1, msLeft(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) {
            startError_ = "no device path within " + std::to_string(startTimeout.count()) + " ms";
            stop();
            return;
        }
        char buffer[256];
        const ssize_t n = read(stdoutFd_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            startError_ = "the simulator ended before printing its device path, status " +
                          std::to_string(stop());
            return;
        }
        line.append(buffer, static_cast<std::size_t>(n));
    }
    devicePath_ = line.substr(0, line.find('\n'));
}

SimulatorProcess::~SimulatorProcess()
{
    stop();
    closeFd(stdinFd_);
    closeFd(stdoutFd_);
    if (!logPath_.empty()) unlink(logPath_.c_str());
}

std::optional<int> SimulatorProcess::reap(bool wait)
{
    if (status_ || pid_ < 0) return status_;
    int status = 0;
    pid_t r = 0;
    do {
        r = waitpid(pid_, &status, wait ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == pid_) status_ = decodeStatus(status);
    return status_;
}

std::optional<int> SimulatorProcess::waitForExit(std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    while (!reap(false)) {
        if (Clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(milliseconds(5));
    }
    return status_;
}

int SimulatorProcess::stop()
{
    if (pid_ < 0) return -1;
    if (!reap(false)) {
        kill(pid_, SIGTERM);
        if (!waitForExit(kDefaultTimeout)) {
            kill(pid_, SIGKILL);
            reap(true);
        }
    }
    return status_.value_or(-1);
}

void SimulatorProcess::closeStdin()
{
    closeFd(stdinFd_);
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
    Outcome outcome;
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    int nul = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        for (int fd : {out[0], out[1], err[0], err[1], nul}) closeFd(fd);
        return outcome;
    }
    const pid_t pid = spawn(args, nul, out[1], err[1]);
    closeFd(nul);
    closeFd(out[1]);
    closeFd(err[1]);

    const auto deadline = Clock::now() + timeout;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&outcome.out, &outcome.err};
    while (pid >= 0 && (fds[0].fd >= 0 || fds[1].fd >= 0)) {
        const int ready = poll(fds, 2, msLeft(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) {
            kill(pid, SIGKILL);
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].revents == 0) continue;
            char buffer[4096];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else {
                fds[i].fd = -1;
            }
        }
    }
    closeFd(out[0]);
    closeFd(err[0]);
    if (pid >= 0) {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        outcome.status = decodeStatus(status);
    }
    return outcome;
}

}  // namespace ktm
