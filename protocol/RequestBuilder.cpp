#include "protocol/RequestBuilder.h"

#include <cstdint>

#include "protocol/ModbusRequest.h"
#include "protocol/NumberText.h"

namespace ktm {

namespace {

CommandOutcome refuse(Refusal refusal)
{
    CommandOutcome out;
    out.refusal = refusal;
    return out;
}

Refusal outOfRange(const CommandEntry& command)
{
    const RegisterInfo& info = RegisterMap::info(command.reg);
    return {RefusalReason::ValueOutOfRange, command.reg, command.field,
            info.inPeoplesUnits(info.min), info.inPeoplesUnits(info.max)};
}

// What a read prepares its field with: a blank text, no selection, the button-face colour.
std::optional<FieldUpdate> preparation(Field field)
{
    switch (InfoOf(field).kind) {
        case FieldKind::Text:
            return FieldUpdate{field, std::string(" ")};
        case FieldKind::List:
            return FieldUpdate{field, ListPosition{-1}};
        case FieldKind::Shape:
            return FieldUpdate{field, FillColour{}};
        case FieldKind::None:
            break;
    }
    return std::nullopt;
}

// The 16 bits a write sends, or why it sends nothing.
std::optional<std::uint16_t> writeValue(const CommandEntry& command, const CommandInput& input)
{
    const RegisterInfo& info = RegisterMap::info(command.reg);
    switch (command.kind) {
        case CommandKind::FixedWrite:
            return command.fixedValue;
        case CommandKind::ListWrite:
            return RegisterMap::encode(info, input.listPosition);
        case CommandKind::ValueWrite: {
            const auto number = NumberText::parseNumber(input.sourceText);
            if (!number) return std::nullopt;
            return RegisterMap::encode(info, *number);
        }
        case CommandKind::GuardedWrite:
            return command.guard == Guard::Reset ? input.guards.resetGuard
                                                 : input.guards.restartGuard;
        case CommandKind::Read:
        case CommandKind::LocalReset:
            break;
    }
    return std::nullopt;
}

}  // namespace

CommandOutcome RequestBuilder::build(const CommandEntry& command, const CommandInput& input)
{
    if (command.kind == CommandKind::LocalReset) {
        CommandOutcome out;
        out.fieldUpdates.push_back({command.field, std::string("0")});
        return out;
    }
    if (command.kind == CommandKind::ListWrite && input.listPosition < 0) {
        return refuse({RefusalReason::NoSelection, command.reg, command.field});
    }
    const auto address = NumberText::parseWholeNumber(input.stationAddress);
    if (!address || *address > kMaxStation) {
        return refuse({RefusalReason::BadStationAddress, std::nullopt, Field::None, kMinStation,
                       kMaxStation});
    }
    const auto station = static_cast<std::uint8_t>(*address);
    const std::uint16_t reg = RegisterMap::info(command.reg).address;

    CommandOutcome out;
    out.pendingRequest = command.pendingRequest;
    if (command.kind == CommandKind::Read) {
        if (const auto prepared = preparation(command.field)) out.fieldUpdates.push_back(*prepared);
        out.request = ModbusRequest::read(station, reg);
        return out;
    }
    const auto value = writeValue(command, input);
    if (!value) return refuse(outOfRange(command));
    out.request = ModbusRequest::write(station, reg, *value);
    return out;
}

}  // namespace ktm
