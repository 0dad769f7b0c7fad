// How the service loop ends: a requested stop returns to the caller, a failure ends the process.
#include "bus/servicerun.h"

#include <gtest/gtest.h>

#include <iostream>
#include <stdexcept>

#include "log/log.h"

namespace qn::bus {
namespace {

// Covers the two ways out of the service loop. A requested stop makes RunService return without
// calling the function it was given, while ExitAfterFailedService logs the reason, runs a last
// step and ends the process. The second path is therefore tested in a child process, by its exit
// status and error output.
TEST(RunService, AStopRequestedBeforeTheLoopReturnsWithoutTheExitPath) {
  HidDispatcher dispatcher;
  ASSERT_TRUE(dispatcher.Ready());
  dispatcher.leave();  // a signal while the server was being built
  bool exitPathTaken = false;
  RunService(dispatcher, [&] { exitPathTaken = true; });
  EXPECT_FALSE(exitPathTaken);
}

TEST(ExitAfterFailedServiceDeathTest, SaysWhatHappenedRunsTheLastStepAndExitsWithOne) {
  // The threadsafe style runs the test binary afresh for the child instead of only forking, so
  // threads of the parent cannot disturb it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        StderrLog::Install();
        ExitAfterFailedService("Lost the connection to the system bus",
                               [] { std::clog << kLogInfo << "LED off" << std::endl; });
      },
      ::testing::ExitedWithCode(kExitServiceFailed),
      "Lost the connection to the system bus, quitting with status 1\nLED off\n");
}

TEST(ExitAfterFailedServiceDeathTest, AFailingLastStepIsLoggedAndTheStatusKept) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The pattern spans both lines, so it also fixes their order: the reason is logged before the
  // last step runs and throws.
  EXPECT_EXIT(
      {
        StderrLog::Install();
        ExitAfterFailedService("Fatal error while serving: x",
                               [] { throw std::runtime_error("no LED"); });
      },
      ::testing::ExitedWithCode(kExitServiceFailed),
      "Fatal error while serving: x, quitting with status 1\n"
      "Switching the LED off failed: no LED\n");
}

}  // namespace
}  // namespace qn::bus
