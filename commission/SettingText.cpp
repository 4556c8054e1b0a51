/*
 * Converts settings between typed text and a register's 16 bits, led by the RegisterInfo of each.
 * parse and text are the two directions, and accepted words the range or list that parse quotes
 * when it refuses. The register's kind picks the path: list entries go by name, on/off by word or
 * number, the others by number, and RegisterMap does the final encoding and decoding. No state is
 * kept between calls.
 */
#include "commission/SettingText.h"

#include <algorithm>
#include <cctype>
#include <variant>

#include "protocol/NumberText.h"

namespace ktm {

namespace {

// Codes a module lists but cannot run at: never taken.
bool usableEntry(std::string_view entry)
{
    return !entry.starts_with("unsupported");
}

// Machine output gives list entries in lower case ("ds18b20"); people type what the
// console shows ("DS18B20"). Either names the entry.
std::optional<int> entryPositionAnyCase(const RegisterInfo& info, std::string_view text)
{
    const auto sameLetters = [](char a, char b) {
        // tolower is undefined for negative values, which a plain char can hold, hence the casts.
        return std::tolower(static_cast<unsigned char>(a)) ==
               std::tolower(static_cast<unsigned char>(b));
    };
    for (std::size_t i = 0; i < info.entries.size(); ++i) {
        // With both ends given, equal also compares lengths, so "ds18" does not match "ds18b20".
        if (std::equal(info.entries[i].begin(), info.entries[i].end(), text.begin(), text.end(),
                       sameLetters)) {
            return static_cast<int>(i);
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<RegisterId> SettingText::settingNamed(std::string_view name)
{
    const RegisterInfo* info = RegisterMap::byName(name);
    if (info == nullptr) return std::nullopt;
    // A name the register map knows is still turned down unless its id is in kSettings.
    if (std::find(kSettings.begin(), kSettings.end(), info->id) == kSettings.end()) {
        return std::nullopt;
    }
    return info->id;
}

std::string SettingText::accepted(const RegisterInfo& info)
{
    if (info.kind == ValueKind::OnOff) return "on or off (1 or 0)";
    if (info.kind == ValueKind::ListPosition) {
        std::string list;
        for (const auto entry : info.entries) {
            // Skipped so that the message offers only entries parse will take.
            if (!usableEntry(entry)) continue;
            if (!list.empty()) list += ", ";
            list += entry;
        }
        return "one of " + list;
    }
    // The limits are held in the register's own units: for tenths, -128 and 127 read "-12.8 to
    // 12.7".
    std::string range = NumberText::shortest(info.inPeoplesUnits(info.min)) + " to " +
                        NumberText::shortest(info.inPeoplesUnits(info.max));
    if (!info.unit.empty()) range += " " + std::string(info.unit);
    if (info.kind == ValueKind::Tenths) range += " in steps of 0.1";
    return range;
}

SettingText::Parsed SettingText::parse(const RegisterInfo& info, std::string_view text)
{
    const auto refuse = [&] {
        return Parsed{std::nullopt, std::string(info.name) + " takes " + accepted(info) +
                                        ", not '" + std::string(text) + "'"};
    };
    // A guard register is refused here even if the map marks it writable.
    if (!info.writable() || info.kind == ValueKind::Guard) {
        return {std::nullopt, std::string(info.name) + " cannot be written"};
    }
    if (info.kind == ValueKind::ListPosition) {
        const auto position = entryPositionAnyCase(info, text);
        if (!position || !usableEntry(info.entries[static_cast<std::size_t>(*position)])) {
            return refuse();
        }
        return {RegisterMap::encode(info, *position), {}};
    }
    // The words match in lower case only; other text, "1" and "0" included, falls through to the
    // number path.
    if (info.kind == ValueKind::OnOff) {
        if (text == "on") return {RegisterMap::encode(info, 1), {}};
        if (text == "off") return {RegisterMap::encode(info, 0), {}};
    }
    const auto number = NumberText::parseNumber(text);
    if (!number) return refuse();
    // Whole registers take no fraction: address 10.5 is a typing error, not 10. Tenths take
    // one decimal, in either sign: rounding 12.75 or -12.85 would write what was not typed.
    if (info.kind != ValueKind::Tenths && *number != static_cast<long long>(*number)) {
        return refuse();
    }
    if (info.kind == ValueKind::Tenths && NumberText::decimals(text) > 1) return refuse();
    const auto bits = RegisterMap::encode(info, *number);
    // The last check: a number that encode has no bits for is refused with the accepted range.
    if (!bits) return refuse();
    return {bits, {}};
}

std::string SettingText::text(const RegisterInfo& info, std::uint16_t bits)
{
    const RegisterValue value = RegisterMap::decode(info, bits);
    // Bits 0xFFF1 hold -15 tenths and come out as "-1.5".
    if (const auto* t = std::get_if<Tenths>(&value)) {
        return NumberText::shortest(info.inPeoplesUnits(t->tenths));
    }
    if (const auto* e = std::get_if<ListEntry>(&value)) {
        // The position comes from the register's bits and can lie outside the list, so it is
        // checked before it indexes entries.
        if (e->position >= 0 && static_cast<std::size_t>(e->position) < info.entries.size()) {
            return std::string(info.entries[static_cast<std::size_t>(e->position)]);
        }
        return "position " + std::to_string(e->position);
    }
    if (const auto* s = std::get_if<Seconds>(&value)) return std::to_string(s->seconds);
    if (const auto* n = std::get_if<Number>(&value)) return std::to_string(n->value);
    if (const auto* o = std::get_if<OnOff>(&value)) return std::to_string(o->level);
    // Reached when the decoded value is none of the alternatives tested above.
    return "sensor failure";
}

}  // namespace ktm
