#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/Timer.h"

namespace ktm {

class VirtualScheduler;

// A timer on virtual time; made by VirtualScheduler::createTimer.
class VirtualTimer : public Timer {
public:
    explicit VirtualTimer(VirtualScheduler& scheduler);
    ~VirtualTimer() override;
    VirtualTimer(const VirtualTimer&) = delete;
    VirtualTimer& operator=(const VirtualTimer&) = delete;

    void setInterval(int ms) override;
    int interval() const override { return interval_; }
    void setEnabled(bool on) override;
    bool isEnabled() const override { return enabled_; }
    int connect(Receiver receiver) override;
    void disconnect(int id) override;

    // Virtual time of the next tick; meaningful only while enabled.
    std::int64_t dueAt() const { return due_; }
    // Every (interval, enabled) change, for tests that check how a timer was driven.
    struct Change {
        std::int64_t at;
        int interval;
        bool enabled;
    };
    const std::vector<Change>& changes() const { return changes_; }
    std::int64_t tickCountDelivered() const { return ticks_; }

private:
    friend class VirtualScheduler;
    void fire();
    void restart();
    void record();

    struct Slot {
        int id;
        std::shared_ptr<Receiver> receiver;
    };

    VirtualScheduler& scheduler_;
    int interval_ = 0;
    bool enabled_ = false;
    std::int64_t due_ = 0;
    std::uint64_t sequence_ = 0;
    std::int64_t ticks_ = 0;
    int lastId_ = 0;
    std::vector<Slot> receivers_;
    std::vector<Change> changes_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace ktm
