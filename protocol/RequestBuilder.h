#pragma once

#include <string_view>
#include <variant>

#include "protocol/FrameCodec.h"
#include "protocol/GuardSettings.h"
#include "protocol/ModuleCommand.h"
#include "protocol/Refusal.h"

namespace ktm {

// What a command takes from the one who gives it, as typed or picked.
struct CommandInput {
    std::string_view stationAddress;
    std::string_view sourceText;  // value writes: the number
    int listPosition = -1;        // list writes: the position picked; -1 for none
    GuardSettings guards;
};

// The request's whole frame, CRC included, or why nothing may be sent.
using BuiltRequest = std::variant<Bytes, Refusal>;

class RequestBuilder {
public:
    // A list write with no position is refused before the station address is looked at.
    static BuiltRequest build(const ModuleCommand& command, const CommandInput& input);

    // Station addresses a request may carry: the low 8 bits of a frame's first byte; 0
    // addresses every module on the line.
    static constexpr int kMinStation = 0;
    static constexpr int kMaxStation = 255;
};

}  // namespace ktm
