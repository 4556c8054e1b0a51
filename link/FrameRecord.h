#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "platform/Event.h"
#include "protocol/FrameCodec.h"

namespace ktm {

// One frame as it went out or came in.
struct CapturedFrame {
    enum class Direction { Sent, Received };
    enum class Status {
        Request,     // a request written
        Answer,      // the answer to the request in flight, decoded
        Exception,   // the station asked refused the request
        Unexpected,  // a good frame that does not answer the request in flight
        Malformed,   // CRC-good, but its length does not fit its function
        CrcFailure,  // no good frame: bad CRC, cut short, noise
    };

    // Monotonic host time in microseconds (TickClock::nowUs): after the write returned, or
    // when the reply's last byte was read. USB adapters add their own latency to it.
    std::int64_t hostUs = 0;
    Direction direction = Direction::Sent;
    int port = 0;
    Bytes bytes;
    Status status = Status::Request;
    std::string note;  // what it decoded to, or why it was rejected

    bool rejected() const { return status >= Status::Unexpected; }
};

// Every frame a session sent or received, oldest first, in the order they happened.
class FrameRecord {
public:
    void add(CapturedFrame frame);
    const std::deque<CapturedFrame>& frames() const { return frames_; }
    void clear() { frames_.clear(); }
    // Keeps at most this many frames, dropping the oldest; nothing keeps all (the default).
    // A program that streams frames to a file through Added can keep none (0).
    void setLimit(std::optional<std::size_t> limit);
    // Frames dropped by the limit since the start.
    std::uint64_t dropped() const { return dropped_; }

    // Raised for each frame as it is added.
    Event<const CapturedFrame&> Added;

    static const char* statusName(CapturedFrame::Status status);
    static const char* directionName(CapturedFrame::Direction direction);

private:
    void trim();

    std::deque<CapturedFrame> frames_;
    std::optional<std::size_t> limit_;
    std::uint64_t dropped_ = 0;
};

}  // namespace ktm
