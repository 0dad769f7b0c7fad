// tools/frontpanel/run-panel in a terminal: it brings up the bus, the daemon and the panel, the
// panel works, and q or Ctrl-C stop everything it started and remove its directory.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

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
  // run-panel lets the panel monitor its bus, as whatever user runs it: the request shows.
  EXPECT_TRUE(tmux->WaitForText("requested    #00ff00")) << tmux->LastScreen();

  tmux->SendKeys(GetParam());
  ExpectCleanExit();
  EXPECT_FALSE(std::filesystem::exists(dir));
  EXPECT_EQ(ProcessesNaming(dir), std::vector<std::string>{});
}

class RunPanelFailureTest : public PanelFixture {
 protected:
  // Starts run-panel for board and waits for the daemon on the bus; the panel's directory.
  std::string Start(const char* board) {
    StartInTerminal(RunPanelScript() + " " + BuildTree() + " " + board);
    EXPECT_TRUE(tmux->WaitForText("serving as")) << tmux->LastScreen() << ErrText();
    std::smatch match;
    const std::string screen = tmux->LastScreen();
    EXPECT_TRUE(
        std::regex_search(screen, match, std::regex("unix:path=(/tmp/qn-panel-[^/ ]+)/bus")))
        << screen;
    return match.empty() ? std::string() : std::string(match[1]);
  }

  // The daemon: the process whose environment names the simulator socket in dir and whose
  // name is the daemon's (cut to 15 characters by the kernel).
  static pid_t DaemonIn(const std::string& dir) {
    for (const std::string& found : ProcessesNaming(dir + "/hwsim.sock")) {
      std::ifstream comm("/proc/" + found.substr(0, found.find(' ')) + "/comm");
      std::string name;
      if (comm >> name && name.rfind("qn-hid-server", 0) == 0)
        return std::stoi(found);
    }
    return -1;
  }

  // Waits until pid has ended (gone, or a zombie its parent has not reaped yet): a daemon that
  // logged its last line may still be ending, slowly under a sanitizer; false at the bound.
  static bool WaitForEnd(pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
      std::string text;
      if (!std::getline(stat, text))
        return true;
      const auto close = text.rfind(')');
      if (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z')
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  void ExpectEverythingStopped(const std::string& dir) {
    EXPECT_FALSE(std::filesystem::exists(dir));
    EXPECT_EQ(ProcessesNaming(dir), std::vector<std::string>{});
  }
};

TEST_F(RunPanelFailureTest, ReportsADaemonThatDiedAndStillStopsEverything) {
  const std::string dir = Start("gpio");
  ASSERT_FALSE(dir.empty());
  const pid_t daemon = DaemonIn(dir);
  ASSERT_GT(daemon, 0);
  ASSERT_EQ(kill(daemon, SIGKILL), 0);
  EXPECT_TRUE(tmux->WaitForText("not on the bus")) << tmux->LastScreen();
  ASSERT_TRUE(WaitForEnd(daemon));
  tmux->SendKeys("q");
  EXPECT_EQ(WaitForStatus(), 1) << ErrText();
  const std::string err = ErrText();
  EXPECT_NE(err.find("run-panel: the daemon had stopped before the panel, with status 137 "
                     "(killed by SIGKILL); its log:\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("Initialization complete, listening to HID requests."), std::string::npos)
      << err;
  // The script says how the daemon ended; bash's own job report ("... Killed ...") is not
  // passed on.
  EXPECT_EQ(err.find("Killed"), std::string::npos) << err;
  ExpectEverythingStopped(dir);
}

// The expander build logs to syslog: the panel still shows its log, and run-panel reports it
// with the status the daemon really ended with.
TEST_F(RunPanelFailureTest, ShowsTheExpanderBuildsSyslogAndReportsItsRealStatus) {
  if (!HaveExpanderBuild())
    GTEST_SKIP() << "the expander board build is not part of this tree";
  const std::string dir = Start("expander");
  ASSERT_FALSE(dir.empty());
  EXPECT_TRUE(tmux->WaitForScreen([](const std::string& screen) {
    const auto log = screen.find("Daemon log");
    return log != std::string::npos &&
           screen.find("Initialization complete, listening to HID requests.", log) !=
               std::string::npos;
  })) << tmux->LastScreen();
  // A normal stop that the panel did not ask for.
  const pid_t daemon = DaemonIn(dir);
  ASSERT_GT(daemon, 0);
  ASSERT_EQ(kill(daemon, SIGTERM), 0);
  EXPECT_TRUE(tmux->WaitForText("not on the bus")) << tmux->LastScreen();
  EXPECT_TRUE(tmux->WaitForText("Stopping normally")) << tmux->LastScreen();
  // The daemon has ended before the panel does (the SIGTERM is the test's, not run-panel's).
  ASSERT_TRUE(WaitForEnd(daemon));
  tmux->SendKeys("q");
  EXPECT_EQ(WaitForStatus(), 1) << ErrText();
  const std::string err = ErrText();
  EXPECT_NE(err.find("run-panel: the daemon had stopped before the panel, with status 0; its "
                     "log:\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("Quorrin HID Server 0.1 starting..."), std::string::npos) << err;
  EXPECT_NE(err.find("Stopping normally"), std::string::npos) << err;
  ExpectEverythingStopped(dir);
}

INSTANTIATE_TEST_SUITE_P(QuitKeys, RunPanelTest, ::testing::Values("q", "C-c"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param) == "q" ? "Q" : "CtrlC";
                         });

}  // namespace
}  // namespace qn::e2e
