#include "platform/qt/QtTimer.h"

#include <algorithm>

namespace ktm {

namespace {
// QTimer fires a zero interval whenever the event queue is empty, a busy loop; one
// millisecond stands in for it.
int effectiveInterval(int ms)
{
    return std::max(1, ms);
}
}  // namespace

QtTimer::QtTimer()
{
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(effectiveInterval(interval_));
    QObject::connect(&timer_, &QTimer::timeout, [tick = tick_] { tick->raise(); });
}

// Receivers not yet called in a tick in progress are skipped: their owners may be gone too.
QtTimer::~QtTimer()
{
    tick_->disconnectAll();
}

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
    return tick_->connect(std::move(receiver));
}

void QtTimer::disconnect(int id)
{
    tick_->disconnect(id);
}

}  // namespace ktm
