/*
 * Checks that hex text becomes a 16-bit guard, with outer spaces and a 0x prefix accepted, and
 * that other text gives nullopt.
 */
#include <gtest/gtest.h>

#include "protocol/GuardSettings.h"

namespace ktm {
namespace {

TEST(GuardSettings, ParsesHexTextAndFallsBackOnRubbish)
{
    EXPECT_EQ(GuardSettings::parseGuard("A55A"), 0xA55A);
    EXPECT_EQ(GuardSettings::parseGuard(" 0x1f "), 0x1F);
    // Five digits need more than sixteen bits.
    EXPECT_EQ(GuardSettings::parseGuard("12345"), std::nullopt);
    EXPECT_EQ(GuardSettings::parseGuard("0x"), std::nullopt);
    EXPECT_EQ(GuardSettings::parseGuard("G1"), std::nullopt);
    EXPECT_EQ(GuardSettings::parseGuard(""), std::nullopt);
}

}  // namespace
}  // namespace ktm
