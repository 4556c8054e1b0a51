#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "protocol/Field.h"

namespace ktm {

// A list selection by position; -1 is no selection.
struct ListPosition {
    int position;
    bool operator==(const ListPosition&) const = default;
};

// A shape's fill colour as 0x00BBGGRR (so 255 is pure red); none stands for the system's
// button-face colour.
struct FillColour {
    std::optional<std::uint32_t> bgr;
    bool operator==(const FillColour&) const = default;
};

// One change to one console field, produced without touching any widget.
struct FieldUpdate {
    using Value = std::variant<std::string, ListPosition, FillColour>;
    Field field;
    Value value;
    bool operator==(const FieldUpdate&) const = default;
};

}  // namespace ktm
