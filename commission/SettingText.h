#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/RegisterMap.h"

namespace ktm {

// The settings a commissioning plan may give, as the command line names them, both ways
// between people's units and the register's 16 bits: offset -1.5 <-> 0xFFF1, baud 19200 <->
// list position 6, parity even <-> 2, led-mode 2 <-> 2.
class SettingText {
public:
    // In the order reports list them.
    static constexpr std::array<RegisterId, 7> kSettings{
        RegisterId::Address,    RegisterId::Baud,   RegisterId::Parity,  RegisterId::StopBits,
        RegisterId::UpdateTime, RegisterId::Offset, RegisterId::LedMode,
    };
    // One of kSettings by its name; nothing for another name.
    static std::optional<RegisterId> settingNamed(std::string_view name);

    struct Parsed {
        std::optional<std::uint16_t> bits;
        std::string error;  // why not, when bits is empty
    };
    static Parsed parse(const RegisterInfo& info, std::string_view text);
    // The value in people's units: "19200", "even", "-1.5", "300"; a list position the
    // register has no entry for as "position 9".
    static std::string text(const RegisterInfo& info, std::uint16_t bits);
    // What the setting takes, for messages: "-12.8 to 12.7 °C", "one of none, odd, even".
    static std::string accepted(const RegisterInfo& info);
};

}  // namespace ktm
