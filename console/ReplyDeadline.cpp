/*
 * Times the wait for a reply with one timer, made at the first arm and reused after that. Each arm
 * works out the wait through replyTime and starts the timer again; expiry or cancel switches it
 * off.
 */
#include "console/ReplyDeadline.h"

#include <utility>

namespace ktm {

namespace {
constexpr std::uint8_t kRead = 0x03;
constexpr std::size_t kWriteEcho = 8;
}  // namespace

ReplyDeadline::ReplyDeadline(std::function<std::unique_ptr<Timer>()> makeTimer,
                             std::function<void()> expired)
    : makeTimer_(std::move(makeTimer)), expired_(std::move(expired))
{
}

ReplyDeadline::~ReplyDeadline()
{
    // The connected lambda holds this, so it is removed before the members go.
    if (timer_) timer_->disconnect(receiver_);
}

std::chrono::milliseconds ReplyDeadline::replyTime(ByteView request, const LineParameters& line)
{
    // A read's reply: address, function, byte count, two bytes a register, CRC. Anything
    // else the console sends is a write, echoed whole.
    std::size_t replyBytes = kWriteEcho;
    if (request.size() >= 6 && request[1] == kRead) {
        // The register count is high byte first: 00 0A asks for 10 registers, so 5 + 20 = 25
        // bytes.
        replyBytes = 5 + 2 * static_cast<std::size_t>(request[4] << 8 | request[5]);
    }
    const auto onLine = line.lineTime(request.size() + replyBytes);
    // Rounding up keeps a part of a millisecond from shortening the wait.
    return std::chrono::ceil<std::chrono::milliseconds>(onLine) + kTurnaround + kPoll;
}

void ReplyDeadline::arm(ByteView request, const LineParameters& line)
{
    if (!timer_) {
        timer_ = makeTimer_();
        receiver_ = timer_->connect([this] {
            // Off before the callback, so that expired_ may arm the next request without having it
            // switched off again.
            timer_->setEnabled(false);
            expired_();
        });
    }
    timer_->setEnabled(false);
    timer_->setInterval(static_cast<int>(replyTime(request, line).count()));
    timer_->setEnabled(true);
}

void ReplyDeadline::cancel()
{
    if (timer_) timer_->setEnabled(false);
}

}  // namespace ktm
