/*
 * Loads guards from an in-memory store, empty at first and then holding one good and one bad
 * value, to show that each guard falls back on its own.
 */
#include <gtest/gtest.h>

#include "link/StoredGuards.h"
#include "platform/fake/MemorySettingsStore.h"

namespace ktm {
namespace {

TEST(StoredGuards, LoadReadsConfigSectionAndKeepsDefaultsForMissingOrBadValues)
{
    MemorySettingsStore store;
    EXPECT_EQ(StoredGuards::load(store).resetGuard, GuardSettings::kDefaultResetGuard);
    EXPECT_EQ(StoredGuards::load(store).restartGuard, GuardSettings::kDefaultRestartGuard);
    // The text is read as hex: "1234" gives 0x1234, which is 4660.
    store.setValue("Config", "ResetGuard", "1234");
    store.setValue("Config", "RestartGuard", "not hex");
    const GuardSettings g = StoredGuards::load(store);
    EXPECT_EQ(g.resetGuard, 0x1234);
    EXPECT_EQ(g.restartGuard, GuardSettings::kDefaultRestartGuard);
}

}  // namespace
}  // namespace ktm
