// Fixture of the reliability tests: the root fixture's bus and client, and one board build of
// the daemon under the simulator, checked for a clean stop and no sanitizer report at the end.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "boardtest.h"
#include "daemonundertest.h"
#include "hidbuild.h"

namespace qn::e2e {

// The test's parameter is the build. Each test has its own bus, daemon and simulator socket.
class ReliabilityTest : public BoardTestWithParam<HidBuild> {
 protected:
  void TearDown() override;

  // Starts the daemon of this test's build (once per test unless stopped first).
  DaemonUnderTest& Start(DaemonOptions options = {});

  // A steady colour that either build shows in a way the simulator can read back exactly.
  struct Colour {
    int r, g, b;
  };
  Colour ReferenceColour() const;
  CallResult SetReferenceColour();

  // A call that the daemon must answer, proving it still serves.
  void ExpectServing();

  // Stops the daemon with SIGTERM and checks exit status 0 and no sanitizer report.
  void StopAndCheck();

  std::unique_ptr<DaemonUnderTest> daemon;
};

std::string BuildParamName(const ::testing::TestParamInfo<HidBuild>& info);

}  // namespace qn::e2e
