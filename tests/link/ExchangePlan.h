#pragma once

#include <cstdint>
#include <optional>
#include <random>
#include <string_view>
#include <vector>

#include "console/CommandEntry.h"
#include "console/FieldUpdate.h"
#include "protocol/FrameCodec.h"
#include "sim/ModuleModel.h"

namespace ktm {

// One console command as it goes on the wire.
struct PlannedExchange {
    const CommandEntry* command = nullptr;
    int pendingRequest = 0;
    Bytes request;  // with its CRC
};

// The request of a console button at station address 1, built as the console builds it;
// nothing when the builder refuses the input.
std::optional<PlannedExchange> consoleRequest(std::string_view button,
                                              std::string_view sourceText = {},
                                              int listPosition = -1);

// A soak's sequence of console commands at station address 1: every read of the command
// table in turn, with a write after every third read. The writes take turns too, their
// values drawn from a seeded generator; now and then an update time of 0, which the module
// refuses with an exception reply. No write touches the station address, the line the module
// listens at, or its command registers, so every request stays answerable.
class ExchangePlan {
public:
    explicit ExchangePlan(std::uint32_t seed);
    PlannedExchange next();

private:
    PlannedExchange nextWrite();

    std::vector<const CommandEntry*> reads_;
    std::size_t readIndex_ = 0;
    std::size_t writeIndex_ = 0;
    std::uint64_t count_ = 0;
    std::mt19937 random_;
};

// The whole reply a module gives to a request, computed by executing it on a model: the
// expected bytes on the wire.
Bytes expectedReply(ModuleModel& model, ByteView request);

// The field change the console shows for a read's reply when the register holds value.
std::vector<FieldUpdate> expectedUpdates(const CommandEntry& read, std::uint16_t value);

}  // namespace ktm
