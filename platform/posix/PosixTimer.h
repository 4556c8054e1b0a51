#pragma once

#include <cstdint>
#include <memory>

#include "platform/Event.h"
#include "platform/Timer.h"

namespace ktm {

class PollLoop;

// A Timer on a PollLoop. Ticks keep a fixed cadence: each falls due one interval after the
// previous one was due, however long the receivers took; a timer that fell behind skips the
// ticks it missed. A zero (or negative) interval counts as 1 ms, as on the Qt timer.
class PosixTimer : public Timer {
public:
    explicit PosixTimer(PollLoop& loop);
    ~PosixTimer() override;
    PosixTimer(const PosixTimer&) = delete;
    PosixTimer& operator=(const PosixTimer&) = delete;

    void setInterval(int ms) override;
    int interval() const override { return interval_; }
    void setEnabled(bool on) override;
    bool isEnabled() const override { return enabled_; }
    int connect(Receiver receiver) override;
    void disconnect(int id) override;

    // When the next tick is due, on the loop's clock (MonotonicClock::nowUs); meaningful only
    // while enabled.
    std::int64_t dueAtUs() const { return dueUs_; }

private:
    friend class PollLoop;
    void restart();
    void fire(std::int64_t nowUs);
    std::int64_t stepUs() const;

    PollLoop* loop_;
    int interval_ = 0;
    bool enabled_ = false;
    bool firing_ = false;
    std::int64_t dueUs_ = 0;
    std::uint64_t sequence_ = 0;
    // Shared, so that a tick in progress outlives a receiver that destroys the timer.
    std::shared_ptr<Event<>> tick_ = std::make_shared<Event<>>();
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace ktm
