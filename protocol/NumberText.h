#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ktm {

// Reads numbers the way an operator types them into a box: decimal, optional sign, optional
// fraction, spaces around allowed. Nothing for anything else (empty text, hexadecimal, words,
// infinities, text after the number).
class NumberText {
public:
    static std::optional<double> parseNumber(std::string_view text);
    // The digits after the decimal point up to the last one that is not 0: 2 for "12.75",
    // 1 for "-1.50", 0 for "7" and "7.00".
    static std::size_t decimals(std::string_view text);
    // Digits only (after trimming spaces), as a non-negative whole number.
    static std::optional<long long> parseWholeNumber(std::string_view text);
    // Nearest integer, ties to even.
    static double roundHalfEven(double value);
    // The shortest decimal text that reads back as the same double: 23.4, 23, -0.5, 65535.
    static std::string shortest(double value);
};

}  // namespace ktm
