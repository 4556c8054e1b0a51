/*
 * Parses a guard value from hexadecimal text, giving nothing unless the whole text fits the
 * accepted form.
 */
#include "protocol/GuardSettings.h"

namespace ktm {

std::optional<std::uint16_t> GuardSettings::parseGuard(std::string_view text)
{
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    // A bare "0x" keeps its prefix and is then refused at the x.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
    }
    // Four digits at most keep the sum within 16 bits, so the final cast loses nothing: "A55A"
    // gives 42330.
    if (text.empty() || text.size() > 4) return std::nullopt;
    unsigned value = 0;
    for (const char c : text) {
        unsigned d = 0;
        if (c >= '0' && c <= '9') {
            d = static_cast<unsigned>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            d = static_cast<unsigned>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            d = static_cast<unsigned>(c - 'A' + 10);
        } else {
            return std::nullopt;
        }
        value = value * 16 + d;
    }
    return static_cast<std::uint16_t>(value);
}

}  // namespace ktm
