/*
 * Holds the waiting payloads in a queue and the handed-out ones as a mere count: push() fills the
 * queue, take() moves its front into the window, and acknowledged() or refused() gives the slot
 * back.
 */
#include "cli/MqttOutbox.h"

#include <algorithm>

namespace ktm {

// A zero for either is raised to one; with a window of 0 take() would never hand anything out.
MqttOutbox::MqttOutbox(std::size_t capacity, std::size_t window)
    : capacity_(std::max<std::size_t>(capacity, 1)), window_(std::max<std::size_t>(window, 1))
{
}

bool MqttOutbox::push(std::string payload)
{
    ++pushed_;
    const bool full = waiting_.size() >= capacity_;
    if (full) {
        waiting_.pop_front();
        ++dropped_;
    }
    waiting_.push_back(std::move(payload));
    return full;
}

std::optional<std::string> MqttOutbox::take()
{
    if (waiting_.empty() || inFlight_ >= window_) return std::nullopt;
    std::string payload = std::move(waiting_.front());
    waiting_.pop_front();
    ++inFlight_;
    return payload;
}

void MqttOutbox::acknowledged()
{
    // With nothing in flight the call is ignored, else the unsigned count would wrap round.
    if (inFlight_ == 0) return;
    --inFlight_;
    ++delivered_;
}

void MqttOutbox::refused()
{
    if (inFlight_ > 0) --inFlight_;
}

}  // namespace ktm
