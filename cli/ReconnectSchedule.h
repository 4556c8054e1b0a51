#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "platform/TickClock.h"

namespace ktm {

// When to try the MQTT broker: at once at the start; then 0.5 s after an attempt that failed
// or a connection that was lost, the pause doubling to 4 s (0.5, 1, 2, 4, 4 ...), and back to
// 0.5 s once the broker accepted a connection. An attempt not accepted within 5 s counts as
// failed: a host that drops the connection request would otherwise hold it for the kernel's
// two minutes of retries.
class ReconnectSchedule {
public:
    static constexpr std::chrono::milliseconds kFirstPause{500};
    static constexpr std::chrono::milliseconds kLongestPause{4000};
    static constexpr std::chrono::milliseconds kAttemptTimeout{5000};

    explicit ReconnectSchedule(const TickClock& clock);

    // An attempt should start now.
    bool due() const;
    // One has started.
    void attempted();
    // The one running has taken too long.
    bool expired() const;
    // The attempt failed, or the connection was lost.
    void failed();
    void connected();

    bool isConnected() const { return state_ == State::Connected; }
    bool isAttempting() const { return state_ == State::Attempting; }
    // When due() or expired() next turns true, on the clock's nowUs(); none while connected.
    std::optional<std::int64_t> nextUs() const;

private:
    enum class State { Waiting, Attempting, Connected };

    const TickClock& clock_;
    State state_ = State::Waiting;
    std::int64_t atUs_;  // Waiting: when to try; Attempting: when it started
    std::chrono::milliseconds pause_ = kFirstPause;
};

}  // namespace ktm
