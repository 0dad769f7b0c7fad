// Stop signals at every moment of the program's life: while the server is being built, and after
// "Stopping normally" while the process-wide objects are destroyed. Each gives the orderly stop.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "boardfixture.h"

namespace qn::e2e {
namespace {

using Clock = std::chrono::steady_clock;

// True once the process catches both stop signals (its handler is installed): bits of SigCgt in
// /proc/<pid>/status.
bool CatchesStopSignals(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("SigCgt:", 0) != 0)
      continue;
    const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
    const auto bit = [](int sig) { return 1ULL << (sig - 1); };
    return (mask & bit(SIGTERM)) != 0 && (mask & bit(SIGINT)) != 0;
  }
  return false;
}

bool WaitUntilCatchingStopSignals(ChildProcess& process) {
  const auto deadline = Clock::now() + kDefaultTimeout;
  while (!CatchesStopSignals(process.Pid())) {
    if (!process.Running() || Clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

class StopSignalTimingTest : public BoardFixture, public ::testing::WithParamInterface<int> {
 protected:
  void ExpectOrderlyStop(ChildProcess& server) {
    ASSERT_TRUE(server.WaitForExit()) << "no exit: " << server.Stderr();
    EXPECT_EQ(server.ExitCode(), 0) << server.Stderr();
    ASSERT_TRUE(server.WaitForStreamsClosed());
    EXPECT_EQ(server.StderrLines(), NormalRun());
  }
};

TEST_P(StopSignalTimingTest, SignalsAfterTheStopLineNeitherKillNorHang) {
  constexpr int kRounds = 6;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ChildProcess& server = StartServing();
    server.Signal(SIGTERM);
    ASSERT_TRUE(server.WaitForStderrLine("Stopping normally")) << server.Stderr();
    // From here on the process returns from main and destroys its process-wide objects; keep
    // signalling it through all of that until it is gone.
    const auto deadline = Clock::now() + kDefaultTimeout;
    while (server.Signal(GetParam()) && Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    ExpectOrderlyStop(server);
  }
}

TEST_P(StopSignalTimingTest, SignalWhileTheServerIsBuiltStopsItOnceItIsBuilt) {
  // How long a start takes here, from the handler's installation to the serving line, so that
  // the signals below cover the whole start however long the construction becomes.
  ChildProcess& probe = StartServer();
  ASSERT_TRUE(WaitUntilCatchingStopSignals(probe));
  const auto installed = Clock::now();
  ASSERT_TRUE(probe.WaitForStderrLine(kServingLine)) << probe.Stderr();
  const auto start = Clock::now() - installed;
  probe.Signal(SIGTERM);
  ExpectOrderlyStop(probe);

  constexpr int kSteps = 12;
  for (int step = 0; step <= kSteps; ++step) {
    const auto delay = start * step / (kSteps - 2);  // the last two land after the start
    SCOPED_TRACE(
        "signal " +
        std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(delay).count()) +
        " us after the handler was installed");
    ChildProcess& server = StartServer();
    ASSERT_TRUE(WaitUntilCatchingStopSignals(server)) << server.Stderr();
    std::this_thread::sleep_for(delay);
    server.Signal(GetParam());
    ExpectOrderlyStop(server);
  }
}

INSTANTIATE_TEST_SUITE_P(SigtermAndSigint, StopSignalTimingTest, ::testing::Values(SIGTERM, SIGINT),
                         [](const auto& info) {
                           return std::string(info.param == SIGTERM ? "Sigterm" : "Sigint");
                         });

}  // namespace
}  // namespace qn::e2e
