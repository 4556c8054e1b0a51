#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <sstream>
#include <string>

#include "ConsoleReplyPath.h"
#include "ExchangePlan.h"
#include "console/ReplyRenderer.h"

namespace ktm {

// Checks one soak exchange as the console sees it: one OnComm, one reply tick, a frame that
// CheckCRC accepts and that equals the module's reply, decoded to what the module holds.
// Counts failures and reports the first few in full.
class SoakCheck {
public:
    static constexpr int kReported = 10;

    // registerValue: the register's value as the module holds it after the exchange.
    void check(std::uint64_t index, const PlannedExchange& ex, const Bytes& expected,
               const ConsoleReplyPath& console, std::size_t takenBefore,
               std::size_t announcedBefore, bool sent,
               const std::function<std::uint16_t(RegisterId)>& registerValue)
    {
        std::ostringstream why;
        const std::size_t taken = console.taken().size() - takenBefore;
        const std::size_t announced = console.onCommAt().size() - announcedBefore;
        if (!sent) {
            why << "SendData failed";
        } else if (taken != 1 || announced != 1) {
            why << taken << " reply ticks and " << announced << " OnComm";
        } else {
            const auto& t = console.taken().back();
            const bool crcGood = CheckCRC(t.frame, static_cast<std::int16_t>(t.frame.size()));
            if (t.seen != ConsoleReplyPath::Seen::Decoded || !crcGood) {
                why << "not accepted: " << GetHEXString(t.frame);
            } else if (t.frame != expected) {
                why << "got " << GetHEXString(t.frame) << ", expected " << GetHEXString(expected);
            } else if (t.decoded.exception != ((expected[1] & 0x80) != 0)) {
                why << "exception flag " << t.decoded.exception;
            } else if (ex.command->reads() && !t.decoded.exception &&
                       ReplyRenderer::render(t.decoded) !=
                           expectedUpdates(*ex.command, registerValue(ex.command->sends->reg))) {
                why << "decoded to something else than the module holds";
            } else if (!ex.command->reads() && t.decoded.reading) {
                why << "a write's echo changed a field";
            }
        }
        if (why.str().empty()) return;
        if (++failures_ <= kReported) {
            ADD_FAILURE() << "exchange " << index << " (" << ex.command->button << " "
                          << GetHEXString(ex.request) << "): " << why.str();
        }
    }

    std::uint64_t failures() const { return failures_; }

private:
    std::uint64_t failures_ = 0;
};

}  // namespace ktm
