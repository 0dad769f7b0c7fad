// Line requests: the request built for every direction, edge, drive and active-low choice,
// and what the chip shows once a line is requested with it.
#include <bitset>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gpio/gpio_consumer.h"
#include "gpio/gpio_pin.h"
#include "gpio_sim.h"

namespace gpiotest {
namespace {

using Rq = gpiod::line_request;

// A pin whose protected request builder and four-argument PinMode the test can reach.
class InspectablePin : public GpioPin {
 public:
  using GpioPin::GpioPin;
  using GpioPin::init_linerq;
  using GpioPin::PinMode;
};

// One row of the table: the first five fields are the arguments of init_linerq, the rest is what
// must come out of them. The type and flags are checked on the built request, chipFlags on the
// line after a real PinMode.
struct RequestCase {
  GpioDirection dir;
  GpioEdge edge;
  GpioPullup pu;
  GpioOutput op;
  bool activeLow;
  int type;
  std::bitset<32> flags;
  const char* chipFlags;  // flags as the chip lists them after a PinMode
};

const std::bitset<32> kNone;

// The rows pin down which argument counts for which direction. The edge matters for inputs alone,
// the drive for plain outputs alone, active-low for all of them and the pull-up or pull-down for
// none. So Output with OpenDrain carries the open-drain flag even when an edge is given, while
// PwmOutput with the same drive carries no flag.
std::vector<RequestCase> Cases() {
  return {
      {GpioDirection::Output, GpioEdge::Both, GpioPullup::None, GpioOutput::OpenDrain, false,
       Rq::DIRECTION_OUTPUT, Rq::FLAG_OPEN_DRAIN, "open-drain"},
      {GpioDirection::Output, GpioEdge::None, GpioPullup::PullUp, GpioOutput::OpenSource, false,
       Rq::DIRECTION_OUTPUT, Rq::FLAG_OPEN_SOURCE, "open-source"},
      {GpioDirection::Output, GpioEdge::None, GpioPullup::None, GpioOutput::OpenDrain, true,
       Rq::DIRECTION_OUTPUT, Rq::FLAG_OPEN_DRAIN | Rq::FLAG_ACTIVE_LOW, "active-low,open-drain"},
      {GpioDirection::Output, GpioEdge::Rising, GpioPullup::PullDown, GpioOutput::Both, true,
       Rq::DIRECTION_OUTPUT, Rq::FLAG_ACTIVE_LOW, "active-low"},
      {GpioDirection::Output, GpioEdge::None, GpioPullup::None, GpioOutput::Both, false,
       Rq::DIRECTION_OUTPUT, kNone, "none"},
      {GpioDirection::PwmOutput, GpioEdge::None, GpioPullup::None, GpioOutput::OpenSource, true,
       Rq::DIRECTION_OUTPUT, Rq::FLAG_ACTIVE_LOW, "active-low"},
      {GpioDirection::PwmOutput, GpioEdge::Both, GpioPullup::PullUp, GpioOutput::OpenDrain, false,
       Rq::DIRECTION_OUTPUT, kNone, "none"},
      {GpioDirection::Input, GpioEdge::None, GpioPullup::PullDown, GpioOutput::OpenDrain, false,
       Rq::DIRECTION_INPUT, kNone, "none"},
      {GpioDirection::Input, GpioEdge::None, GpioPullup::None, GpioOutput::Both, true,
       Rq::DIRECTION_INPUT, Rq::FLAG_ACTIVE_LOW, "active-low"},
      {GpioDirection::Input, GpioEdge::Both, GpioPullup::PullUp, GpioOutput::Both, true,
       Rq::EVENT_BOTH_EDGES, Rq::FLAG_ACTIVE_LOW, "active-low"},
      {GpioDirection::Input, GpioEdge::Rising, GpioPullup::None, GpioOutput::OpenSource, false,
       Rq::EVENT_RISING_EDGE, kNone, "none"},
      {GpioDirection::Input, GpioEdge::Falling, GpioPullup::PullDown, GpioOutput::OpenDrain, true,
       Rq::EVENT_FALLING_EDGE, Rq::FLAG_ACTIVE_LOW, "active-low"},
  };
}

class LineRequestTest : public ::testing::TestWithParam<RequestCase> {};

// Looks only at the returned structure, so the rows with an input edge are covered here although
// the PinMode test below skips them.
TEST_P(LineRequestTest, BuildsTheRequestOfTheTable) {
  const RequestCase& c = GetParam();
  InspectablePin pin(20);
  const Rq rq = pin.init_linerq(c.dir, c.edge, c.pu, c.op, c.activeLow);
  EXPECT_EQ(rq.request_type, c.type);
  EXPECT_EQ(rq.flags, c.flags);
  EXPECT_EQ(rq.consumer, ReadFirstLine("/proc/self/comm"));
}

TEST_P(LineRequestTest, PinModeRequestsTheLineThatWay) {
  const RequestCase& c = GetParam();
  // PinMode takes no edge, so an input row that names one cannot be reproduced through it. Output
  // rows with an edge still run, because the edge has no influence on their request.
  if (c.edge != GpioEdge::None && c.dir == GpioDirection::Input) {
    GTEST_SKIP() << "edge requests are made by Listen (see the pin tests)";
  }
  InspectablePin pin(20);
  pin.PinMode(c.dir, c.pu, c.op, c.activeLow);
  auto info = SimFields("gpio-info 20");
  EXPECT_EQ(info["used"], "1");
  EXPECT_EQ(info["direction"], c.dir == GpioDirection::Input ? "input" : "output");
  EXPECT_EQ(info["flags"], c.chipFlags);
  EXPECT_EQ(info["consumer"], ReadFirstLine("/proc/self/comm"));
  // The drive field shows the physical level. Logical 0 on an active-low line is therefore
  // physical 1, and physical 0 otherwise.
  if (c.dir != GpioDirection::Input) {
    // Outputs start at logical 0.
    EXPECT_EQ(info["drive"], c.activeLow ? "1" : "0");
  }
}

INSTANTIATE_TEST_SUITE_P(Table, LineRequestTest, ::testing::ValuesIn(Cases()));

// Runs through 3 directions, 4 edges, 3 drives and 2 active-low settings, 72 combinations in all.
// Each is built once without a bias wish and then compared with the same request for PullUp and
// PullDown.
TEST(LineRequestGrid, BiasWishChangesNothingAndNoBiasFlagIsEverSet) {
  InspectablePin pin(20);
  // The union of the three bias flags, so that one test against the mask finds any of them.
  const std::bitset<32> bias =
      Rq::FLAG_BIAS_DISABLE | Rq::FLAG_BIAS_PULL_DOWN | Rq::FLAG_BIAS_PULL_UP;
  // The counters are cast straight to the enums, which relies on the enumerators being numbered
  // from 0 without gaps. An added enumerator stays untested until the bound of its loop is raised.
  for (int d = 0; d < 3; ++d) {
    for (int e = 0; e < 4; ++e) {
      for (int o = 0; o < 3; ++o) {
        for (bool al : {false, true}) {
          const auto dir = static_cast<GpioDirection>(d);
          const auto edge = static_cast<GpioEdge>(e);
          const auto op = static_cast<GpioOutput>(o);
          const Rq base = pin.init_linerq(dir, edge, GpioPullup::None, op, al);
          EXPECT_TRUE((base.flags & bias).none());
          EXPECT_EQ((base.flags & Rq::FLAG_ACTIVE_LOW).any(), al);
          // Both kinds of output ask for a plain output line, whatever edge is passed along.
          if (dir != GpioDirection::Input) {
            EXPECT_EQ(base.request_type, Rq::DIRECTION_OUTPUT);
          }
          // The drive flags belong to plain outputs; for inputs and PWM outputs the drive argument
          // must leave no trace.
          if (dir != GpioDirection::Output) {
            EXPECT_TRUE((base.flags & (Rq::FLAG_OPEN_DRAIN | Rq::FLAG_OPEN_SOURCE)).none());
          }
          // The base request was built with GpioPullup::None, so equality with it means that the
          // wish had no effect on type or flags.
          for (GpioPullup pu : {GpioPullup::PullUp, GpioPullup::PullDown}) {
            const Rq other = pin.init_linerq(dir, edge, pu, op, al);
            EXPECT_EQ(other.request_type, base.request_type);
            EXPECT_EQ(other.flags, base.flags);
          }
        }
      }
    }
  }
}

// A pin that records which four-argument PinMode and Listen the overloads reach.
class RecordingPin : public GpioPin {
 public:
  using GpioPin::GpioPin;
  using GpioPin::Listen;
  using GpioPin::PinMode;

  // One shape for both overrides. What an override is not given is filled with a constant: Listen
  // records Input and Both, PinMode records an edge of None. Those fields say nothing about the
  // caller.
  struct Call {
    GpioDirection dir;
    GpioEdge edge;
    GpioPullup pu;
    GpioOutput op;
    bool activeLow;
  };
  // Calls are appended as they arrive, so index n is the nth call of that kind.
  std::vector<Call> pinModes;
  std::vector<Call> listens;

  // Neither override calls the base class, so a recorded call requests no line.
  void Listen(GpioEdge edge, GpioPullup pu, bool active_low) override {
    listens.push_back({GpioDirection::Input, edge, pu, GpioOutput::Both, active_low});
  }

 protected:
  void PinMode(GpioDirection dir, GpioPullup pu, GpioOutput op, bool active_low) override {
    pinModes.push_back({dir, GpioEdge::None, pu, op, active_low});
  }
};

TEST(LineOverloads, ReachTheSubclassWithTheFixedValues) {
  RecordingPin pin(20);
  // The calls go through the base class because its shorter overloads are under test. Each must
  // fill in the arguments it lacks and end in the virtual function that RecordingPin overrides.
  GpioBase& base = pin;
  base.PinMode(GpioDirection::Output, true);
  base.PinMode(GpioDirection::PwmOutput, GpioOutput::OpenDrain, false);
  base.PinMode(GpioDirection::Input, GpioPullup::PullDown, true);
  base.Listen(GpioEdge::Falling, false);

  // Fatal on a mismatch, because the indexing below would otherwise read past the end of the
  // vector.
  ASSERT_EQ(pin.pinModes.size(), 3u);
  // The first call gave neither bias nor drive, so both must arrive as the defaults None and Both.
  EXPECT_EQ(pin.pinModes[0].dir, GpioDirection::Output);
  EXPECT_EQ(pin.pinModes[0].pu, GpioPullup::None);
  EXPECT_EQ(pin.pinModes[0].op, GpioOutput::Both);
  EXPECT_TRUE(pin.pinModes[0].activeLow);

  EXPECT_EQ(pin.pinModes[1].dir, GpioDirection::PwmOutput);
  EXPECT_EQ(pin.pinModes[1].pu, GpioPullup::None);
  EXPECT_EQ(pin.pinModes[1].op, GpioOutput::OpenDrain);
  EXPECT_FALSE(pin.pinModes[1].activeLow);

  EXPECT_EQ(pin.pinModes[2].dir, GpioDirection::Input);
  EXPECT_EQ(pin.pinModes[2].pu, GpioPullup::PullDown);
  EXPECT_EQ(pin.pinModes[2].op, GpioOutput::Both);
  EXPECT_TRUE(pin.pinModes[2].activeLow);

  // The short Listen gave no bias, which must arrive as None.
  ASSERT_EQ(pin.listens.size(), 1u);
  EXPECT_EQ(pin.listens[0].edge, GpioEdge::Falling);
  EXPECT_EQ(pin.listens[0].pu, GpioPullup::None);
  EXPECT_FALSE(pin.listens[0].activeLow);
  // Nothing reached the real request.
  EXPECT_EQ(SimFields("gpio-info 20")["used"], "0");
}

}  // namespace
}  // namespace gpiotest
