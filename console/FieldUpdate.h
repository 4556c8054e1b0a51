#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "console/Field.h"

namespace ktm {

// A list selection by position; -1 is no selection.
struct ListPosition {
    int position;
    bool operator==(const ListPosition&) const = default;
};

struct Rgb {
    std::uint8_t red;
    std::uint8_t green;
    std::uint8_t blue;
    bool operator==(const Rgb&) const = default;
};

// A shape's fill colour; none stands for the system's button-face colour.
struct FillColour {
    std::optional<Rgb> rgb;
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
