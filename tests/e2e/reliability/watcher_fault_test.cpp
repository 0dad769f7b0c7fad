// A GPIO line watcher of the GPIO board build whose event read fails while the daemon serves:
// that watcher ends quietly, its buttons stop reporting, everything else goes on.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "busclient.h"
#include "hidnames.h"
#include "hwsim_client.h"
#include "ledprobe.h"
#include "leftdriven.h"
#include "panelbuttons.h"
#include "privatebus.h"
#include "signalrecorder.h"
#include "watchdog.h"

namespace qn::e2e {
namespace {

constexpr auto kBound = std::chrono::seconds(30);

struct Button {
  const char* name;
  int line;
};

// One watcher made to fail, and buttons of each watcher: those it served, which go silent, and
// those of the other watcher, which keep reporting.
struct WatcherFault {
  const char* name;
  int faultLine;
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

bool WaitForThreadCount(pid_t pid, int count) {
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  while (ThreadCount(pid) != count) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

class WatcherFaultTest : public ::testing::TestWithParam<WatcherFault> {
 protected:
  void SetUp() override {
    if (!BuildAvailable(HidBuild::kGpio))
      GTEST_SKIP() << "no GPIO build in this tree";
    bus = std::make_unique<PrivateBus>();
    client = std::make_unique<BusClient>(bus->Address());
    daemon = std::make_unique<DaemonUnderTest>(*bus, DaemonOptions{});
    recorder = std::make_unique<SignalRecorder>(bus->Address());
  }

  void TearDown() override {
    if (daemon && HasFailure())
      std::cerr << "---- daemon stderr:\n" << daemon->Process().Stderr() << "----\n";
    recorder.reset();
    daemon.reset();
    client.reset();
    bus.reset();
  }

  // A short press of a button (pressed reads the opposite of its level at rest).
  void Press(const Button& b) {
    const int rest = GpioReleasedLevel(b.line);
    daemon->Hwsim().Ok("gpio-set " + std::to_string(b.line) + " " + std::to_string(1 - rest));
    std::this_thread::sleep_for(std::chrono::milliseconds(ShortPressHoldMs(HidBuild::kGpio)));
    daemon->Hwsim().Ok("gpio-set " + std::to_string(b.line) + " " + std::to_string(rest));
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

  size_t Presses(const std::string& button) {
    size_t n = 0;
    for (const TimedSignal& s : recorder->Signals())
      n += s.member == "ButtonPress" && s.button == button ? 1 : 0;
    return n;
  }

  std::unique_ptr<PrivateBus> bus;
  std::unique_ptr<BusClient> client;
  std::unique_ptr<DaemonUnderTest> daemon;
  std::unique_ptr<SignalRecorder> recorder;
};

TEST_P(WatcherFaultTest, FailedReadEndsOnlyThatWatcherAndTheDaemonGoesOnAndStopsNormally) {
  const WatcherFault& f = GetParam();
  Watchdog watchdog(daemon->Pid(), kBound * 3);

  // Both watchers report before the fault.
  std::vector<Button> all = f.silenced;
  all.insert(all.end(), f.working.begin(), f.working.end());
  for (const Button& b : all) {
    const size_t before = recorder->Count("ButtonPress");
    Press(b);
    ASSERT_TRUE(recorder->WaitForCount("ButtonPress", before + 1, kBound)) << b.name;
    EXPECT_EQ(Presses(b.name), 1u) << b.name;
    // The log line reaches the test by another pipe: wait for it, so that the lines counted
    // below are all from after the fault.
    ASSERT_TRUE(
        daemon->Process().WaitForStderrLine("SHORT PRESS : " + std::string(b.name), kBound));
  }

  // The watcher wakes from its wait, its read fails, and its worker ends.
  const int threads = ThreadCount(daemon->Pid());
  const size_t linesBefore = daemon->Process().StderrLines().size();
  const auto armed = qnhwsim::Client::Fields(
      daemon->Hwsim().Ok("gpio-fault " + std::to_string(f.faultLine) + " read-error"));
  EXPECT_EQ(armed.at("requests"), "1");
  ASSERT_TRUE(WaitForThreadCount(daemon->Pid(), threads - 1))
      << ThreadCount(daemon->Pid()) << " threads, " << threads << " before the fault";

  // Reads would work again: a watcher still looping would report; an ended one stays silent.
  daemon->Hwsim().Ok("gpio-fault " + std::to_string(f.faultLine) + " clear");
  for (const Button& b : f.silenced)
    Press(b);
  for (const Button& b : f.working) {
    const size_t before = recorder->Count("ButtonPress");
    Press(b);
    ASSERT_TRUE(recorder->WaitForCount("ButtonPress", before + 1, kBound)) << b.name;
    EXPECT_EQ(Presses(b.name), 2u) << b.name;
    // This press's own line, the second of its name.
    ASSERT_TRUE(WaitForLogged("SHORT PRESS : " + std::string(b.name), 2)) << b.name;
  }
  const CallResult colour = client->CallHid(
      "SetColor", [](sd_bus_message* m) { sd_bus_message_append(m, "yyy", 10, 200, 30); });
  EXPECT_TRUE(colour.ok) << colour.errorName << ": " << colour.errorMessage;
  EXPECT_EQ(GpioLedWidths(*daemon), ExpectedGpioWidths(10, 200, 30));
  for (const Button& b : f.silenced) {
    EXPECT_EQ(Presses(b.name), 1u) << b.name << " reported after its watcher failed";
    // The ended watcher's object still holds its lines until the server is destroyed.
    const auto line =
        qnhwsim::Client::Fields(daemon->Hwsim().Ok("gpio-get " + std::to_string(b.line)));
    EXPECT_EQ(line.at("used"), "1") << b.name;
  }
  EXPECT_EQ(ThreadCount(daemon->Pid()), threads - 1);

  // Nothing is logged for the failure: the error goes only to a signal nobody connects.
  std::vector<std::string> lines = daemon->Process().StderrLines();
  std::vector<std::string> expected;
  for (const Button& b : f.working)
    expected.push_back("SHORT PRESS : " + std::string(b.name));
  const std::vector<std::string> since(
      lines.begin() + static_cast<long>(linesBefore),
      lines.begin() + static_cast<long>(linesBefore) +
          static_cast<long>(std::min(lines.size() - linesBefore, expected.size())));
  EXPECT_EQ(since, expected);

  // SIGTERM gives the orderly stop.
  ASSERT_EQ(daemon->Stop(SIGTERM, kBound), 0) << daemon->Process().Stderr();
  EXPECT_FALSE(watchdog.Fired());
  lines = daemon->Process().StderrLines();
  const auto clearing = std::find(lines.begin() + static_cast<long>(linesBefore), lines.end(),
                                  std::string("Clearing color"));
  ASSERT_NE(clearing, lines.end());
  EXPECT_NE(std::find(clearing, lines.end(), std::string("Stopping normally")), lines.end());
  EXPECT_EQ(daemon->SanitizerReport(), "");
  EXPECT_EQ(LeftDriven(*daemon), "");
}

INSTANTIATE_TEST_SUITE_P(
    Watchers, WatcherFaultTest,
    ::testing::Values(WatcherFault{"ButtonGroupLine17",
                                   17,
                                   {{"BTN_OK", 17}, {"BTN_UP", 9}, {"BTN_REWIND", 16}},
                                   {{"BTN_ESCAPE", 7}}},
                      WatcherFault{"HomeButtonLine7",
                                   7,
                                   {{"BTN_ESCAPE", 7}},
                                   {{"BTN_OK", 17}, {"BTN_CANCEL", 8}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qn::e2e
