#pragma once

#include <QTimer>
#include <memory>

#include "platform/Event.h"
#include "platform/Timer.h"

namespace ktm {

// A Timer on QTimer. Precise timer type: the link's quiet-line test and the reply timer count
// on intervals of 50 and 300 ms, not on the coarse 5 % slack of Qt's default.
class QtTimer : public Timer {
public:
    QtTimer();
    ~QtTimer() override;
    QtTimer(const QtTimer&) = delete;
    QtTimer& operator=(const QtTimer&) = delete;

    void setInterval(int ms) override;
    int interval() const override { return interval_; }
    void setEnabled(bool on) override;
    bool isEnabled() const override { return timer_.isActive(); }
    int connect(Receiver receiver) override;
    void disconnect(int id) override;

private:
    QTimer timer_;
    int interval_ = 0;
    // Shared, so that a tick in progress outlives a receiver that destroys the timer.
    std::shared_ptr<Event<>> tick_ = std::make_shared<Event<>>();
};

}  // namespace ktm
