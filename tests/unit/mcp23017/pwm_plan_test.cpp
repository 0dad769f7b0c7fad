// The software PWM's slot timing per bus clock, the level-to-slot rounding and the edge plan.
#include "mcp23017/pwm_plan.h"

#include <gtest/gtest.h>

#include "mcp23017/hwconfig.h"

namespace {

// Checks the arithmetic behind the software PWM without a chip or a bus, mostly from tables of
// inputs and expected results. The tests follow the order of the calculation: the bus clock gives
// the slot length, a level from 0 to 255 gives a number of on-slots, and a set of levels gives the
// writes of one cycle. A last table covers the chip's configuration byte.
TEST(PwmTimingTest, SlotsCarryOneWriteAndNeverUnder125Us) {
  struct Case {
    uint32_t hz;
    uint32_t slotNs;
  };
  // Between the limits a slot lasts 30 bus clocks: at 100 kHz 30 * 10 us = 300 us. At 400 kHz that
  // would be 75 us, so the minimum of 125 us applies. A clock of 0 gets the same slot as 100 kHz.
  const Case cases[] = {{100000, 300000},  {400000, 125000}, {50000, 600000},
                        {1000000, 125000}, {200000, 150000}, {0, 300000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hz);
    const PwmTiming timing = PwmTimingFor(c.hz);
    EXPECT_EQ(timing.slots, 32u);
    EXPECT_EQ(timing.slotNs, c.slotNs);
    EXPECT_EQ(timing.CycleNs(), 32ull * c.slotNs);
  }
}

TEST(PwmTimingTest, LevelsRoundToTheNearestSlotAndThePulseStepsMapOneToOne) {
  EXPECT_EQ(PwmOnSlots(0, 32), 0u);
  EXPECT_EQ(PwmOnSlots(255, 32), 32u);
  // 3 * 32 / 255 is about 0.38 and rounds to 0, while 4 * 32 / 255 is about 0.502 and rounds to 1.
  EXPECT_EQ(PwmOnSlots(3, 32), 0u);
  EXPECT_EQ(PwmOnSlots(4, 32), 1u);
  EXPECT_EQ(PwmOnSlots(128, 32), 16u);
  for (uint32_t step = 0; step <= 32; ++step) {
    // The division cuts off, yet rounding brings the step back: step 1 gives level 7, and 7 * 32 /
    // 255 is about 0.88, so 1 again.
    EXPECT_EQ(PwmOnSlots(static_cast<uint8_t>(step * 255 / 32), 32), step) << step;
  }
}

constexpr uint16_t kR = 1u << 12;
constexpr uint16_t kG = 1u << 13;
constexpr uint16_t kB = 1u << 14;
constexpr uint16_t kLeds = kR | kG | kB;

std::array<uint8_t, 16> Levels(uint8_t r, uint8_t g, uint8_t b) {
  std::array<uint8_t, 16> levels{};
  levels[12] = r;
  levels[13] = g;
  levels[14] = b;
  return levels;
}

TEST(PwmPlanTest, OneEdgePerDistinctPartialLevelInTimeOrder) {
  struct Case {
    const char* name;
    std::array<uint8_t, 16> levels;
    uint16_t mask;
    std::vector<PwmEdge> edges;
  };
  // An edge is a slot and the pins that are on from there. Levels 200, 8 and 100 last 25, 1 and 13
  // slots, so the pins go off in the order green, blue, red.
  const Case cases[] = {
      {"dark", Levels(0, 0, 0), kLeds, {{0, 0}}},
      {"full and zero: steady", Levels(255, 0, 255), kLeds, {{0, kR | kB}}},
      {"a level under half a slot is dark", Levels(255, 128, 1), kLeds, {{0, kR | kG}, {16, kR}}},
      {"sorted by level",
       Levels(200, 8, 100),
       kLeds,
       {{0, kLeds}, {1, kR | kB}, {13, kR}, {25, 0}}},
      {"equal levels share an edge", Levels(64, 64, 0), kLeds, {{0, kR | kG}, {8, 0}}},
      {"pins outside the mask are ignored", Levels(64, 200, 0), kR, {{0, kR}, {8, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PlanPwmCycle(c.levels, c.mask, 32), c.edges);
  }
}

TEST(HWConfigTest, ParseGivesTheIoconBits) {
  struct Case {
    bool disslew, mirror, odr, pol;
    uint8_t iocon;
  };
  // The last row is the sum of the single bits: 0x10 + 0x40 + 0x04 + 0x02 = 0x56.
  const Case cases[] = {{false, false, false, false, 0x00}, {false, true, false, false, 0x40},
                        {true, false, false, false, 0x10},  {false, false, true, false, 0x04},
                        {false, false, false, true, 0x02},  {true, true, true, true, 0x56}};
  for (const Case& c : cases) {
    HWConfig config;
    config.DISSLEW = c.disslew;
    config.INT_MIRROR = c.mirror;
    config.INT_ODR = c.odr;
    config.INT_POL = c.pol;
    EXPECT_EQ(config.parse(), c.iocon);
  }
}

}  // namespace
