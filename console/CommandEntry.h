#pragma once

#include <optional>
#include <string_view>

#include "console/Field.h"
#include "console/PendingRequest.h"
#include "protocol/ModuleCommand.h"

namespace ktm {

// One button of the console and what its click does.
struct CommandEntry {
    std::string_view button;
    // What goes to the module; nothing for the offset frame's "Reset", which only sets its box.
    std::optional<ModuleCommand> sends;
    // The PendingRequest code the command leaves behind; none for that "Reset".
    std::optional<PendingRequest> pendingRequest;
    // The field a read prepares, a write takes its value from, or the "Reset" sets.
    Field field = Field::None;

    bool reads() const { return sends && sends->kind == CommandKind::Read; }
};

}  // namespace ktm
