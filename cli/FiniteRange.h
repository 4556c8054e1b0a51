#pragma once

#include <CLI/CLI.hpp>

namespace ktm {

// A CLI11 check for a time or another real number: a finite value from min to max, both
// included. CLI::Range lets "nan" through, since every comparison with NaN is false, and a
// NaN time-out then turns into a meaningless wait.
class FiniteRange : public CLI::Validator {
public:
    FiniteRange(double min, double max);
};

}  // namespace ktm
