#pragma once

#include <optional>
#include <string>

#include "protocol/RegisterMap.h"

namespace ktm {

enum class RefusalReason {
    NoSelection,        // a list write with nothing selected in its list
    BadStationAddress,  // the station address is no whole number in range
    ValueOutOfRange,    // the value is no number, or one outside the register's range
};

// Why a command sent nothing. The console words it in Chinese; english() is for the
// command line.
struct Refusal {
    RefusalReason reason;
    // The register whose value or list was refused; none for the station address.
    std::optional<RegisterId> reg;
    // The range accepted, in people's units (degrees, seconds, positions, a number).
    double min = 0;
    double max = 0;

    std::string english() const;
    bool operator==(const Refusal&) const = default;
};

}  // namespace ktm
