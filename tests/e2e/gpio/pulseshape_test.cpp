// The pulse's step count, step time and levels for the periods the daemon accepts: the worked
// values the pulse tests sample on the board, checked here without it.
#include <gtest/gtest.h>

#include "bus/pulseinterval.h"
#include "ledpulse.h"

namespace {

struct ShapeCase {
  double interval;
  int32_t steps;
  int32_t timeUs;
};

void PrintTo(const ShapeCase& c, std::ostream* os) {
  *os << c.interval << " s";
}

class PulseShapeTest : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(PulseShapeTest, StepsAndStepTimeMakeOneRiseAndFallPerInterval) {
  const ShapeCase& c = GetParam();
  const PulseShape shape = PulseShapeFor(c.interval);
  EXPECT_EQ(shape.steps, c.steps);
  EXPECT_EQ(shape.timeUs, c.timeUs);
  EXPECT_GT(shape.timeUs, 0);
}

INSTANTIATE_TEST_SUITE_P(Periods, PulseShapeTest,
                         ::testing::Values(ShapeCase{1.0, 32, 15625}, ShapeCase{2.0, 32, 31250},
                                           ShapeCase{4.0, 128, 15625}, ShapeCase{2.5, 80, 15625},
                                           ShapeCase{10.0, 320, 15625}, ShapeCase{2.01, 64, 15703},
                                           ShapeCase{qn::bus::kPulseIntervalMin, 32, 1000},
                                           ShapeCase{qn::bus::kPulseIntervalMax, 2764800, 15625}));

TEST(PulseLevel, IsTheFullValueTimesTheStepOverTheStepsRoundedDown) {
  const int reds[] = {0, 7, 15, 23, 31, 39};
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(PulseLevel(255, i, 32), reds[i]) << i;
  EXPECT_EQ(PulseLevel(255, 31, 32), 247);
  EXPECT_EQ(PulseLevel(255, 32, 32), 255);
  EXPECT_EQ(PulseLevel(1, 31, 32), 0);
  // The longest pulse: no overflow on the way to the full colour.
  EXPECT_EQ(PulseLevel(255, 2764800, 2764800), 255);
  EXPECT_EQ(PulseLevel(255, 2764799, 2764800), 254);
}

}  // namespace
