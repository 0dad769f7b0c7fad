// The DMA PWM generator as the DMA model sees it: channel, slots, widths, registration.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "gpio/gpio_pwm_generator.h"
#include "gpio_sim.h"

namespace gpiotest {
namespace {

class PwmGeneratorTest : public ::testing::Test {
 protected:
  // Every test starts and ends with no pin registered, so slots are taken from 0.
  void SetUp() override { ForgetAll(); }
  void TearDown() override { ForgetAll(); }
  static void ForgetAll() {
    for (int g = 0; g < 54; ++g) {
      gen().UnregisterPin(g);
    }
  }
  static DmaPwmGenerator& gen() { return DmaPwmGenerator::Instance(); }
};

TEST_F(PwmGeneratorTest, RunsOnChannelSevenOfAPi4AndFourteenElsewhere) {
  gen();
  EXPECT_EQ(SimFields("dma-status " + std::to_string(GeneratorChannel()))["active"], "1");
  const int other = GeneratorChannel() == 7 ? 14 : 7;
  EXPECT_EQ(SimFields("dma-status " + std::to_string(other))["active"], "0");
}

TEST_F(PwmGeneratorTest, CycleIs2048StepsOf5Microseconds) {
  ASSERT_TRUE(gen().RegisterPin(4, 0));
  const LineWave w = Wave(4);
  EXPECT_EQ(w.cycle, 2048);
  // 2048 steps * 5 us = 10240 us.
  EXPECT_EQ(w.cycleUs, "10240");
  EXPECT_EQ(SimFields("dma-wave " + std::to_string(GeneratorChannel()))["pacing"], "pwm");
}

TEST_F(PwmGeneratorTest, SecondRegistrationOfALineChangesNothing) {
  EXPECT_TRUE(gen().RegisterPin(4, 0));
  EXPECT_TRUE(gen().SetWidth(4, 100));
  EXPECT_FALSE(gen().RegisterPin(4, 0));

  LineWave w = Wave(4);
  EXPECT_EQ(w.start, 0);  // slot 0
  EXPECT_EQ(w.on, 100);   // the width survived the refused registration

  // The refused registration took no slot: the next line gets slot 1.
  EXPECT_TRUE(gen().RegisterPin(5, 0));
  // The width must be above 0 here, because a dark line has no pulse whose start could reveal the
  // slot.
  EXPECT_TRUE(gen().SetWidth(5, 100));
  EXPECT_EQ(Wave(5).start, 170);
}

TEST_F(PwmGeneratorTest, UnknownLineIsRefusedAndNoHardwareIsTouched) {
  ASSERT_TRUE(gen().RegisterPin(4, 0));
  ASSERT_TRUE(gen().SetWidth(4, 300));
  const LineWave before = Wave(9);

  EXPECT_FALSE(gen().SetWidth(9, 100));
  EXPECT_FALSE(gen().UnregisterPin(9));

  const LineWave after = Wave(9);
  EXPECT_FALSE(after.driven);
  EXPECT_EQ(after.fsel, before.fsel);
  EXPECT_EQ(Wave(4).on, 300);
}

TEST_F(PwmGeneratorTest, RegisteredLineBecomesADarkOutput) {
  ASSERT_TRUE(gen().RegisterPin(17, 0));
  const LineWave w = Wave(17);
  EXPECT_TRUE(w.driven);
  EXPECT_EQ(w.on, 0);
  // Function select 1 is the GPIO's output function.
  EXPECT_EQ(w.fsel, 1);
}

TEST_F(PwmGeneratorTest, UnregisteredLineGetsItsFormerFunctionBack) {
  // The former function is read from the board and not assumed, so the test holds whatever the
  // line was set to before.
  const int former = Wave(18).fsel;
  ASSERT_TRUE(gen().RegisterPin(18, 0));
  EXPECT_EQ(Wave(18).fsel, 1);
  ASSERT_TRUE(gen().UnregisterPin(18));
  EXPECT_EQ(Wave(18).fsel, former);
}

TEST_F(PwmGeneratorTest, NonZeroInitialWidthIsApplied) {
  ASSERT_TRUE(gen().RegisterPin(4, 512));
  EXPECT_EQ(Wave(4).on, 512);
}

class PwmDutyTest : public PwmGeneratorTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(PwmDutyTest, OnStepsEqualTheWidth) {
  const uint32_t width = GetParam();
  ASSERT_TRUE(gen().RegisterPin(4, 0));
  ASSERT_TRUE(gen().SetWidth(4, width));
  const LineWave w = Wave(4);
  EXPECT_TRUE(w.driven);
  EXPECT_EQ(w.on, static_cast<long>(width));
  EXPECT_EQ(w.cycle, 2048);
  // At width 0 the line never rises and at 2048 it never falls, so only the widths between have a
  // rising step to check.
  if (width > 0 && width < 2048) {
    EXPECT_EQ(w.start, 0);
  }
}

// Both ends of the range, the widths one step inside them, and the half.
INSTANTIATE_TEST_SUITE_P(Widths, PwmDutyTest, ::testing::Values(0u, 1u, 1024u, 2047u, 2048u));

TEST_F(PwmGeneratorTest, HalfWidthIsOnFor5120OfEvery10240Microseconds) {
  ASSERT_TRUE(gen().RegisterPin(4, 0));
  ASSERT_TRUE(gen().SetWidth(4, 1024));
  auto f = SimFields("dma-wave " + std::to_string(GeneratorChannel()) + " 4");
  EXPECT_EQ(std::stol(f["on"]) * std::stol(f["step_us"]), 5120);
  EXPECT_EQ(f["us"], "10240");
}

TEST_F(PwmGeneratorTest, WidthsGoBackAndForth) {
  ASSERT_TRUE(gen().RegisterPin(4, 0));
  // The order mixes rises and falls and passes through full and dark, so on-steps left over from
  // an earlier width would show in the next count.
  for (uint32_t width : {300u, 100u, 2048u, 0u, 1u, 2047u, 5u}) {
    ASSERT_TRUE(gen().SetWidth(4, width));
    EXPECT_EQ(Wave(4).on, static_cast<long>(width)) << "width " << width;
  }
}

TEST_F(PwmGeneratorTest, UnregisteredLineStopsAndItsSlotIsReused) {
  ASSERT_TRUE(gen().RegisterPin(4, 0));
  ASSERT_TRUE(gen().RegisterPin(5, 0));
  ASSERT_TRUE(gen().SetWidth(4, 50));

  EXPECT_TRUE(gen().UnregisterPin(4));
  EXPECT_FALSE(gen().SetWidth(4, 10));
  EXPECT_FALSE(gen().UnregisterPin(4));
  EXPECT_FALSE(Wave(4).driven);

  // The lowest free slot is 0 again.
  ASSERT_TRUE(gen().RegisterPin(6, 0));
  ASSERT_TRUE(gen().SetWidth(6, 10));
  EXPECT_EQ(Wave(6).start, 0);
  ASSERT_TRUE(gen().SetWidth(5, 10));
  EXPECT_EQ(Wave(5).start, 170);

  // And the line itself can be registered once more.
  EXPECT_TRUE(gen().RegisterPin(4, 0));
  ASSERT_TRUE(gen().SetWidth(4, 10));
  EXPECT_EQ(Wave(4).start, 340);
}

TEST_F(PwmGeneratorTest, TwelveLinesTakeTheTwelveSlotsInOrder) {
  for (int i = 0; i < 12; ++i) {
    const auto gpio = static_cast<uint8_t>(2 + i);
    ASSERT_TRUE(gen().RegisterPin(gpio, 0));
    ASSERT_TRUE(gen().SetWidth(gpio, 20));
  }
  // Read back only after all twelve are set, so a later registration that disturbed an earlier
  // line would be caught. The last slot starts at 11 * 170 = 1870.
  for (int i = 0; i < 12; ++i) {
    const LineWave w = Wave(static_cast<unsigned>(2 + i));
    EXPECT_EQ(w.start, 170 * i) << "slot " << i;
    EXPECT_EQ(w.on, 20) << "slot " << i;
  }
}

}  // namespace
}  // namespace gpiotest
