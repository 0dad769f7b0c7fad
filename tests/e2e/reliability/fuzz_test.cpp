// A seeded random message fuzzer against both builds: every call that expects a reply gets one,
// the daemon stays up without a sanitizer report, and the LED shows what the last valid call set.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "ledprobe.h"
#include "messagefuzzer.h"
#include "reliabilityfixture.h"

namespace qn::e2e {
namespace {

// QN_FUZZ_SEED replays a run; the default seed keeps the suite deterministic.
uint32_t Seed() {
  const char* text = getenv("QN_FUZZ_SEED");
  return text != nullptr ? static_cast<uint32_t>(strtoul(text, nullptr, 0)) : 20261224u;
}

class FuzzTest : public ReliabilityTest {};

TEST_P(FuzzTest, RandomMessagesAreAllAnsweredAndTheLedShowsTheLastValidCall) {
  Start();
  ASSERT_TRUE(SetReferenceColour().ok);
  const std::string reference = LedSnapshot(*daemon);

  FuzzOptions options;
  options.seed = Seed();
  options.build = GetParam();
  const FuzzResult result = RunFuzzer(bus->Address(), options);
  SCOPED_TRACE("seed " + std::to_string(options.seed));
  std::cout << "sent " << result.sent << ", " << result.expectingReply << " expecting a reply, "
            << result.replies << " replies, " << result.validLedCalls << " valid LED calls, "
            << result.abandonedClients << " clients disconnected before " << result.abandonedCalls
            << " replies\n";
  for (const auto& [name, count] : result.errors)
    std::cout << "  " << count << " x " << name << "\n";

  EXPECT_GE(result.sent, 10000);
  EXPECT_EQ(result.replies, result.expectingReply);
  for (const std::string& call : result.unanswered)
    ADD_FAILURE() << "no reply: " << call;
  EXPECT_GT(result.validLedCalls, 100);
  EXPECT_GT(result.abandonedClients, 10);
  EXPECT_GT(result.errors.count("org.freedesktop.DBus.Error.InvalidArgs"), 0u);
  EXPECT_GT(result.errors.count("org.freedesktop.DBus.Error.UnknownMethod"), 0u);
  ASSERT_TRUE(daemon->Process().Running());
  ExpectServing();

  const LedRequest& last = result.lastValid;
  if (GetParam() == HidBuild::kGpio) {
    const auto widths = GpioLedWidths(*daemon);
    if (last.kind == LedRequest::kSet) {
      EXPECT_EQ(widths, ExpectedGpioWidths(last.r, last.g, last.b));
    } else if (last.kind == LedRequest::kClear) {
      EXPECT_EQ(widths, (std::array<int, 3>{0, 0, 0}));
    } else if (last.kind == LedRequest::kPulse) {
      // A pulse shows at most the full colour on every channel.
      const auto full = ExpectedGpioWidths(last.r, last.g, last.b);
      for (size_t i = 0; i < 3; ++i) {
        EXPECT_GE(widths[i], 0);
        EXPECT_LE(widths[i], full[i]) << "channel " << i;
      }
    }
  }
  // Whatever came before, the LED still follows a plain request.
  ASSERT_TRUE(SetReferenceColour().ok);
  EXPECT_EQ(LedSnapshot(*daemon), reference);
}

INSTANTIATE_TEST_SUITE_P(Builds, FuzzTest, ::testing::ValuesIn(AvailableBuilds()), BuildParamName);

}  // namespace
}  // namespace qn::e2e
