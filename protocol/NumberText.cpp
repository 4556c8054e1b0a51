/*
 * Turns typed text into numbers and numbers back into short text, without state and without
 * exceptions for bad input. The parsers trim spaces first and then demand that everything left
 * belongs to the number.
 */
#include "protocol/NumberText.h"

#include <charconv>
#include <cmath>

namespace ktm {

namespace {

std::string_view trimSpaces(std::string_view text)
{
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

}  // namespace

std::optional<double> NumberText::parseNumber(std::string_view text)
{
    text = trimSpaces(text);
    // from_chars accepts a leading minus but no plus.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    // from_chars would take "inf" and "nan"; only digits, a point and a sign belong here.
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || c == '.' || c == '-')) return std::nullopt;
    }
    double value = 0;
    const auto [end, ec] =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
    // The character filter still lets "1.2.3" or "1-2" through; from_chars stops early on those,
    // and the end check refuses them.
    if (ec != std::errc{} || end != text.data() + text.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

std::size_t NumberText::decimals(std::string_view text)
{
    text = trimSpaces(text);
    const auto point = text.find('.');
    if (point == std::string_view::npos) return 0;
    const auto last = text.find_last_not_of('0');
    // In "12.75" the point is at 2 and the last non-zero character at 4, giving 2. In "7.00" that
    // character is the point itself, giving 0.
    return last == std::string_view::npos || last <= point ? 0 : last - point;
}

std::optional<long long> NumberText::parseWholeNumber(std::string_view text)
{
    text = trimSpaces(text);
    // Twelve digits, leading zeros included, stay far below the overflow of long long.
    if (text.empty() || text.size() > 12) return std::nullopt;
    long long value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

double NumberText::roundHalfEven(double value)
{
    // Relies on the default rounding mode: 12.5 becomes 12 and 13.5 becomes 14.
    return std::nearbyint(value);
}

std::string NumberText::shortest(double value)
{
    char buf[32];
    // to_chars writes no terminating zero, so the string is built from the two pointers.
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    return ec == std::errc{} ? std::string(buf, end) : std::string();
}

}  // namespace ktm
