// Load on both builds: SetColor calls at 500 per second from four clients while buttons are
// pressed 10 times a second: no press lost or doubled, every call answered, memory flat. The
// suite runs 8 s per build; qn-bench-load runs the same load for 60 s, at 20 presses a second.
#include <gtest/gtest.h>

#include <string>

#include "loaddriver.h"
#include "reliabilityfixture.h"

namespace qn::e2e {
namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// Each press is held 75 ms, three times the longer of the two builds' shortest press (25 ms on
// the expander board, 10 ms on the GPIO board): the daemon times a press from when its watcher
// handles each edge, and on a loaded machine an edge can wait there for tens of milliseconds, so
// a press held only 10 ms over the minimum (35 ms) could rightly count as too short. 10 presses
// a second leave 25 ms between a release and the next press.
constexpr int kHoldMs = 75;
constexpr int kPressesPerSecond = 10;

// Growth of private memory allowed between the first second and the end: the allocator's
// arenas settle in the first second; a leak of one small block per call would add over 400 KiB.
constexpr uint64_t kFlatKb = 128;

class LoadTest : public ReliabilityTest {};

TEST_P(LoadTest, CallsAndPressesTogetherLoseNothing) {
  Start();
  LoadOptions options;
  options.seconds = 8;
  options.holdMs = kHoldMs;
  options.pressesPerSecond = kPressesPerSecond;
  const LoadResult result = RunLoad(*daemon, bus->Address(), options);

  EXPECT_GE(result.callsSent, static_cast<int>(options.seconds * options.callsPerSecond * 0.9));
  EXPECT_EQ(result.callsOk, result.callsSent);
  for (const auto& [name, count] : result.callErrors)
    ADD_FAILURE() << count << " calls answered " << name;
  int presses = 0;
  for (const auto& [name, count] : result.presses) {
    presses += count;
    EXPECT_EQ(result.buttonPress.count(name) ? result.buttonPress.at(name) : 0, count)
        << "ButtonPress of " << name;
    if (GetParam() == HidBuild::kExpander) {
      EXPECT_EQ(result.buttonDown.count(name) ? result.buttonDown.at(name) : 0, count) << name;
      EXPECT_EQ(result.buttonUp.count(name) ? result.buttonUp.at(name) : 0, count) << name;
    }
  }
  EXPECT_GE(presses, static_cast<int>(options.seconds * options.pressesPerSecond * 0.8));
  EXPECT_EQ(result.buttonPress.size(), result.presses.size()) << "a press of an unpressed button";
  ASSERT_GE(result.anonymousKb.size(), 3u);
  const uint64_t settled = result.anonymousKb[1];
  const uint64_t last = result.anonymousKb.back();
  std::cout << "private memory " << result.anonymousKb.front() << " -> " << settled << " -> "
            << last << " KiB, RSS " << result.rssKb.front() << " -> " << result.rssKb.back()
            << " KiB\n";
  if (!kSanitized) {
    // Sanitizer runtimes hold freed memory in quarantine: flatness is checked in plain trees.
    EXPECT_LE(last, settled + kFlatKb) << "private memory grew under load";
  }
  ExpectServing();
}

INSTANTIATE_TEST_SUITE_P(Builds, LoadTest, ::testing::ValuesIn(AvailableBuilds()), BuildParamName);

}  // namespace
}  // namespace qn::e2e
