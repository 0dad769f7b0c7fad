// A pin group on the simulated chip: edges by offset and in group order, vector reads and
// writes, PWM widths by position, refused requests, and destruction.
#include <chrono>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gpio/gpio_pin.h"
#include "gpio/gpio_pins.h"
#include "gpio/gpio_pwm_generator.h"
#include "gpio_sim.h"

namespace gpiotest {
namespace {

const std::vector<uint8_t> kButtons = {8, 9, 10, 12, 11, 16, 17};

void SetInput(unsigned line, bool level) {
  Sim().Ok("gpio-set " + std::to_string(line) + (level ? " 1" : " 0"));
}

std::map<std::string, std::string> Info(unsigned line) {
  return SimFields("gpio-info " + std::to_string(line));
}

// Captures std::clog while it lives.
class ClogCapture {
 public:
  // text_ must be declared before old_: members are built in that order, and the initializer of
  // old_ already uses the buffer of text_. The destructor puts the old buffer back before text_
  // goes, so std::clog is never left with a dead one.
  ClogCapture() : old_(std::clog.rdbuf(text_.rdbuf())) {}
  ~ClogCapture() { std::clog.rdbuf(old_); }
  ClogCapture(const ClogCapture&) = delete;
  ClogCapture& operator=(const ClogCapture&) = delete;
  std::string Text() const { return text_.str(); }

 private:
  std::stringstream text_;
  std::streambuf* old_;
};

// Moves on by one character after each match, so overlapping matches would be counted too.
size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++n;
  }
  return n;
}

class GpioPinsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Starts every line these tests use at low, so that a later set to high is a real edge and
    // reads do not depend on the test before.
    for (unsigned line : {4u, 5u, 6u, 8u, 9u, 10u, 11u, 12u, 16u, 17u, 20u, 21u, 22u}) {
      SetInput(line, false);
    }
  }
};

TEST_F(GpioPinsTest, EdgeIsReportedWithTheLinesOwnOffset) {
  // Held by pointer so that the group, and with it the worker, can be ended while the recorder
  // declared after it still exists.
  auto group = std::make_unique<GpioPins>(kButtons);
  EdgeRecorder rec(*group);
  group->Listen(GpioEdge::Both, GpioPullup::PullUp, true);
  SetInput(11, true);  // active low: logical falling
  ASSERT_TRUE(rec.WaitForCount(1));
  SetInput(11, false);
  ASSERT_TRUE(rec.WaitForCount(2));
  group.reset();
  const auto edges = rec.Edges();
  EXPECT_EQ(edges[0], (Edge{11, GpioEdge::Falling, false, {}}));
  EXPECT_EQ(edges[1], (Edge{11, GpioEdge::Rising, true, {}}));
  EXPECT_NE(edges[0].thread, std::this_thread::get_id());
}

TEST_F(GpioPinsTest, PendingEdgesAreReportedInGroupOrder) {
  auto group = std::make_unique<GpioPins>(kButtons);
  EdgeRecorder rec(*group, /*gateFirst=*/true);
  group->Listen(GpioEdge::Rising, false);
  SetInput(8, true);  // the worker holds in this edge's slot
  ASSERT_TRUE(rec.WaitForCount(1));
  SetInput(17, true);  // happens first, but 17 is last in the group
  SetInput(12, true);
  SetInput(9, true);
  rec.Open();
  ASSERT_TRUE(rec.WaitForCount(4));
  group.reset();
  const auto edges = rec.Edges();
  EXPECT_EQ(edges[1].gpio, 9u);
  EXPECT_EQ(edges[2].gpio, 12u);
  EXPECT_EQ(edges[3].gpio, 17u);
}

TEST_F(GpioPinsTest, ReadsAndWritesVectorsInLineOrder) {
  GpioPins inputs({20, 21, 22});
  inputs.PinMode(GpioDirection::Input, false);
  SetInput(20, true);
  SetInput(22, true);
  EXPECT_EQ(inputs.DigitalRead(), (std::vector<bool>{true, false, true}));

  GpioPins outputs({10, 9, 8});
  outputs.PinMode(GpioDirection::Output, false);
  outputs.DigitalWrite({true, true, false});
  EXPECT_EQ(Info(10)["drive"], "1");
  EXPECT_EQ(Info(9)["drive"], "1");
  EXPECT_EQ(Info(8)["drive"], "0");
  EXPECT_THROW(outputs.DigitalWrite({true}), std::exception);  // the library refuses
}

TEST_F(GpioPinsTest, PwmWidthsGoToTheLinesAtTheirPositions) {
  GpioPins group({4, 5, 6});
  group.PinMode(GpioDirection::PwmOutput, false);
  // The fourth width has no line at its position and is dropped. Unlike DigitalWrite, PwmWrite
  // accepts a vector of the wrong length.
  group.PwmWrite({100, 200, 300, 400});
  EXPECT_EQ(Wave(4).on, 100);
  EXPECT_EQ(Wave(5).on, 200);
  EXPECT_EQ(Wave(6).on, 300);

  group.PwmWrite({7});
  EXPECT_EQ(Wave(4).on, 7);
  EXPECT_EQ(Wave(5).on, 200);
  EXPECT_EQ(Wave(6).on, 300);
}

TEST_F(GpioPinsTest, PwmWidthsForPlainOutputsAreDropped) {
  GpioPins group({4, 5, 6});
  // Lines that were never registered as PWM have no width to set, so the write must pass without
  // an exception and without starting a wave.
  group.PinMode(GpioDirection::Output, false);
  EXPECT_NO_THROW(group.PwmWrite({100, 200, 300}));
  for (unsigned g : {4u, 5u, 6u}) {
    EXPECT_FALSE(Wave(g).driven);
  }
}

TEST_F(GpioPinsTest, PwmModeLogsOnceAndRegistersEveryLineUntilReconfigured) {
  GpioPins group({4, 5, 6});
  {
    // The inner scope limits the capture to this one PinMode. The message must come once for the
    // group, not once for each of its three lines.
    ClogCapture log;
    group.PinMode(GpioDirection::PwmOutput, false);
    EXPECT_EQ(Count(log.Text(), "** PWM Output\n"), 1u) << log.Text();
  }
  for (unsigned g : {4u, 5u, 6u}) {
    EXPECT_TRUE(Wave(g).driven);
  }
  group.PinMode(GpioDirection::Input, false);
  for (unsigned g : {4u, 5u, 6u}) {
    EXPECT_FALSE(Wave(g).driven);
  }
  // Returns false because the change to Input has unregistered the line, not merely darkened it.
  EXPECT_FALSE(DmaPwmGenerator::Instance().SetWidth(4, 1));
}

TEST_F(GpioPinsTest, RefusedRequestLeavesTheGroupReleased) {
  GpioPins group({20, 21});
  group.PinMode(GpioDirection::Output, false);
  Sim().Ok("gpio-hold 22 other-user");
  // Both of its lines are taken, 21 by the first group and 22 by the other user, so each request
  // has to be refused as a whole.
  GpioPins blocked({21, 22});
  EXPECT_THROW(blocked.PinMode(GpioDirection::Input, false), std::exception);
  EXPECT_THROW(blocked.Listen(GpioEdge::Both, false), std::exception);
  Sim().Ok("gpio-release 22");
  // Once the other user is gone, the line is free, so the refused requests kept no hold on it.
  EXPECT_EQ(Info(22)["used"], "0");
  EXPECT_EQ(Info(21)["used"], "1");  // still the first group's
}

TEST_F(GpioPinsTest, DestroyingAListeningGroupIsPromptAndFreesItsLines) {
  auto group = std::make_unique<GpioPins>(kButtons);
  group->Listen(GpioEdge::Both, GpioPullup::PullUp, true);
  for (unsigned g : kButtons) {
    EXPECT_EQ(Info(g)["used"], "1");
  }
  const auto before = std::chrono::steady_clock::now();
  // Destruction has to stop the worker and give back all seven lines within the limit, even though
  // no edge arrives to wake it.
  group.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(500));
  for (unsigned g : kButtons) {
    EXPECT_EQ(Info(g)["used"], "0");
  }
}

TEST_F(GpioPinsTest, DestroyingAPwmGroupUnregistersItsLines) {
  auto group = std::make_unique<GpioPins>(std::vector<uint8_t>{4, 5, 6});
  group->PinMode(GpioDirection::PwmOutput, false);
  group.reset();
  for (unsigned g : {4u, 5u, 6u}) {
    EXPECT_FALSE(Wave(g).driven);
    EXPECT_EQ(Info(g)["used"], "0");
  }
  // False means there was nothing left to unregister; the destructor had already done it.
  EXPECT_FALSE(DmaPwmGenerator::Instance().UnregisterPin(4));
}

// A PWM line given back ends as what it was last asked to be, in the GPIO block too: the kernel
// sets the function at each request, and the engine must not put "output" back over an input.
struct GiveBackCase {
  const char* name;
  bool group;
  const char* after;  // "input", "listen" or "output": the request after PwmOutput
  bool destroy;       // destroyed after that request
  int fsel;           // function select field expected at the end
  const char* direction;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in messages
// instead of its raw bytes.
void PrintTo(const GiveBackCase& c, std::ostream* os) {
  *os << c.name;
}

class PwmGiveBackTest : public GpioPinsTest, public ::testing::WithParamInterface<GiveBackCase> {};

// A template, so that the same requests can be made on a GpioPin and on a GpioPins. Any text other
// than "input" and "listen" is taken as "output".
template <class Line>
void Reconfigure(Line& line, const std::string& after) {
  if (after == "input") {
    line.PinMode(GpioDirection::Input, false);
  } else if (after == "listen") {
    line.Listen(GpioEdge::Both, false);
  } else {
    line.PinMode(GpioDirection::Output, false);
  }
}

TEST_P(PwmGiveBackTest, LineEndsAsItWasAskedToBe) {
  const GiveBackCase& c = GetParam();
  const std::vector<uint8_t> lines =
      c.group ? std::vector<uint8_t>{20, 21, 22} : std::vector<uint8_t>{21};
  // Just one of the two pointers is filled, depending on the case. Resetting an empty unique_ptr
  // does nothing, so the destroy step below needs no branch.
  std::unique_ptr<GpioPin> pin;
  std::unique_ptr<GpioPins> group;
  if (c.group) {
    group = std::make_unique<GpioPins>(lines);
    group->PinMode(GpioDirection::PwmOutput, false);
    // A width above zero, so that the lines have an active pulse when they are given back.
    group->PwmWrite({1024, 1024, 1024});
    Reconfigure(*group, c.after);
  } else {
    pin = std::make_unique<GpioPin>(lines[0]);
    pin->PinMode(GpioDirection::PwmOutput, false);
    pin->PwmWrite(1024);
    Reconfigure(*pin, c.after);
  }
  if (c.destroy) {
    pin.reset();
    group.reset();
  }
  for (unsigned g : lines) {
    SCOPED_TRACE("line " + std::to_string(g));
    const LineWave wave = Wave(g);
    EXPECT_FALSE(wave.driven);
    // Read after the optional destruction, so in the destroyed cases it also shows that the
    // destructor did not change the line's function.
    EXPECT_EQ(wave.fsel, c.fsel);
    EXPECT_EQ(Info(g)["direction"], c.direction);
  }
}

// An input must end with function 0 and an output with 1. The names become part of the test names,
// so they must be unique and consist of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Requests, PwmGiveBackTest,
    ::testing::Values(GiveBackCase{"PinInput", false, "input", false, 0, "input"},
                      GiveBackCase{"GroupInput", true, "input", false, 0, "input"},
                      GiveBackCase{"PinListenDestroyed", false, "listen", true, 0, "input"},
                      GiveBackCase{"GroupListenDestroyed", true, "listen", true, 0, "input"},
                      GiveBackCase{"PinOutput", false, "output", false, 1, "output"},
                      GiveBackCase{"GroupOutputDestroyed", true, "output", true, 1, "output"}),
    [](const ::testing::TestParamInfo<GiveBackCase>& i) { return std::string(i.param.name); });

TEST_F(GpioPinsTest, EmptyGroupIsDestroyedWithoutHarm) {
  // Configured or not, a group of no lines goes away quietly.
  { GpioPins group(std::vector<uint8_t>{}); }
  {
    GpioPins group(std::vector<uint8_t>{});
    // The request for no lines is refused with an exception, and the group must still accept
    // widths and be destroyed after that.
    EXPECT_THROW(group.PinMode(GpioDirection::Output, false), std::exception);
    EXPECT_NO_THROW(group.PwmWrite({100, 200}));
  }
  // A normal group afterwards shows that the empty ones left the chip usable.
  GpioPins after({20});
  after.PinMode(GpioDirection::Output, false);
  EXPECT_EQ(Info(20)["used"], "1");
}

}  // namespace
}  // namespace gpiotest
