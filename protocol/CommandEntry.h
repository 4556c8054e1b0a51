#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "protocol/Field.h"
#include "protocol/PendingRequest.h"
#include "protocol/RegisterMap.h"

namespace ktm {

enum class CommandKind {
    Read,          // prepares its field and reads one register
    FixedWrite,    // writes a constant
    ListWrite,     // writes the position selected in its list
    ValueWrite,    // writes the number typed in its box
    GuardedWrite,  // writes a guard value into a command register
    LocalReset,    // changes a field only; nothing is sent
};

enum class Guard { None, Reset, Restart };

// One console button and what it does to the module. The register map says how its value
// is encoded and which range it takes.
struct CommandEntry {
    std::string_view button;
    CommandKind kind;
    RegisterId reg;
    // The PendingRequest code the command leaves behind; none for a local reset.
    std::optional<PendingRequest> pendingRequest;
    // The field a read prepares, a write takes its value from, or a local reset sets.
    Field field;
    // Fixed writes: the value written.
    std::uint16_t fixedValue = 0;
    Guard guard = Guard::None;
};

}  // namespace ktm
