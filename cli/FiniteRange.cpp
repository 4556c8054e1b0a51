/*
 * Builds a CLI11 check whose callback accepts a text by returning an empty string and refuses it
 * by returning the reason.
 */
#include "cli/FiniteRange.h"

#include <cmath>
#include <sstream>

namespace ktm {

FiniteRange::FiniteRange(double min, double max) : CLI::Validator("")
{
    func_ = [min, max](std::string& text) {
        double value = 0;
        // A text that does not convert is refused before its value is looked at.
        if (CLI::detail::lexical_cast(text, value) && std::isfinite(value) && value >= min &&
            value <= max) {
            return std::string();
        }
        std::ostringstream why;
        why << "not a number from " << min << " to " << max << ": " << text;
        return why.str();
    };
}

}  // namespace ktm
