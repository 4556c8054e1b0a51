#include <gtest/gtest.h>

#include "platform/fake/MemorySettingsStore.h"
#include "protocol/GuardSettings.h"

namespace ktm {
namespace {

TEST(GuardSettings, LoadReadsConfigSectionAndKeepsDefaultsForMissingOrBadValues)
{
    MemorySettingsStore store;
    EXPECT_EQ(GuardSettings::load(store).resetGuard, GuardSettings::kDefaultResetGuard);
    EXPECT_EQ(GuardSettings::load(store).restartGuard, GuardSettings::kDefaultRestartGuard);
    store.setValue("Config", "ResetGuard", "1234");
    store.setValue("Config", "RestartGuard", "not hex");
    const GuardSettings g = GuardSettings::load(store);
    EXPECT_EQ(g.resetGuard, 0x1234);
    EXPECT_EQ(g.restartGuard, GuardSettings::kDefaultRestartGuard);
}

TEST(GuardSettings, ParsesHexTextAndFallsBackOnRubbish)
{
    EXPECT_EQ(GuardSettings::parseGuard("A55A"), 0xA55A);
    EXPECT_EQ(GuardSettings::parseGuard(" 0x1f "), 0x1F);
    EXPECT_EQ(GuardSettings::parseGuard("12345"), std::nullopt);
    EXPECT_EQ(GuardSettings::parseGuard("0x"), std::nullopt);
    EXPECT_EQ(GuardSettings::parseGuard("G1"), std::nullopt);
    EXPECT_EQ(GuardSettings::parseGuard(""), std::nullopt);
}

}  // namespace
}  // namespace ktm
