#pragma once

#include <span>
#include <string_view>

#include "protocol/CommandEntry.h"

namespace ktm {

// Every button of the console that talks to the module (or, for Command24, only to a field),
// with the register it reaches.
class CommandTable {
public:
    static std::span<const CommandEntry> all();
    static const CommandEntry* find(std::string_view button);
    // The read command of a register, if the console has one.
    static const CommandEntry* readerOf(RegisterId reg);
    // The read command that leaves this PendingRequest code behind, if any.
    static const CommandEntry* readerOf(int pendingRequest);
};

}  // namespace ktm
