#include "sim/SimulatorLoop.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <random>

#include "sim/PseudoTerminal.h"
#include "sim/SimEngine.h"
#include "sim/SteadyTickClock.h"

namespace ktm {

namespace {

// Self-pipe: the signal handler only writes a byte that wakes the poll loop.
int signalPipe[2] = {-1, -1};

extern "C" void onTerminate(int)
{
    const int saved = errno;
    const char b = 1;
    [[maybe_unused]] const auto n = write(signalPipe[1], &b, 1);
    errno = saved;
}

bool installSignals(std::string& error)
{
    if (pipe(signalPipe) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    for (const int fd : signalPipe) {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    struct sigaction sa {};
    sa.sa_handler = onTerminate;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
    return true;
}

// After an exit fault: how long to wait for the client to read the half reply, because a
// pseudo-terminal throws away what is unread when its master closes.
constexpr std::int64_t kDrainSeenMs = 200;  // when the bytes were never seen queued
constexpr std::int64_t kDrainLimitMs = 2000;
// Replies the client does not read pile up; past this they are dropped.
constexpr std::size_t kMaxPendingOutput = 8u << 20;
// A stale exclusive flag is looked for after each close of the device. A killed client's
// descriptors close before its lock is dropped, so a flag still locked is looked at again
// soon for a while, then slowly for as long as it stays set. Without close events the slow
// look goes on all the time.
constexpr std::uint32_t kReclaimSoonMs = 20;
constexpr int kReclaimSoonTimes = 25;
constexpr std::uint32_t kReclaimSlowMs = 1000;

}  // namespace

SimulatorLoop::SimulatorLoop(SimOptions options) : options_(std::move(options)) {}

int SimulatorLoop::run(std::FILE* out, std::FILE* err)
{
    SteadyTickClock clock;
    const std::uint32_t seed = options_.seed ? *options_.seed : std::random_device{}();

    std::ofstream logFile;
    if (!options_.logPath.empty()) {
        logFile.open(options_.logPath, std::ios::out | std::ios::trunc);
        if (!logFile) {
            std::fprintf(err, "ktm27qx-sim: cannot write the log %s: %s\n",
                         options_.logPath.c_str(), std::strerror(errno));
            return 1;
        }
    }

    std::vector<ModuleModel> modules;
    for (std::size_t i = 0; i < options_.addresses.size(); ++i) {
        modules.emplace_back(options_.startValuesFor(i, seed), clock);
    }
    SimBus bus(std::move(modules));
    FaultInjector faults(options_.fault, options_.faultCount, seed ^ 0x9E3779B9u);
    TrafficLog log(logFile.is_open() ? &logFile : nullptr, clock);

    std::string error;
    const auto pty = PseudoTerminal::open(bus.module(0).activeLine(), error);
    if (!pty) {
        std::fprintf(err, "ktm27qx-sim: cannot open a pseudo-terminal: %s\n", error.c_str());
        return 1;
    }
    if (!options_.linkPath.empty() && !pty->createLink(options_.linkPath, error)) {
        std::fprintf(err, "ktm27qx-sim: cannot create the link: %s\n", error.c_str());
        return 1;
    }
    if (!installSignals(error)) {
        std::fprintf(err, "ktm27qx-sim: %s\n", error.c_str());
        return 1;
    }
    std::fprintf(out, "%s\n", pty->devicePath().c_str());
    std::fflush(out);

    SimEngine engine(
        bus, faults, log, clock, [&pty] { return pty->lineSettings(); }, options_.turnaroundMs);
    Bytes pending;
    bool exitWhenWritten = false;
    bool draining = false;
    bool drainSeen = false;
    std::uint32_t drainStart = 0;
    std::uint32_t masterQuietUntil = 0;
    bool masterQuiet = false;
    const bool closesSeen = pty->closeEventsFd() >= 0;
    std::optional<std::uint32_t> reclaimAt;
    if (!closesSeen) reclaimAt = clock.tickCount() + kReclaimSlowMs;
    int reclaimSoon = 0;

    while (true) {
        if (draining) {
            const int unread = pty->unreadByClient();
            drainSeen = drainSeen || unread > 0;
            const std::int64_t waited = static_cast<std::uint32_t>(clock.tickCount() - drainStart);
            if ((drainSeen && unread == 0) || (!drainSeen && waited >= kDrainSeenMs) ||
                waited >= kDrainLimitMs) {
                return 0;
            }
        }
        if (masterQuiet && static_cast<std::int32_t>(clock.tickCount() - masterQuietUntil) >= 0) {
            masterQuiet = false;
        }

        if (reclaimAt && static_cast<std::int32_t>(clock.tickCount() - *reclaimAt) >= 0) {
            reclaimAt.reset();
            if (pty->releaseStaleExclusive() == PseudoTerminal::Exclusive::Held) {
                reclaimAt = clock.tickCount() + (reclaimSoon > 0 ? kReclaimSoonMs : kReclaimSlowMs);
                reclaimSoon = std::max(0, reclaimSoon - 1);
            } else {
                reclaimSoon = 0;
                if (!closesSeen) reclaimAt = clock.tickCount() + kReclaimSlowMs;
            }
        }

        pollfd fds[4] = {};
        fds[0] = {signalPipe[0], POLLIN, 0};
        fds[1] = {masterQuiet ? -1 : pty->masterFd(),
                  static_cast<short>(POLLIN | (pending.empty() ? 0 : POLLOUT)), 0};
        fds[2] = {options_.exitOnStdinEof ? STDIN_FILENO : -1, POLLIN, 0};
        fds[3] = {pty->closeEventsFd(), POLLIN, 0};
        int timeout = engine.msUntilNextEvent().value_or(-1);
        if (draining || masterQuiet) timeout = timeout < 0 ? 5 : std::min(timeout, 5);
        if (reclaimAt) {
            const int untilReclaim =
                std::max(0, static_cast<std::int32_t>(*reclaimAt - clock.tickCount()));
            timeout = timeout < 0 ? untilReclaim : std::min(timeout, untilReclaim);
        }

        if (poll(fds, 4, timeout) < 0 && errno != EINTR) {
            std::fprintf(err, "ktm27qx-sim: poll: %s\n", std::strerror(errno));
            return 1;
        }
        if (fds[0].revents != 0) return 0;

        if (fds[3].revents != 0) {
            pty->drainCloseEvents();
            reclaimAt = clock.tickCount();
            reclaimSoon = kReclaimSoonTimes;
        }

        if (fds[2].revents != 0) {
            char sink[256];
            const ssize_t n = read(STDIN_FILENO, sink, sizeof sink);
            if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) return 0;
        }

        if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            std::uint8_t buffer[4096];
            while (true) {
                const ssize_t n = read(pty->masterFd(), buffer, sizeof buffer);
                if (n > 0) {
                    if (!draining) engine.receive(ByteView(buffer, static_cast<std::size_t>(n)));
                    continue;
                }
                if (n < 0 && errno == EINTR) continue;
                if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
                    // No client side left to read from: do not spin on the hang-up.
                    masterQuiet = true;
                    masterQuietUntil = clock.tickCount() + 20;
                }
                break;
            }
        }

        if (!draining) {
            for (auto& t : engine.poll()) {
                pending.insert(pending.end(), t.bytes.begin(), t.bytes.end());
                if (t.exitAfter) {
                    exitWhenWritten = true;
                    break;
                }
            }
        }
        if (pending.size() > kMaxPendingOutput) pending.clear();

        while (!pending.empty()) {
            const ssize_t n = write(pty->masterFd(), pending.data(), pending.size());
            if (n > 0) {
                pending.erase(pending.begin(), pending.begin() + n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            break;  // EAGAIN: the client's queue is full; POLLOUT tells when to go on
        }
        if (exitWhenWritten && pending.empty() && !draining) {
            draining = true;
            drainStart = clock.tickCount();
        }
    }
}

}  // namespace ktm
