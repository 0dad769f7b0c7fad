// Faults while the daemon starts and serves, injected by the simulator: mailbox refusals and a
// failing I2C bus at start, SIGTERM at random moments of start-up and of serving, the I2C bus
// failing and coming back while presses and colour calls go on, the expander vanishing. Each
// ends as the daemon's contract says, within a watchdog's bound, with no output left driven.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "boards.h"
#include "boardtest.h"
#include "hidnames.h"
#include "leftdriven.h"
#include "loaddriver.h"
#include "reliabilityfixture.h"
#include "watchdog.h"

namespace qn::e2e {
namespace {

constexpr auto kBound = std::chrono::seconds(30);

uint32_t Seed() {
  const char* text = getenv("QN_FAULT_SEED");
  return text != nullptr ? static_cast<uint32_t>(strtoul(text, nullptr, 0)) : 1224u;
}

class FaultTest : public ReliabilityTest {};

struct StartFault {
  const char* name;
  HidBuild build;
  const char* init;
  int exitCode;
};

class StartFaultTest : public BoardTestWithParam<StartFault> {};

// The exit report's lines of button lines that the process still held when it ended.
std::string HeldButtonLines(DaemonUnderTest& daemon) {
  std::string held;
  std::istringstream report(daemon.HwsimReport());
  std::string line;
  while (std::getline(report, line)) {
    for (const BoardButton& button : gpio_board::kButtons) {
      if (line.rfind("gpio line=" + std::to_string(button.line) + " ", 0) == 0)
        held += line + "\n";
    }
  }
  return held;
}

// The GPIO build ends with status 1 when the DMA engine cannot get its memory; the expander
// build with 0, without serving, when it cannot open its expander.
TEST_P(StartFaultTest, EndsWithItsStatusAndLeavesNothingDriven) {
  const StartFault& f = GetParam();
  if (!BuildAvailable(f.build))
    GTEST_SKIP() << "no " << BuildName(f.build) << " build in this tree";
  DaemonOptions options;
  options.hwsimInit = f.init;
  options.waitServing = false;
  std::unique_ptr<DaemonUnderTest> started = StartDaemon(f.build, options);
  DaemonUnderTest& daemon = *started;
  {
    Watchdog watchdog(daemon.Pid(), kBound);
    ASSERT_TRUE(daemon.Process().WaitForExit(kBound));
    EXPECT_FALSE(watchdog.Fired());
  }
  daemon.Process().WaitForStreamsClosed();
  EXPECT_EQ(daemon.Process().ExitCode(), f.exitCode) << daemon.Process().Stderr();
  EXPECT_EQ(daemon.SanitizerReport(), "");
  EXPECT_EQ(LeftDriven(daemon), "");
  // The GPIO build's engine fails while the LED is built, with the buttons already watched:
  // the watchers and the press timer were stopped (the lines given back) before the exit.
  if (f.build == HidBuild::kGpio) {
    EXPECT_EQ(HeldButtonLines(daemon), "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, StartFaultTest,
    ::testing::Values(
        StartFault{"MailboxAllocRefused", HidBuild::kGpio, "mbox-fail alloc", 1},
        StartFault{"MailboxLockRefused", HidBuild::kGpio, "mbox-fail lock", 1},
        StartFault{"MailboxLockAnswersZero", HidBuild::kGpio, "mbox-fail lock0", 1},
        StartFault{"MailboxIoctlFails", HidBuild::kGpio, "mbox-fail ioctl", 1},
        StartFault{"MailboxWithoutDriver", HidBuild::kGpio, "mbox-device nodriver", 1},
        StartFault{"NoMailboxNodeAllowed", HidBuild::kGpio, "mbox-device absent;mbox-mknod deny",
                   1},
        StartFault{"NoI2cBus", HidBuild::kExpander, "i2c-fault nobus", 0},
        StartFault{"I2cFailsAtOnce", HidBuild::kExpander, "i2c-fault errors-from 0", 0},
        StartFault{"I2cFailsDuringSetUp", HidBuild::kExpander, "i2c-fault errors-from 3", 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Bit of a signal in a mask line of /proc/<pid>/status ("SigBlk:", "SigCgt:").
bool MaskHas(const std::string& mask, int sig) {
  return (std::stoull(mask, nullptr, 16) >> (sig - 1) & 1) != 0;
}

// Whether the daemon's main has begun: its first line blocks the stop signals (and no others,
// unlike the simulator, which blocks all for a moment while it starts its thread), and the
// handler is installed right after.
bool MainHasBegun(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  bool begun = false;
  while (std::getline(status, line)) {
    if (line.rfind("SigBlk:", 0) == 0)
      begun = begun || (MaskHas(line.substr(7), SIGTERM) && !MaskHas(line.substr(7), SIGUSR1));
    if (line.rfind("SigCgt:", 0) == 0)
      begun = begun || MaskHas(line.substr(7), SIGTERM);
  }
  return begun;
}

bool WaitForMain(DaemonUnderTest& daemon) {
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  while (!MainHasBegun(daemon.Pid())) {
    if (!daemon.Process().Running() || std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  return true;
}

// SIGTERM at random moments from the first line of main on: the process ends within the bound,
// with status 0 (a signal that comes before the handler is installed waits for it), and leaves
// nothing driven.
TEST_P(FaultTest, SigtermAtRandomMomentsOfStartUpAndServing) {
  std::mt19937 random(Seed());
  // How long a start takes here, to spread the moments over it and the first moments of serving.
  const auto t0 = std::chrono::steady_clock::now();
  Start();
  const auto startUs =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0)
          .count();
  ASSERT_EQ(daemon->Stop(SIGTERM), 0);
  for (int run = 0; run < 12; ++run) {
    const long delayUs = static_cast<long>(random() % static_cast<unsigned>(startUs * 3 / 2 + 1));
    SCOPED_TRACE("run " + std::to_string(run) + ", SIGTERM after " + std::to_string(delayUs) +
                 " us (seed " + std::to_string(Seed()) + ")");
    DaemonOptions options;
    options.waitServing = false;
    Start(options);
    ASSERT_TRUE(WaitForMain(*daemon)) << daemon->Process().Stderr();
    // Serving traffic in flight when the signal comes late enough.
    std::atomic<bool> stop{false};
    std::thread caller([&] {
      BusClient c(bus->Address());
      while (!stop) {
        c.Call(
            kHidName, kHidPath, kHidInterface, "SetColor",
            [](sd_bus_message* m) { sd_bus_message_append(m, "yyy", 200, 10, 10); },
            std::chrono::milliseconds(500));
      }
    });
    std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
    {
      Watchdog watchdog(daemon->Pid(), kBound);
      daemon->Process().Signal(SIGTERM);
      EXPECT_TRUE(daemon->Process().WaitForExit(kBound));
      EXPECT_FALSE(watchdog.Fired()) << "the daemon hung after SIGTERM";
    }
    stop = true;
    caller.join();
    daemon->Process().WaitForStreamsClosed();
    EXPECT_EQ(daemon->Process().ExitCode(), 0) << daemon->Process().Stderr();
    EXPECT_EQ(daemon->SanitizerReport(), "");
    EXPECT_EQ(LeftDriven(*daemon), "");
  }
}

// The expander's I2C bus fails and comes back, again and again, while presses and colour calls
// go on: every call is answered, and the daemon restarts its listener each time (with a back-off
// while the bus stays down); it never hangs and never stops.
class ExpanderFaultTest : public ReliabilityTest {};

std::vector<HidBuild> ExpanderBuilds() {
  std::vector<HidBuild> builds;
  if (BuildAvailable(HidBuild::kExpander))
    builds.push_back(HidBuild::kExpander);
  return builds;
}

TEST_P(ExpanderFaultTest, I2cBusFailingAndComingBackWhilePressesAndCallsGoOn) {
  Start();
  std::atomic<bool> stop{false};
  std::atomic<int> outages{0};
  std::thread flapper([&] {
    try {
      qnhwsim::Client sim(daemon->SocketPath(), std::chrono::seconds(5));
      std::mt19937 random(Seed());
      while (!stop) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100 + random() % 200));
        if (random() % 5 != 0) {
          // A glitch: a few transfers fail, the next ones work.
          sim.Command("i2c-fault fail-next " + std::to_string(1 + random() % 3));
        } else {
          // An outage of up to 30 ms.
          sim.Command("i2c-fault errors-from " + std::to_string(random() % 4));
          std::this_thread::sleep_for(std::chrono::milliseconds(random() % 30));
          sim.Command("i2c-fault none");
        }
        ++outages;
      }
    } catch (const std::exception& e) {
      ADD_FAILURE() << "the simulator of the daemon went away: " << e.what();
    }
  });
  LoadOptions load;
  load.seconds = 4;
  load.callsPerSecond = 200;
  load.pressesPerSecond = 10;
  LoadResult result;
  {
    Watchdog watchdog(daemon->Pid(), kBound);
    result = RunLoad(*daemon, bus->Address(), load);
    stop = true;
    flapper.join();
    EXPECT_FALSE(watchdog.Fired());
  }
  // Calls get a normal reply or an error reply, never a timeout.
  EXPECT_EQ(result.callErrors.count("org.freedesktop.DBus.Error.Timeout"), 0u);
  EXPECT_GT(result.callsOk, 0);
  EXPECT_GE(outages.load(), 1);
  std::cout << outages.load() << " bus faults\n";
  // Outages of at most 30 ms are recovered from: the daemon still serves, and after every failed
  // read its listener was restarted.
  ASSERT_TRUE(daemon->Process().Running()) << daemon->Process().Stderr();
  EXPECT_GT(outages.load(), 3);
  ExpectServing();
  ASSERT_TRUE(client->CallHid("ClearColor").ok);
  StopAndCheck();
}

// Presses made and their ButtonPress signals received, over all buttons.
std::pair<int, int> PressesMadeAndReceived(const LoadResult& result) {
  int made = 0;
  int received = 0;
  for (const auto& [name, count] : result.presses) {
    made += count;
    received += result.buttonPress.count(name) != 0 ? result.buttonPress.at(name) : 0;
  }
  return {made, received};
}

// The expander vanishes for a second while presses and calls go on: the listener's restarts find
// no device and are tried again with a growing wait; once the chip answers, the daemon serves
// its buttons as before.
TEST_P(ExpanderFaultTest, TheExpanderVanishingForASecondIsRecoveredFrom) {
  Start();
  std::thread vanish([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    try {
      qnhwsim::Client sim(daemon->SocketPath(), std::chrono::seconds(5));
      sim.Ok("i2c-fault nodevice");
      std::this_thread::sleep_for(std::chrono::seconds(1));
      sim.Ok("i2c-fault none");
    } catch (const std::exception& e) {
      ADD_FAILURE() << "cannot make the expander vanish: " << e.what();
    }
  });
  LoadOptions load;
  load.seconds = 3;
  load.callsPerSecond = 200;
  load.pressesPerSecond = 10;
  Watchdog watchdog(daemon->Pid(), kBound);
  const LoadResult during = RunLoad(*daemon, bus->Address(), load);
  vanish.join();
  EXPECT_EQ(during.callErrors.count("org.freedesktop.DBus.Error.Timeout"), 0u);
  ASSERT_TRUE(daemon->Process().Running()) << daemon->Process().Stderr();
  // The restart after the outage waits at most a second.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  load.seconds = 2;
  const LoadResult after = RunLoad(*daemon, bus->Address(), load);
  const auto [made, received] = PressesMadeAndReceived(after);
  EXPECT_GT(made, 0);
  EXPECT_EQ(received, made) << "every press after the outage";
  EXPECT_EQ(after.callsOk, after.callsSent);
  EXPECT_FALSE(watchdog.Fired());
  StopAndCheck();
}

// The expander vanishes for good: the restarts are given up after about 30 s, and the daemon
// ends with status 1, so that the service manager starts it anew.
TEST_P(ExpanderFaultTest, TheExpanderGoneForGoodEndsTheDaemonWithStatusOne) {
  Start();
  daemon->Hwsim().Ok("i2c-fault nodevice");
  LoadOptions load;
  load.seconds = 1;
  load.callsPerSecond = 100;
  load.pressesPerSecond = 10;
  Watchdog watchdog(daemon->Pid(), 3 * kBound);
  const LoadResult result = RunLoad(*daemon, bus->Address(), load);
  EXPECT_EQ(result.callErrors.count("org.freedesktop.DBus.Error.Timeout"), 0u);
  ASSERT_TRUE(daemon->Process().WaitForExit(2 * kBound));
  EXPECT_FALSE(watchdog.Fired());
  daemon->Process().WaitForStreamsClosed();
  EXPECT_EQ(daemon->Process().ExitCode(), 1);
  EXPECT_EQ(daemon->SanitizerReport(), "");
}

INSTANTIATE_TEST_SUITE_P(Builds, FaultTest, ::testing::ValuesIn(AvailableBuilds()), BuildParamName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ExpanderFaultTest);
INSTANTIATE_TEST_SUITE_P(Builds, ExpanderFaultTest, ::testing::ValuesIn(ExpanderBuilds()),
                         BuildParamName);

}  // namespace
}  // namespace qn::e2e
