#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace ktm {

// The values the console writes into the module's command registers to have it carry out a
// command: the reset guard (reset of the line settings and address) and the
// restart guard. They must match the module's firmware, so they are settings (see
// StoredGuards); the defaults are what the simulator expects.
class GuardSettings {
public:
    static constexpr std::uint16_t kDefaultResetGuard = 0xA55A;
    static constexpr std::uint16_t kDefaultRestartGuard = 0x5AA5;

    // 1 to 4 hexadecimal digits, optionally after 0x; nothing else.
    static std::optional<std::uint16_t> parseGuard(std::string_view text);

    std::uint16_t resetGuard = kDefaultResetGuard;
    std::uint16_t restartGuard = kDefaultRestartGuard;
};

}  // namespace ktm
