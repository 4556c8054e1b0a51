#pragma once

#include <optional>
#include <vector>

#include "console/CommandEntry.h"
#include "console/FieldUpdate.h"
#include "protocol/FrameCodec.h"
#include "protocol/Refusal.h"
#include "protocol/RequestBuilder.h"

namespace ktm {

// What the console does for a button's click, in this order: set PendingRequest, apply the
// field updates, hand the request to SendCommand. A refusal means none of that happens; the
// caller words it.
struct CommandOutcome {
    std::optional<PendingRequest> pendingRequest;
    std::vector<FieldUpdate> fieldUpdates;
    // The whole frame, CRC included.
    std::optional<Bytes> request;
    std::optional<Refusal> refusal;

    // input: the text of Slaveaddr, and the text or the position of the command's field.
    static CommandOutcome of(const CommandEntry& command, const CommandInput& input);
};

}  // namespace ktm
