// qn-hidctl against the GPIO board build on the simulator: the LED methods reach the DMA
// waveform, refusals map to their exit statuses, and monitor prints the button signals.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <regex>
#include <set>
#include <thread>

#include "boards.h"
#include "gpioboard.h"
#include "hidctlfixture.h"
#include "simcommands.h"

namespace qn::e2e {
namespace {

class HidctlGpioTest : public HidctlFixture {
 protected:
  void SetUp() override {
    HidctlFixture::SetUp();
    StartServing(GpioBoardOptions(SimSocket()));
  }

  // The on-steps of one LED line as the DMA model measures them.
  int OnSteps(unsigned line) {
    const auto fields =
        qnhwsim::Client::Fields(Sim().Command(DmaWave(gpio_board::LedChannel(), line)));
    const auto on = fields.find("on");
    return on == fields.end() ? -1 : std::stoi(on->second);
  }

  void ExpectWidths(int r, int g, int b) {
    EXPECT_EQ(OnSteps(gpio_board::kRedLine), r);
    EXPECT_EQ(OnSteps(gpio_board::kGreenLine), g);
    EXPECT_EQ(OnSteps(gpio_board::kBlueLine), b);
  }

  void TapOk() {
    const BoardButton& ok = gpio_board::Button("BTN_OK");
    Sim().Ok(gpio_board::PressCommand(ok, true));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Sim().Ok(gpio_board::PressCommand(ok, false));
  }
};

TEST_F(HidctlGpioTest, ColorInDecimalAndHexSetsTheGammaWidthsAndClearSwitchesOff) {
  ToolResult r = Hidctl({"color", "255", "0", "16"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "");
  ExpectWidths(2047, 0, 1);

  r = Hidctl({"color", "#80fF00"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ExpectWidths(297, 2047, 0);

  r = Hidctl({"clear"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ExpectWidths(0, 0, 0);
}

TEST_F(HidctlGpioTest, PulseIsAcceptedAndTheLedFades) {
  const ToolResult r = Hidctl({"pulse", "0", "0", "255", "1"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Within one period the blue width takes more than two values.
  std::set<int> widths;
  for (int i = 0; i < 40 && widths.size() < 3; ++i) {
    widths.insert(OnSteps(6));
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
  }
  EXPECT_GE(widths.size(), 3U);
  EXPECT_EQ(OnSteps(4), 0);
}

TEST_F(HidctlGpioTest, RefusedIntervalsExitWithTheirOwnStatusAndTheDaemonsReason) {
  // Numbers beyond a double's range are numbers too: the daemon refuses them as out of range.
  for (const char* interval : {"0", "0.01", "-1", "86401", "1e9", "1e400", "1e-400"}) {
    SCOPED_TRACE(interval);
    const ToolResult r = Hidctl({"pulse", "255", "0", "0", interval});
    EXPECT_EQ(r.exitCode, 5) << r.err;
    EXPECT_NE(r.err.find("the daemon refused the interval"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("0.064"), std::string::npos) << r.err;
  }
  // The daemon names the interval by the shortest text that reads back as it.
  const ToolResult r = Hidctl({"pulse", "255", "0", "0", "86400.001"});
  EXPECT_EQ(r.exitCode, 5) << r.err;
  EXPECT_NE(r.err.find("PulseColor interval 86400.001 s is out of range"), std::string::npos)
      << r.err;
  // The daemon still serves.
  EXPECT_EQ(Hidctl({"clear"}).exitCode, 0);
}

TEST_F(HidctlGpioTest, JackIsNotPartOfTheGpioBoardBuild) {
  const ToolResult r = Hidctl({"jack"});
  EXPECT_EQ(r.exitCode, 8);
  EXPECT_NE(r.err.find("no headphone jack"), std::string::npos) << r.err;
}

TEST_F(HidctlGpioTest, AccessDeniedByThePolicyHasItsOwnStatus) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to run the tool as nobody";
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"color", "1", "2", "3"}, {"pulse", "1", "2", "3", "2"}, {"clear"}, {"check"}}) {
    SCOPED_TRACE(args[0]);
    const ToolResult r = HidctlAsNobody(args);
    EXPECT_EQ(r.exitCode, 6) << r.err;
    EXPECT_NE(r.err.find("access denied by the bus policy"), std::string::npos) << r.err;
    // A local policy may have changed the group: the message does not name one.
    EXPECT_EQ(r.err.find("quorrin"), std::string::npos) << r.err;
  }
  // Nothing reached the LED.
  ExpectWidths(0, 0, 0);
}

TEST_F(HidctlGpioTest, MonitorPrintsEachSignalWithItsLocalTime) {
  auto monitor = StartMonitor(false);
  // Another peer's signal with the service's interface and path is not the service's.
  const ToolResult spoof = RunTool({"/usr/bin/busctl", "--address=" + bus->Address(), "emit",
                                    kHidPath, kHidInterface, "ButtonPress", "s", "SPOOF"});
  ASSERT_EQ(spoof.exitCode, 0) << spoof.err;
  TapOk();
  const std::regex line(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d ButtonPress BTN_OK)");
  const auto deadline = std::chrono::steady_clock::now() + kDefaultTimeout;
  while (monitor->StdoutLines().empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(monitor->StdoutLines().size(), 1U) << monitor->Stderr();
  EXPECT_TRUE(std::regex_match(monitor->StdoutLines()[0], line)) << monitor->StdoutLines()[0];
  monitor->Signal(SIGINT);
  ASSERT_TRUE(monitor->WaitForExit());
  EXPECT_EQ(monitor->ExitCode(), 0);
}

TEST_F(HidctlGpioTest, MonitorJsonIsOneObjectPerLineInUtc) {
  auto monitor = StartMonitor(true);
  TapOk();
  TapOk();
  const std::regex line(
      R"(\{"time":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z","signal":"ButtonPress","button":"BTN_OK"\})");
  const auto deadline = std::chrono::steady_clock::now() + kDefaultTimeout;
  while (monitor->StdoutLines().size() < 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const auto lines = monitor->StdoutLines();
  ASSERT_EQ(lines.size(), 2U) << monitor->Stdout();
  for (const auto& text : lines)
    EXPECT_TRUE(std::regex_match(text, line)) << text;
  monitor->Signal(SIGTERM);
  ASSERT_TRUE(monitor->WaitForExit());
  EXPECT_EQ(monitor->ExitCode(), 0);
}

}  // namespace
}  // namespace qn::e2e
