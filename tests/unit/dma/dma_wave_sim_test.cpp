// Duty cycles that the simulator's DMA model measures from a running channel.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>
#include <tuple>

#include "sim_fixture.h"

namespace {

using dmatest::SimTest;

// Starts the probe under the simulator with a list of commands and asks the simulator, over its
// socket, what the DMA engine does to each pin. The probe stops at every "hold" command; a test
// waits for that hold, sends its queries and then releases the probe to run the next commands.
// Queries made between holds would race with the probe. The suites cover steady duty cycles, width
// changes on a running channel, deactivated pins, and the level a line keeps after its PWM has
// ended.
struct Line {
  int gpio, width, slot;
};
// One pin per width, in slots 0 to 4.
const Line kLines[] = {{4, 0, 0}, {5, 1, 1}, {6, 1024, 2}, {12, 2047, 3}, {13, 2048, 4}};

using WaveParam = std::tuple<const char*, const char*, bool>;  // board, pacing, inverted

class DutyCycleTest : public SimTest, public testing::WithParamInterface<WaveParam> {};

TEST_P(DutyCycleTest, OnStepsEqualTheWidth) {
  const auto [board, pacing, inverted] = GetParam();
  // The Pi 4 cases run on channel 7 and the others on channel 14; the queries below must name the
  // same channel.
  const int ch = std::string(board) == "pi4" ? 7 : 14;
  std::vector<std::string> commands = {"channel " + std::to_string(ch) + " " + pacing +
                                       (inverted ? " invert" : "")};
  for (const Line& l : kLines)
    commands.push_back("pin " + std::to_string(l.gpio) + " " + std::to_string(l.width));
  commands.push_back("hold");
  auto p = Start(board, commands);
  AwaitHold(*p, 1);

  for (const Line& l : kLines) {
    // The simulator measures line levels, so an inverted channel's on time is its low time.
    const std::string reply = Sim().Ok("dma-wave " + std::to_string(ch) + " " +
                                       std::to_string(l.gpio) + (inverted ? " low" : " high"));
    const auto f = qnhwsim::Client::Fields(reply);
    SCOPED_TRACE(reply);
    EXPECT_EQ(f.at("driven"), "1");
    EXPECT_EQ(f.at("on"), std::to_string(l.width));
    EXPECT_EQ(f.at("cycle"), "2048");
    EXPECT_EQ(f.at("us"), "10240");
    EXPECT_EQ(f.at("step_us"), "5");
    EXPECT_EQ(f.at("fsel"), "1");
    if (l.width > 0 && l.width < 2048) {
      // Pins are created in the order of kLines, so each one's slot is its index there. Slot 2
      // with width 1024 runs from 340 to 1364; slot 3 with width 2047 starts at 510 and wraps
      // round to end at 509.
      EXPECT_EQ(f.at("start"), std::to_string(170 * l.slot));
      EXPECT_EQ(f.at("end"), std::to_string((170 * l.slot + l.width) % 2048));
    }
  }
  Release(*p);
  AwaitExit(*p);
}

// Two boards, two pacing sources and both polarities give eight cases.
INSTANTIATE_TEST_SUITE_P(Boards, DutyCycleTest,
                         testing::Combine(testing::Values("pi3", "pi4"),
                                          testing::Values("pwm", "pcm"), testing::Bool()),
                         [](const testing::TestParamInfo<WaveParam>& i) {
                           // The parts are joined with underscores because GoogleTest accepts only
                           // letters, digits and underscores in these names, as in
                           // pi4_pcm_inverted.
                           return std::string(std::get<0>(i.param)) + "_" + std::get<1>(i.param) +
                                  (std::get<2>(i.param) ? "_inverted" : "");
                         });

TEST_F(SimTest, WidthChangesShowOnTheNextPass) {
  auto p = Start("pi3", {"channel 14 pwm", "pin 17 0", "pin 18 0", "pin 19 0", "width 19 300",
                         "pct 17 50", "us 18 7", "hold", "width 19 100", "hold"});
  AwaitHold(*p, 1);
  const auto on = [&](int gpio) {
    return qnhwsim::Client::Fields(Sim().Ok("dma-wave 14 " + std::to_string(gpio))).at("on");
  };
  EXPECT_EQ(on(17), "1024");
  EXPECT_EQ(on(18), "1");
  EXPECT_EQ(on(19), "300");
  Release(*p);
  AwaitHold(*p, 2);
  EXPECT_EQ(on(19), "100");
  EXPECT_EQ(on(17), "1024");
  Release(*p);
  AwaitExit(*p);
}

struct RestoreCase {
  const char* option;
  // The function-select value expected once the pin is deactivated: 0 when its function is
  // restored, 1 when "norestore" keeps the one set for PWM.
  const char* fselAfter;
};

void PrintTo(const RestoreCase& c, std::ostream* os) {
  *os << "option=" << (*c.option != '\0' ? c.option : "none") << " fselAfter=" << c.fselAfter;
}

class DeactivatedPinTest : public SimTest, public testing::WithParamInterface<RestoreCase> {};

// Both cases must stop the drive; only the function select differs between them. The first hold
// proves that the pin was driven with fsel 1, so the second reading shows a real change.
TEST_P(DeactivatedPinTest, StopsBeingDrivenAndTakesBackItsFunctionWhenAsked) {
  auto p = Start("pi3", {"channel 14 pwm", std::string("pin 21 1024 ") + GetParam().option, "hold",
                         "deactivate 21", "hold"});
  AwaitHold(*p, 1);
  auto f = qnhwsim::Client::Fields(Sim().Ok("dma-wave 14 21"));
  EXPECT_EQ(f.at("driven"), "1");
  EXPECT_EQ(f.at("fsel"), "1");
  Release(*p);
  AwaitHold(*p, 2);
  f = qnhwsim::Client::Fields(Sim().Ok("dma-wave 14 21"));
  EXPECT_EQ(f.at("driven"), "0");
  EXPECT_EQ(f.at("fsel"), GetParam().fselAfter);
  Release(*p);
  AwaitExit(*p);
}

INSTANTIATE_TEST_SUITE_P(RestoreOnExit, DeactivatedPinTest,
                         testing::Values(RestoreCase{"", "0"}, RestoreCase{"norestore", "1"}));

}  // namespace

// A pin always on (width 2048) when its PWM ends, by each way it can end; the line must be left
// at its off level: low, or high on an inverted channel.
struct DarkCase {
  const char* name;
  std::vector<std::string> end;  // probe commands that end the PWM
  bool inverted;
  bool liveAfter;  // the probe holds afterwards (else it has exited)
};

void PrintTo(const DarkCase& c, std::ostream* os) {
  *os << c.name;
}

class DarkAfterPwmTest : public SimTest, public testing::WithParamInterface<DarkCase> {};

TEST_P(DarkAfterPwmTest, LineEndsAtItsOffLevel) {
  const DarkCase& c = GetParam();
  // The levels are those of the line itself, so on an inverted channel "on" reads 0.
  const std::string on = c.inverted ? "0" : "1";
  const std::string off = c.inverted ? "1" : "0";
  std::vector<std::string> commands = {
      std::string("channel 14 pwm") + (c.inverted ? " invert" : ""), "pin 21 2048", "hold"};
  commands.insert(commands.end(), c.end.begin(), c.end.end());
  // The second hold keeps the probe alive for a query after the PWM has ended. Without liveAfter,
  // the last command ends the process itself.
  if (c.liveAfter)
    commands.insert(commands.end(), {"hold", "exit"});
  auto p = Start("pi3", commands);
  AwaitHold(*p, 1);
  // The pin goes on at its slot's start, within one cycle of 10 ms.
  std::map<std::string, std::string> f;
  // Up to 100 tries 5 ms apart give the level about half a second to appear, some fifty cycles. At
  // width 2048 the pin never goes off again, so a poll can't miss the pulse.
  for (int tries = 0; tries < 100; ++tries) {
    f = qnhwsim::Client::Fields(Sim().Ok("dma-level 21"));
    if (f.at("level") == on)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Without this check, a pin that never went on would pass the inverted or normal off-level
  // checks below.
  ASSERT_EQ(f.at("level"), on) << "the pulse never showed";
  Release(*p);
  if (c.liveAfter) {
    AwaitHold(*p, 2);
    f = qnhwsim::Client::Fields(Sim().Ok("dma-level 21"));
    EXPECT_EQ(f.at("level"), off);
    EXPECT_EQ(f.at("written"), "1");
    Release(*p);
    AwaitExit(*p);
  } else {
    // The exit status is not checked here, as this branch also serves the "fatal" case.
    p->Wait(dmatest::kTimeout);
  }
  // Read only after the probe has ended, so it shows the level the line was left at. The space
  // after the level makes the search match the whole value.
  const std::string report = Report();
  EXPECT_NE(report.find("dma-level gpio=21 level=" + off + " "), std::string::npos) << report;
}

INSTANTIATE_TEST_SUITE_P(
    Ends, DarkAfterPwmTest,
    testing::Values(DarkCase{"Deactivate", {"deactivate 21"}, false, true},
                    DarkCase{"DeactivateInverted", {"deactivate 21"}, true, true},
                    DarkCase{"StopChannel", {"stop"}, false, true},
                    DarkCase{"StopChannelInverted", {"stop"}, true, true},
                    DarkCase{"Exit", {"exit"}, false, false},
                    DarkCase{"Fatal", {"fatal"}, false, false}),
    [](const testing::TestParamInfo<DarkCase>& i) { return std::string(i.param.name); });
