#include "cli/FieldText.h"

#include <type_traits>

#include "cli/Overloaded.h"
#include "protocol/NumberText.h"

namespace ktm {

namespace {

// Codes a module lists but cannot run at: never offered, never taken.
bool usableEntry(std::string_view entry)
{
    return !entry.starts_with("unsupported");
}

std::optional<std::string_view> entryText(const RegisterInfo& info, int position)
{
    if (position < 0 || static_cast<std::size_t>(position) >= info.entries.size()) {
        return std::nullopt;
    }
    return info.entries[static_cast<std::size_t>(position)];
}

}  // namespace

std::string FieldText::plain(const RegisterInfo& info, const RegisterValue& value)
{
    return std::visit(
        Overloaded{
            [&](const Tenths& v) { return NumberText::shortest(info.inPeoplesUnits(v.tenths)); },
            [](const SensorFailure&) { return std::string("sensor failure"); },
            [](const Seconds& v) { return std::to_string(v.seconds); },
            [&](const ListEntry& v) {
                const auto text = entryText(info, v.position);
                return text ? std::string(*text)
                            : "list position " + std::to_string(v.position) + " (not in the list)";
            },
            [](const OnOff& v) {
                if (v.level == 0) return std::string("off");
                if (v.level == 1) return std::string("on");
                return "level " + std::to_string(v.level) + " (neither on nor off)";
            },
            [](const Number& v) { return std::to_string(v.value); },
        },
        value);
}

std::string FieldText::withUnit(const RegisterInfo& info, const RegisterValue& value)
{
    const bool measured =
        std::holds_alternative<Tenths>(value) || std::holds_alternative<Seconds>(value);
    std::string text = plain(info, value);
    if (measured && !info.unit.empty()) {
        text += ' ';
        text += info.unit;
    }
    return text;
}

nlohmann::json FieldText::json(const RegisterInfo& info, const RegisterValue& value)
{
    return std::visit(
        Overloaded{
            [&](const Tenths& v) -> nlohmann::json { return info.inPeoplesUnits(v.tenths); },
            [](const SensorFailure&) -> nlohmann::json { return nullptr; },
            [](const Seconds& v) -> nlohmann::json { return v.seconds; },
            [&](const ListEntry& v) -> nlohmann::json {
                const auto text = entryText(info, v.position);
                if (text) return std::string(*text);
                return v.position;
            },
            [](const OnOff& v) -> nlohmann::json {
                if (v.level <= 1) return v.level == 1 ? "on" : "off";
                return v.level;
            },
            [](const Number& v) -> nlohmann::json { return v.value; },
        },
        value);
}

std::string FieldText::accepted(const RegisterInfo& info)
{
    switch (info.kind) {
        case ValueKind::ListPosition: {
            std::string list;
            for (const auto entry : info.entries) {
                if (!usableEntry(entry)) continue;
                if (!list.empty()) list += ", ";
                list += entry;
            }
            return "one of " + list;
        }
        case ValueKind::OnOff:
            return "on or off (1 or 0)";
        default:
            break;
    }
    std::string range = NumberText::shortest(info.inPeoplesUnits(info.min)) + " to " +
                        NumberText::shortest(info.inPeoplesUnits(info.max));
    if (!info.unit.empty()) range += " " + std::string(info.unit);
    if (info.kind == ValueKind::Tenths) range += " in steps of 0.1";
    return range;
}

FieldText::Parsed FieldText::parse(const RegisterInfo& info, std::string_view text)
{
    const std::string name(info.name);
    const auto refuse = [&] {
        return Parsed{std::nullopt,
                      name + " takes " + accepted(info) + ", not '" + std::string(text) + "'"};
    };
    if (!info.writable() || info.kind == ValueKind::Guard) {
        return {std::nullopt, name + " cannot be written"};
    }
    if (info.kind == ValueKind::ListPosition) {
        const auto position = RegisterMap::entryPosition(info, text);
        if (!position || !usableEntry(text)) return refuse();
        return {RegisterMap::encode(info, *position), {}};
    }
    if (info.kind == ValueKind::OnOff) {
        if (text == "on") return {RegisterMap::encode(info, 1), {}};
        if (text == "off") return {RegisterMap::encode(info, 0), {}};
    }
    const auto number = NumberText::parseNumber(text);
    if (!number) return refuse();
    const auto bits = RegisterMap::encode(info, *number);
    if (!bits) return refuse();
    return {bits, {}};
}

}  // namespace ktm
