// Start of qn-hid-server on the simulated GPIO board: its lines, the LED dark, and the failure
// paths of opening the hardware.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "gpioboardtest.h"
#include "simcommands.h"

namespace qn::e2e {
namespace {

// Starts the daemon on a simulated board, sound or with some hardware made unavailable, and checks
// standard error, exit code, bus name and the state of the GPIO lines. The init strings given to
// StartBoard and LaunchBoard take effect before the daemon opens its hardware. StartBoard is used
// where the daemon is to serve, LaunchBoard where the test itself waits for a line or for the
// exit.
std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class StartupTest : public GpioBoardTest {};

TEST_F(StartupTest, NormalStartWritesItsLinesInOrderWithTheLedDark) {
  StartBoard();
  EXPECT_EQ(server->StderrLines(), GpioBoardStartLines());
  EXPECT_EQ(Led(), (Widths{0, 0, 0}));
  // The home button is active high, the other buttons active low.
  EXPECT_EQ(qnhwsim::Client::Fields(Sim().Ok(GpioGet(7)))["flags"], "none");
  for (int line : {8, 9, 10, 11, 12, 16, 17}) {
    auto info = qnhwsim::Client::Fields(Sim().Ok(GpioGet(line)));
    EXPECT_EQ(info["used"], "1") << line;
    EXPECT_EQ(info["consumer"], "qn-hid-server") << line;
    EXPECT_EQ(info["flags"], "active-low") << line;
  }
  EXPECT_EQ(StopWith(*server, SIGTERM), 0);
  ASSERT_TRUE(server->WaitForStreamsClosed());
  EXPECT_EQ(server->StderrLines(), Concat(GpioBoardStartLines(), GpioBoardStopLines()));
}

TEST_F(StartupTest, SigtermWhileTheServerIsBuiltStopsInOrderOnceItIsBuilt) {
  LaunchBoard();
  // The banner is the first start line, so the signal can land while the rest is still being set
  // up. The expected output is the same wherever it lands: all start lines, then all stop lines.
  ASSERT_TRUE(server->WaitForStderrLine(kBannerLine));
  server->Signal(SIGTERM);
  ASSERT_TRUE(server->WaitForExit());
  EXPECT_EQ(server->ExitCode(), 0);
  ASSERT_TRUE(server->WaitForStreamsClosed());
  EXPECT_EQ(server->StderrLines(), Concat(GpioBoardStartLines(), GpioBoardStopLines()));
}

struct FailureCase {
  const char* name;
  const char* init;  // what the board does before the daemon starts
  // Standard error after the banner, up to the error text (a prefix of that line).
  std::vector<std::string> progress;
  const char* errorText;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FailureCase; without it a failure would show the raw bytes of the struct.
void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.name;
}

class StartFailureTest : public GpioBoardTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(StartFailureTest, WritesTheProgressTheFatalStatementAndQuitsWith255) {
  const FailureCase& c = GetParam();
  LaunchBoard(c.init);
  ASSERT_TRUE(server->WaitForExit());
  EXPECT_EQ(server->ExitCode(), 255);
  ASSERT_TRUE(server->WaitForStreamsClosed());
  const std::vector<std::string> lines = server->StderrLines();
  std::vector<std::string> expected = {kBannerLine};
  expected.insert(expected.end(), c.progress.begin(), c.progress.end());
  const std::string fatal = "Fatal error during hardware initialization: ";
  // Two lines follow the progress, the fatal one and the quitting one: with the chip absent that
  // is banner, one progress line and these two, 4 in all. The check also keeps the indexing below
  // in range.
  ASSERT_EQ(lines.size(), expected.size() + 2) << server->Stderr();
  for (size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(lines[i], expected[i]) << i;
  // Only the start of the line is compared, so whatever follows errorText is left open.
  EXPECT_EQ(lines[expected.size()].rfind(fatal + c.errorText, 0), 0u) << lines[expected.size()];
  EXPECT_EQ(lines.back(), "Quitting now... ");
  EXPECT_EQ(server->Stdout(), "");
  // With a zero timeout WaitForName still asks the bus at least once; the daemon has already
  // exited, so there is nothing to wait for.
  EXPECT_FALSE(client->WaitForName(kHidName, Timeout(0)));
}

INSTANTIATE_TEST_SUITE_P(Cases, StartFailureTest,
                         ::testing::Values(FailureCase{"ChipAbsent",
                                                       "gpio-chip absent",
                                                       {"Connecting to Home button"},
                                                       "cannot open GPIO device gpiochip0"},
                                           FailureCase{"OtherButtonLineHeld",
                                                       "gpio-hold 12 other-driver",
                                                       {"Connecting to Home button...",
                                                        "Connecting to other buttons.."},
                                                       "error requesting GPIO lines"},
                                           FailureCase{"LedLineHeld",
                                                       "gpio-hold 5 other-driver",
                                                       {"Connecting to Home button...",
                                                        "Connecting to other buttons...", ""},
                                                       "error requesting GPIO lines"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StartupTest, HeldHomeButtonLineIsSkippedAndTheOtherButtonsServe) {
  StartBoard("gpio-hold 7 other-driver");
  // The same lines as in a normal start: the held line leaves no trace in the output.
  EXPECT_EQ(server->StderrLines(), GpioBoardStartLines());
  EXPECT_EQ(qnhwsim::Client::Fields(Sim().Ok(GpioGet(7)))["consumer"], "other-driver");
  Press(7);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  Release(7);
  Press(17);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  Release(17);
  ASSERT_TRUE(client->WaitForSignals(1));
  // Waiting for one signal would not reveal a second, so another 300 ms are collected before the
  // list is compared.
  client->Drain(Timeout(300));
  EXPECT_EQ(ButtonSignals(), std::vector<std::string>{"ButtonPress:BTN_OK"});
  EXPECT_EQ(SetColor(255, 0, 16).errorName, "");
  EXPECT_EQ(StopWith(*server, SIGTERM), 0);
}

}  // namespace
}  // namespace qn::e2e
