#include "protocol/RtuFramer.h"

#include <algorithm>

namespace ktm {

namespace {

constexpr std::uint8_t kReadHolding = 0x03;
constexpr std::uint8_t kWriteSingle = 0x06;
constexpr std::uint8_t kExceptionBit = 0x80;
constexpr std::size_t kRequestBytes = 8;        // address, function, 2 x 2 bytes, CRC
constexpr std::size_t kEchoBytes = 8;           // an 06 reply repeats the request
constexpr std::size_t kExceptionBytes = 5;      // address, function | 0x80, code, CRC
constexpr std::size_t kReadReplyOverhead = 5;   // address, function, byte count, CRC
constexpr std::size_t kShortestUnsized = 4;     // address, function, CRC
constexpr std::size_t kMaxReadRegisters = 125;  // Modbus Application Protocol V1.1b3, 6.3
constexpr std::size_t kEchoedBytes = 6;         // address, function, register, value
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

void RtuFramer::expect(ByteView request)
{
    answers_.clear();
    if (side_ != FrameSide::Replies || request.size() != kRequestBytes || request[0] == 0) return;
    const std::uint8_t station = request[0];
    const std::uint8_t function = request[1];
    if ((function & kExceptionBit) != 0) return;
    if (function == kReadHolding) {
        const std::size_t registers = request[4] * 256u + request[5];
        if (registers >= 1 && registers <= kMaxReadRegisters) {
            answers_.push_back({{station, function, static_cast<std::uint8_t>(2 * registers)},
                                kReadReplyOverhead + 2 * registers});
        }
    } else if (function == kWriteSingle) {
        answers_.push_back({Bytes(request.begin(), request.begin() + kEchoedBytes), kEchoBytes});
    }
    answers_.push_back(
        {{station, static_cast<std::uint8_t>(function | kExceptionBit)}, kExceptionBytes});
}

const RtuFramer::Answer* RtuFramer::answerHeld() const
{
    // One byte is the start of the answer and of the exception alike: the function tells.
    if (buffer_.size() < 2) return nullptr;
    for (const Answer& a : answers_) {
        const std::size_t n = std::min(buffer_.size(), a.head.size());
        if (std::equal(a.head.begin(), a.head.begin() + static_cast<std::ptrdiff_t>(n),
                       buffer_.begin())) {
            return &a;
        }
    }
    return nullptr;
}

std::optional<std::size_t> RtuFramer::lengthHeld() const
{
    if (const Answer* a = answerHeld()) return a->length;
    return frameLength(side_, buffer_);
}

bool RtuFramer::holdsStartOfAnswer() const
{
    if (buffer_.empty() || answers_.empty()) return false;
    if (buffer_.size() == 1) return buffer_[0] == answers_.front().head[0];
    const Answer* a = answerHeld();
    return a != nullptr && buffer_.size() < a->length;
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
    if (buffer_.size() >= options_.maxBuffered) cut(Piece::Kind::Overflow, nowUs);
    buffer_.push_back(byte);
    // A frame is cut the moment it is whole, so the buffer never holds more than one: once its
    // length is reached with a bad CRC, nothing more is cut until the silence.
    const Answer* answer = answers_.empty() ? nullptr : answerHeld();
    const std::optional<std::size_t> length =
        answer != nullptr ? answer->length : frameLength(side_, buffer_);
    if (length && *length == buffer_.size() && crcHolds(buffer_, *length)) {
        cut(Piece::Kind::Frame, nowUs);
    }
}

bool RtuFramer::couldGrowIntoFrame() const
{
    if (buffer_.size() < headBytesToTell(side_, buffer_)) return true;
    const std::optional<std::size_t> length = lengthHeld();
    return length && *length > buffer_.size();
}

RtuFramer::Piece::Kind RtuFramer::finalKind() const
{
    return buffer_.size() >= kShortestUnsized && crcHolds(buffer_, buffer_.size())
               ? Piece::Kind::Unsized
               : Piece::Kind::Rejected;
}

void RtuFramer::settle(std::int64_t nowUs)
{
    if (buffer_.empty()) return;
    const std::int64_t quietUs = nowUs - lastRxUs_;
    if (quietUs < options_.silenceUs) return;
    // Behind a device server or a USB adapter a pause inside the answer says nothing about
    // where it ends; its length does.
    if (holdsStartOfAnswer()) return;
    // A CRC that holds over everything held ends it at the silence, even short of its
    // function's length: a frame of another shape is likelier than one still coming.
    const Piece::Kind kind = finalKind();
    if (kind == Piece::Kind::Rejected && couldGrowIntoFrame() && quietUs < graceUs()) {
        waitingForRest_ = true;
        return;
    }
    cut(kind, nowUs);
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

std::vector<RtuFramer::Piece> RtuFramer::flush(std::int64_t nowUs)
{
    settle(nowUs);
    if (!buffer_.empty()) cut(finalKind(), nowUs);
    waitingForRest_ = false;
    return take(nowUs);
}

std::optional<std::int64_t> RtuFramer::deadline() const
{
    if (!ready_.empty()) return readyAtUs_;
    if (buffer_.empty() || holdsStartOfAnswer()) return std::nullopt;
    return lastRxUs_ + (waitingForRest_ ? graceUs() : options_.silenceUs);
}

void RtuFramer::reset()
{
    buffer_.clear();  // keeps its room
    ready_.clear();
    waitingForRest_ = false;
}

}  // namespace ktm
