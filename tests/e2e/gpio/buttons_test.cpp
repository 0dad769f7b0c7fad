// The front-panel buttons on the bus: short presses of each button, bounces, overlapping presses
// and bursts of edges; no ButtonDown or ButtonUp ever.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "gpioboardtest.h"

namespace qn::e2e {
namespace {

using std::chrono::milliseconds;
using std::this_thread::sleep_for;

// Each test starts the server on the simulated board, drives button lines with simulator commands
// and compares the signals the bus client collected. StartBoard comes first, since it subscribes
// before the launch and Press and Release talk to the simulator of the running server. Where
// signals are expected, a wait for their number comes before the comparison, and a drain in
// several tests leaves time for surplus ones. The parameterised suites vary the button, the
// contact time or the edge sequence on one line, while the ButtonsTest cases mix several lines.
size_t CountLines(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
}

class ShortPressTest : public GpioBoardTest, public ::testing::WithParamInterface<Button> {};

TEST_P(ShortPressTest, HalfSecondPressGivesOneLineAndOneButtonPressAtTheRelease) {
  const Button& button = GetParam();
  StartBoard();
  Press(button.line);
  sleep_for(milliseconds(500));
  client->Drain(Timeout(0));
  EXPECT_TRUE(ButtonSignals().empty()) << "a signal before the release";
  Release(button.line);
  ASSERT_TRUE(client->WaitForSignals(1));
  // The wait ends with the first signal; these 300 ms let a duplicate arrive, which the exact
  // comparison below would show.
  client->Drain(Timeout(300));
  EXPECT_EQ(ButtonSignals(), std::vector<std::string>{"ButtonPress:" + std::string(button.name)});
  // Counted rather than searched for, so a press logged twice fails as well.
  EXPECT_EQ(CountLines(server->StderrLines(), "SHORT PRESS : " + std::string(button.name)), 1u)
      << server->Stderr();
  ExpectOnlyPressSignals();
}

INSTANTIATE_TEST_SUITE_P(EveryButton, ShortPressTest, ::testing::ValuesIn(kButtons),
                         [](const auto& info) { return std::string(info.param.name); });

struct BounceCase {
  const char* name;
  uint8_t line;
  // Pause between the press and release commands; the real contact is longer by the time the
  // commands take.
  milliseconds contact;
};

class BounceTest : public GpioBoardTest, public ::testing::WithParamInterface<BounceCase> {};

TEST_P(BounceTest, ContactTooShortForAPressGivesNothing) {
  const BounceCase& c = GetParam();
  StartBoard();
  Press(c.line);
  sleep_for(c.contact);
  Release(c.line);
  client->Drain(Timeout(400));
  EXPECT_TRUE(ButtonSignals().empty());
  // The line still works: a real press after the bounce is reported.
  Press(c.line);
  // 100 ms must count as a press while 2 and 5 ms must not, so the server's debounce limit has to
  // lie in between.
  sleep_for(milliseconds(100));
  Release(c.line);
  ASSERT_TRUE(client->WaitForSignals(1));
  EXPECT_EQ(ButtonSignals().size(), 1u);
  ExpectOnlyPressSignals();
}

INSTANTIATE_TEST_SUITE_P(Bounces, BounceTest,
                         ::testing::Values(BounceCase{"Up5ms", 9, milliseconds(5)},
                                           BounceCase{"Escape2ms", 7, milliseconds(2)}),
                         [](const auto& info) { return std::string(info.param.name); });

class ButtonsTest : public GpioBoardTest {};

TEST_F(ButtonsTest, OverlappingPressesGiveOneSignalEachWithTheirOwnNames) {
  StartBoard();
  Press(8);  // group
  sleep_for(milliseconds(100));
  Press(7);  // home pin, another watcher
  sleep_for(milliseconds(100));
  Press(17);  // group again
  sleep_for(milliseconds(100));
  Release(8);
  sleep_for(milliseconds(100));
  Release(7);
  sleep_for(milliseconds(100));
  Release(17);
  ASSERT_TRUE(client->WaitForSignals(3));
  client->Drain(Timeout(300));
  // In order of release, which is also the order of the presses here.
  const std::vector<std::string> expected = {"ButtonPress:BTN_CANCEL", "ButtonPress:BTN_ESCAPE",
                                             "ButtonPress:BTN_OK"};
  EXPECT_EQ(ButtonSignals(), expected);
  ExpectOnlyPressSignals();
}

struct BurstCase {
  const char* name;
  std::vector<bool> edges;  // pressed or released, back to back in one simulator command
  size_t presses;           // ButtonPress signals once the line is released after a hold
};

class BurstTest : public GpioBoardTest, public ::testing::WithParamInterface<BurstCase> {};

TEST_P(BurstTest, EdgesOfABurstOnOneLineAreHandledInOrder) {
  const BurstCase& c = GetParam();
  StartBoard();
  Sim().Ok(LevelsCommand(10, c.edges));
  // Whatever state the burst left is held long enough for a press, then released.
  sleep_for(milliseconds(150));
  // After EndsPressed this ends a hold of about 150 ms and gives the one press. After EndsReleased
  // the line is already released, so the command repeats its level and must give nothing.
  Release(10);
  // A fixed drain instead of a wait for a count, because the expected number can be zero.
  client->Drain(Timeout(400));
  EXPECT_EQ(ButtonSignals().size(), c.presses);
  ExpectOnlyPressSignals();
}

INSTANTIATE_TEST_SUITE_P(
    Bursts, BurstTest,
    ::testing::Values(BurstCase{"EndsPressed", {true, false, true, false, true}, 1},
                      BurstCase{"EndsReleased", {true, false, true, false, true, false}, 0},
                      BurstCase{"LongBurstEndsPressed",
                                {true, false, true, false, true, false, true, false, true, false,
                                 true, false, true},
                                1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ButtonsTest, EdgesOnEveryLineOfTheGroupAtOnceAreAllHandled) {
  StartBoard();
  // The group: every button but the home button.
  std::vector<Button> group;
  for (const Button& b : kButtons) {
    if (!b.activeHigh)
      group.push_back(b);
  }
  // Guards the filter above: exactly one button may be active high, otherwise the group would be
  // wrong.
  ASSERT_EQ(group.size(), kButtons.size() - 1);
  for (const Button& b : group)
    Press(b.line);
  // Counted from the last press, so every line is down together for at least this long.
  sleep_for(milliseconds(200));
  for (const Button& b : group)
    Release(b.line);
  ASSERT_TRUE(client->WaitForSignals(group.size()));
  client->Drain(Timeout(300));
  std::vector<std::string> got = ButtonSignals();
  // Both lists are sorted because only the set of names matters here, not the order in which the
  // lines are reported.
  std::sort(got.begin(), got.end());
  std::vector<std::string> expected;
  for (const Button& b : group)
    expected.push_back("ButtonPress:" + std::string(b.name));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(got, expected);
  ExpectOnlyPressSignals();
}

}  // namespace
}  // namespace qn::e2e
