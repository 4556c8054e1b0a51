#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "platform/Timer.h"
#include "protocol/FrameCodec.h"
#include "protocol/LineParameters.h"

namespace ktm {

// How long the console gives a request before it says that nothing answered: the line time
// of the request and of the reply it asks for, the module's turnaround and one poll of the
// link (the console sees bytes only at its 50 ms polls). Armed when a request goes out; a
// new request re-arms it, and its end is told once.
//
//   ReplyDeadline deadline(makeTimer, [&] { if (session.nothingCameYet()) say("通讯超时"); });
//   deadline.arm(frame, line);
class ReplyDeadline {
public:
    // A module answers within this of the request's end; the command line's -o default too.
    static constexpr std::chrono::milliseconds kTurnaround{200};
    static constexpr std::chrono::milliseconds kPoll{50};

    // The timer is made at the first arm: none exists before a request went out.
    ReplyDeadline(std::function<std::unique_ptr<Timer>()> makeTimer, std::function<void()> expired);
    ~ReplyDeadline();
    ReplyDeadline(const ReplyDeadline&) = delete;
    ReplyDeadline& operator=(const ReplyDeadline&) = delete;

    void arm(ByteView request, const LineParameters& line);
    void cancel();
    bool armed() const { return timer_ && timer_->isEnabled(); }

    // A read of 1 register at 9600 8N1: 8 + 7 bytes, 16 ms, and 250 ms on top: 266 ms.
    static std::chrono::milliseconds replyTime(ByteView request, const LineParameters& line);

private:
    std::function<std::unique_ptr<Timer>()> makeTimer_;
    std::function<void()> expired_;
    std::unique_ptr<Timer> timer_;
    int receiver_ = 0;
};

}  // namespace ktm
