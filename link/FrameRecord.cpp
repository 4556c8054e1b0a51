/*
 * Keeps frames in a queue: new ones go in at the back, and the limit takes the oldest from the
 * front.
 */
#include "link/FrameRecord.h"

#include <utility>

namespace ktm {

void FrameRecord::add(CapturedFrame frame)
{
    frames_.push_back(std::move(frame));
    // Raised before trimming, so listeners get the frame even with a limit of 0. In that case the
    // reference is dead once trim() has run.
    if (!Added.empty()) Added.raise(frames_.back());
    trim();
}

void FrameRecord::setLimit(std::optional<std::size_t> limit)
{
    limit_ = limit;
    trim();
}

void FrameRecord::trim()
{
    if (!limit_) return;
    while (frames_.size() > *limit_) {
        // Only frames removed here count as dropped; clear() leaves the counter alone.
        frames_.pop_front();
        ++dropped_;
    }
}

const char* FrameRecord::statusName(CapturedFrame::Status status)
{
    using S = CapturedFrame::Status;
    switch (status) {
        case S::Request:
            return "request";
        case S::Answer:
            return "answer";
        case S::Exception:
            return "exception";
        case S::Unexpected:
            return "unexpected";
        case S::Malformed:
            return "malformed";
        case S::CrcFailure:
            return "crc-failure";
    }
    return "unknown";
}

const char* FrameRecord::directionName(CapturedFrame::Direction direction)
{
    return direction == CapturedFrame::Direction::Sent ? "sent" : "received";
}

}  // namespace ktm
