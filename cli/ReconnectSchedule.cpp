/*
 * Keeps the timing of connection attempts as a small state machine that opens nothing itself: the
 * caller polls due() and expired() and reports back through attempted(), failed() and connected().
 */
#include "cli/ReconnectSchedule.h"

#include <algorithm>

namespace ktm {

namespace {

std::int64_t us(std::chrono::milliseconds ms)
{
    return std::chrono::duration_cast<std::chrono::microseconds>(ms).count();
}

}  // namespace

ReconnectSchedule::ReconnectSchedule(const TickClock& clock) : clock_(clock), atUs_(clock.nowUs())
{
}

bool ReconnectSchedule::due() const
{
    return state_ == State::Waiting && clock_.nowUs() >= atUs_;
}

void ReconnectSchedule::attempted()
{
    state_ = State::Attempting;
    atUs_ = clock_.nowUs();
}

bool ReconnectSchedule::expired() const
{
    return state_ == State::Attempting && clock_.nowUs() - atUs_ >= us(kAttemptTimeout);
}

void ReconnectSchedule::failed()
{
    state_ = State::Waiting;
    // The pause is used before it is doubled: the first failure waits 500 ms and leaves 1000 ms
    // for the next, up to 4000 ms.
    atUs_ = clock_.nowUs() + us(pause_);
    pause_ = std::min(pause_ * 2, kLongestPause);
}

void ReconnectSchedule::connected()
{
    state_ = State::Connected;
    pause_ = kFirstPause;
}

std::optional<std::int64_t> ReconnectSchedule::nextUs() const
{
    switch (state_) {
        case State::Waiting:
            return atUs_;
        case State::Attempting:
            return atUs_ + us(kAttemptTimeout);
        case State::Connected:
            break;
    }
    return std::nullopt;
}

}  // namespace ktm
