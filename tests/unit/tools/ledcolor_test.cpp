// Turning DMA widths back into colour components, and reading the simulator's replies.
#include "ledcolor.h"

#include <gtest/gtest.h>

namespace qn::panel {
namespace {

TEST(LedColorTest, GammaWidthsAreTheDaemonsTable) {
  const std::pair<int, uint32_t> rows[] = {{0, 0},     {13, 0},     {14, 1},
                                           {32, 6},    {64, 43},    {128, 297},
                                           {192, 925}, {254, 2025}, {255, 2047}};
  for (const auto& [component, width] : rows)
    EXPECT_EQ(GammaWidth(static_cast<uint8_t>(component)), width) << component;
}

TEST(LedColorTest, EveryComponentWithAWidthOfItsOwnComesBackExactly) {
  int unique = 0;
  for (int i = 0; i < 256; ++i) {
    const uint32_t w = GammaWidth(static_cast<uint8_t>(i));
    const bool shared = (i > 0 && GammaWidth(static_cast<uint8_t>(i - 1)) == w) ||
                        (i < 255 && GammaWidth(static_cast<uint8_t>(i + 1)) == w);
    if (shared)
      continue;
    ++unique;
    EXPECT_EQ(ComponentFromWidth(w, 2048), i);
  }
  EXPECT_GT(unique, 150);
}

TEST(LedColorTest, SharedAndUnknownWidthsGiveTheNearestComponent) {
  EXPECT_EQ(ComponentFromWidth(0, 2048), 0);  // 0 to 13 share it: dark
  // Width 1 belongs to 14 to 17 or so: the answer is one of them.
  const uint8_t one = ComponentFromWidth(1, 2048);
  EXPECT_EQ(GammaWidth(one), 1U);
  // A width no component has lands between its neighbours.
  const uint8_t between = ComponentFromWidth(296, 2048);
  EXPECT_TRUE(between == 127 || between == 128) << int(between);
  // The whole cycle is full brightness; another cycle length is scaled.
  EXPECT_EQ(ComponentFromWidth(2048, 2048), 255);
  EXPECT_EQ(ComponentFromWidth(1024, 1024), 255);
  EXPECT_EQ(ComponentFromWidth(5, 0), 0);
}

TEST(LedColorTest, ParsesADmaWaveReply) {
  const auto wave = ParseDmaWave(
      "ok steps=2048 step_us=5 cycle_us=10240 pacing=pwm blocks=4108 gpios=4,5,6 "
      "gpio4=on:512,start:0,end:512,pulses:1 gpio5=on:100,start:170,end:270,pulses:1 "
      "gpio6=on:0,start:-1,end:-1,pulses:0");
  ASSERT_TRUE(wave);
  EXPECT_EQ(wave->steps, 2048U);
  ASSERT_EQ(wave->lines.size(), 3U);
  EXPECT_EQ(wave->lines.at(4).on, 512U);
  EXPECT_EQ(wave->lines.at(5).on, 100U);
  EXPECT_EQ(wave->lines.at(6).on, 0U);
  EXPECT_EQ(wave->lines.at(6).pulses, 0);

  const auto none = ParseDmaWave("ok steps=2048 step_us=5 cycle_us=10240 pacing=pwm gpios=none");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->lines.empty());

  for (const char* bad : {"error not active", "ok gpios=none", "ok steps=2048 gpio4=start:0",
                          "ok steps=2048 gpio4=on:x", "ok steps=2048 gpioX=on:1"}) {
    EXPECT_FALSE(ParseDmaWave(bad)) << bad;
  }
}

TEST(LedColorTest, ParsesTheExpandersLatchLog) {
  const auto writes = ParseOlatLog("ok count=3 dropped=0 writes=100:0x7000,250:0x1000,9700:0x7000");
  ASSERT_TRUE(writes);
  ASSERT_EQ(writes->size(), 3U);
  EXPECT_EQ((*writes)[1].us, 250U);
  EXPECT_EQ((*writes)[1].olat, 0x1000);
  const auto empty = ParseOlatLog("ok count=0 dropped=0 writes=");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  for (const char* bad : {"error usage", "ok count=1 writes=12", "ok count=1 writes=x:0x1",
                          "ok count=1 writes=1:0x10000"})
    EXPECT_FALSE(ParseOlatLog(bad)) << bad;
}

TEST(LedColorTest, DutyCountsWholeCyclesOnly) {
  // Cycles of 100 us: pin 12 always on, pin 13 on for the first 50, pin 14 off; a partial cycle
  // at the end does not count.
  const std::vector<OlatWrite> writes = {{1000, 0x3000}, {1050, 0x1000}, {1100, 0x3000},
                                         {1150, 0x1000}, {1200, 0x3000}, {1210, 0x1000}};
  const auto duty = PinDuty(writes, {12, 13, 14});
  ASSERT_TRUE(duty);
  EXPECT_DOUBLE_EQ((*duty)[0], 1.0);
  EXPECT_DOUBLE_EQ((*duty)[1], 0.5);
  EXPECT_DOUBLE_EQ((*duty)[2], 0.0);
  // No whole cycle: a steady output, or one write.
  EXPECT_FALSE(PinDuty({}, {12}));
  EXPECT_FALSE(PinDuty({{5, 0x1000}}, {12}));
  EXPECT_FALSE(PinDuty({{5, 0x1000}, {9, 0x0000}}, {12}));
}

TEST(LedColorTest, ReadsHexadecimalAndDecimalFields) {
  const auto fields = ReplyFields("ok olat=0x7000 outputs=0xF000 levels=12 pins=0x0400");
  ASSERT_TRUE(fields);
  EXPECT_EQ(NumberField(*fields, "olat"), 0x7000U);
  EXPECT_EQ(NumberField(*fields, "outputs"), 0xF000U);
  EXPECT_EQ(NumberField(*fields, "levels"), 12U);
  EXPECT_FALSE(NumberField(*fields, "missing"));
  EXPECT_FALSE(ReplyFields("error nodevice"));
  const auto negative = ReplyFields("ok n=-1");
  ASSERT_TRUE(negative);
  EXPECT_FALSE(NumberField(*negative, "n"));
}

}  // namespace
}  // namespace qn::panel
