/*
 * Simulates time on one thread: a millisecond counter moves when a due tick is delivered or a step
 * of time ends. Pumping and advancing both make one delivery at a time and look at the posted
 * queue before the timers, so a task posted by a tick comes ahead of the next tick.
 */
#include "platform/fake/VirtualScheduler.h"

#include <algorithm>

#include "platform/fake/VirtualTimer.h"

namespace ktm {

VirtualScheduler::VirtualScheduler(std::uint32_t startTick) : startTick_(startTick) {}

VirtualScheduler::~VirtualScheduler() = default;

std::unique_ptr<VirtualTimer> VirtualScheduler::createTimer()
{
    return std::make_unique<VirtualTimer>(*this);
}

std::uint32_t VirtualScheduler::tickCount() const
{
    // The sum wraps modulo 2^32: a start of 4294967290 reads 4 after 10 ms.
    return startTick_ + static_cast<std::uint32_t>(now_);
}

void VirtualScheduler::attach(VirtualTimer* timer)
{
    timers_.push_back(timer);
}

void VirtualScheduler::detach(VirtualTimer* timer)
{
    std::erase(timers_, timer);
}

void VirtualScheduler::post(std::function<void()> task)
{
    posted_.push_back(std::move(task));
}

bool VirtualScheduler::runPosted()
{
    if (posted_.empty()) return false;
    // Taken off the queue before it runs, so a task that pumps again does not run itself twice.
    auto task = std::move(posted_.front());
    posted_.pop_front();
    task();
    return true;
}

// Delivers the earliest tick due no later than `until`; ties go to the timer armed first.
bool VirtualScheduler::runOneDue(std::int64_t until)
{
    VirtualTimer* next = nullptr;
    for (VirtualTimer* t : timers_) {
        if (!t->enabled_ || t->due_ > until) continue;
        if (next == nullptr || t->due_ < next->due_ ||
            (t->due_ == next->due_ && t->sequence_ < next->sequence_)) {
            next = t;
        }
    }
    if (next == nullptr) return false;
    // Time jumps to the tick's due time, but not back if the timer is already overdue.
    now_ = std::max(now_, next->due_);
    next->fire();
    return true;
}

void VirtualScheduler::processPendingEvents()
{
    ++pumpCount_;
    // Only what is waiting now: a timer re-armed by its own tick falls due in the future.
    while (runPosted() || runOneDue(now_)) {
    }
}

void VirtualScheduler::advance(std::int64_t ms)
{
    const std::int64_t target = now_ + ms;
    while (runPosted() || runOneDue(target)) {
    }
    now_ = std::max(now_, target);
}

bool VirtualScheduler::advanceUntil(const std::function<bool()>& done, std::int64_t limitMs)
{
    const std::int64_t target = now_ + limitMs;
    if (done()) return true;
    while (runPosted() || runOneDue(target)) {
        if (done()) return true;
    }
    // Reached when nothing more is due; done() gets a last look with the whole limit elapsed.
    now_ = std::max(now_, target);
    return done();
}

}  // namespace ktm
