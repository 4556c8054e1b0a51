/*
 * Gathers received bytes in one buffer and cuts it into frames once the line has been silent long
 * enough. append() fills the buffer and restarts the silence, take() does the cutting, and
 * deadline() tells the caller when to call take() again. They share the time of the last byte, the
 * silence length and the flag for a request still waiting for its rest.
 */
#include "sim/FrameAssembler.h"

#include <algorithm>

namespace ktm {

namespace {

constexpr std::size_t kFixedRequestLength = 8;

bool isFixedLengthFunction(std::uint8_t function)
{
    return function == 0x03 || function == 0x06;
}

bool startsFixedRequest(const Bytes& b)
{
    return b.size() >= kFixedRequestLength && isFixedLengthFunction(b[1]) &&
           CheckCRC(b, static_cast<std::int16_t>(kFixedRequestLength));
}

// Fewer bytes than a whole 03/06 request, and nothing yet that says it is not one.
bool couldBeIncompleteRequest(const Bytes& b)
{
    return b.size() < kFixedRequestLength && (b.size() < 2 || isFixedLengthFunction(b[1]));
}

}  // namespace

void FrameAssembler::append(ByteView bytes, std::int64_t nowMs, int silenceMs)
{
    // An empty piece must not restart the silence, or the end of a frame would be put off.
    if (bytes.empty()) return;
    for (const std::uint8_t b : bytes) {
        buffer_.push_back(b);
        if (buffer_.size() < kMaxBuffered) continue;
        // A burst longer than any frame without a silence: hand out the requests at its start
        // and give up on the rest, so that a flood never grows the buffer.
        while (startsFixedRequest(buffer_)) {
            ready_.emplace_back(buffer_.begin(), buffer_.begin() + kFixedRequestLength);
            buffer_.erase(buffer_.begin(), buffer_.begin() + kFixedRequestLength);
        }
        if (buffer_.size() >= kMaxBuffered) {
            ready_.push_back(std::move(buffer_));
            buffer_.clear();
        }
    }
    lastRxMs_ = nowMs;
    silenceMs_ = std::max(1, silenceMs);
    waitingForRest_ = false;
}

int FrameAssembler::graceMs() const
{
    // A silence of 5 ms gives max(20, 10) = 20 ms; from 11 ms on, the doubled silence is the
    // larger.
    return std::max(kMinCompletionGraceMs, 2 * silenceMs_);
}

std::vector<Bytes> FrameAssembler::take(std::int64_t nowMs)
{
    std::vector<Bytes> out = std::move(ready_);
    ready_.clear();
    if (buffer_.empty() || nowMs - lastRxMs_ < silenceMs_) return out;

    while (!buffer_.empty()) {
        if (startsFixedRequest(buffer_)) {
            out.emplace_back(buffer_.begin(), buffer_.begin() + kFixedRequestLength);
            buffer_.erase(buffer_.begin(), buffer_.begin() + kFixedRequestLength);
            continue;
        }
        // The length of other functions is not known here, so a CRC that fits the whole buffer
        // decides.
        if (buffer_.size() >= 4 && CheckCRC(buffer_, static_cast<std::int16_t>(buffer_.size()))) {
            out.push_back(std::move(buffer_));
            buffer_.clear();
            break;
        }
        // Five bytes of a 03 request at 5 ms silence stay until 20 ms after the last byte, then go
        // out as a chunk.
        if (couldBeIncompleteRequest(buffer_) && nowMs - lastRxMs_ < graceMs()) {
            waitingForRest_ = true;
            break;
        }
        out.push_back(std::move(buffer_));
        buffer_.clear();
    }
    if (buffer_.empty()) waitingForRest_ = false;
    return out;
}

std::optional<std::int64_t> FrameAssembler::deadline() const
{
    // Frames cut off by a full buffer need no silence, so the time given has already been reached.
    if (!ready_.empty()) return lastRxMs_;
    if (buffer_.empty()) return std::nullopt;
    return lastRxMs_ + (waitingForRest_ ? graceMs() : silenceMs_);
}

}  // namespace ktm
