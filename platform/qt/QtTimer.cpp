#include "platform/qt/QtTimer.h"

#include <algorithm>

namespace ktm {

namespace {
// QTimer fires a zero interval whenever the event queue is empty, a busy loop; one
// millisecond stands in for it.
int effectiveInterval(int ms) { return std::max(1, ms); }
}  // namespace

QtTimer::QtTimer()
{
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(effectiveInterval(interval_));
    QObject::connect(&timer_, &QTimer::timeout, [this] { fire(); });
}

QtTimer::~QtTimer() { *alive_ = false; }

void QtTimer::setInterval(int ms)
{
    interval_ = ms;
    // QTimer restarts an active timer with the new interval.
    timer_.setInterval(effectiveInterval(ms));
}

void QtTimer::setEnabled(bool on)
{
    if (on) {
        timer_.start();  // a running timer starts a full interval anew
    } else {
        timer_.stop();
    }
}

int QtTimer::connect(Receiver receiver)
{
    const int id = ++lastId_;
    receivers_.push_back({id, std::make_shared<Receiver>(std::move(receiver))});
    return id;
}

void QtTimer::disconnect(int id)
{
    std::erase_if(receivers_, [id](const Slot& s) { return s.id == id; });
}

// A receiver may disconnect others or destroy the timer (a window unloading itself).
void QtTimer::fire()
{
    const auto alive = alive_;
    const auto snapshot = receivers_;
    for (const Slot& slot : snapshot) {
        if (!*alive) return;
        const bool connected = std::any_of(receivers_.begin(), receivers_.end(),
                                           [&](const Slot& s) { return s.id == slot.id; });
        if (connected) (*slot.receiver)();
    }
}

}  // namespace ktm
