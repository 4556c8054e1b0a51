/*
 * Puts a real ser2net process in front of a serial device for the length of a test and judges its
 * state from outside, through /proc and waitpid. The constructor picks two ports, writes the
 * configuration, spawns the server and polls until both ports listen, or leaves the reason in
 * startError_. Once stop has reaped the process it sets pid_ to -1, after which stop and
 * holdsDevice have nothing left to do.
 */
#include "tests/support/Ser2netProcess.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/ChildProcess.h"

extern char** environ;

namespace ktm {

namespace {

// Reaps the child if it has ended; ECHILD means it was reaped before, which counts as gone too.
// The deadline is checked after the look, so a zero time-out looks exactly once, as the
// constructor does to notice an early end.
bool processGone(pid_t pid, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid || (r < 0 && errno == ECHILD)) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace

bool Ser2netProcess::installed()
{
    return ::access(kExecutable, X_OK) == 0;
}

// Binds to port 0 so that the system chooses, then closes the socket, so the port is not reserved
// for the caller. Returns 0 when the bind fails.
std::uint16_t Ser2netProcess::freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    std::uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
        port = ntohs(a.sin_port);
    }
    ::close(fd);
    return port;
}

bool Ser2netProcess::listening(std::uint16_t port)
{
    std::ifstream in("/proc/net/tcp");
    std::string line;
    std::getline(in, line);
    char wanted[32];
    std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        if (local == wanted && state == "0A") return true;
    }
    return false;
}

Ser2netProcess::Ser2netProcess(const std::string& device, std::chrono::milliseconds startTimeout)
    : device_(device)
{
    if (!installed()) {
        startError_ = std::string(kExecutable) + " is not installed (scripts/install-deps)";
        return;
    }
    char pattern[] = "/tmp/ktm-ser2net-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        startError_ = "no temporary directory";
        return;
    }
    dir_ = pattern;
    rawPort_ = freePort();
    // The first port is free again by now and may be handed out twice, but the two accepters need
    // different ones.
    do {
        rfcPort_ = freePort();
    } while (rfcPort_ == rawPort_);
    const std::string config = dir_ + "/ser2net.yaml";
    {
        // The inner block closes the stream, and so writes it out, before ser2net is started to
        // read the file.
        std::ofstream out(config);
        out << "connection: &raw\n"
            << "  accepter: tcp,127.0.0.1," << rawPort_ << "\n"
            << "  connector: serialdev," << device << ",9600n81,local\n"
            << "connection: &rfc2217\n"
            << "  accepter: telnet(rfc2217),tcp,127.0.0.1," << rfcPort_ << "\n"
            << "  connector: serialdev," << device << ",9600n81,local\n";
    }
    const int logFd =
        ::open((dir_ + "/ser2net.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // The server must stay in the foreground: pid_ is then the server itself, which stop signals
    // and holdsDevice looks into.
    pid_ = ChildProcess::spawn(kExecutable, {"-n", "-d", "-c", config, "-P", dir_ + "/ser2net.pid"},
                               -1, logFd, logFd, environ);
    if (logFd >= 0) ::close(logFd);
    if (pid_ < 0) {
        startError_ = "ser2net did not start";
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() + startTimeout;
    // Looking in /proc leaves the device alone, while a trial connection would make ser2net open
    // it.
    while (!listening(rawPort_) || !listening(rfcPort_)) {
        if (std::chrono::steady_clock::now() >= deadline || processGone(pid_, {})) {
            startError_ = "ser2net does not listen: " + log();
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

Ser2netProcess::~Ser2netProcess()
{
    if (pid_ > 0 && !stop(SIGTERM)) stop(SIGKILL);
    // The directory goes after the process, which keeps its log and pid file there.
    if (!dir_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
}

bool Ser2netProcess::stop(int signal, std::chrono::milliseconds timeout)
{
    if (pid_ <= 0) return true;
    ::kill(pid_, signal);
    // On false pid_ is kept, so that the caller can try a stronger signal, as the destructor does.
    if (!processGone(pid_, timeout)) return false;
    pid_ = -1;
    return true;
}

bool Ser2netProcess::holdsDevice() const
{
    if (pid_ <= 0) return false;
    std::error_code ec;
    // Each entry is a link to what a descriptor has open. Its target is compared as text, so
    // device_ must be the real path and not a symbolic link to it. A directory that cannot be read
    // gives an empty range, and the answer is false.
    for (const auto& fd : std::filesystem::directory_iterator(
             "/proc/" + std::to_string(pid_) + "/fd", std::filesystem::directory_options{}, ec)) {
        std::error_code gone;  // closed while looked at
        if (std::filesystem::read_symlink(fd.path(), gone) == device_) return true;
    }
    return false;
}

bool Ser2netProcess::waitUntilDeviceReleased(std::chrono::milliseconds timeout) const
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (holdsDevice()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

std::string Ser2netProcess::rawUrl() const
{
    return "tcp://127.0.0.1:" + std::to_string(rawPort_);
}

std::string Ser2netProcess::rfc2217Url() const
{
    return "rfc2217://127.0.0.1:" + std::to_string(rfcPort_);
}

std::string Ser2netProcess::log() const
{
    // A log that cannot be opened reads as an empty string.
    std::ifstream in(dir_ + "/ser2net.log");
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace ktm
