/*
 * Multiplexes descriptors, timers, posted tasks and signals onto one thread by repeating
 * iterate(), which run(), runUntil() and processPendingEvents() call with different waiting rules.
 * Other threads and the signal handler leave their data in a locked queue or in atomics and then
 * write to a pipe whose read end is the first descriptor polled. Since callbacks may change
 * watches, timers and hooks or start a nested round, the dispatch steps look watches up afresh by
 * id and keep callables alive through shared pointers.
 */
#include "platform/posix/PollLoop.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <system_error>

#include "platform/posix/PollWait.h"
#include "platform/posix/PosixTimer.h"

namespace ktm {

namespace {

constexpr std::int64_t kNoDeadline = std::numeric_limits<std::int64_t>::max();

// What the signal handler may touch: lock-free atomics only.
struct SignalSlot {
    std::atomic<bool> pending{false};
    std::atomic<PollLoop*> loop{nullptr};
};
static_assert(std::atomic<bool>::is_always_lock_free);
static_assert(std::atomic<PollLoop*>::is_always_lock_free);

SignalSlot signalSlots[NSIG];

extern "C" void onCaughtSignal(int sig)
{
    // wakeUp() may change errno, which the interrupted code could be about to read.
    const int saved = errno;
    SignalSlot& slot = signalSlots[sig];
    // Set before the wake-up, so the round it causes finds the signal pending.
    slot.pending.store(true);
    if (PollLoop* loop = slot.loop.load()) loop->wakeUp();
    errno = saved;
}

short pollEvents(PollLoop::IoEvents events)
{
    short out = 0;
    if ((events & PollLoop::Readable) != 0) out |= POLLIN;
    if ((events & PollLoop::Writable) != 0) out |= POLLOUT;
    return out;
}

PollLoop::IoEvents ioEvents(short revents)
{
    PollLoop::IoEvents out = 0;
    if ((revents & POLLIN) != 0) out |= PollLoop::Readable;
    if ((revents & POLLOUT) != 0) out |= PollLoop::Writable;
    // POLLIN with POLLHUP gives Readable and HangUp together, so the last bytes can still be read.
    if ((revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) out |= PollLoop::HangUp;
    return out;
}

[[noreturn]] void fail(const char* what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

struct PollLoop::SignalHook {
    int sig;
    struct sigaction previous;
    std::shared_ptr<SignalCallback> callback;
};

PollLoop::PollLoop()
{
    int fds[2] = {-1, -1};
    // Non-blocking on both ends: draining stops at an empty pipe, and a wake-up does not stall a
    // signal handler.
    if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) fail("pipe2");
    wakeRead_ = fds[0];
    wakeWrite_ = fds[1];
}

PollLoop::~PollLoop()
{
    for (const auto& hook : signals_) releaseSignal(*hook);
    for (PosixTimer* t : timers_) t->loop_ = nullptr;
    ::close(wakeRead_);
    ::close(wakeWrite_);
}

int PollLoop::run()
{
    while (!quit_.load()) iterate(true, kNoDeadline);
    quit_.store(false);
    return quitCode_.load();
}

void PollLoop::quit(int code)
{
    // Stored ahead of the flag, so a run() that sees the flag reads this code.
    quitCode_.store(code);
    quit_.store(true);
    wakeUp();
}

bool PollLoop::runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    const std::int64_t deadline =
        clock_.nowUs() + std::chrono::duration_cast<std::chrono::microseconds>(limit).count();
    while (true) {
        // Asked first, so a condition that holds wins even when the limit is zero or a quit is
        // pending.
        if (done()) return true;
        if (quit_.load() || clock_.nowUs() >= deadline) return false;
        iterate(true, deadline);
    }
}

void PollLoop::processPendingEvents()
{
    iterate(false, kNoDeadline);
}

void PollLoop::post(Task task)
{
    {
        const std::lock_guard lock(postedMutex_);
        posted_.push_back(std::move(task));
    }
    wakeUp();
}

// One byte in the pipe is enough to end the wait; the flag saves a write per call until
// the loop has drained it.
void PollLoop::wakeUp()
{
    if (wakePending_.exchange(true)) return;
    const char b = 1;
    [[maybe_unused]] const auto n = ::write(wakeWrite_, &b, 1);
}

int PollLoop::watch(int fd, IoEvents events, IoCallback callback)
{
    const int id = ++lastWatchId_;
    watches_.push_back(
        {id, fd, events, false, false, std::make_shared<IoCallback>(std::move(callback))});
    return id;
}

void PollLoop::setEvents(int id, IoEvents events)
{
    if (Watch* w = findWatch(id)) {
        w->events = events;
        w->suspended = false;
    }
}

void PollLoop::rearm(int id)
{
    if (Watch* w = findWatch(id)) w->suspended = false;
}

bool PollLoop::isSuspended(int id) const
{
    const Watch* w = findWatch(id);
    return w != nullptr && w->suspended;
}

void PollLoop::unwatch(int id)
{
    std::erase_if(watches_, [id](const Watch& w) { return w.id == id; });
}

bool PollLoop::onSignal(std::initializer_list<int> signals, SignalCallback callback)
{
    const auto isHeld = [this](int sig) {
        return std::any_of(signals_.begin(), signals_.end(),
                           [sig](const auto& h) { return h->sig == sig; });
    };
    std::vector<std::shared_ptr<SignalHook>> added;
    // Releases just the hooks this call added; signals held from earlier calls keep their
    // callback.
    const auto undo = [&] {
        for (const auto& hook : added) {
            releaseSignal(*hook);
            std::erase(signals_, hook);
        }
        return false;
    };
    for (int sig : signals) {
        if (sig <= 0 || sig >= NSIG) return undo();
        // Already caught by this loop: there is nothing to install, and its callback changes only
        // once all signals have succeeded.
        if (isHeld(sig)) continue;
        PollLoop* holder = nullptr;
        // Claims the slot atomically; this fails if another loop, perhaps on another thread, owns
        // the signal.
        if (!signalSlots[sig].loop.compare_exchange_strong(holder, this)) return undo();
        auto hook = std::make_shared<SignalHook>();
        hook->sig = sig;
        struct sigaction sa {};
        sa.sa_handler = onCaughtSignal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;  // other blocking calls carry on; poll() still returns
        if (::sigaction(sig, &sa, &hook->previous) != 0) {
            // The hook is not in the list yet, so undo() would miss this slot.
            signalSlots[sig].loop.store(nullptr);
            return undo();
        }
        signals_.push_back(hook);
        added.push_back(hook);
    }
    const auto shared = std::make_shared<SignalCallback>(std::move(callback));
    for (const auto& hook : signals_) {
        if (std::find(signals.begin(), signals.end(), hook->sig) != signals.end()) {
            hook->callback = shared;
        }
    }
    return true;
}

void PollLoop::releaseSignal(const SignalHook& hook)
{
    ::sigaction(hook.sig, &hook.previous, nullptr);
    // Freed only after the old action is back; otherwise another loop could install its handler
    // and have it overwritten.
    signalSlots[hook.sig].loop.store(nullptr);
    signalSlots[hook.sig].pending.store(false);
}

std::unique_ptr<PosixTimer> PollLoop::createTimer()
{
    return std::make_unique<PosixTimer>(*this);
}

void PollLoop::attach(PosixTimer* timer)
{
    timers_.push_back(timer);
}

void PollLoop::detach(PosixTimer* timer)
{
    std::erase(timers_, timer);
}

PollLoop::Watch* PollLoop::findWatch(int id)
{
    const auto it =
        std::find_if(watches_.begin(), watches_.end(), [id](const Watch& w) { return w.id == id; });
    return it == watches_.end() ? nullptr : &*it;
}

const PollLoop::Watch* PollLoop::findWatch(int id) const
{
    return const_cast<PollLoop*>(this)->findWatch(id);
}

bool PollLoop::hasPosted() const
{
    const std::lock_guard lock(postedMutex_);
    return !posted_.empty();
}

std::int64_t PollLoop::pollTimeoutUs(bool mayWait, std::int64_t deadlineUs) const
{
    // Work is already waiting or a quit is pending, so poll() must not sleep.
    if (!mayWait || quit_.load() || hasPosted()) return 0;
    std::int64_t until = deadlineUs;
    for (const PosixTimer* t : timers_) {
        // A firing timer cannot tick in a nested round, so its due time must not shorten the wait.
        if (t->enabled_ && !t->firing_) until = std::min(until, t->dueUs_);
    }
    if (until == kNoDeadline) return -1;
    // With a deadline 10000 us away and a timer due in 4000 the wait is 4000; an overdue timer
    // gives 0.
    return std::max<std::int64_t>(0, until - clock_.nowUs());
}

void PollLoop::iterate(bool mayWait, std::int64_t deadlineUs)
{
    std::vector<pollfd> fds;
    std::vector<int> ids;
    fds.reserve(watches_.size() + 1);
    ids.reserve(watches_.size());
    fds.push_back({wakeRead_, POLLIN, 0});
    for (const Watch& w : watches_) {
        // A busy watch's callback cannot be called again yet, so polling its unread data would
        // make nested rounds spin.
        if (w.suspended || w.busy || w.events == 0) continue;
        fds.push_back({w.fd, pollEvents(w.events), 0});
        // ids[i] belongs to fds[i + 1], as fds[0] is the wake-up pipe.
        ids.push_back(w.id);
    }

    const std::int64_t timeout = pollTimeoutUs(mayWait, deadlineUs);
    pollCount_.fetch_add(1, std::memory_order_relaxed);
    if (pollFor(fds.data(), fds.size(), timeout) < 0) {
        if (errno != EINTR) fail("poll");
        for (pollfd& p : fds) p.revents = 0;  // left undefined by an interrupted poll()
    }

    if (fds[0].revents != 0) drainWakeUps();
    deliverSignals();
    dispatchReady(fds, ids);
    runPosted();
    runDueTimers();
}

// Drained before the flag is cleared: a wakeUp() in between finds the flag still set and
// writes nothing, but what it announces is looked at later in this round.
void PollLoop::drainWakeUps()
{
    char sink[64];
    while (::read(wakeRead_, sink, sizeof sink) > 0) {
    }
    wakePending_.store(false);
}

void PollLoop::deliverSignals()
{
    const auto hooks = signals_;  // a callback may add signals
    for (const auto& hook : hooks) {
        // Cleared before the callback runs, so a signal that arrives meanwhile is delivered in a
        // later round.
        if (!signalSlots[hook->sig].pending.exchange(false)) continue;
        const auto callback = hook->callback;  // onSignal() from inside may replace it
        (*callback)(hook->sig);
    }
}

void PollLoop::dispatchReady(const std::vector<pollfd>& fds, const std::vector<int>& ids)
{
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const short revents = fds[i + 1].revents;
        if (revents == 0) continue;
        Watch* w = findWatch(ids[i]);  // an earlier callback may have removed or changed it
        if (w == nullptr || w->suspended || w->busy) continue;
        // If an earlier callback switched this watch from Readable to Writable, a leftover POLLIN
        // is dropped here.
        const IoEvents what = ioEvents(revents) & (w->events | HangUp);
        if (what == 0) continue;
        if ((what & HangUp) != 0) w->suspended = true;
        // This copy keeps the callable alive if the callback removes its own watch.
        const auto callback = w->callback;
        w->busy = true;
        (*callback)(what);
        // Looked up again because the callback may have removed the watch or moved the vector's
        // elements.
        if (Watch* still = findWatch(ids[i])) still->busy = false;
    }
}

// Tasks posted while these run wait for the next round; a task that lets a nested round run
// hands it the rest of the queue, which keeps the order.
void PollLoop::runPosted()
{
    std::size_t count = 0;
    {
        const std::lock_guard lock(postedMutex_);
        count = posted_.size();
    }
    for (; count > 0; --count) {
        Task task;
        {
            const std::lock_guard lock(postedMutex_);
            // A nested round inside an earlier task may have emptied the queue before the count
            // ran out.
            if (posted_.empty()) return;
            task = std::move(posted_.front());
            posted_.pop_front();
        }
        // Runs without the lock, which post() from inside the task needs.
        task();
    }
}

// Timers re-armed by their own tick are due after the round's start, so this ends.
void PollLoop::runDueTimers()
{
    // With a start of 110, timers due at 100 and 105 fire in that order, while one due at 111
    // waits for a later round.
    const std::int64_t start = clock_.nowUs();
    while (true) {
        PosixTimer* next = nullptr;
        for (PosixTimer* t : timers_) {
            if (!t->enabled_ || t->firing_ || t->dueUs_ > start) continue;
            if (next == nullptr || t->dueUs_ < next->dueUs_ ||
                (t->dueUs_ == next->dueUs_ && t->sequence_ < next->sequence_)) {
                next = t;
            }
        }
        if (next == nullptr) return;
        // The search starts over after each tick, since a receiver may have destroyed, stopped or
        // re-armed timers.
        next->fire(clock_.nowUs());
    }
}

}  // namespace ktm
