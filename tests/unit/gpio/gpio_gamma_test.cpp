// The LED's gamma table: the telling rows, the formula for every entry, monotony.
#include <cmath>
#include <cstdint>

#include <gtest/gtest.h>

#include "boards/led_gamma.h"

namespace {

struct GammaRow {
  int component;
  uint32_t width;
};

class GammaRowTest : public ::testing::TestWithParam<GammaRow> {};

// The component is stored as an int and narrowed here; every row lies within 0 to 255, so the cast
// loses nothing.
TEST_P(GammaRowTest, GivesTheWidthOfTheRow) {
  EXPECT_EQ(LedGammaWidth(static_cast<uint8_t>(GetParam().component)), GetParam().width);
}

INSTANTIATE_TEST_SUITE_P(TellingRows, GammaRowTest,
                         ::testing::Values(GammaRow{0, 0}, GammaRow{13, 0}, GammaRow{14, 1},
                                           GammaRow{32, 6}, GammaRow{64, 43}, GammaRow{128, 297},
                                           GammaRow{192, 925}, GammaRow{254, 2025},
                                           GammaRow{255, 2047}));

// The counter is an int because a uint8_t would wrap from 255 to 0 and never end the loop.
TEST(GammaTable, EveryEntryIsTheRoundedPowerCurve) {
  for (int i = 0; i < 256; ++i) {
    // Adding 0.5 before floor rounds to the nearest integer: component 13 gives about 0.49 and
    // becomes 0, component 14 gives about 0.61 and becomes 1.
    const double expected = std::floor(std::pow(i / 255.0, 2.8) * 2047.0 + 0.5);
    EXPECT_EQ(LedGammaWidth(static_cast<uint8_t>(i)), static_cast<uint32_t>(expected))
        << "component " << i;
  }
}

TEST(GammaTable, NeverDecreasesAndStaysBelowTheFullCycle) {
  // Starting from 0 makes the first comparison hold for any unsigned width; the order is really
  // tested from component 1 on.
  uint32_t previous = 0;
  for (int i = 0; i < 256; ++i) {
    const uint32_t w = LedGammaWidth(static_cast<uint8_t>(i));
    EXPECT_GE(w, previous) << "component " << i;
    EXPECT_LT(w, 2048u) << "component " << i;
    previous = w;
  }
}

TEST(GammaTable, ComponentsUpToThirteenAreDark) {
  for (int i = 0; i <= 13; ++i) {
    EXPECT_EQ(LedGammaWidth(static_cast<uint8_t>(i)), 0u) << "component " << i;
  }
}

}  // namespace
