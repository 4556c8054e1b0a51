/*
 * Starts a program with its standard input and output on pipes, reads its output line by line,
 * signals it and collects its exit status. The constructor builds the environment and pipes and
 * leaves the process id at -1 if any of that fails. Signalling, waiting and destruction all go
 * through reap(), which stores the status once the child is collected, so a process id is not used
 * after the system may have given it to another process. Reading and waiting work against a
 * deadline fixed at the call.
 */
#include "tests/support/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

extern char** environ;

namespace ktm {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Clamped at 0 because poll() takes a negative time-out as waiting without end.
int msLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::max<long long>(0, left.count()));
}

void closeFd(int& fd)
{
    if (fd >= 0) close(fd);
    fd = -1;
}

// This process's environment with the given entries put in.
std::vector<std::string> mergedEnvironment(const std::vector<std::string>& extra)
{
    std::vector<std::string> out;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        // The name keeps its "=", so an extra "HOME=/x" replaces "HOME=..." but leaves
        // "HOMEPAGE=..." alone.
        const auto name = entry.substr(0, entry.find('=') + 1);
        bool replaced = false;
        for (const auto& x : extra) replaced = replaced || x.rfind(name, 0) == 0;
        if (!replaced) out.push_back(entry);
    }
    out.insert(out.end(), extra.begin(), extra.end());
    return out;
}

}  // namespace

pid_t ChildProcess::spawn(const std::string& executable, const std::vector<std::string>& args,
                          int inFd, int outFd, int errFd, char* const* envp)
{
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(executable.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicates made here do not carry close-on-exec, so they survive into the new program
    // while the original pipe ends close.
    if (inFd >= 0) posix_spawn_file_actions_adddup2(&actions, inFd, STDIN_FILENO);
    if (outFd >= 0) posix_spawn_file_actions_adddup2(&actions, outFd, STDOUT_FILENO);
    if (errFd >= 0) posix_spawn_file_actions_adddup2(&actions, errFd, STDERR_FILENO);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, executable.c_str(), &actions, nullptr, argv.data(), envp);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// An exit code passes through unchanged; death by SIGKILL (9) becomes 128 + 9 = 137.
int ChildProcess::decodeStatus(int status)
{
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

ChildProcess::ChildProcess(const std::string& executable, const std::vector<std::string>& args,
                           const std::vector<std::string>& env)
{
    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
    // Close-on-exec keeps the pipe ends out of other children; one holding a copy of the input's
    // write end would keep closeStdin() from signalling the end of input.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
        for (int fd : {in[0], in[1], out[0], out[1]}) closeFd(fd);
        return;
    }
    const auto environment = mergedEnvironment(env);
    std::vector<char*> envp;
    for (const auto& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_ = spawn(executable, args, in[0], out[1], -1, envp.data());
    // The child has its own copies. If this process kept the output's write end open, readLine()
    // would never see the end of the output.
    closeFd(in[0]);
    closeFd(out[1]);
    stdinFd_ = in[1];
    stdoutFd_ = out[0];
}

ChildProcess::~ChildProcess()
{
    if (pid_ >= 0 && !reap(false)) {
        kill(pid_, SIGKILL);
        reap(true);
    }
    closeFd(stdinFd_);
    closeFd(stdoutFd_);
}

// Bytes after the newline stay in buffered_ for the next call: from "open\nrea" it returns "open"
// and keeps "rea". A partial line also stays there when the time runs out.
std::optional<std::string> ChildProcess::readLine(std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    while (buffered_.find('\n') == std::string::npos) {
        pollfd p{stdoutFd_, POLLIN, 0};
        const int ready = poll(&p, 1, msLeft(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return std::nullopt;
        char buffer[256];
        const ssize_t n = read(stdoutFd_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        buffered_.append(buffer, static_cast<std::size_t>(n));
    }
    const auto end = buffered_.find('\n');
    std::string line = buffered_.substr(0, end);
    buffered_.erase(0, end + 1);
    return line;
}

void ChildProcess::signal(int number)
{
    // A child that has ended but is not yet collected still holds its process id; once reap() has
    // collected it, nothing is sent.
    if (pid_ >= 0 && !reap(false)) kill(pid_, number);
}

void ChildProcess::closeStdin()
{
    closeFd(stdinFd_);
}

// waitpid() yields a child's status only once, so it is cached. Without wait, a running child
// gives r = 0 and the result stays empty.
std::optional<int> ChildProcess::reap(bool wait)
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

std::optional<int> ChildProcess::waitForExit(std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    // The child is checked before the clock, so even a time-out of 0 reports one that has already
    // ended.
    while (!reap(false)) {
        if (Clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(milliseconds(5));
    }
    return status_;
}

}  // namespace ktm
