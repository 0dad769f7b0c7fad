// A GPIO line watcher of the GPIO board build whose event read fails while the daemon serves:
// one error line names its lines, it requests them again with a back-off and its buttons report
// again once the fault clears; a fault that lasts ends the daemon with status 1.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "boards.h"
#include "boardtest.h"
#include "busclient.h"
#include "hidnames.h"
#include "hwsim_client.h"
#include "ledprobe.h"
#include "leftdriven.h"
#include "panelbuttons.h"
#include "privatebus.h"
#include "signalrecorder.h"
#include "simcommands.h"
#include "watchdog.h"

namespace qn::e2e {
namespace {

constexpr auto kBound = std::chrono::seconds(30);
// The watcher gives up after 30 s of failing; the process must have ended well before this.
constexpr auto kGiveUpBound = std::chrono::seconds(90);

struct Button {
  const char* name;
  int line;
};

// One watcher made to fail, and buttons of each watcher: those it served, which go silent while
// the fault lasts, and those of the other watcher, which keep reporting.
struct WatcherFault {
  const char* name;
  int faultLine;
  const char* lines;  // how the log names the watcher's lines
  std::vector<Button> silenced;
  std::vector<Button> working;
};

void PrintTo(const WatcherFault& f, std::ostream* out) {
  *out << f.name;
}

// The kernel task count of a process (its threads that have not ended).
int ThreadCount(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0)
      return std::stoi(line.substr(8));
  }
  return -1;
}

size_t CountPrefixed(const std::vector<std::string>& lines, const std::string& prefix) {
  return static_cast<size_t>(std::count_if(
      lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
}

class WatcherFaultTest : public BoardTestWithParam<WatcherFault> {
 protected:
  void SetUp() override {
    if (!BuildAvailable(HidBuild::kGpio))
      GTEST_SKIP() << "no GPIO build in this tree";
    BoardTest::SetUp();
    daemon = StartDaemon(HidBuild::kGpio);
    recorder = std::make_unique<SignalRecorder>(bus->Address());
  }

  void TearDown() override {
    if (daemon && HasFailure())
      std::cerr << "---- daemon stderr:\n" << daemon->Process().Stderr() << "----\n";
    recorder.reset();
    daemon.reset();
    BoardTest::TearDown();
  }

  // A short press of a button (pressed reads the opposite of its level at rest).
  void Press(const Button& b) {
    const BoardButton& button = gpio_board::ButtonOn(static_cast<unsigned>(b.line));
    daemon->Hwsim().Ok(gpio_board::PressCommand(button, true));
    std::this_thread::sleep_for(std::chrono::milliseconds(ShortPressHoldMs(HidBuild::kGpio)));
    daemon->Hwsim().Ok(gpio_board::PressCommand(button, false));
  }

  size_t Presses(const std::string& button) {
    size_t n = 0;
    for (const TimedSignal& s : recorder->Signals())
      n += s.member == "ButtonPress" && s.button == button ? 1 : 0;
    return n;
  }

  // Waits until the daemon has logged `line` `count` times: the log line follows the signal, so a
  // press's own line may come after a client has seen its signal.
  bool WaitForLogged(const std::string& line, size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    for (;;) {
      const std::vector<std::string> lines = daemon->Process().StderrLines();
      if (static_cast<size_t>(std::count(lines.begin(), lines.end(), line)) >= count)
        return true;
      if (std::chrono::steady_clock::now() > deadline)
        return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  // Presses the button and waits for its ButtonPress and its own log line.
  void PressAndExpectReport(const Button& b) {
    const size_t before = Presses(b.name);
    Press(b);
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    while (Presses(b.name) < before + 1 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(Presses(b.name), before + 1) << b.name;
    // The log line reaches the test by another pipe: wait for it, so that lines counted later
    // are all from after it.
    ASSERT_TRUE(WaitForLogged("SHORT PRESS : " + std::string(b.name), before + 1)) << b.name;
  }

  std::string FailedLine() const {
    return std::string("Watching ") + GetParam().lines + " failed: ";
  }

  void InjectFault() {
    const WatcherFault& f = GetParam();
    const auto armed = qnhwsim::Client::Fields(
        daemon->Hwsim().Ok("gpio-fault " + std::to_string(f.faultLine) + " read-error"));
    EXPECT_EQ(armed.at("requests"), "1");
    ASSERT_TRUE(daemon->Process().WaitForStderrLine(
        [&](const std::string& l) { return l.rfind(FailedLine(), 0) == 0; }, kBound))
        << "no error line for the failed watcher";
  }

  std::unique_ptr<DaemonUnderTest> daemon;
  std::unique_ptr<SignalRecorder> recorder;
};

TEST_P(WatcherFaultTest, FailedReadIsLoggedAndTheWatcherComesBackWhenTheFaultClears) {
  const WatcherFault& f = GetParam();
  Watchdog watchdog(daemon->Pid(), kBound * 4);

  std::vector<Button> all = f.silenced;
  all.insert(all.end(), f.working.begin(), f.working.end());
  for (const Button& b : all)
    PressAndExpectReport(b);

  // The watcher's read fails again and again while the fault lasts; it keeps its worker.
  const int threads = ThreadCount(daemon->Pid());
  InjectFault();
  // The other watcher, and the bus, work on meanwhile.
  for (const Button& b : f.working)
    PressAndExpectReport(b);
  const CallResult colour = client->CallHid(
      "SetColor", [](sd_bus_message* m) { sd_bus_message_append(m, "yyy", 10, 200, 30); });
  EXPECT_TRUE(colour.ok) << colour.errorName << ": " << colour.errorMessage;
  EXPECT_EQ(GpioLedWidths(*daemon), ExpectedGpioWidths(10, 200, 30));
  EXPECT_EQ(ThreadCount(daemon->Pid()), threads);
  // The fault lasts long enough for the wait between requests to have grown to its longest.
  std::this_thread::sleep_for(std::chrono::seconds(2));

  // The fault clears: the watcher requests its lines again and reports from then on.
  const auto cleared = std::chrono::steady_clock::now();
  daemon->Hwsim().Ok("gpio-fault " + std::to_string(f.faultLine) + " clear");
  const std::string again = std::string("Watching ") + f.lines + " again";
  ASSERT_TRUE(daemon->Process().WaitForStderrLine(again, kBound));
  std::cout << f.name << ": watching again "
            << std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - cleared)
                   .count()
            << " ms after the fault cleared\n";
  for (const Button& b : all)
    PressAndExpectReport(b);
  for (const Button& b : f.silenced) {
    const auto line =
        qnhwsim::Client::Fields(daemon->Hwsim().Ok(GpioGet(static_cast<unsigned>(b.line))));
    EXPECT_EQ(line.at("used"), "1") << b.name;
  }

  // One line for the whole failing stretch, one when it ended.
  const std::vector<std::string> lines = daemon->Process().StderrLines();
  EXPECT_EQ(CountPrefixed(lines, FailedLine()), 1u);
  EXPECT_EQ(CountPrefixed(lines, again), 1u);

  // SIGTERM gives the orderly stop.
  ASSERT_EQ(daemon->Stop(SIGTERM, kBound), 0) << daemon->Process().Stderr();
  EXPECT_FALSE(watchdog.Fired());
  const std::vector<std::string> all_lines = daemon->Process().StderrLines();
  const auto clearing =
      std::find(all_lines.begin(), all_lines.end(), std::string("Clearing color"));
  ASSERT_NE(clearing, all_lines.end());
  EXPECT_NE(std::find(clearing, all_lines.end(), std::string("Stopping normally")),
            all_lines.end());
  EXPECT_EQ(daemon->SanitizerReport(), "");
  EXPECT_EQ(LeftDriven(*daemon), "");
}

// A fault that does not clear: after about 30 s of failing the daemon gives up, says so, and
// ends with status 1 (the service manager restarts it), the LED dark.
TEST_P(WatcherFaultTest, FaultThatLastsEndsTheDaemonWithStatusOne) {
  const WatcherFault& f = GetParam();
  Watchdog watchdog(daemon->Pid(), kGiveUpBound + kBound);
  const CallResult colour = client->CallHid(
      "SetColor", [](sd_bus_message* m) { sd_bus_message_append(m, "yyy", 10, 200, 30); });
  ASSERT_TRUE(colour.ok) << colour.errorName;
  const auto injected = std::chrono::steady_clock::now();
  InjectFault();
  ASSERT_TRUE(daemon->Process().WaitForExit(kGiveUpBound)) << "still running";
  const auto took = std::chrono::steady_clock::now() - injected;
  daemon->Process().WaitForStreamsClosed();
  EXPECT_FALSE(watchdog.Fired());
  EXPECT_EQ(daemon->Process().ExitCode(), 1);
  // Not before the 30 s of retrying.
  EXPECT_GE(took, std::chrono::seconds(29));
  const std::vector<std::string> lines = daemon->Process().StderrLines();
  EXPECT_EQ(CountPrefixed(lines, FailedLine()), 1u);
  EXPECT_EQ(CountPrefixed(lines, std::string(f.lines) + " could not be watched again for "), 1u)
      << daemon->Process().Stderr();
  EXPECT_EQ(CountPrefixed(lines, std::string("Cannot watch the buttons: ") + f.lines), 1u)
      << daemon->Process().Stderr();
  EXPECT_EQ(daemon->SanitizerReport(), "");
  EXPECT_EQ(LeftDriven(*daemon), "");
}

INSTANTIATE_TEST_SUITE_P(
    Watchers, WatcherFaultTest,
    ::testing::Values(WatcherFault{"ButtonGroupLine17",
                                   17,
                                   "GPIO lines 8, 9, 10, 12, 11, 16, 17",
                                   {{"BTN_OK", 17}, {"BTN_UP", 9}, {"BTN_REWIND", 16}},
                                   {{"BTN_ESCAPE", 7}}},
                      WatcherFault{"HomeButtonLine7",
                                   7,
                                   "GPIO line 7",
                                   {{"BTN_ESCAPE", 7}},
                                   {{"BTN_OK", 17}, {"BTN_CANCEL", 8}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qn::e2e
