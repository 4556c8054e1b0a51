#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "platform/EventPump.h"
#include "platform/TickClock.h"

namespace ktm {

class VirtualTimer;

// Virtual time for tests: a tick clock, an event pump and the timers that run on them.
// Nothing happens until the test advances time; then every timer tick that falls due is
// delivered in time order, exactly as a single user-interface thread would deliver it.
class VirtualScheduler : public TickClock, public EventPump {
public:
    explicit VirtualScheduler(std::uint32_t startTick = 0);
    ~VirtualScheduler() override;
    VirtualScheduler(const VirtualScheduler&) = delete;
    VirtualScheduler& operator=(const VirtualScheduler&) = delete;

    std::unique_ptr<VirtualTimer> createTimer();

    // Milliseconds since the scheduler was made (no wrap).
    std::int64_t now() const { return now_; }
    std::uint32_t tickCount() const override;
    std::int64_t nowUs() const override { return now_ * 1000; }

    // Runs what is already due at the present instant: posted tasks and due timer ticks.
    void processPendingEvents() override;
    std::int64_t pumpCount() const { return pumpCount_; }

    // Moves time forward, delivering every tick and posted task on the way.
    void advance(std::int64_t ms);
    // Moves time forward until the predicate holds (checked after every delivery) or the
    // limit has passed. Answers whether the predicate held.
    bool advanceUntil(const std::function<bool()>& done, std::int64_t limitMs);

    // A task to run at the next pump or step of time, like a queued click.
    void post(std::function<void()> task);

private:
    friend class VirtualTimer;
    void attach(VirtualTimer* timer);
    void detach(VirtualTimer* timer);
    bool runOneDue(std::int64_t until);
    bool runPosted();

    std::uint32_t startTick_;
    std::int64_t now_ = 0;
    std::int64_t pumpCount_ = 0;
    std::uint64_t nextSequence_ = 0;
    std::vector<VirtualTimer*> timers_;
    std::deque<std::function<void()>> posted_;
};

}  // namespace ktm
