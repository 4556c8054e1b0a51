#include "protocol/RequestBuilder.h"

#include <cstdint>
#include <optional>

#include "protocol/ModbusRequest.h"
#include "protocol/NumberText.h"

namespace ktm {

namespace {

Refusal outOfRange(const ModuleCommand& command)
{
    const RegisterInfo& info = RegisterMap::info(command.reg);
    return {RefusalReason::ValueOutOfRange, command.reg, info.inPeoplesUnits(info.min),
            info.inPeoplesUnits(info.max)};
}

// The 16 bits a write sends, or nothing when its input is no value of the register.
std::optional<std::uint16_t> writeValue(const ModuleCommand& command, const CommandInput& input)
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
            break;
    }
    return std::nullopt;
}

}  // namespace

BuiltRequest RequestBuilder::build(const ModuleCommand& command, const CommandInput& input)
{
    if (command.kind == CommandKind::ListWrite && input.listPosition < 0) {
        return Refusal{RefusalReason::NoSelection, command.reg};
    }
    const auto address = NumberText::parseWholeNumber(input.stationAddress);
    if (!address || *address > kMaxStation) {
        return Refusal{RefusalReason::BadStationAddress, std::nullopt, kMinStation, kMaxStation};
    }
    const auto station = static_cast<std::uint8_t>(*address);
    const std::uint16_t reg = RegisterMap::info(command.reg).address;
    if (command.kind == CommandKind::Read) return ModbusRequest::read(station, reg);
    const auto value = writeValue(command, input);
    if (!value) return outOfRange(command);
    return ModbusRequest::write(station, reg, *value);
}

}  // namespace ktm
