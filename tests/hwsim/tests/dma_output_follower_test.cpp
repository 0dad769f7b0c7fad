// The output latch that the follower builds by running a ring along time, and what it is left at.
#include "dma/output_follower.h"

#include <gtest/gtest.h>

#include "dma_engine_ring.h"

namespace qnhwsim::dma::testing {
namespace {

using Clock = OutputFollower::Clock;

// Runs a ring through the follower on computed time points and checks the level the output latch
// is left at. The fixture sets up pacing and a pin of width 0 but leaves the channel stopped, so
// each test picks the width and the moment of the start. RunTo moves the follower forward without
// waiting, and ring or register edits made between two calls take effect from the next one. Steps
// passed to RunTo therefore have to rise within a test.
constexpr int kSteps = 100;
constexpr int kStepUs = 10;
constexpr unsigned kGpio = 4;
constexpr uint32_t kGpioSet0Offset = 0x20001C;
constexpr uint32_t kGpioClr0Offset = 0x200028;

class OutputFollowerTest : public ::testing::Test {
 protected:
  explicit OutputFollowerTest(bool invert = false)
      : ring_(memory_, EngineRingConfig{kSteps, EnginePacing::kPwm, invert}) {
    ring_.StartPacing(kStepUs);
    ring_.AddPin(0, kGpio);
  }

  // Runs the controller up to the moment step `step` (counted from the start) has begun.
  void RunTo(long step) { follower_.Advance(start_ + std::chrono::microseconds(step * kStepUs)); }
  bool Level() const { return follower_.Level(kGpio).level; }

  FakeMemory memory_;
  EngineRing<FakeMemory> ring_;
  OutputFollower follower_{memory_};
  const Clock::time_point start_ = Clock::now();
};

// Width 25 covers steps 0 to 24 of each 100-step cycle. Step 124 is step 24 of the second cycle
// and still high, step 350 is step 50 of the fourth and low.
TEST_F(OutputFollowerTest, FollowsThePulseStepByStep) {
  ring_.SetWidth(0, 25);
  ring_.StartChannel(14);
  const struct {
    long step;
    bool high;
  } cases[] = {{0, true},   {24, true},  {25, false},  {60, false},  {99, false},
               {100, true}, {124, true}, {125, false}, {350, false}, {1000, true}};
  for (const auto& c : cases) {
    RunTo(c.step);
    EXPECT_EQ(Level(), c.high) << "step " << c.step;
  }
  EXPECT_TRUE(follower_.Level(kGpio).written);
  EXPECT_FALSE(follower_.Level(kGpio + 1).written);
}

TEST_F(OutputFollowerTest, APinDroppedInsideItsPulseStaysHigh) {
  ring_.SetWidth(0, 80);
  ring_.StartChannel(14);
  RunTo(10);
  ASSERT_TRUE(Level());
  // No time passes between these two edits, so no clear block runs with the pin's bit in its mask.
  // After them neither a set nor a clear mask holds the bit, and the latch keeps its high level.
  ring_.SetWidth(0, 0);
  ring_.RemovePin(0);
  RunTo(5000);
  EXPECT_TRUE(Level());
}

TEST_F(OutputFollowerTest, APinDarkForAStepBeforeItIsDroppedEndsLow) {
  ring_.SetWidth(0, 80);
  ring_.StartChannel(14);
  RunTo(10);
  ring_.SetWidth(0, 0);
  // This one step makes the difference: the clear mask of step 11 now holds the bit and pulls the
  // line low before the pin goes.
  RunTo(11);
  ring_.RemovePin(0);
  RunTo(5000);
  EXPECT_FALSE(Level());
}

TEST_F(OutputFollowerTest, TakesTheCpuWritesToSetAndClear) {
  ring_.SetWidth(0, 80);
  ring_.StartChannel(14);
  RunTo(10);
  ring_.RemovePin(0);
  memory_.PokeRegister(kGpioClr0Offset, 1u << kGpio);
  RunTo(11);
  EXPECT_FALSE(Level());
  // The follower empties the register when it takes the write, so an old clear does not count
  // again after the set below.
  EXPECT_EQ(memory_.Peek(memory_.Board().periphPhysBase + kGpioClr0Offset), 0u);
  memory_.PokeRegister(kGpioSet0Offset, 1u << kGpio);
  RunTo(12);
  EXPECT_TRUE(Level());
}

TEST_F(OutputFollowerTest, AResetChannelWritesNoMore) {
  ring_.SetWidth(0, 50);
  ring_.StartChannel(14);
  RunTo(10);
  ring_.ResetChannel(14);
  // Step 80 lies past the 50-step pulse, so a channel still running would have cleared the line by
  // now.
  RunTo(80);
  EXPECT_TRUE(Level());
}

TEST_F(OutputFollowerTest, AChannelStartsAtStepZeroWhenFirstSeen) {
  ring_.SetWidth(0, 25);
  RunTo(50);  // not running yet: nothing written
  EXPECT_FALSE(follower_.Level(kGpio).written);
  ring_.StartChannel(14);
  // Counted from start_, step 60 would be past the 25-step pulse; the high level shows that the
  // ring's steps count from the first sighting.
  RunTo(60);  // first seen here: step 0, the pulse
  EXPECT_TRUE(Level());
  RunTo(60 + 30);
  EXPECT_FALSE(Level());
}

class InvertedOutputFollowerTest : public OutputFollowerTest {
 protected:
  InvertedOutputFollowerTest() : OutputFollowerTest(true) {}
};

TEST_F(InvertedOutputFollowerTest, PulsesAreLow) {
  ring_.SetWidth(0, 25);
  ring_.StartChannel(14);
  RunTo(5);
  EXPECT_FALSE(Level());
  RunTo(30);
  EXPECT_TRUE(Level());
}

TEST(OutputFollowerLevelTest, ReportsTheFunctionSelectOfEveryLine) {
  FakeMemory memory;
  memory.PokeRegister(0x200000, 1u << 12);  // GPIO 4: output
  memory.PokeRegister(0x200014, 4u << 9);   // GPIO 53: alternate function 0
  OutputFollower follower(memory);
  EXPECT_EQ(follower.Level(4).fsel, 1u);
  EXPECT_EQ(follower.Level(5).fsel, 0u);
  EXPECT_EQ(follower.Level(53).fsel, 4u);
  EXPECT_FALSE(follower.Level(53).written);
  EXPECT_EQ(follower.Level(54).fsel, 0u);
}

}  // namespace
}  // namespace qnhwsim::dma::testing
