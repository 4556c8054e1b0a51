#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "protocol/Field.h"

namespace ktm {

enum class CommandKind {
    Read,          // prepares its field and reads one register
    FixedWrite,    // writes a constant
    ListWrite,     // writes the position selected in its list
    ValueWrite,    // writes the number typed in its box
    GuardedWrite,  // writes a guard value into a command register
    LocalReset,    // changes a field only; nothing is sent
};

// How a value write turns its box's text into the register's 16 bits.
enum class ValueEncoding { None, StationAddress, Seconds, OffsetTenths };

enum class Guard { None, Reset, Restart };

// One console button and what it does to the module.
struct CommandEntry {
    std::string_view button;
    CommandKind kind;
    std::uint16_t reg;
    // The PendingRequest code the command leaves behind; none for a local reset.
    std::optional<int> pendingRequest;
    // The field a read prepares, a write takes its value from, or a local reset sets.
    Field field;
    // What follows the station address: the whole rest for reads and fixed writes, the prefix
    // before the value for list and value writes, " 06 HH LL" for guarded writes.
    std::string_view templateText;
    ValueEncoding encoding = ValueEncoding::None;
    Guard guard = Guard::None;
};

}  // namespace ktm
