// The LED methods on the simulated board: the gamma widths the DMA model measures, off, bad
// pulse intervals refused with the LED left as it was, and failures that become error replies.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "gpioboardtest.h"

namespace qn::e2e {
namespace {

// Calls the LED methods over the bus and reads the widths back from the DMA model, so that a reply
// is checked against the actual output. Tests of refused or failing calls first set a steady
// colour, then check that it stayed and that valid calls still work. GammaWidths gives the
// expected widths, and the colour table holds literal numbers beside it.
constexpr const char* kInvalidArgs = "org.freedesktop.DBus.Error.InvalidArgs";

struct ColorCase {
  int r, g, b;
  // Literal numbers, so the table also checks GammaWidths instead of merely agreeing with it.
  Widths widths;  // as the DMA model must show them
};

// GoogleTest finds this by name and uses it to print the parameter in its messages.
void PrintTo(const ColorCase& c, std::ostream* os) {
  *os << "RGB(" << c.r << "," << c.g << "," << c.b << ")";
}

class SetColorTest : public GpioBoardTest, public ::testing::WithParamInterface<ColorCase> {};

TEST_P(SetColorTest, RepliesWhenTheDmaModelShowsTheGammaWidths) {
  const ColorCase& c = GetParam();
  StartBoard();
  ASSERT_TRUE(SetColor(200, 200, 200).ok);  // lit first, so that dark results are changes
  const CallResult reply = SetColor(c.r, c.g, c.b);
  ASSERT_TRUE(reply.ok) << reply.errorName << ": " << reply.errorMessage;
  EXPECT_EQ(reply.replySignature, "");
  // Read straight after the reply, with no pause: the server may answer only once the new widths
  // are in effect.
  EXPECT_EQ(Led(), c.widths);
  EXPECT_EQ(Led(), GammaWidths(c.r, c.g, c.b));
  const std::string logged = "Got color request: RGB(" + std::to_string(c.r) + "," +
                             std::to_string(c.g) + "," + std::to_string(c.b) + ") - ";
  // Waited for, because standard error reaches the test by another path than the reply.
  EXPECT_TRUE(server->WaitForStderrLine(logged)) << server->Stderr();
}

// 13 and 14 lie on either side of the first visible step, giving widths 0 and 1. 128 gives 297,
// where linear scaling to 2047 would give about 1027.
INSTANTIATE_TEST_SUITE_P(Colors, SetColorTest,
                         ::testing::Values(ColorCase{255, 0, 16, {2047, 0, 1}},
                                           ColorCase{0, 255, 0, {0, 2047, 0}},
                                           ColorCase{14, 128, 254, {1, 297, 2025}},
                                           ColorCase{13, 13, 13, {0, 0, 0}},
                                           ColorCase{255, 255, 255, {2047, 2047, 2047}}));

class LedTest : public GpioBoardTest {};

TEST_F(LedTest, ClearColorSwitchesTheLedOffAndWorksWhenNothingRuns) {
  StartBoard();
  ASSERT_TRUE(SetColor(255, 128, 64).ok);
  ASSERT_TRUE(ClearColor().ok);
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(Led(), (Widths{0, 0, 0}));
  // The second call finds the LED already off and must still succeed and be logged.
  ASSERT_TRUE(ClearColor().ok);
  EXPECT_EQ(Led(), (Widths{0, 0, 0}));
  const std::vector<std::string> lines = server->StderrLines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Clearing color"), 2) << server->Stderr();
}

struct IntervalCase {
  const char* name;
  double interval;
  const char* why;  // what the error text says
};

void PrintTo(const IntervalCase& c, std::ostream* os) {
  *os << c.name;
}

class BadIntervalTest : public GpioBoardTest, public ::testing::WithParamInterface<IntervalCase> {};

TEST_P(BadIntervalTest, IsRefusedWithInvalidArgsTheLedLeftAsItWasAndTheServiceServing) {
  const IntervalCase& c = GetParam();
  StartBoard();
  ASSERT_TRUE(SetColor(255, 0, 16).ok);
  // Only the interval is bad, and green differs from the steady red, so even a partly applied
  // request would show.
  const CallResult reply = PulseColor(0, 255, 0, c.interval);
  EXPECT_EQ(reply.errorName, kInvalidArgs);
  EXPECT_NE(reply.errorMessage.find(c.why), std::string::npos) << reply.errorMessage;
  EXPECT_NE(reply.errorMessage.find("from 0.064 to 86400 seconds"), std::string::npos)
      << reply.errorMessage;
  // Still the steady colour, for longer than a pulse step.
  for (int i = 0; i < 5; ++i) {
    // Five readings with 20 ms pauses span at least 80 ms.
    EXPECT_EQ(Led(), GammaWidths(255, 0, 16));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(PulseColor(0, 0, 255, 1.0).ok);
  EXPECT_TRUE(SetColor(1, 2, 3).ok);
  EXPECT_EQ(Led(), GammaWidths(1, 2, 3));
  // A refused request is not logged as a pulse request.
  for (const std::string& line : server->StderrLines())
    EXPECT_NE(line, "Got pulse color request: RGB(0,255,0)");
}

// NaN compares false with both limits, so it needs a check and a text of its own. The infinities
// too are named as such instead of being called out of range.
INSTANTIATE_TEST_SUITE_P(
    Intervals, BadIntervalTest,
    ::testing::Values(
        IntervalCase{"Zero", 0.0, "out of range"}, IntervalCase{"Negative", -2.0, "out of range"},
        IntervalCase{"NotANumber", std::numeric_limits<double>::quiet_NaN(), "not a number"},
        IntervalCase{"Infinite", std::numeric_limits<double>::infinity(), "infinite"},
        IntervalCase{"MinusInfinite", -std::numeric_limits<double>::infinity(), "infinite"},
        IntervalCase{"StepRoundsToNothing", 1e-7, "out of range"},
        IntervalCase{"JustBelowTheShortest", 0.0639, "out of range"},
        IntervalCase{"StepsLeaveThe32BitRange", 7e7, "out of range"},
        IntervalCase{"JustAboveTheLongest", 86400.001, "out of range"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LedTest, TheEndsOfTheAcceptedRangePulseAndStopAtOnce) {
  StartBoard();
  for (double interval : {0.064, 86400.0}) {
    SCOPED_TRACE(interval);
    ASSERT_TRUE(PulseColor(255, 255, 255, interval).ok);
    // Gives the pulse time to get going, so that SetColor has something to interrupt.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto before = std::chrono::steady_clock::now();
    ASSERT_TRUE(SetColor(0, 0, 255).ok);
    // The limit matters for the day-long pulse: SetColor must cut it short, not wait for it to
    // finish.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
    EXPECT_EQ(Led(), GammaWidths(0, 0, 255));
  }
}

#if !defined(QN_E2E_SANITIZED)
// The sanitizer runtimes cannot live with an address-space limit; the plain build shows it.
TEST_F(LedTest, AFailureInsideAMethodIsAnErrorReplyAndTheServiceGoesOn) {
  StartBoard();
  ASSERT_TRUE(SetColor(9, 9, 9).ok);
  // With no address space left for a thread stack, the pulse worker cannot start.
  std::ifstream status("/proc/" + std::to_string(server->Pid()) + "/status");
  std::string key;
  // Stays 0 when no VmSize line is found, which the assertion below catches.
  rlim_t vmKb = 0;
  for (std::string line; std::getline(status, line);) {
    // The number starts after the seven characters of the label; stoull skips the blanks and stops
    // before the unit.
    if (line.rfind("VmSize:", 0) == 0)
      vmKb = std::stoull(line.substr(7));
  }
  ASSERT_GT(vmKb, 0u);
  rlimit saved{};
  ASSERT_EQ(prlimit(server->Pid(), RLIMIT_AS, nullptr, &saved), 0);
  // VmSize is in kB, so 100000 gives (100000 + 2048) * 1024 = 104497152 bytes. The spare 2 MiB is
  // less than the usual 8 MiB thread stack. Only the soft limit drops; the hard limit stays, so
  // restoring needs no privilege.
  const rlimit tight{(vmKb + 2048) * 1024, saved.rlim_max};
  ASSERT_EQ(prlimit(server->Pid(), RLIMIT_AS, &tight, nullptr), 0);
  const CallResult failed = PulseColor(255, 0, 0, 2.0);
  // Lifted before the reply is checked, so a failed check cannot leave the server short of memory.
  ASSERT_EQ(prlimit(server->Pid(), RLIMIT_AS, &saved, nullptr), 0);
  EXPECT_EQ(failed.errorName, "vorn.zorvik.Quorrin.Hid.Error.Failed");
  // Finding the text at position 0 makes this a prefix test; the system's reason may follow.
  EXPECT_EQ(
      failed.errorMessage.rfind("PulseColor failed: ThreadException - Cannot create thread", 0), 0u)
      << failed.errorMessage;
  // The LED kept its colour, and the service serves.
  EXPECT_EQ(Led(), GammaWidths(9, 9, 9));
  // Needs the same worker that could not start before, so it shows that the failed attempt does
  // not block a later one.
  EXPECT_TRUE(PulseColor(255, 0, 0, 2.0).ok);
  EXPECT_TRUE(SetColor(0, 0, 7).ok);
  EXPECT_EQ(Led(), GammaWidths(0, 0, 7));
}
#endif

}  // namespace
}  // namespace qn::e2e
