// Channel timing validation, block sizes, slot starts and width conversions.
#include "dma_layout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

// One timing and the layout expected from it. slotSpacing is the distance between neighbouring
// slot starts, so slot k is expected at k * slotSpacing.
struct LayoutCase {
  int cycle, step;
  int samples, cbs, pages, cbWord, slotSpacing;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// LayoutCase. Without it a failing case would be reported as raw bytes.
void PrintTo(const LayoutCase& c, std::ostream* os) {
  *os << "cycle=" << c.cycle << " step=" << c.step;
}

class LayoutTest : public testing::TestWithParam<LayoutCase> {};

// Checks exact figures first, then relations that have to hold for whatever timing is added to the
// list: alignment, no overlap, and a ring that ends inside the block.
TEST_P(LayoutTest, SizesPagesRingOffsetAndSlotStarts) {
  const LayoutCase& c = GetParam();
  const wpp::DmaLayout l = wpp::ComputeLayout(c.cycle, c.step);
  EXPECT_EQ(l.num_samples, c.samples);
  EXPECT_EQ(l.num_cbs, c.cbs);
  EXPECT_EQ(l.num_pages, c.pages);
  EXPECT_EQ(l.size, static_cast<uint32_t>(c.pages) * 4096);
  EXPECT_EQ(l.turnon_word, c.samples);
  EXPECT_EQ(l.cb_word, c.cbWord);
  EXPECT_EQ(l.cb_word % 8, 0) << "control blocks need 32-byte alignment";
  // One set mask per slot follows the clear masks, so the ring may begin 12 words after
  // turnon_word at the earliest. With 2048 samples that is word 2060, and 32-byte alignment moves
  // it to 2064.
  EXPECT_GE(l.cb_word, l.turnon_word + 12) << "ring overlaps the set masks";
  // Word index times 4 and 32 bytes per control block put both terms in bytes: 8256 + 4108 * 32 =
  // 139712, which fits in 35 pages (143360) but not in 34 (139264).
  EXPECT_LE(l.cb_word * 4 + l.num_cbs * 32, static_cast<int>(l.size)) << "ring past the block";

  const auto starts = wpp::ComputeSlotStarts(l.num_samples);
  // The spacing is the sample count divided by 12 and rounded down, 2048 / 12 = 170, so the
  // remainder of 8 steps falls after the last slot.
  for (int k = 0; k < 12; ++k)
    EXPECT_EQ(starts[k], k * c.slotSpacing) << "slot " << k;
}

// The control block counts equal two per sample plus one per slot: 2 * 2048 + 12 = 4108, and 2 *
// 100 + 12 = 212 for the shortest cycle.
INSTANTIATE_TEST_SUITE_P(WorkedFigures, LayoutTest,
                         testing::Values(LayoutCase{10240, 5, 2048, 4108, 35, 2064, 170},
                                         LayoutCase{20000, 10, 2000, 4012, 34, 2016, 166},
                                         LayoutCase{1000, 10, 100, 212, 2, 112, 8},
                                         LayoutCase{1000000, 1000, 1000, 2012, 17, 1016, 83}));

TEST(LayoutTest, SystemTimingGivesByteOffsetsOfTheWorkedExample) {
  const wpp::DmaLayout l = wpp::ComputeLayout(10240, 5);
  EXPECT_EQ(l.cb_word * 4, 8256);
  EXPECT_EQ(l.size, 143360u);
  EXPECT_EQ(wpp::ComputeSlotStarts(l.num_samples)[11], 1870);
}

// message is the exact text expected from the validation.
struct TimingCase {
  int cycle, step;
  const char* message;  // nullptr: accepted
};

void PrintTo(const TimingCase& c, std::ostream* os) {
  *os << "cycle=" << c.cycle << " step=" << c.step;
}

class TimingTest : public testing::TestWithParam<TimingCase> {};

TEST_P(TimingTest, ValidationMessage) {
  const TimingCase& c = GetParam();
  const char* got = wpp::ValidateTiming(c.cycle, c.step);
  if (c.message == nullptr) {
    // got is streamed only when the check fails, and then it is not null.
    EXPECT_EQ(got, nullptr) << got;
  } else {
    // Has to be an ASSERT: the next line builds a std::string from got, which is undefined for a
    // null pointer.
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(std::string(got), c.message);
  }
}

constexpr const char* kStep = "Invalid step-size specified";
constexpr const char* kCycle = "Invalid cycle-time specified";
constexpr const char* kMultiple = "cycle-time is not a multiple of step-size";
constexpr const char* kHundred = "cycle-time must be at least 100 * step-size";

// Several cases break two rules at once and so pin the order of the checks: 999 is no multiple of
// 5, yet the cycle range is reported. 1000 / 10 gives exactly 100 steps, the smallest accepted
// ratio, while 1000 / 20 gives 50.
INSTANTIATE_TEST_SUITE_P(
    Bounds, TimingTest,
    testing::Values(TimingCase{1000, 10, nullptr}, TimingCase{10240, 5, nullptr},
                    TimingCase{1000000, 2, nullptr}, TimingCase{1000, 20, kHundred},
                    TimingCase{1001, 2, kMultiple}, TimingCase{10240, 1, kStep},
                    TimingCase{10240, 1001, kStep}, TimingCase{999, 5, kCycle},
                    TimingCase{1000001, 1, kStep},  // the step is checked first
                    TimingCase{1000001, 7, kCycle}, TimingCase{999, 1001, kStep}));

struct PercentCase {
  float pct;
  int width;
};

void PrintTo(const PercentCase& c, std::ostream* os) {
  *os << "pct=" << c.pct << " width=" << c.width;
}

class PercentageTest : public testing::TestWithParam<PercentCase> {};

TEST_P(PercentageTest, WidthOf2048Steps) {
  EXPECT_EQ(wpp::WidthFromPercentage(2048, GetParam().pct), GetParam().width);
}

// Fractions are cut off, not rounded: 33.3% of 2048 is about 681.98 and gives 681. NaN gives width
// 0.
INSTANTIATE_TEST_SUITE_P(Conversions, PercentageTest,
                         testing::Values(PercentCase{50.0f, 1024}, PercentCase{33.3f, 681},
                                         PercentCase{0.1f, 2}, PercentCase{100.0f, 2048},
                                         PercentCase{0.0f, 0},
                                         PercentCase{std::numeric_limits<float>::quiet_NaN(), 0}));

// The step time is the first argument and the on-time the second, both in microseconds. 7 / 5
// gives 1, and an on-time shorter than one step gives 0.
TEST(ActiveTimeTest, WidthOfOnTimeTruncates) {
  EXPECT_EQ(wpp::WidthFromActiveTime(5, 10240), 2048);
  EXPECT_EQ(wpp::WidthFromActiveTime(5, 7), 1);
  EXPECT_EQ(wpp::WidthFromActiveTime(5, 4), 0);
  EXPECT_EQ(wpp::WidthFromActiveTime(5, 5120), 1024);
}

}  // namespace
