/*
 * Words a setting the server answered differently, from the protocol's numeric values. The name
 * lookups return an empty string for an unknown value, and valueText() then falls back to the
 * number.
 */
#include "link/LineRefusal.h"

namespace ktm {

namespace {

std::string count(std::uint32_t n, const char* one, const char* many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The value as the setting names it, the setting's name in front where the value alone would
// not tell ("parity even" against "even").
std::string valueText(LineRefusal::Setting setting, std::uint32_t value, bool named)
{
    using S = LineRefusal::Setting;
    switch (setting) {
        case S::Rate:
            return std::to_string(value) + " baud";
        case S::DataBits:
            return count(value, "data bit", "data bits");
        case S::Parity: {
            const std::string name = LineRefusal::parityName(value);
            const std::string text = name.empty() ? std::to_string(value) : name;
            return named ? "parity " + text : text;
        }
        case S::StopBits: {
            const std::string text = LineRefusal::stopBitsText(value);
            if (text.empty()) return "stop size " + std::to_string(value);
            // Only exactly one takes the singular: value 3 gives "1.5 stop bits".
            return text + (text == "1" ? " stop bit" : " stop bits");
        }
    }
    return std::to_string(value);
}

}  // namespace

std::string LineRefusal::parityName(std::uint32_t value)
{
    static constexpr const char* kNames[] = {"none", "odd", "even", "mark", "space"};
    // Values start at 1 and the table at 0, so even, 3, is at index 2; the range test keeps 0 from
    // wrapping round.
    return value >= 1 && value <= 5 ? kNames[value - 1] : "";
}

std::string LineRefusal::stopBitsText(std::uint32_t value)
{
    static constexpr const char* kTexts[] = {"1", "2", "1.5"};
    return value >= 1 && value <= 3 ? kTexts[value - 1] : "";
}

std::string LineRefusal::english() const
{
    // Only the asked value carries the setting's name, which the answered one need not repeat.
    return valueText(setting, asked, true) + ": it answered " + valueText(setting, answered, false);
}

}  // namespace ktm
