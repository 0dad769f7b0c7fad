// Field faults of the interrupt listener that the daemon recovers from: a glitch during the
// restart, the expander absent for a second, and a read error held on the interrupt line, which
// must not restart the listener in a tight loop.
#include <syslog.h>

#include <algorithm>
#include <thread>

#include "expanderfixture.h"
#include "simcommands.h"

namespace qn::e2e {
namespace {

constexpr const char* kAttemptLine = "Attempting to restart interrupt listener... ";
constexpr const char* kRestartedLine = "Succesfully restarted interrupt listener";
constexpr const char* kRetryPrefix = "Restart of the interrupt listener failed: ";

// The lines from the first `from` on.
std::vector<std::string> LinesFrom(const std::vector<SyslogEntry>& entries, const char* from) {
  std::vector<std::string> lines;
  bool seen = false;
  for (const SyslogEntry& e : entries) {
    seen = seen || e.Line() == from;
    if (seen) {
      lines.push_back(e.Line());
    }
  }
  return lines;
}

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.rfind(prefix, 0) == 0;
}

struct GlitchCase {
  const char* name;
  const char* fault;  // simulator command before the press
  int absentMs;       // then "i2c-fault none" after this long (0: the fault ends by itself)
  size_t maxRetryLines;
};

class GlitchTest : public ExpanderFixture, public ::testing::WithParamInterface<GlitchCase> {};

// The press's interrupt read fails, and so does the restart at first: the restart is tried again
// within milliseconds, the buttons work again once the chip answers, and the daemon serves on.
TEST_P(GlitchTest, TheRestartIsTriedAgainUntilTheChipAnswers) {
  const GlitchCase& c = GetParam();
  ChildProcess& server = StartServing();
  ASSERT_TRUE(WaitSignals(1));
  Sim(c.fault);
  Press(7, true);
  if (c.absentMs > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(c.absentMs));
    Sim("i2c-fault none");
  }
  ASSERT_TRUE(syslog->WaitForLine(kRestartedLine, std::chrono::seconds(10)));
  EXPECT_TRUE(server.Running());

  // Error, attempt, the first init lines up to the failed expander, one line per wait that grew
  // (each longer than the one before), then the restart that worked.
  const std::vector<std::string> lines = LinesFrom(syslog->Entries(), kAttemptLine);
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[1], "Opening GPIO pin 4 for interrupt listening");
  EXPECT_EQ(lines[2], "Opening MCP23017 IO expander on I2C address 32");
  size_t retries = 0;
  size_t i = 3;
  for (; i < lines.size() && StartsWith(lines[i], kRetryPrefix); ++i) {
    ++retries;
  }
  EXPECT_GE(retries, 1u);
  EXPECT_LE(retries, c.maxRetryLines);
  ASSERT_LT(i, lines.size());
  EXPECT_EQ(lines[i], kRestartedLine);
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      std::string(kRetryPrefix) +
                          "OperationFailedException - Write failed on /dev/i2c-1 at I2C address "
                          "0x20: " +
                          (c.absentMs > 0 ? "No such device or address" : "Input/output error") +
                          " - next restart in 10 ms"),
            lines.end())
      << ::testing::PrintToString(lines);

  // The release of the press the restart read as held, and the next press.
  Press(7, false);
  Press(5, true);
  ASSERT_TRUE(WaitSignals(4));
  const std::vector<std::string> signals = SignalTexts();
  EXPECT_EQ(std::vector<std::string>(signals.end() - 2, signals.end()),
            (std::vector<std::string>{"ButtonUp:BTN_OK", "ButtonDown:BTN_FASTFORWARD"}));
  EXPECT_EQ(StopWith(server, SIGTERM), 0);
}

INSTANTIATE_TEST_SUITE_P(Faults, GlitchTest,
                         ::testing::Values(
                             // The read of the interrupt, then the first write of the restart.
                             GlitchCase{"TwoFailedTransfers", "i2c-fault fail-next 2", 0, 1},
                             // Waits of 10, 20, ... 640 ms fit in a second: at most seven lines.
                             GlitchCase{"ExpanderAbsentForOneSecond", "i2c-fault nodevice", 1000,
                                        7}),
                         [](const auto& info) { return std::string(info.param.name); });

using HeldFaultTest = ExpanderFixture;

// A read error held on the interrupt line for 3 s: the restarted listener fails at once each
// time, so the restarts follow the back-off (at once, then after 10, 20, 40 ... 1000 ms: at most
// 11 restarts in 3.5 s), with the restart's log lines once, one line per wait that grew, no
// repeated jack signal, and the LED re-initialised once per restart; one line when the line works
// again.
TEST_F(HeldFaultTest, AReadErrorHeldOnTheInterruptLineBacksOffAndRecovers) {
  StartServing();
  ASSERT_TRUE(WaitSignals(1));
  ASSERT_TRUE(client
                  ->CallHid("SetColor",
                            [](sd_bus_message* m) { sd_bus_message_append(m, "yyy", 255, 0, 0); })
                  .ok);
  ASSERT_TRUE(
      syslog->WaitForLine("Got color request: RGB(255,0,0) - Using ON/OFF to produce color"));
  Sim("mcp-olat-log clear");
  Sim("mcp-olat-log on");
  const size_t linesBefore = syslog->Entries().size();
  const auto held = std::chrono::steady_clock::now();
  Sim("gpio-fault 4 read-error");
  std::this_thread::sleep_for(std::chrono::seconds(3));
  // Each restart: the new expander's latches cleared, then the red channel lit again.
  const unsigned long latchWrites = SimField("mcp-olat-log", "count");
  const auto heldFor = std::chrono::steady_clock::now() - held;
  Sim("gpio-fault 4 clear");
  const size_t linesDuring = syslog->Entries().size() - linesBefore;
  ASSERT_LT(heldFor, std::chrono::milliseconds(3500)) << "the test itself was held up";
  EXPECT_GE(latchWrites, 2u) << "the listener was restarted";
  EXPECT_LE(latchWrites, 2u * 11);
  // 8 lines of the first restart, then at most one per wait: 10, 20, ... 640, 1000 ms.
  EXPECT_LE(linesDuring, 8u + 8u);
  client->Drain(std::chrono::milliseconds(200));
  EXPECT_EQ(SignalTexts(), (std::vector<std::string>{"JackOut", "JackOut"}))
      << "the jack signal of the first restart only";

  ASSERT_TRUE(syslog->WaitFor(
      [](const SyslogEntry& e) {
        return StartsWith(e.Line(), "Interrupt listener works again after ") &&
               e.priority == LOG_INFO;
      },
      std::chrono::seconds(10)));
  Press(5, true);
  ExpectSignals({"JackOut", "JackOut", "ButtonDown:BTN_FASTFORWARD"}, "after the fault");
  EXPECT_EQ(SimField(McpOutput(), "olat") & kLedMask, 1u << kRedPin) << "the LED as it was";
}

}  // namespace
}  // namespace qn::e2e
