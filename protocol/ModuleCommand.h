#pragma once

#include <cstdint>

#include "protocol/RegisterMap.h"

namespace ktm {

enum class CommandKind {
    Read,          // reads one register
    FixedWrite,    // writes a constant
    ListWrite,     // writes a position of the register's entries
    ValueWrite,    // writes a number in the register's unit, given as text
    GuardedWrite,  // writes a guard value into a command register
};

enum class Guard { None, Reset, Restart };

// One thing the module is asked to do: read one register (function 03) or write one
// (function 06). The register map says how its value is encoded and which range it takes.
struct ModuleCommand {
    CommandKind kind;
    RegisterId reg;
    // Fixed writes: the value written.
    std::uint16_t fixedValue = 0;
    // Guarded writes: which guard.
    Guard guard = Guard::None;
};

}  // namespace ktm
