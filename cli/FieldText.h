#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/RegisterMap.h"

namespace ktm {

// A register's value in people's units, both ways: what read prints and what write takes.
class FieldText {
public:
    // The value alone: "23.4", "even", "on", "300", "sensor failure", "list position 9".
    static std::string plain(const RegisterInfo& info, const RegisterValue& value);
    // With its unit, for people: "23.4 °C", "300 s", "even".
    static std::string withUnit(const RegisterInfo& info, const RegisterValue& value);
    // Numbers as numbers, list entries and switches as text, a failed reading as null.
    static nlohmann::json json(const RegisterInfo& info, const RegisterValue& value);

    struct Parsed {
        std::optional<std::uint16_t> bits;
        std::string error;  // why not, when bits is empty
    };
    // offset=-1.5, baud=19200, parity=even, led=on, led-mode=2, update-time=300.
    static Parsed parse(const RegisterInfo& info, std::string_view text);
    // What the field takes, for messages: "-12.8 to 12.7 °C", "one of none, odd, even".
    static std::string accepted(const RegisterInfo& info);
};

}  // namespace ktm
