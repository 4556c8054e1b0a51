/*
 * Puts interval ticks on the scheduler's virtual time. Arming stores a due time and a sequence
 * number, by which the scheduler picks the timer to fire; firing re-arms first and then calls the
 * receivers.
 */
#include "platform/fake/VirtualTimer.h"

#include <algorithm>

#include "platform/fake/VirtualScheduler.h"

namespace ktm {

VirtualTimer::VirtualTimer(VirtualScheduler& scheduler) : scheduler_(scheduler)
{
    scheduler_.attach(this);
}

VirtualTimer::~VirtualTimer()
{
    *alive_ = false;
    scheduler_.detach(this);
}

void VirtualTimer::record()
{
    changes_.push_back({scheduler_.now(), interval_, enabled_});
}

// A zero interval would tick without time passing; one millisecond stands in for it.
void VirtualTimer::restart()
{
    // At time 100 an interval of 20 gives 120, and an interval of 0 gives 101.
    due_ = scheduler_.now() + std::max(1, interval_);
    sequence_ = scheduler_.nextSequence_++;
}

void VirtualTimer::setInterval(int ms)
{
    interval_ = ms;
    if (enabled_) restart();
    record();
}

void VirtualTimer::setEnabled(bool on)
{
    enabled_ = on;
    if (on) restart();
    record();
}

int VirtualTimer::connect(Receiver receiver)
{
    const int id = ++lastId_;
    receivers_.push_back({id, std::make_shared<Receiver>(std::move(receiver))});
    return id;
}

void VirtualTimer::disconnect(int id)
{
    std::erase_if(receivers_, [id](const Slot& s) { return s.id == id; });
}

void VirtualTimer::fire()
{
    ++ticks_;
    restart();  // the next tick is one interval on, unless a receiver re-arms it
    // A receiver may destroy this timer; the shared flag outlives it and is read before any member
    // is touched again.
    const auto alive = alive_;
    // Iterating over a copy lets receivers connect or disconnect; one connected during a tick
    // first hears the next.
    const auto snapshot = receivers_;
    for (const Slot& slot : snapshot) {
        if (!*alive) return;
        const bool connected = std::any_of(receivers_.begin(), receivers_.end(),
                                           [&](const Slot& s) { return s.id == slot.id; });
        if (connected) (*slot.receiver)();
    }
}

}  // namespace ktm
