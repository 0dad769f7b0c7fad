// The expander build under field faults seen from outside: JackState calls racing the presses
// for the chip's interrupt, and a read error held on the interrupt line.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "panelbuttons.h"
#include "reliabilityfixture.h"
#include "signalrecorder.h"

namespace qn::e2e {
namespace {

class ExpanderBuildTest : public ReliabilityTest {};

std::vector<HidBuild> ExpanderOnly() {
  std::vector<HidBuild> builds;
  if (BuildAvailable(HidBuild::kExpander))
    builds.push_back(HidBuild::kExpander);
  return builds;
}

// JackState at 200 calls a second, each a read of the chip's pins that clears a pending
// interrupt, while 400 short presses are made: every press gives its ButtonDown and ButtonPress.
TEST_P(ExpanderBuildTest, FourHundredPressesAtTwoHundredJackStateCallsASecond) {
  DaemonOptions options;
  options.build = GetParam();
  Start(options);
  SignalRecorder recorder(bus->Address());
  std::atomic<bool> done{false};
  std::atomic<int> calls{0};
  std::atomic<int> failedCalls{0};
  std::thread caller([&] {
    BusClient other(bus->Address());
    auto next = std::chrono::steady_clock::now();
    while (!done) {
      if (!other.CallHid("JackState").ok)
        ++failedCalls;
      ++calls;
      next += std::chrono::milliseconds(5);
      std::this_thread::sleep_until(next);
    }
  });
  const std::vector<PanelButton> buttons = PanelButtons(GetParam());
  const auto hold = std::chrono::milliseconds(ShortPressHoldMs(GetParam()));
  constexpr int kPresses = 400;
  const auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < kPresses; ++i) {
    const PanelButton& b = buttons[i % buttons.size()];
    daemon->Hwsim().Ok(b.down);
    std::this_thread::sleep_for(hold);
    daemon->Hwsim().Ok(b.up);
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  done = true;
  caller.join();
  recorder.WaitForCount("ButtonPress", kPresses, std::chrono::seconds(10));
  EXPECT_EQ(recorder.Count("ButtonDown"), static_cast<size_t>(kPresses));
  EXPECT_EQ(recorder.Count("ButtonPress"), static_cast<size_t>(kPresses));
  EXPECT_EQ(failedCalls.load(), 0);
  // The calls really ran at about the rate asked for while the presses were made.
  EXPECT_GT(calls.load() / seconds, 100.0);
  std::cout << recorder.Count("ButtonDown") << " of " << kPresses << " presses at "
            << calls.load() / seconds << " JackState calls a second\n";
}

// A read error held on the interrupt line for 3 s: the listener is restarted with a back-off,
// so the jack signal is not sent again and again for an unchanged jack; once the line reads
// again, the buttons work.
TEST_P(ExpanderBuildTest, AReadErrorHeldOnTheInterruptLineSendsNoJackSignalStorm) {
  DaemonOptions options;
  options.build = GetParam();
  Start(options);
  SignalRecorder recorder(bus->Address());
  daemon->Hwsim().Ok("gpio-fault 4 read-error");
  std::this_thread::sleep_for(std::chrono::seconds(3));
  daemon->Hwsim().Ok("gpio-fault 4 clear");
  // The first restart sends the jack state once; the next restart after the fault waits at most
  // a second.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_LE(recorder.Count("JackOut"), 1u);
  const PanelButton b = PanelButtons(GetParam()).front();
  daemon->Hwsim().Ok(b.down);
  std::this_thread::sleep_for(std::chrono::milliseconds(ShortPressHoldMs(GetParam())));
  daemon->Hwsim().Ok(b.up);
  EXPECT_TRUE(recorder.WaitForCount("ButtonPress", 1, std::chrono::seconds(5)));
  ExpectServing();
}

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ExpanderBuildTest);
INSTANTIATE_TEST_SUITE_P(Builds, ExpanderBuildTest, ::testing::ValuesIn(ExpanderOnly()),
                         BuildParamName);

}  // namespace
}  // namespace qn::e2e
