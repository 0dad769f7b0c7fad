// Long presses: a six-second hold gives one ButtonLongPress after about five seconds and
// nothing at the release. Each case is its own test, so they run in parallel.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "gpioboardtest.h"

namespace qn::e2e {
namespace {

// Holds one button for six seconds and measures when the signal arrives, then checks that the
// release adds neither a signal nor a short-press log line. The clock starts before the press
// command, so the measured time includes that command.
class LongPressTest : public GpioBoardTest, public ::testing::WithParamInterface<Button> {};

TEST_P(LongPressTest, SixSecondHoldGivesOneLongPressAfterFiveSecondsAndNothingAtTheRelease) {
  const Button& button = GetParam();
  StartBoard();
  const auto pressed = std::chrono::steady_clock::now();
  Press(button.line);
  ASSERT_TRUE(client->WaitForSignals(1, Timeout(8000)));
  const auto held = std::chrono::steady_clock::now() - pressed;
  // Allows 50 ms below the nominal five seconds.
  EXPECT_GE(held, std::chrono::milliseconds(4950));
  // Below six seconds, so the signal came before the release.
  EXPECT_LT(held, std::chrono::milliseconds(6000));
  // An absolute time keeps the hold at six seconds however late the signal came.
  std::this_thread::sleep_until(pressed + std::chrono::seconds(6));
  Release(button.line);
  client->Drain(Timeout(400));
  EXPECT_EQ(ButtonSignals(),
            std::vector<std::string>{"ButtonLongPress:" + std::string(button.name)});
  const std::vector<std::string> lines = server->StderrLines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "LONG PRESS  : " + std::string(button.name)), 1);
  for (const std::string& line : lines)
    EXPECT_EQ(line.rfind("SHORT PRESS", 0), std::string::npos) << line;
  ExpectOnlyPressSignals();
}

// One button from each watcher: the home pin and the group.
INSTANTIATE_TEST_SUITE_P(HomeAndGroup, LongPressTest,
                         ::testing::Values(gpio_board::Button("BTN_ESCAPE"),
                                           gpio_board::Button("BTN_FASTFORWARD")),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qn::e2e
