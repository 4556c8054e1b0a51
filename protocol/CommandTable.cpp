#include "protocol/CommandTable.h"

#include <algorithm>
#include <array>

namespace ktm {

namespace {

using K = CommandKind;
using F = Field;
using E = ValueEncoding;

constexpr std::array<CommandEntry, 31> kCommands{{
    // Reads: function 03, one register.
    {"Command8", K::Read, 0x0000, 2, F::CH1, " 03 00 00 00 01"},
    {"Command20", K::Read, 0x0001, 9, F::fhGPRSaddr, " 03 00 01 00 01"},
    {"Command12", K::Read, 0x0002, 32, F::zhsj, " 03 00 02 00 01"},
    {"Command7", K::Read, 0x0003, 10, F::bt, " 03 00 03 00 01"},
    {"Command2", K::Read, 0x0004, 31, F::just1, " 03 00 04 00 01"},
    {"Command15", K::Read, 0x0006, 33, F::LEDEN, " 03 00 06 00 01"},
    {"Command11", K::Read, 0x0007, 34, F::LEDMS, " 03 00 07 00 01"},
    {"Command65", K::Read, 0x0008, 50, F::usart_stop, " 03 00 08 00 01"},
    {"Command55", K::Read, 0x0009, 51, F::usart_PS, " 03 00 09 00 01"},
    {"Command30", K::Read, 0x000E, 35, F::autosenden, " 03 00 0E 00 01"},
    {"Command26", K::Read, 0x000F, 37, F::SNEDTIME, " 03 00 0F 00 01"},
    {"Command28", K::Read, 0x0010, 36, F::protocol, " 03 00 10 00 01"},
    {"Command9", K::Read, 0x0011, 52, F::sensor_TYPE, " 03 00 11 00 01"},
    {"Command29", K::Read, 0x0021, 8, F::random_ID, " 03 00 21 00 01"},
    // Fixed writes.
    {"Command13", K::FixedWrite, 0x0006, 0, F::None, " 06 00 06 00 01"},
    {"Command14", K::FixedWrite, 0x0006, 0, F::None, " 06 00 06 00 00"},
    {"Command32", K::FixedWrite, 0x000E, 0, F::None, " 06 00 0E 00 01"},
    {"Command31", K::FixedWrite, 0x000E, 0, F::None, " 06 00 0E 00 00"},
    // List writes: the prefix, then the list position as the low byte.
    {"Command6", K::ListWrite, 0x0003, 0, F::bt, " 06 00 03 00 "},
    {"Command10", K::ListWrite, 0x0007, 0, F::LEDMS, " 06 00 07 00 "},
    {"Command64", K::ListWrite, 0x0008, 0, F::usart_stop, " 06 00 08 00 "},
    {"Command60", K::ListWrite, 0x0009, 0, F::usart_PS, " 06 00 09 00 "},
    {"Command25", K::ListWrite, 0x0010, 0, F::protocol, " 06 00 10 00 "},
    {"Command17", K::ListWrite, 0x0011, 0, F::sensor_TYPE, " 06 00 11 00 "},
    // Value writes: the prefix, then the high and the low byte of the value.
    {"Command21", K::ValueWrite, 0x0001, 0, F::fhGPRSaddr, " 06 00 01 ", E::StationAddress},
    {"Command16", K::ValueWrite, 0x0002, 0, F::zhsj, " 06 00 02 ", E::Seconds},
    {"Command3", K::ValueWrite, 0x0004, 0, F::just1, " 06 00 04 ", E::OffsetTenths},
    {"Command27", K::ValueWrite, 0x000F, 0, F::SNEDTIME, " 06 00 0F ", E::Seconds},
    // Command registers, written with their guard value.
    {"Command38", K::GuardedWrite, 0x0025, 0, F::None, " 06 00 25", E::None, Guard::Restart},
    {"Command61", K::GuardedWrite, 0x0109, 7, F::None, " 06 01 09", E::None, Guard::Reset},
    // The offset frame's "Reset" only puts 0 into the box.
    {"Command24", K::LocalReset, 0x0004, std::nullopt, F::just1, ""},
}};

}  // namespace

std::span<const CommandEntry> CommandTable::all()
{
    return kCommands;
}

const CommandEntry* CommandTable::find(std::string_view button)
{
    const auto it = std::find_if(kCommands.begin(), kCommands.end(),
                                 [&](const CommandEntry& c) { return c.button == button; });
    return it == kCommands.end() ? nullptr : &*it;
}

const CommandEntry* CommandTable::readerOf(std::uint16_t reg)
{
    const auto it = std::find_if(kCommands.begin(), kCommands.end(), [&](const CommandEntry& c) {
        return c.kind == CommandKind::Read && c.reg == reg;
    });
    return it == kCommands.end() ? nullptr : &*it;
}

}  // namespace ktm
