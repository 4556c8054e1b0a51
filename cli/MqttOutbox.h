#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

namespace ktm {

// The readings on their way to the MQTT broker, oldest first. At most `capacity` wait to be
// handed to the MQTT client; a reading that comes to a full queue drops the oldest waiting one,
// and the drop is counted. At most `window` are with the client at a time: it keeps each until
// the broker acknowledges it (QoS 1) and sends it again after a reconnection. So a broker away
// for hours costs capacity + window messages of memory, not one per reading.
// Not thread-safe: the owner locks.
class MqttOutbox {
public:
    MqttOutbox(std::size_t capacity, std::size_t window);

    // Answers whether an older reading was dropped to make room.
    bool push(std::string payload);
    // The oldest waiting reading while the window has room; it is then in flight.
    std::optional<std::string> take();
    // The broker acknowledged one in flight.
    void acknowledged();
    // The client would not take what take() gave: it is lost (undelivered, not dropped).
    void refused();

    // Readings pushed, all told.
    std::uint64_t taken() const { return pushed_; }
    std::uint64_t delivered() const { return delivered_; }
    std::uint64_t dropped() const { return dropped_; }
    std::uint64_t undelivered() const { return pushed_ - delivered_; }
    std::size_t waiting() const { return waiting_.size(); }
    std::size_t inFlight() const { return inFlight_; }
    // Nothing waits and nothing is in flight.
    bool settled() const { return waiting_.empty() && inFlight_ == 0; }
    std::size_t capacity() const { return capacity_; }

private:
    std::size_t capacity_;
    std::size_t window_;
    std::deque<std::string> waiting_;
    std::size_t inFlight_ = 0;
    std::uint64_t pushed_ = 0;
    std::uint64_t delivered_ = 0;
    std::uint64_t dropped_ = 0;
};

}  // namespace ktm
