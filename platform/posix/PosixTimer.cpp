#include "platform/posix/PosixTimer.h"

#include <algorithm>

#include "platform/posix/PollLoop.h"

namespace ktm {

PosixTimer::PosixTimer(PollLoop& loop) : loop_(&loop)
{
    loop_->attach(this);
}

// Receivers not yet called in a tick in progress are skipped: their owners may be gone too.
PosixTimer::~PosixTimer()
{
    *alive_ = false;
    tick_->disconnectAll();
    if (loop_ != nullptr) loop_->detach(this);
}

// A zero interval would be due again at once and keep the loop from sleeping.
std::int64_t PosixTimer::stepUs() const
{
    return std::int64_t{std::max(1, interval_)} * 1000;
}

void PosixTimer::restart()
{
    if (loop_ == nullptr) return;
    dueUs_ = loop_->clock().nowUs() + stepUs();
    sequence_ = loop_->nextSequence();
}

void PosixTimer::setInterval(int ms)
{
    interval_ = ms;
    if (enabled_) restart();
}

void PosixTimer::setEnabled(bool on)
{
    enabled_ = on;
    if (on) restart();
}

int PosixTimer::connect(Receiver receiver)
{
    return tick_->connect(std::move(receiver));
}

void PosixTimer::disconnect(int id)
{
    tick_->disconnect(id);
}

void PosixTimer::fire(std::int64_t nowUs)
{
    // Next due one step after this one was due; past ticks that were missed are dropped,
    // keeping the phase (due 100, 150, 200; run at 260: next due 300, not 250 and 300).
    const std::int64_t step = stepUs();
    dueUs_ += step;
    if (dueUs_ <= nowUs) dueUs_ += ((nowUs - dueUs_) / step + 1) * step;
    sequence_ = loop_->nextSequence();

    const auto alive = alive_;
    const auto tick = tick_;
    firing_ = true;
    tick->raise();
    if (*alive) firing_ = false;
}

}  // namespace ktm
