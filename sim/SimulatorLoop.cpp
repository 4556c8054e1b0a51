#include "sim/SimulatorLoop.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <random>
#include <system_error>

#include "platform/posix/PollLoop.h"
#include "platform/posix/PosixTimer.h"
#include "sim/PseudoTerminal.h"
#include "sim/SimEngine.h"

namespace ktm {

namespace {

// After an exit fault: how long to wait for the client to read the half reply, because a
// pseudo-terminal throws away what is unread when its master closes.
constexpr std::uint32_t kDrainSeenMs = 200;  // when the bytes were never seen queued
constexpr std::uint32_t kDrainLimitMs = 2000;
constexpr int kDrainLookMs = 5;
// Replies the client does not read pile up; past this they are dropped.
constexpr std::size_t kMaxPendingOutput = 8u << 20;
// The loop stops polling a master that hung up; it is polled again after this long.
constexpr int kMasterRearmMs = 20;
// A stale exclusive flag is looked for after each close of the device. A killed client's
// descriptors close before its lock is dropped, so a flag still locked is looked at again
// soon for a while, then slowly for as long as it stays set. Without close events the slow
// look goes on all the time.
constexpr int kReclaimSoonMs = 20;
constexpr int kReclaimSoonTimes = 25;
constexpr int kReclaimSlowMs = 1000;

// Also a restart: the next tick comes ms from now.
void startTimer(PosixTimer& timer, int ms)
{
    timer.setInterval(ms);
    timer.setEnabled(true);
}

}  // namespace

SimulatorLoop::SimulatorLoop(SimOptions options) : options_(std::move(options)) {}

int SimulatorLoop::run(std::FILE* out, std::FILE* err)
{
    try {
        return serve(out, err);
    } catch (const std::system_error& e) {
        std::fprintf(err, "ktm27qx-sim: %s\n", e.what());
        return 1;
    }
}

int SimulatorLoop::serve(std::FILE* out, std::FILE* err)
{
    PollLoop loop;
    const MonotonicClock& clock = loop.clock();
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
    FaultInjector faults(options_.fault, options_.faultCount, seed ^ 0x9E3779B9u,
                         options_.faultAfter);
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
    if (!loop.onSignal({SIGTERM, SIGINT, SIGHUP}, [&loop](int) { loop.quit(0); })) {
        std::fprintf(err, "ktm27qx-sim: cannot catch SIGTERM, SIGINT and SIGHUP\n");
        return 1;
    }
    signal(SIGPIPE, SIG_IGN);
    std::fprintf(out, "%s\n", pty->devicePath().c_str());
    std::fflush(out);

    if (options_.exitOnStdinEof) {
        loop.watch(STDIN_FILENO, PollLoop::Readable, [&loop](PollLoop::IoEvents what) {
            char sink[256];
            const ssize_t n = read(STDIN_FILENO, sink, sizeof sink);
            if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN) ||
                (what & PollLoop::HangUp) != 0) {
                loop.quit(0);
            }
        });
    }

    SimEngine engine(
        bus, faults, log, clock, [&pty] { return pty->lineSettings(); }, options_.turnaroundMs);
    const int master = pty->masterFd();
    Bytes pending;
    bool exitWhenWritten = false;
    bool stopOnInput = false;
    bool draining = false;
    bool drainSeen = false;
    std::uint32_t drainStart = 0;
    PosixTimer engineTimer(loop);
    PosixTimer masterRearm(loop);
    PosixTimer drainTimer(loop);
    PosixTimer reclaimTimer(loop);
    int masterWatch = 0;

    const auto masterEvents = [&pending] {
        return PollLoop::Readable | (pending.empty() ? 0u : PollLoop::Writable);
    };
    const auto checkDrain = [&] {
        const int unread = pty->unreadByClient();
        drainSeen = drainSeen || unread > 0;
        const std::uint32_t waited = clock.tickCount() - drainStart;
        if ((drainSeen && unread == 0) || (!drainSeen && waited >= kDrainSeenMs) ||
            waited >= kDrainLimitMs) {
            loop.quit(0);
        }
    };
    // After the engine got bytes or its next event fell due: hands on what is due, writes
    // what the client takes and waits for the next event.
    const auto step = [&] {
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
            const ssize_t n = write(master, pending.data(), pending.size());
            if (n > 0) {
                pending.erase(pending.begin(), pending.begin() + n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            break;  // EAGAIN: the client's queue is full; Writable tells when to go on
        }
        // What the log says has happened, has: the request is acted on, the reply's bytes are
        // out. After a reply, the client goes on until its next request is on the line.
        if (options_.stopAfterFrames && log.frames() >= *options_.stopAfterFrames) {
            options_.stopAfterFrames.reset();
            if (log.lastFrame() == TrafficLog::Mark::Sent) {
                stopOnInput = true;
            } else {
                ::raise(SIGSTOP);
            }
        }
        if (exitWhenWritten && pending.empty() && !draining) {
            draining = true;
            drainStart = clock.tickCount();
            startTimer(drainTimer, kDrainLookMs);
            checkDrain();
        }
        const auto next = draining ? std::nullopt : engine.msUntilNextEvent();
        if (next) {
            startTimer(engineTimer, *next);
        } else {
            engineTimer.setEnabled(false);
        }
        // A suspended master gets its events from the re-arm.
        if (!loop.isSuspended(masterWatch)) loop.setEvents(masterWatch, masterEvents());
    };

    masterWatch = loop.watch(master, PollLoop::Readable, [&](PollLoop::IoEvents what) {
        if ((what & (PollLoop::Readable | PollLoop::HangUp)) != 0) {
            std::uint8_t buffer[4096];
            ssize_t n = 0;
            while ((n = read(master, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
                if (n > 0 && stopOnInput) {
                    stopOnInput = false;
                    ::raise(SIGSTOP);
                }
                if (n > 0 && !draining) {
                    engine.receive(ByteView(buffer, static_cast<std::size_t>(n)));
                }
            }
        }
        // No client side left to read from: the loop suspended the watch, so that the
        // hang-up does not keep it spinning.
        if ((what & PollLoop::HangUp) != 0) startTimer(masterRearm, kMasterRearmMs);
        step();
    });
    masterRearm.connect([&] {
        masterRearm.setEnabled(false);
        loop.setEvents(masterWatch, masterEvents());
    });
    engineTimer.connect(step);
    drainTimer.connect(checkDrain);

    const bool closesSeen = pty->closeEventsFd() >= 0;
    int reclaimSoon = 0;
    const auto reclaim = [&] {
        const bool held = pty->releaseStaleExclusive() == PseudoTerminal::Exclusive::Held;
        reclaimTimer.setInterval(held && reclaimSoon > 0 ? kReclaimSoonMs : kReclaimSlowMs);
        reclaimTimer.setEnabled(held || !closesSeen);
        reclaimSoon = held ? std::max(0, reclaimSoon - 1) : 0;
    };
    reclaimTimer.connect(reclaim);
    if (closesSeen) {
        loop.watch(pty->closeEventsFd(), PollLoop::Readable, [&](PollLoop::IoEvents) {
            pty->drainCloseEvents();
            reclaimSoon = kReclaimSoonTimes;
            reclaim();
        });
    }
    reclaim();

    return loop.run();
}

}  // namespace ktm
