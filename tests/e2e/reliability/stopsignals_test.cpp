// How both builds end on signals: SIGHUP and SIGQUIT in the orderly stop with a failure status,
// SIGPIPE ignored, a stop signal that came before main ran handled once the handler is in place,
// and a stop that a frozen bus cannot hold up.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "boardtest.h"
#include "leftdriven.h"
#include "reliabilityfixture.h"
#include "watchdog.h"

namespace qn::e2e {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kBound = std::chrono::seconds(30);

struct StopCase {
  const char* name;
  int signal;
  int exitCode;  // 0, or 128 + the signal: a stop the service manager takes for a failure
};

void PrintTo(const StopCase& c, std::ostream* out) {
  *out << c.name;
}

const StopCase kStopCases[] = {
    {"Sigterm", SIGTERM, 0},
    {"Sigint", SIGINT, 0},
    {"Sighup", SIGHUP, 128 + 1},
    {"Sigquit", SIGQUIT, 128 + 3},
};

class StopSignalTest : public BoardTestWithParam<std::tuple<HidBuild, StopCase>> {
 protected:
  void TearDown() override {
    if (daemon && HasFailure())
      std::cerr << "---- daemon stderr:\n" << daemon->Process().Stderr() << "----\n";
    daemon.reset();
    BoardTest::TearDown();
  }

  HidBuild Build() const { return std::get<0>(GetParam()); }
  const StopCase& Case() const { return std::get<1>(GetParam()); }

  // The exit code after the signal, within the bound; -1 when the daemon did not end.
  int WaitForEnd() {
    Watchdog watchdog(daemon->Pid(), kBound * 2);
    if (!daemon->Process().WaitForExit(kBound))
      return -1;
    daemon->Process().WaitForStreamsClosed();
    EXPECT_FALSE(watchdog.Fired());
    return daemon->Process().ExitCode();
  }

  std::unique_ptr<DaemonUnderTest> daemon;
};

// While serving, with the LED lit: the stop of SIGTERM (LED dark, DMA channel reset), ending
// with the case's status.
TEST_P(StopSignalTest, WhileServingStopsInOrderWithItsStatus) {
  DaemonOptions options;
  options.build = Build();
  daemon = std::make_unique<DaemonUnderTest>(*bus, options);
  const CallResult lit = client->CallHid(
      "SetColor", [](sd_bus_message* m) { sd_bus_message_append(m, "yyy", 255, 0, 255); });
  ASSERT_TRUE(lit.ok) << lit.errorName;
  ASSERT_TRUE(daemon->Process().Signal(Case().signal));
  EXPECT_EQ(WaitForEnd(), Case().exitCode);
  EXPECT_EQ(LeftDriven(*daemon), "");
  EXPECT_EQ(daemon->SanitizerReport(), "");
  if (Build() == HidBuild::kGpio) {
    const std::vector<std::string> lines = daemon->Process().StderrLines();
    const auto clearing = std::find(lines.begin(), lines.end(), std::string("Clearing color"));
    ASSERT_NE(clearing, lines.end());
    EXPECT_NE(std::find(clearing, lines.end(), std::string("Stopping normally")), lines.end());
  }
}

// A signal sent before the daemon's main has run (here: at once, with the signal blocked in the
// process it inherits its mask from) waits, blocked, until the handler is installed, and then
// gives the same stop. A daemon that left the signal blocked would never stop.
TEST_P(StopSignalTest, SentBeforeMainRanIsHandledOnceTheHandlerIsInstalled) {
  DaemonOptions options;
  options.build = Build();
  options.waitServing = false;
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, Case().signal);
  sigset_t old;
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &old), 0);
  try {
    daemon = std::make_unique<DaemonUnderTest>(*bus, options);
  } catch (...) {
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    throw;
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ASSERT_TRUE(daemon->Process().Signal(Case().signal));
  EXPECT_EQ(WaitForEnd(), Case().exitCode);
  EXPECT_EQ(LeftDriven(*daemon), "");
  EXPECT_EQ(daemon->SanitizerReport(), "");
}

std::string StopCaseName(const ::testing::TestParamInfo<std::tuple<HidBuild, StopCase>>& info) {
  return std::string(BuildName(std::get<0>(info.param))) + "_" + std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignalTest,
                         ::testing::Combine(::testing::ValuesIn(AvailableBuilds()),
                                            ::testing::ValuesIn(kStopCases)),
                         StopCaseName);

class SignalTest : public ReliabilityTest {};

// SIGPIPE, from outside as from a write to a closed pipe, does not end the daemon.
TEST_P(SignalTest, SigpipeIsIgnored) {
  Start();
  ASSERT_TRUE(daemon->Process().Signal(SIGPIPE));
  ASSERT_TRUE(SetReferenceColour().ok);
  ExpectServing();
  EXPECT_TRUE(daemon->Process().Running());
}

// The bus stops answering (its daemon is stopped) while the service serves: SIGTERM still
// ends it in the orderly stop, without waiting for the bus to release the name.
TEST_P(SignalTest, SigtermWithTheBusFrozenEndsTheDaemonPromptly) {
  Start();
  ASSERT_TRUE(SetReferenceColour().ok);
  ASSERT_TRUE(bus->Process().Signal(SIGSTOP));
  const auto sent = Clock::now();
  ASSERT_TRUE(daemon->Process().Signal(SIGTERM));
  const bool ended = daemon->Process().WaitForExit(kBound).has_value();
  const auto took = Clock::now() - sent;
  bus->Process().Signal(SIGCONT);
  ASSERT_TRUE(ended) << "no exit within " << kBound.count() << " s";
  std::cout << BuildName(GetParam()) << ": stop with the bus frozen took "
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";
  // Waiting for the name's release took 25 s; a prompt stop takes a fraction of a second.
  EXPECT_LT(took, std::chrono::seconds(10));
  daemon->Process().WaitForStreamsClosed();
  EXPECT_EQ(daemon->Process().ExitCode(), 0) << daemon->Process().Stderr();
  EXPECT_EQ(LeftDriven(*daemon), "");
  EXPECT_EQ(daemon->SanitizerReport(), "");
}

INSTANTIATE_TEST_SUITE_P(Builds, SignalTest, ::testing::ValuesIn(AvailableBuilds()),
                         BuildParamName);

// The stop signal reaches whichever thread it is sent to (here: every thread of the GPIO
// daemon); a button watcher whose wait it interrupts is not failing, and the stop is the
// normal one.
using GpioStopSignal = BoardTest;

TEST_F(GpioStopSignal, SigtermToEveryThreadGivesTheNormalStop) {
  if (!BuildAvailable(HidBuild::kGpio))
    GTEST_SKIP() << "no GPIO build in this tree";
  std::unique_ptr<DaemonUnderTest> started = StartDaemon(HidBuild::kGpio);
  DaemonUnderTest& daemon = *started;
  std::vector<pid_t> threads;
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(daemon.Pid()) + "/task"))
    threads.push_back(static_cast<pid_t>(std::stol(entry.path().filename().string())));
  ASSERT_GE(threads.size(), 4u);  // main, press timer, two watchers
  for (pid_t tid : threads)
    syscall(SYS_tgkill, daemon.Pid(), tid, SIGTERM);
  ASSERT_TRUE(daemon.Process().WaitForExit(kBound));
  daemon.Process().WaitForStreamsClosed();
  EXPECT_EQ(daemon.Process().ExitCode(), 0);
  for (const std::string& line : daemon.Process().StderrLines())
    EXPECT_EQ(line.rfind("Watching GPIO", 0), std::string::npos) << line;
  EXPECT_EQ(LeftDriven(daemon), "");
}

}  // namespace
}  // namespace qn::e2e
