// Edges the chip's interrupt cannot show by itself: changes while an interrupt is pending (the
// chip records none), and interrupts that a JackState read clears before the listener reads them.
#include <atomic>
#include <thread>

#include "expanderfixture.h"
#include "simcommands.h"

namespace qn::e2e {
namespace {

struct BurstCase {
  const char* name;
  std::vector<unsigned> held;  // pressed (and reported) before the burst
  std::string burst;           // one simulator command: the changes back to back
  std::vector<std::string> expected;
};

class BurstTest : public ExpanderFixture, public ::testing::WithParamInterface<BurstCase> {};

// The first change of the burst raises the interrupt; the others happen while it is pending.
// Each one is reported once, the flagged pin first, then the others in pin order; a press
// released within the burst is a bounce, never a ButtonPress.
TEST_P(BurstTest, EveryChangeIsReportedOnceInOrder) {
  const BurstCase& c = GetParam();
  StartServing();
  ASSERT_TRUE(WaitSignals(1));  // the initial JackOut
  std::vector<std::string> expected = {"JackOut"};
  for (unsigned pin : c.held) {
    PressRead(pin, true);
    ASSERT_TRUE(WaitSignals(expected.size() + 1));
    expected.push_back(SignalTexts().back());
  }
  Sim(c.burst);
  expected.insert(expected.end(), c.expected.begin(), c.expected.end());
  ExpectSignals(expected, c.burst.c_str());
  client->Drain(std::chrono::milliseconds(300));
  EXPECT_EQ(SignalTexts().size(), expected.size()) << "nothing more, no ButtonPress";
  EXPECT_EQ(SimField(McpInt(), "inta"), 1u) << "the interrupt was read";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BurstTest,
    ::testing::Values(BurstCase{"ASecondButtonOnThePort",
                                {},
                                McpPress({{0, true}, {1, true}}),
                                {"ButtonDown:BTN_ESCAPE", "ButtonDown:BTN_FAVORITES"}},
                      BurstCase{"UnseenChangesFollowTheFlaggedPinInPinOrder",
                                {},
                                McpPress({{2, true}, {1, true}, {0, true}}),
                                {"ButtonDown:BTN_RECENT", "ButtonDown:BTN_ESCAPE",
                                 "ButtonDown:BTN_FAVORITES"}},
                      BurstCase{"AReleaseThenAnotherPress",
                                {0},
                                McpPress({{0, false}, {1, true}}),
                                {"ButtonUp:BTN_ESCAPE", "ButtonDown:BTN_FAVORITES"}},
                      BurstCase{"AReleaseWithinTheInterruptIsABounce",
                                {},
                                McpPress({{7, true}, {7, false}}),
                                {"ButtonDown:BTN_OK", "ButtonUp:BTN_OK"}},
                      BurstCase{"ABounceBackToPressedIsOneDown",
                                {},
                                McpPress({{7, true}, {7, false}, {7, true}}),
                                {"ButtonDown:BTN_OK"}},
                      BurstCase{"TheJackAndAButtonOfPortB",
                                {},
                                McpPress({{kJackPin, true}, {9, true}}),
                                {"JackIn", "ButtonDown:BTN_DOWN"}}),
    [](const auto& info) { return std::string(info.param.name); });

using JackStateRaceTest = ExpanderFixture;

// JackState at about 200 calls a second while buttons are tapped: a call whose read clears a
// pending interrupt costs no edge and starts no noise hold-off.
TEST_F(JackStateRaceTest, JackStateCallsDuringPressesCostNoEdge) {
  StartServing();
  ASSERT_TRUE(WaitSignals(1));
  std::atomic<bool> done{false};
  std::atomic<int> calls{0};
  std::thread caller([&] {
    BusClient other(bus->Address());
    auto next = std::chrono::steady_clock::now();
    while (!done) {
      EXPECT_TRUE(other.CallHid("JackState").ok);
      ++calls;
      next += std::chrono::milliseconds(5);
      std::this_thread::sleep_until(next);
    }
  });
  constexpr int kTaps = 100;
  const unsigned pins[] = {3, 8};  // one of each port
  for (int tap = 0; tap < kTaps; ++tap) {
    const unsigned pin = pins[tap % 2];
    Press(pin, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    Press(pin, false);
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
  }
  done = true;
  caller.join();
  EXPECT_GT(calls.load(), kTaps * 5) << "the calls overlapped the presses";
  client->WaitForSignals(1 + 3 * kTaps, std::chrono::seconds(5));
  int downs = 0;
  int presses = 0;
  for (const std::string& text : SignalTexts()) {
    downs += text.rfind("ButtonDown:", 0) == 0;
    presses += text.rfind("ButtonPress:", 0) == 0;
  }
  EXPECT_EQ(downs, kTaps);
  EXPECT_EQ(presses, kTaps);
  EXPECT_EQ(syslog->CountLine("!!! Input Noise !!! (Timeout: 400ms)"), 0u);
}

}  // namespace
}  // namespace qn::e2e
