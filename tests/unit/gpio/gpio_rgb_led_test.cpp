// The RGB LED on the simulated board: its channels' slots, pulse starts and widths.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "gpio/gpio_pwm_generator.h"
#include "gpio/rgb_led.h"
#include "gpio_sim.h"

namespace gpiotest {
namespace {

struct Widths {
  long r, g, b;
};

Widths Shown() {
  return {Wave(4).on, Wave(5).on, Wave(6).on};
}

TEST(RgbLed, ChannelsTakeSlotsZeroOneTwoAndStartDark) {
  RgbLed led(4, 5, 6);
  for (unsigned g : {4u, 5u, 6u}) {
    const LineWave w = Wave(g);
    EXPECT_TRUE(w.driven);
    EXPECT_EQ(w.on, 0);
    EXPECT_EQ(w.fsel, 1);
  }
  led.SetColor(255, 255, 255);
  EXPECT_EQ(Wave(4).start, 0);
  EXPECT_EQ(Wave(5).start, 170);
  EXPECT_EQ(Wave(6).start, 340);
}

struct ColorCase {
  int r, g, b;
  long wr, wg, wb;
};

class RgbLedColorTest : public ::testing::TestWithParam<ColorCase> {};

TEST_P(RgbLedColorTest, ShowsTheGammaWidthsOnRedGreenBlue) {
  RgbLed led(4, 5, 6);
  led.SetColor(200, 200, 200);  // something lit first, so dark results are real changes
  const ColorCase& c = GetParam();
  led.SetColor(static_cast<uint8_t>(c.r), static_cast<uint8_t>(c.g), static_cast<uint8_t>(c.b));
  const Widths w = Shown();
  EXPECT_EQ(w.r, c.wr);
  EXPECT_EQ(w.g, c.wg);
  EXPECT_EQ(w.b, c.wb);
}

INSTANTIATE_TEST_SUITE_P(
    Colors, RgbLedColorTest,
    ::testing::Values(ColorCase{255, 0, 0, 2047, 0, 0}, ColorCase{0, 255, 0, 0, 2047, 0},
                      ColorCase{0, 0, 255, 0, 0, 2047}, ColorCase{0, 0, 0, 0, 0, 0},
                      ColorCase{10, 10, 10, 0, 0, 0}, ColorCase{14, 128, 254, 1, 297, 2025}));

TEST(RgbLed, DestructionFreesTheChannelsAndTheirSlots) {
  auto led = std::make_unique<RgbLed>(4, 5, 6);
  led->SetColor(255, 255, 255);
  led.reset();
  for (unsigned g : {4u, 5u, 6u}) {
    EXPECT_FALSE(Wave(g).driven);
    EXPECT_EQ(SimFields("gpio-info " + std::to_string(g))["used"], "0");
  }
  // A new LED on other lines gets slots 0, 1 and 2 again.
  RgbLed next(20, 21, 22);
  next.SetColor(255, 255, 255);
  EXPECT_EQ(Wave(20).start, 0);
  EXPECT_EQ(Wave(21).start, 170);
  EXPECT_EQ(Wave(22).start, 340);
}

// Full white, then the LED destroyed at once: whatever step the controller was at, every
// line is left low.
TEST(RgbLed, DestroyedAtFullBrightnessEndsDark) {
  auto led = std::make_unique<RgbLed>(4, 5, 6);
  led->SetColor(255, 255, 255);
  // Each line is on for 2047 steps of 2048: wait until the latch shows it on.
  for (unsigned g : {4u, 5u, 6u}) {
    EXPECT_TRUE(
        WaitFor([g] { return SimFields("dma-level " + std::to_string(g))["level"] == "1"; }, 5s))
        << "line " << g << " never showed its pulse";
  }
  led.reset();
  for (unsigned g : {4u, 5u, 6u}) {
    const auto f = SimFields("dma-level " + std::to_string(g));
    EXPECT_EQ(f.at("level"), "0") << "line " << g;
    EXPECT_EQ(f.at("written"), "1") << "line " << g;
  }
}

}  // namespace
}  // namespace gpiotest
