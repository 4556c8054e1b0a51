/*
 * Holds one constant table that ties each console button to its register, its kind of access and
 * the request code it leaves pending, and searches it by button, by register or by code. A pending
 * code is turned back into the reply to expect through the read entry that carries it, so reads
 * and their replies stay in step from the same rows. The pointers and the span handed out refer to
 * the static table and stay valid for the whole run.
 */
#include "protocol/CommandTable.h"

#include <algorithm>
#include <array>

namespace ktm {

namespace {

using K = CommandKind;
using F = Field;
using R = RegisterId;
using P = PendingRequest;

// The size must match the rows: one row too many does not compile, but one too few leaves an empty
// entry at the end whose kind is Read. Initialisation goes by position, so the guarded rows spell
// out fixedValue as 0 to reach the guard.
constexpr std::array<CommandEntry, 31> kCommands{{
    // Reads: function 03, one register.
    {"Command8", K::Read, R::Temperature, P::Temperature, F::CH1},
    {"Command20", K::Read, R::Address, P::Address, F::fhGPRSaddr},
    {"Command12", K::Read, R::UpdateTime, P::UpdateTime, F::zhsj},
    {"Command7", K::Read, R::Baud, P::Baud, F::bt},
    {"Command2", K::Read, R::Offset, P::Offset, F::just1},
    {"Command15", K::Read, R::Led, P::Led, F::LEDEN},
    {"Command11", K::Read, R::LedMode, P::LedMode, F::LEDMS},
    {"Command65", K::Read, R::StopBits, P::StopBits, F::usart_stop},
    {"Command55", K::Read, R::Parity, P::Parity, F::usart_PS},
    {"Command30", K::Read, R::AutoSend, P::AutoSend, F::autosenden},
    {"Command26", K::Read, R::AutoInterval, P::AutoInterval, F::SNEDTIME},
    {"Command28", K::Read, R::AutoProtocol, P::AutoProtocol, F::protocol},
    {"Command9", K::Read, R::Sensor, P::Sensor, F::sensor_TYPE},
    {"Command29", K::Read, R::RandomId, P::RandomId, F::random_ID},
    // Fixed writes: the lamp and automatic sending on and off.
    {"Command13", K::FixedWrite, R::Led, P::Write, F::None, 1},
    {"Command14", K::FixedWrite, R::Led, P::Write, F::None, 0},
    {"Command32", K::FixedWrite, R::AutoSend, P::Write, F::None, 1},
    {"Command31", K::FixedWrite, R::AutoSend, P::Write, F::None, 0},
    // List writes: the position selected.
    {"Command6", K::ListWrite, R::Baud, P::Write, F::bt},
    {"Command10", K::ListWrite, R::LedMode, P::Write, F::LEDMS},
    {"Command64", K::ListWrite, R::StopBits, P::Write, F::usart_stop},
    {"Command60", K::ListWrite, R::Parity, P::Write, F::usart_PS},
    {"Command25", K::ListWrite, R::AutoProtocol, P::Write, F::protocol},
    {"Command17", K::ListWrite, R::Sensor, P::Write, F::sensor_TYPE},
    // Value writes: the number typed.
    {"Command21", K::ValueWrite, R::Address, P::Write, F::fhGPRSaddr},
    {"Command16", K::ValueWrite, R::UpdateTime, P::Write, F::zhsj},
    {"Command3", K::ValueWrite, R::Offset, P::Write, F::just1},
    {"Command27", K::ValueWrite, R::AutoInterval, P::Write, F::SNEDTIME},
    // Command registers, written with their guard value.
    {"Command38", K::GuardedWrite, R::Restart, P::Write, F::None, 0, Guard::Restart},
    {"Command61", K::GuardedWrite, R::Reset, P::Reset, F::None, 0, Guard::Reset},
    // The offset frame's "Reset" only puts 0 into the box.
    {"Command24", K::LocalReset, R::Offset, std::nullopt, F::just1},
}};

// Returns the first match in table order, or null when there is none, so callers must check before
// use.
template <typename Pred>
const CommandEntry* findIf(Pred pred)
{
    const auto it = std::find_if(kCommands.begin(), kCommands.end(), pred);
    return it == kCommands.end() ? nullptr : &*it;
}

}  // namespace

std::span<const CommandEntry> CommandTable::all()
{
    return kCommands;
}

// The name must match exactly, case included; each button has one row.
const CommandEntry* CommandTable::find(std::string_view button)
{
    return findIf([&](const CommandEntry& c) { return c.button == button; });
}

// The kind has to be tested as well, since writes name the same registers: Baud is in both
// Command7 (read) and Command6 (list write). Restart and Reset have no read row and give null.
const CommandEntry* CommandTable::readerOf(RegisterId reg)
{
    return findIf(
        [&](const CommandEntry& c) { return c.kind == CommandKind::Read && c.reg == reg; });
}

// Write codes give null here, as P::Write is shared by many rows and names no single register. The
// optional is tested before it is dereferenced because a local reset has no code.
const CommandEntry* CommandTable::readerOf(int pendingRequest)
{
    return findIf([&](const CommandEntry& c) {
        return c.kind == CommandKind::Read && c.pendingRequest &&
               codeOf(*c.pendingRequest) == pendingRequest;
    });
}

std::optional<ReplyExpectation> CommandTable::expectationOf(int pendingRequest)
{
    if (pendingRequest == codeOf(PendingRequest::Search)) return std::nullopt;
    // Handled before the lookup because the Reset row is a guarded write, which readerOf passes
    // over; it would otherwise end in the default below.
    if (pendingRequest == codeOf(PendingRequest::Reset)) return ReplyExpectation::reset();
    if (const CommandEntry* read = readerOf(pendingRequest)) {
        return ReplyExpectation::reading(read->reg);
    }
    // Write and codes without a read row end here with a default expectation, not with none as
    // Search does.
    return ReplyExpectation{};
}

}  // namespace ktm
