#pragma once

#include <QTimer>
#include <memory>
#include <vector>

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
    void fire();

    struct Slot {
        int id;
        std::shared_ptr<Receiver> receiver;
    };

    QTimer timer_;
    int interval_ = 0;
    int lastId_ = 0;
    std::vector<Slot> receivers_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace ktm
