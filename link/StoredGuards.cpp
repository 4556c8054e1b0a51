#include "link/StoredGuards.h"

#include "platform/SettingsStore.h"

namespace ktm {

GuardSettings StoredGuards::load(const SettingsStore& store)
{
    GuardSettings g;
    if (const auto text = store.value(kSection, kResetKey)) {
        g.resetGuard = GuardSettings::parseGuard(*text).value_or(GuardSettings::kDefaultResetGuard);
    }
    if (const auto text = store.value(kSection, kRestartKey)) {
        g.restartGuard =
            GuardSettings::parseGuard(*text).value_or(GuardSettings::kDefaultRestartGuard);
    }
    return g;
}

}  // namespace ktm
