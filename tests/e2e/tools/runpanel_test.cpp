// tools/frontpanel/run-panel in a terminal: it brings up the bus, the daemon and the panel, the
// panel works, and q or Ctrl-C stop everything it started and remove its directory.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "panelfixture.h"

namespace qn::e2e {
namespace {

// Processes whose command line or environment names path (those this user may read).
std::vector<std::string> ProcessesNaming(const std::string& path) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos)
      continue;
    for (const char* file : {"cmdline", "environ"}) {
      std::ifstream in(entry.path() / file, std::ios::binary);
      std::stringstream text;
      text << in.rdbuf();
      if (text.str().find(path) != std::string::npos) {
        found.push_back(pid + " (" + file + ")");
        break;
      }
    }
  }
  return found;
}

class RunPanelTest : public PanelFixture, public ::testing::WithParamInterface<const char*> {};

TEST_P(RunPanelTest, StartsEverythingAndLeavesNothingRunning) {
  StartInTerminal(RunPanelScript() + " " + BuildTree() + " gpio");
  ASSERT_TRUE(tmux->WaitForText("serving as")) << tmux->LastScreen() << ErrText();
  std::smatch match;
  const std::string screen = tmux->LastScreen();
  ASSERT_TRUE(std::regex_search(screen, match, std::regex("unix:path=(/tmp/qn-panel-[^/ ]+)/bus")))
      << screen;
  const std::string dir = match[1];
  EXPECT_FALSE(ProcessesNaming(dir).empty());

  // The panel drives the daemon's buttons, and the private bus takes qn-hidctl.
  tmux->SendKeys("o");
  EXPECT_TRUE(tmux->WaitForText("ButtonPress BTN_OK")) << tmux->LastScreen();
  const ToolResult color =
      RunTool({HidctlProgram(), "--address", "unix:path=" + dir + "/bus", "color", "#00ff00"});
  EXPECT_EQ(color.exitCode, 0) << color.err;
  EXPECT_TRUE(tmux->WaitForText("R   0  G 255  B   0")) << tmux->LastScreen();

  tmux->SendKeys(GetParam());
  ExpectCleanExit();
  EXPECT_FALSE(std::filesystem::exists(dir));
  EXPECT_EQ(ProcessesNaming(dir), std::vector<std::string>{});
}

using RunPanelFailureTest = PanelFixture;

TEST_F(RunPanelFailureTest, ReportsADaemonThatDiedAndStillStopsEverything) {
  StartInTerminal(RunPanelScript() + " " + BuildTree() + " gpio");
  ASSERT_TRUE(tmux->WaitForText("serving as")) << tmux->LastScreen() << ErrText();
  std::smatch match;
  const std::string screen = tmux->LastScreen();
  ASSERT_TRUE(std::regex_search(screen, match, std::regex("unix:path=(/tmp/qn-panel-[^/ ]+)/bus")))
      << screen;
  const std::string dir = match[1];
  // The daemon is the process whose environment names the simulator socket in that directory.
  pid_t daemon = -1;
  for (const std::string& found : ProcessesNaming(dir + "/hwsim.sock")) {
    std::ifstream comm("/proc/" + found.substr(0, found.find(' ')) + "/comm");
    std::string name;
    if (comm >> name && name == "qn-hid-server")
      daemon = std::stoi(found);
  }
  ASSERT_GT(daemon, 0);
  ASSERT_EQ(kill(daemon, SIGKILL), 0);
  EXPECT_TRUE(tmux->WaitForText("not on the bus")) << tmux->LastScreen();
  tmux->SendKeys("q");
  EXPECT_EQ(WaitForStatus(), 1) << ErrText();
  EXPECT_NE(ErrText().find("run-panel: the daemon had stopped before the panel"), std::string::npos)
      << ErrText();
  EXPECT_NE(ErrText().find("Initialization complete, listening to HID requests."),
            std::string::npos)
      << ErrText();
  EXPECT_FALSE(std::filesystem::exists(dir));
  EXPECT_EQ(ProcessesNaming(dir), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(QuitKeys, RunPanelTest, ::testing::Values("q", "C-c"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param) == "q" ? "Q" : "CtrlC";
                         });

}  // namespace
}  // namespace qn::e2e
