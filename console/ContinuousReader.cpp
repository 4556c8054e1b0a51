/*
 * Runs rounds of button clicks, driven by two events: the timer starts a round, and idle() moves
 * it on after each finished request. Both end in next(), which issues at most one read per call
 * and leaves the rest to the next idle(). inRound_ keeps rounds from overlapping.
 */
#include "console/ContinuousReader.h"

#include <utility>

namespace ktm {

ContinuousReader::ContinuousReader(std::function<std::unique_ptr<Timer>()> makeTimer,
                                   Console console)
    : makeTimer_(std::move(makeTimer)), console_(std::move(console))
{
}

ContinuousReader::~ContinuousReader()
{
    // The timer's handler captures this, so it is taken off before the members go.
    if (timer_) timer_->disconnect(receiver_);
}

bool ContinuousReader::start(int intervalMs, std::vector<std::string> buttons)
{
    if (intervalMs < kMinIntervalMs || intervalMs > kMaxIntervalMs || buttons.empty()) {
        return false;
    }
    if (!timer_) {
        timer_ = makeTimer_();
        receiver_ = timer_->connect([this] { roundDue(); });
    }
    intervalMs_ = intervalMs;
    buttons_ = std::move(buttons);
    running_ = true;
    inRound_ = false;
    timer_->setEnabled(false);
    timer_->setInterval(intervalMs_);
    timer_->setEnabled(true);
    if (changed) changed();
    // True means the interval and the buttons were accepted. With the port closed, roundDue() has
    // already stopped the reader again when start returns.
    roundDue();
    return true;
}

void ContinuousReader::stop()
{
    if (!running_) return;
    running_ = false;
    inRound_ = false;
    if (timer_) timer_->setEnabled(false);
    if (changed) changed();
}

void ContinuousReader::roundDue()
{
    if (!running_ || inRound_) return;  // the round before is still on its way
    if (!console_.portOpen()) {
        stop();
        return;
    }
    inRound_ = true;
    nextRead_ = 0;
    next();
}

void ContinuousReader::idle()
{
    if (running_ && inRound_ && !issuing_) next();
}

void ContinuousReader::next()
{
    if (console_.busy()) return;  // idle() goes on once the command in hand is done
    if (nextRead_ >= buttons_.size()) {
        inRound_ = false;
        return;
    }
    if (!console_.portOpen()) {
        stop();
        return;
    }
    // An idle() that arrives during the click is ignored, so next() is not entered again from
    // inside its own read.
    issuing_ = true;
    console_.read(buttons_[nextRead_++]);
    issuing_ = false;
    // Nothing went out (a refused address, a failed write): the click said why, once.
    if (!console_.busy()) stop();
}

}  // namespace ktm
