/*
 * Turns a decoded register value into the forms a command prints: text for people, JSON for
 * scripts and a CSV cell. The text and the JSON each visit the value's variant, so both visits
 * must cover every alternative it can hold. The CSV is made from the JSON, never from the value,
 * which keeps the two machine forms in step. cell() gathers all three.
 */
#include "cli/FieldText.h"

#include <cctype>

#include "cli/Overloaded.h"
#include "protocol/NumberText.h"

namespace ktm {

namespace {

// The position is checked against the list: with two entries, 0 and 1 give text, while -1 and 2
// give nothing, which each caller words in its own way.
std::optional<std::string_view> entryText(const RegisterInfo& info, int position)
{
    if (position < 0 || static_cast<std::size_t>(position) >= info.entries.size()) {
        return std::nullopt;
    }
    return info.entries[static_cast<std::size_t>(position)];
}

// Rates and stop bits are quantities; a flash mode or a protocol numbered 1 is a name.
bool countsInNumbers(const RegisterInfo& info)
{
    return info.id == RegisterId::Baud || info.id == RegisterId::StopBits;
}

std::string lowerCase(std::string_view text)
{
    std::string out(text);
    // tolower() is undefined for a negative char, which a byte above 127 is where char is signed;
    // hence the cast.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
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
    // Only a measured value takes the unit. A failed sensor in a field with a unit stays "sensor
    // failure", with nothing after it.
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
                // plain() spells the unknown position out for people; a script gets null.
                if (!text) return nullptr;
                if (countsInNumbers(info)) {
                    // "unsupported-0" is a code the module lists, no rate.
                    const auto number = NumberText::parseWholeNumber(*text);
                    return number ? nlohmann::json(*number) : nlohmann::json(nullptr);
                }
                return lowerCase(*text);
            },
            [](const OnOff& v) -> nlohmann::json {
                // A level of 2 is null here, where plain() gives "level 2 (neither on nor off)".
                if (v.level > 1) return nullptr;
                return v.level == 1 ? "on" : "off";
            },
            [](const Number& v) -> nlohmann::json { return v.value; },
        },
        value);
}

std::string FieldText::csv(const nlohmann::json& value)
{
    if (value.is_null()) return {};
    // Strings go out bare, since dump() would put them in quotes.
    if (value.is_string()) return value.get<std::string>();
    // Floats take the same formatter as plain(), so text and CSV show the same digits.
    if (value.is_number_float()) return NumberText::shortest(value.get<double>());
    return value.dump();
}

RecordWriter::Cell FieldText::cell(const RegisterInfo& info, const RegisterValue& value)
{
    nlohmann::json machine = json(info, value);
    // Made before machine is moved into the cell below.
    std::string csvText = csv(machine);
    return {withUnit(info, value), std::move(csvText), std::move(machine)};
}

}  // namespace ktm
