// qn-hidctl against the expander board build on the simulator: jack, colour, and the monitor's
// button and jack signals.
#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

#include "boards.h"
#include "hidctlfixture.h"
#include "simcommands.h"

namespace qn::e2e {
namespace {

// Runs the tool against the expander daemon, with the simulator standing in for the board. Tests
// press buttons and move the jack through Sim() and look for the effect in the tool's output, or
// send a colour command with the tool and read the pins back. SetUp must see the daemon's name and
// its first jack signal before a test begins, so that each one starts from an unplugged jack and a
// settled bus. The monitor test reads its JSON lines through WaitForLines and Member.
class HidctlExpanderTest : public HidctlFixture {
 protected:
  void SetUp() override {
    HidctlFixture::SetUp();
    ProgramOptions options;
    options.underHwsim = true;
    // The same path that Sim() connects to, so the test and the daemon share one simulator.
    options.env["QN_HWSIM_SOCKET"] = SimSocket();
    // The name is taken before the listener starts and sends the jack's first state: waiting
    // for that signal too, a monitor started afterwards sees only what the test does.
    client->Subscribe(std::string("type='signal',interface='") + kHidInterface + "'");
    ChildProcess& server = StartProgram(ExpanderProgram(), options);
    ASSERT_TRUE(client->WaitForName(kHidName)) << server.Stderr();
    ASSERT_TRUE(client->WaitForSignals(1)) << server.Stderr();
    ASSERT_EQ(client->Signals().front().member, "JackOut");
  }

  // Waits until the monitor has printed count lines.
  static std::vector<std::string> WaitForLines(ChildProcess& monitor, size_t count) {
    // At the deadline this returns what is there, which may be fewer lines than count, so callers
    // check the size before indexing.
    const auto deadline = std::chrono::steady_clock::now() + kDefaultTimeout;
    while (monitor.StdoutLines().size() < count && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return monitor.StdoutLines();
  }

  // For "signal":"JackIn" the key is 10 characters long, so the value starts at at + 10 and runs
  // to the next quote. A line without the key gives an empty string, which matches no expected
  // name.
  static std::string Member(const std::string& jsonLine) {
    const std::string key = "\"signal\":\"";
    const auto at = jsonLine.find(key);
    if (at == std::string::npos)
      return {};
    const auto end = jsonLine.find('"', at + key.size());
    return jsonLine.substr(at + key.size(), end - at - key.size());
  }
};

TEST_F(HidctlExpanderTest, JackAnswersInOrOut) {
  ToolResult r = Hidctl({"jack"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "out\n");
  Sim().Ok(McpPress(expander_board::kJackPin, true));
  // The daemon may notice the plug some time after the simulator has taken the command, so the
  // tool is asked again until it says in or time runs out.
  const auto deadline = std::chrono::steady_clock::now() + kDefaultTimeout;
  do {
    r = Hidctl({"jack"});
  } while (r.out != "in\n" && std::chrono::steady_clock::now() < deadline);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "in\n");
}

TEST_F(HidctlExpanderTest, ColorClearAndRefusedIntervals) {
  ToolResult r = Hidctl({"color", "255", "0", "255"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  r = Hidctl({"color", "#804000"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // 0.01 is a valid number, so the tool passes it on and the daemon refuses it: status 5, not 3.
  r = Hidctl({"pulse", "0", "255", "0", "0.01"});
  EXPECT_EQ(r.exitCode, 5) << r.err;
  EXPECT_NE(r.err.find("0.064"), std::string::npos) << r.err;
  r = Hidctl({"clear"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto fields = qnhwsim::Client::Fields(Sim().Command(McpOutput()));
  ASSERT_TRUE(fields.count("pins"));
  // Base 0 lets stoul take the radix from the prefix, and the mask leaves out pins that do not
  // belong to the LED.
  EXPECT_EQ(std::stoul(fields.at("pins"), nullptr, 0) & expander_board::kLedMask, 0U)
      << fields.at("pins");
}

TEST_F(HidctlExpanderTest, MonitorShowsButtonsAndTheJack) {
  auto monitor = StartMonitor(true);
  const BoardButton& ok = expander_board::Button("BTN_OK");
  Sim().Ok(expander_board::PressCommand(ok, true));
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  Sim().Ok(expander_board::PressCommand(ok, false));
  // Waiting for all three button lines before the jack moves fixes JackIn as the fourth.
  ASSERT_EQ(WaitForLines(*monitor, 3).size(), 3U) << monitor->Stdout();
  Sim().Ok(McpPress(expander_board::kJackPin, true));
  const auto lines = WaitForLines(*monitor, 4);
  ASSERT_EQ(lines.size(), 4U) << monitor->Stdout();
  EXPECT_EQ(Member(lines[0]), "ButtonDown");
  EXPECT_NE(lines[0].find("\"button\":\"BTN_OK\""), std::string::npos) << lines[0];
  // ButtonUp and ButtonPress both come with the release.
  EXPECT_EQ(std::set<std::string>({Member(lines[1]), Member(lines[2])}),
            std::set<std::string>({"ButtonUp", "ButtonPress"}));
  EXPECT_EQ(lines[3].find("\"button\""), std::string::npos) << lines[3];
  EXPECT_EQ(Member(lines[3]), "JackIn");
  // An interrupt is a normal end for monitor, hence status 0.
  monitor->Signal(SIGINT);
  ASSERT_TRUE(monitor->WaitForExit());
  EXPECT_EQ(monitor->ExitCode(), 0);
}

}  // namespace
}  // namespace qn::e2e
