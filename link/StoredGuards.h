#pragma once

#include <string_view>

#include "protocol/GuardSettings.h"

namespace ktm {

class SettingsStore;

// The guard values as the per-user settings hold them: "Config"/"ResetGuard" and
// "Config"/"RestartGuard", hexadecimal text such as "A55A" or "0xA55A".
class StoredGuards {
public:
    static constexpr std::string_view kSection = "Config";
    static constexpr std::string_view kResetKey = "ResetGuard";
    static constexpr std::string_view kRestartKey = "RestartGuard";

    // A missing or unreadable value falls back to its default.
    static GuardSettings load(const SettingsStore& store);
};

}  // namespace ktm
