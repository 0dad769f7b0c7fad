// Fixture of the reliability tests: the root fixture's bus and client, and one board build of
// the daemon under the simulator, checked for a clean stop and no sanitizer report at the end.
#include "reliabilityfixture.h"

#include "hidnames.h"

namespace qn::e2e {

void ReliabilityTest::TearDown() {
  if (daemon && daemon->Process().Running())
    StopAndCheck();
  if (daemon && HasFailure())
    std::cerr << "---- daemon stderr:\n" << daemon->Process().Stderr() << "----\n";
  daemon.reset();
  BoardTest::TearDown();
}

DaemonUnderTest& ReliabilityTest::Start(DaemonOptions options) {
  daemon = StartDaemon(GetParam(), options);
  return *daemon;
}

ReliabilityTest::Colour ReliabilityTest::ReferenceColour() const {
  // The expander shows full and zero channels with plain outputs, which read back steadily.
  return GetParam() == HidBuild::kGpio ? Colour{10, 200, 30} : Colour{255, 0, 255};
}

CallResult ReliabilityTest::SetReferenceColour() {
  const Colour c = ReferenceColour();
  return client->CallHid("SetColor", [&](sd_bus_message* m) {
    sd_bus_message_append(m, "yyy", static_cast<uint8_t>(c.r), static_cast<uint8_t>(c.g),
                          static_cast<uint8_t>(c.b));
  });
}

void ReliabilityTest::ExpectServing() {
  const CallResult r = client->Call(kHidName, kHidPath, "org.freedesktop.DBus.Peer", "Ping");
  EXPECT_TRUE(r.ok) << r.errorName << ": " << r.errorMessage;
}

void ReliabilityTest::StopAndCheck() {
  EXPECT_EQ(daemon->Stop(SIGTERM), 0);
  EXPECT_EQ(daemon->SanitizerReport(), "");
}

std::string BuildParamName(const ::testing::TestParamInfo<HidBuild>& info) {
  return BuildName(info.param);
}

}  // namespace qn::e2e
