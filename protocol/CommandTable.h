#pragma once

#include <span>
#include <string_view>

#include "protocol/CommandEntry.h"

namespace ktm {

// Every button of the console that talks to the module (or, for Command24, only to a field),
// with the register it reaches; this is the module's register map as the console knows it.
class CommandTable {
public:
    static std::span<const CommandEntry> all();
    static const CommandEntry* find(std::string_view button);
    // The read command of a register, if the console has one.
    static const CommandEntry* readerOf(std::uint16_t reg);
};

}  // namespace ktm
