/*
 * Holds the console's buttons as one constant table, together with the lookups over it. Small
 * constexpr builders fill in what entries of a kind have in common, so a row names just what
 * differs. A click is looked up by button name. A reply is looked up by the pending code the click
 * left behind, which leads back to the read entry and from there to the register the reply is
 * decoded for.
 */
#include "console/CommandTable.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace ktm {

namespace {

using K = CommandKind;
using F = Field;
using R = RegisterId;
using P = PendingRequest;

constexpr CommandEntry read(std::string_view button, R reg, P code, F field)
{
    return {button, ModuleCommand{K::Read, reg}, code, field};
}

// The value is part of the entry, so no field is read and none is named. Like the list and value
// writes it leaves P::Write behind, which means the pending code alone does not tell which
// register was written.
constexpr CommandEntry fixedWrite(std::string_view button, R reg, std::uint16_t value)
{
    return {button, ModuleCommand{K::FixedWrite, reg, value}, P::Write, F::None};
}

constexpr CommandEntry listWrite(std::string_view button, R reg, F list)
{
    return {button, ModuleCommand{K::ListWrite, reg}, P::Write, list};
}

constexpr CommandEntry valueWrite(std::string_view button, R reg, F box)
{
    return {button, ModuleCommand{K::ValueWrite, reg}, P::Write, box};
}

// The plain value stays 0 and the guard travels in its own member. The code is a parameter because
// the two guarded writes differ: Restart leaves P::Write, while Reset leaves P::Reset and so gets
// its own reply expectation.
constexpr CommandEntry guardedWrite(std::string_view button, R reg, Guard guard, P code)
{
    return {button, ModuleCommand{K::GuardedWrite, reg, 0, guard}, code, F::None};
}

// The size is spelled out and must follow the rows: 14 reads, 4 fixed, 6 list, 4 value and 2
// guarded writes and the one local entry make 31. A surplus row does not compile, but a missing
// one would leave an empty entry at the end.
constexpr std::array<CommandEntry, 31> kCommands{{
    // Reads: function 03, one register.
    read("Command8", R::Temperature, P::Temperature, F::CH1),
    read("Command20", R::Address, P::Address, F::fhGPRSaddr),
    read("Command12", R::UpdateTime, P::UpdateTime, F::zhsj),
    read("Command7", R::Baud, P::Baud, F::bt),
    read("Command2", R::Offset, P::Offset, F::just1),
    read("Command15", R::Led, P::Led, F::LEDEN),
    read("Command11", R::LedMode, P::LedMode, F::LEDMS),
    read("Command65", R::StopBits, P::StopBits, F::usart_stop),
    read("Command55", R::Parity, P::Parity, F::usart_PS),
    read("Command30", R::AutoSend, P::AutoSend, F::autosenden),
    read("Command26", R::AutoInterval, P::AutoInterval, F::SNEDTIME),
    read("Command28", R::AutoProtocol, P::AutoProtocol, F::protocol),
    read("Command9", R::Sensor, P::Sensor, F::sensor_TYPE),
    read("Command29", R::RandomId, P::RandomId, F::random_ID),
    // Fixed writes: the lamp and automatic sending on and off.
    fixedWrite("Command13", R::Led, 1),
    fixedWrite("Command14", R::Led, 0),
    fixedWrite("Command32", R::AutoSend, 1),
    fixedWrite("Command31", R::AutoSend, 0),
    // List writes: the position selected.
    listWrite("Command6", R::Baud, F::bt),
    listWrite("Command10", R::LedMode, F::LEDMS),
    listWrite("Command64", R::StopBits, F::usart_stop),
    listWrite("Command60", R::Parity, F::usart_PS),
    listWrite("Command25", R::AutoProtocol, F::protocol),
    listWrite("Command17", R::Sensor, F::sensor_TYPE),
    // Value writes: the number typed.
    valueWrite("Command21", R::Address, F::fhGPRSaddr),
    valueWrite("Command16", R::UpdateTime, F::zhsj),
    valueWrite("Command3", R::Offset, F::just1),
    valueWrite("Command27", R::AutoInterval, F::SNEDTIME),
    // Command registers, written with their guard value.
    guardedWrite("Command38", R::Restart, Guard::Restart, P::Write),
    guardedWrite("Command61", R::Reset, Guard::Reset, P::Reset),
    // The offset frame's "Reset" only puts 0 into the box.
    {"Command24", std::nullopt, std::nullopt, F::just1},
}};

// Gives the first match in table order, or null. The pointer goes into the constant table, so it
// stays valid for the whole run and callers may keep it.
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

const CommandEntry* CommandTable::find(std::string_view button)
{
    return findIf([&](const CommandEntry& c) { return c.button == button; });
}

const CommandEntry* CommandTable::readerOf(RegisterId reg)
{
    // Testing reads() first keeps writes to the same register out and makes it certain that sends
    // holds a value. For R::Led this finds Command15, not Command13 or Command14.
    return findIf([&](const CommandEntry& c) { return c.reads() && c.sends->reg == reg; });
}

const CommandEntry* CommandTable::readerOf(int pendingRequest)
{
    return findIf([&](const CommandEntry& c) {
        return c.reads() && c.pendingRequest && codeOf(*c.pendingRequest) == pendingRequest;
    });
}

std::optional<ReplyExpectation> CommandTable::expectationOf(int pendingRequest)
{
    // Search and Reset are settled before the table is asked. A code that no read leaves behind,
    // such as that of Write, ends at the default expectation.
    if (pendingRequest == codeOf(PendingRequest::Search)) return std::nullopt;
    if (pendingRequest == codeOf(PendingRequest::Reset)) return ReplyExpectation::reset();
    if (const CommandEntry* read = readerOf(pendingRequest)) {
        return ReplyExpectation::reading(read->sends->reg);
    }
    return ReplyExpectation{};
}

}  // namespace ktm
