#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace ktm {

// Another program started for a test, with its standard input and output on pipes that this
// object holds; its standard error is inherited. The destructor kills (SIGKILL) and reaps it
// if it still runs.
//
//   ChildProcess holder(exe, {device});
//   ASSERT_EQ(holder.readLine(), "open");
//   holder.signal(SIGKILL);
class ChildProcess {
public:
    static constexpr std::chrono::milliseconds kDefaultTimeout{5000};

    // env: "NAME=value" entries added to (or replacing those of) this process's environment.
    ChildProcess(const std::string& executable, const std::vector<std::string>& args,
                 const std::vector<std::string>& env = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ >= 0; }
    pid_t pid() const { return pid_; }

    // The next line of its standard output without the newline; nothing at its end or
    // when no whole line came within the time-out.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout = kDefaultTimeout);
    void signal(int number);
    void closeStdin();
    // The exit status once it has ended within the time-out (128 + signal for a signal).
    std::optional<int> waitForExit(std::chrono::milliseconds timeout = kDefaultTimeout);

    // posix_spawn with the given descriptors as standard input, output and error (-1 to
    // inherit); -1 when it could not start.
    static pid_t spawn(const std::string& executable, const std::vector<std::string>& args,
                       int inFd, int outFd, int errFd, char* const* envp);
    // A wait status in the shell's convention.
    static int decodeStatus(int status);

private:
    std::optional<int> reap(bool wait);

    pid_t pid_ = -1;
    std::optional<int> status_;
    int stdinFd_ = -1;
    int stdoutFd_ = -1;
    std::string buffered_;
};

}  // namespace ktm
