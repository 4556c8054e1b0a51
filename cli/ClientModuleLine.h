#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "commission/ModuleLine.h"
#include "protocol/FrameCodec.h"

namespace ktm {

class ModuleClient;

// The commissioning run's line over the command line's own client, so that -r repeats its
// requests, -v traces its frames and a port that cannot be opened is told as the other
// commands tell it.
class ClientModuleLine : public ModuleLine {
public:
    ClientModuleLine(ModuleClient& client, std::chrono::microseconds replyTimeout);

    std::optional<std::string> open(const LineParameters& line) override;
    void close() override;
    LineReply read(std::uint8_t station, RegisterId reg) override;
    LineReply write(std::uint8_t station, RegisterId reg, std::uint16_t bits) override;
    LineReply restart(std::uint8_t station) override;
    std::int64_t nowUs() const override;
    void pause(std::chrono::microseconds time) override;

    // The random ID the last identify read, for the line printed per module.
    std::optional<std::uint16_t> lastRandomId() const { return lastRandomId_; }

private:
    LineReply transact(const Bytes& frame, std::size_t replyBytes);

    ModuleClient& client_;
    std::chrono::microseconds replyTimeout_;
    std::optional<std::uint16_t> lastRandomId_;
};

}  // namespace ktm
