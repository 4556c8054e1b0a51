#pragma once

#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/EventPump.h"
#include "platform/posix/MonotonicClock.h"

namespace ktm {

class PosixTimer;

// An event loop on poll(2) for programs without Qt: timers (PosixTimer), descriptor watches,
// posted tasks and signals, all delivered on the thread that runs the loop.
//
//   PollLoop loop;
//   PosixTimer pollTimer(loop);
//   pollTimer.connect([&] { link.poll(); });
//   pollTimer.setInterval(50);
//   pollTimer.setEnabled(true);
//   loop.watch(fd, PollLoop::Readable, [&](PollLoop::IoEvents what) { ... });
//   loop.onSignal({SIGTERM, SIGINT, SIGHUP}, [&](int sig) { loop.quit(128 + sig); });
//   return loop.run();
//
// A round waits in poll() until the next timer falls due, a watched descriptor is ready or
// wakeUp() is called; with nothing to do it sleeps. Then it delivers, in this order: signals,
// ready descriptors, the tasks posted so far (what they post waits), and the timers due at
// the start of that step in due-time order (ties: the one armed first). A late timer ticks
// once, not once for every interval it missed. Callbacks may let a nested round run
// (processPendingEvents or runUntil); a timer or watch is not called again while its own
// callback runs.
//
// Only post(), wakeUp() and quit() may be called from other threads; wakeUp() also from a
// signal handler. Timers must not outlive the loop in use; once it is gone they never tick.
class PollLoop : public EventPump {
public:
    // What a watch waits for and what its callback is told. HangUp covers hang-up and error
    // (POLLHUP, POLLERR, POLLNVAL); poll() reports it for every polled descriptor, asked or not.
    enum IoEvent : unsigned { Readable = 1u << 0, Writable = 1u << 1, HangUp = 1u << 2 };
    using IoEvents = unsigned;
    using IoCallback = std::function<void(IoEvents)>;
    using Task = std::function<void()>;
    using SignalCallback = std::function<void(int)>;

    PollLoop();
    ~PollLoop() override;
    PollLoop(const PollLoop&) = delete;
    PollLoop& operator=(const PollLoop&) = delete;

    // Runs rounds until quit(), and answers its code. A quit() that came before (also one
    // that ended a runUntil) ends it at once; run() uses the request up.
    int run();
    void quit(int code = 0);
    bool quitRequested() const { return quit_.load(); }

    // Runs rounds until done() holds (checked before the first and after every round), the
    // limit has passed or quit() was called. Answers whether done() held.
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);

    // One round without waiting: what is ready or due now, then back to the caller.
    void processPendingEvents() override;

    // The task runs on the loop's thread at the next round, in the order posted.
    void post(Task task);
    // Makes a waiting poll() return at once.
    void wakeUp();

    // Calls back with what happened while fd is ready for any of events (0: not polled at
    // all; HangUp alone: polled for the hang-up only). The descriptor should be non-blocking.
    // A hang-up is reported once, together with Readable or Writable if they hold too: the
    // watch is then suspended, so that a descriptor whose far end has gone for good cannot
    // keep poll() returning. Read what is left from within that callback, until read()
    // answers 0 or an error; rearm() or setEvents() to be told again. Answers the watch's id.
    int watch(int fd, IoEvents events, IoCallback callback);
    // Changes what the watch waits for and re-arms it.
    void setEvents(int id, IoEvents events);
    void rearm(int id);
    bool isSuspended(int id) const;
    // Also from inside the watch's own callback.
    void unwatch(int id);

    // Catches the signals and calls back on the loop's thread with the signal's number;
    // deliveries that come before the loop gets round to them count as one. Answers false,
    // catching none of them, when one cannot be caught or another loop holds it. The
    // destructor puts back the actions there were before.
    bool onSignal(std::initializer_list<int> signals, SignalCallback callback);

    std::unique_ptr<PosixTimer> createTimer();
    const MonotonicClock& clock() const { return clock_; }
    // How often the loop has called poll(), for tests that check it does not spin.
    std::uint64_t pollCount() const { return pollCount_.load(std::memory_order_relaxed); }

private:
    friend class PosixTimer;

    struct Watch {
        int id;
        int fd;
        IoEvents events;
        bool suspended = false;
        bool busy = false;
        std::shared_ptr<IoCallback> callback;
    };
    struct SignalHook;

    void attach(PosixTimer* timer);
    void detach(PosixTimer* timer);
    std::uint64_t nextSequence() { return nextSequence_++; }

    // One round. With mayWait, poll() waits for the next timer but not beyond deadlineUs.
    void iterate(bool mayWait, std::int64_t deadlineUs);
    std::int64_t pollTimeoutUs(bool mayWait, std::int64_t deadlineUs) const;
    void dispatchReady(const std::vector<pollfd>& fds, const std::vector<int>& ids);
    void drainWakeUps();
    void deliverSignals();
    void releaseSignal(const SignalHook& hook);
    void runPosted();
    void runDueTimers();
    Watch* findWatch(int id);
    const Watch* findWatch(int id) const;
    bool hasPosted() const;

    MonotonicClock clock_;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    std::atomic<bool> wakePending_{false};
    std::atomic<bool> quit_{false};
    std::atomic<int> quitCode_{0};
    std::atomic<std::uint64_t> pollCount_{0};

    std::vector<PosixTimer*> timers_;
    std::uint64_t nextSequence_ = 0;
    std::vector<Watch> watches_;
    int lastWatchId_ = 0;
    std::vector<std::shared_ptr<SignalHook>> signals_;

    mutable std::mutex postedMutex_;
    std::deque<Task> posted_;
};

}  // namespace ktm
