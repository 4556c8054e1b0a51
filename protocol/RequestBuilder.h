#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "protocol/CommandEntry.h"
#include "protocol/FieldUpdate.h"
#include "protocol/FrameCodec.h"
#include "protocol/GuardSettings.h"
#include "protocol/PendingRequest.h"
#include "protocol/Refusal.h"

namespace ktm {

// What the console has in hand when a button is clicked.
struct CommandInput {
    std::string_view stationAddress;  // the text of Slaveaddr
    std::string_view sourceText;      // value writes: the text of the source box
    int listPosition = -1;            // list writes: the selected position of the source list
    GuardSettings guards;
};

// What the console does for the click, in this order: set PendingRequest, apply the field
// updates, hand the request to SendCommand. A refusal means none of that happens; the caller
// words it.
struct CommandOutcome {
    std::optional<PendingRequest> pendingRequest;
    std::vector<FieldUpdate> fieldUpdates;
    // The whole frame, CRC included.
    std::optional<Bytes> request;
    std::optional<Refusal> refusal;
};

class RequestBuilder {
public:
    static CommandOutcome build(const CommandEntry& command, const CommandInput& input);

    // Station addresses a request may carry: the low 8 bits of a frame's first byte; 0
    // addresses every module on the line.
    static constexpr int kMinStation = 0;
    static constexpr int kMaxStation = 255;
};

}  // namespace ktm
