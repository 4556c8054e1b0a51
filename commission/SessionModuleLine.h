#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "commission/ModuleLine.h"
#include "platform/posix/MonotonicClock.h"
#include "protocol/FrameCodec.h"
#include "protocol/GuardSettings.h"

namespace ktm {

class cComm;
class Session;

// The module line over one serial device through the link's session at line speed: a
// request goes out and its reply counts as soon as its length and CRC say it is whole.
// Each request waits replyTimeout beyond its own and its reply's time on the wire.
class SessionModuleLine : public ModuleLine {
public:
    SessionModuleLine(std::string devicePath, GuardSettings guards,
                      std::chrono::microseconds replyTimeout = kDefaultReplyTimeout);
    ~SessionModuleLine() override;
    SessionModuleLine(const SessionModuleLine&) = delete;
    SessionModuleLine& operator=(const SessionModuleLine&) = delete;

    std::optional<std::string> open(const LineParameters& line) override;
    void close() override;
    LineReply read(std::uint8_t station, RegisterId reg) override;
    LineReply write(std::uint8_t station, RegisterId reg, std::uint16_t bits) override;
    LineReply restart(std::uint8_t station) override;
    std::int64_t nowUs() const override;
    void pause(std::chrono::microseconds time) override;

    // The time on the wire of every request and answered reply so far, at the rates they
    // went at: the floor any run over this line can reach.
    std::chrono::microseconds lineTime() const { return lineTime_; }

private:
    LineReply transact(const Bytes& frame, std::size_t replyBytes);

    std::string devicePath_;
    GuardSettings guards_;
    std::chrono::microseconds replyTimeout_;
    MonotonicClock clock_;
    std::unique_ptr<cComm> link_;
    std::unique_ptr<Session> session_;
    LineParameters line_;
    std::chrono::microseconds lineTime_{0};
};

}  // namespace ktm
