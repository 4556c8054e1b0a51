#include "protocol/RtuFramer.h"

#include <algorithm>

namespace ktm {

namespace {

constexpr std::uint8_t kReadHolding = 0x03;
constexpr std::uint8_t kWriteSingle = 0x06;
constexpr std::uint8_t kExceptionBit = 0x80;
constexpr std::size_t kRequestBytes = 8;       // address, function, 2 x 2 bytes, CRC
constexpr std::size_t kEchoBytes = 8;          // an 06 reply repeats the request
constexpr std::size_t kExceptionBytes = 5;     // address, function | 0x80, code, CRC
constexpr std::size_t kReadReplyOverhead = 5;  // address, function, byte count, CRC
constexpr std::size_t kShortestUnsized = 4;    // address, function, CRC
constexpr std::int64_t kMaxSilenceUs = 60'000'000;

// How much of a frame's head tells its length: the function, and for a 03 reply its byte count.
std::size_t headBytesToTell(FrameSide side, ByteView head)
{
    if (head.size() < 2) return 2;
    return side == FrameSide::Replies && head[1] == kReadHolding ? 3 : 2;
}

bool crcHolds(ByteView bytes, std::size_t n)
{
    return CheckCRC(bytes, static_cast<std::int16_t>(n));
}

}  // namespace

RtuFramer::RtuFramer(FrameSide side) : RtuFramer(side, Options{}) {}

RtuFramer::RtuFramer(FrameSide side, Options options) : side_(side), options_(options)
{
    options_.maxBuffered = std::clamp<std::size_t>(options_.maxBuffered, 1, kMaxFrameBytes);
    options_.graceUs = std::clamp<std::int64_t>(options_.graceUs, 0, kMaxSilenceUs);
    setSilenceUs(options_.silenceUs);
    buffer_.reserve(options_.maxBuffered);
}

void RtuFramer::setSilenceUs(std::int64_t silenceUs)
{
    options_.silenceUs = std::clamp<std::int64_t>(silenceUs, 1, kMaxSilenceUs);
}

std::int64_t RtuFramer::graceUs() const
{
    return std::max(options_.graceUs, 2 * options_.silenceUs);
}

std::optional<std::size_t> RtuFramer::frameLength(FrameSide side, ByteView head)
{
    if (head.size() < headBytesToTell(side, head)) return std::nullopt;
    const std::uint8_t function = head[1];
    if (side == FrameSide::Requests) {
        if (function == kReadHolding || function == kWriteSingle) return kRequestBytes;
        return std::nullopt;
    }
    if (function == kReadHolding) {
        const std::size_t length = kReadReplyOverhead + head[2];
        if (length > kMaxFrameBytes) return std::nullopt;
        return length;
    }
    if (function == kWriteSingle) return kEchoBytes;
    if ((function & kExceptionBit) != 0) return kExceptionBytes;
    return std::nullopt;
}

void RtuFramer::append(ByteView bytes, std::int64_t nowUs)
{
    settle(nowUs);
    if (bytes.empty()) return;
    for (const std::uint8_t b : bytes) push(b, nowUs);
    lastRxUs_ = nowUs;
    waitingForRest_ = false;
}

void RtuFramer::push(std::uint8_t byte, std::int64_t nowUs)
{
    // Longer than the buffer without a silence: no frame; cut it so that a flood never grows.
    if (buffer_.size() >= options_.maxBuffered) cut(Piece::Kind::Rejected, nowUs);
    buffer_.push_back(byte);
    // A frame is cut the moment it is whole, so the buffer never holds more than one: once its
    // length is reached with a bad CRC, nothing more is cut until the silence.
    const std::optional<std::size_t> length = frameLength(side_, buffer_);
    if (length && *length == buffer_.size() && crcHolds(buffer_, *length)) {
        cut(Piece::Kind::Frame, nowUs);
    }
}

bool RtuFramer::couldGrowIntoFrame() const
{
    if (buffer_.size() < headBytesToTell(side_, buffer_)) return true;
    const std::optional<std::size_t> length = frameLength(side_, buffer_);
    return length && *length > buffer_.size();
}

void RtuFramer::settle(std::int64_t nowUs)
{
    if (buffer_.empty()) return;
    const std::int64_t quietUs = nowUs - lastRxUs_;
    if (quietUs < options_.silenceUs) return;
    // A CRC that holds over everything held ends it at the silence, even short of its
    // function's length: a frame of another shape is likelier than one still coming.
    if (buffer_.size() >= kShortestUnsized && crcHolds(buffer_, buffer_.size())) {
        cut(Piece::Kind::Unsized, nowUs);
    } else if (couldGrowIntoFrame() && quietUs < graceUs()) {
        waitingForRest_ = true;
        return;
    } else {
        cut(Piece::Kind::Rejected, nowUs);
    }
    waitingForRest_ = false;
}

void RtuFramer::cut(Piece::Kind kind, std::int64_t atUs)
{
    if (ready_.empty()) readyAtUs_ = atUs;
    // A copy of its own size; the buffer keeps its room for the next frame.
    ready_.push_back({Bytes(buffer_.begin(), buffer_.end()), kind});
    buffer_.clear();
}

std::vector<RtuFramer::Piece> RtuFramer::take(std::int64_t nowUs)
{
    settle(nowUs);
    std::vector<Piece> out = std::move(ready_);
    ready_.clear();
    return out;
}

std::optional<std::int64_t> RtuFramer::deadline() const
{
    if (!ready_.empty()) return readyAtUs_;
    if (buffer_.empty()) return std::nullopt;
    return lastRxUs_ + (waitingForRest_ ? graceUs() : options_.silenceUs);
}

void RtuFramer::reset()
{
    buffer_.clear();  // keeps its room
    ready_.clear();
    waitingForRest_ = false;
}

}  // namespace ktm
