// The interrupt listener's restart after an I2C failure: its log lines, the jack signal for the
// present state, the LED as it was; giving up with status 1; and a restart under load from every
// thread.
#include <syslog.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "expanderfixture.h"
#include "simcommands.h"

namespace qn::e2e {
namespace {

constexpr const char* kErrorPrefix =
    "Error in interrupt listener: ThreadException - OperationFailedException - Read failed on "
    "/dev/i2c-1 at I2C address 0x20: Input/output error";
constexpr const char* kAttemptLine = "Attempting to restart interrupt listener... ";
constexpr const char* kRestartedLine = "Succesfully restarted interrupt listener";

using RestartTest = ExpanderFixture;

TEST_F(RestartTest, AFailedReadRestartsTheListenerWhichThenServesAsBefore) {
  StartServing(McpPress(kJackPin, true));
  ASSERT_TRUE(WaitSignals(1));
  ASSERT_TRUE(client
                  ->CallHid("SetColor",
                            [](sd_bus_message* m) { sd_bus_message_append(m, "yyy", 255, 0, 255); })
                  .ok);
  // The request's log line travels to the test's syslog socket on its own: count from after it.
  ASSERT_TRUE(
      syslog->WaitForLine("Got color request: RGB(255,0,255) - Using ON/OFF to produce color"));
  const size_t before = syslog->Entries().size();
  Sim("i2c-fault fail-next 1");
  Press(7, true);  // the interrupt's first read fails
  ASSERT_TRUE(syslog->WaitForLine(kRestartedLine));
  const std::vector<SyslogEntry> entries = syslog->Entries();
  const std::vector<std::pair<std::string, int>> expected = {
      {kErrorPrefix, LOG_ERR},          {kAttemptLine, LOG_ERR},   {kOpeningPinLine, LOG_INFO},
      {kOpeningExpanderLine, LOG_INFO}, {kEnablingLine, LOG_INFO}, {kListenerLine, LOG_INFO},
      {kInitialReadLine, LOG_INFO},     {kRestartedLine, LOG_INFO}};
  ASSERT_EQ(entries.size(), before + expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(entries[before + i].Line(), expected[i].first);
    EXPECT_EQ(entries[before + i].priority, expected[i].second) << expected[i].first;
  }
  ExpectSignals({"JackIn", "JackIn"}, "the present jack state after the restart");
  EXPECT_EQ(SimField(McpOutput(), "olat") & kLedMask, 0x5000u) << "the LED shows its colour";

  // The new listener sees the release (of a press it never saw: no ButtonPress) and the next
  // press.
  PressRead(7, false);
  Press(5, true);
  ExpectSignals({"JackIn", "JackIn", "ButtonUp:BTN_OK", "ButtonDown:BTN_FASTFORWARD"},
                "after the restart");
  EXPECT_EQ(SimField(McpInt(), "inta"), 1u);
}

TEST_F(RestartTest, APulseGoesOnOnTheNewExpander) {
  StartServing();
  ASSERT_TRUE(WaitSignals(1));
  ASSERT_TRUE(
      client
          ->CallHid("PulseColor",
                    [](sd_bus_message* m) { sd_bus_message_append(m, "yyyd", 0, 255, 0, 1.0); })
          .ok);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // The pulse's PWM writes may take the failing transfer: press until the listener restarts.
  bool restarted = false;
  for (int attempt = 0; attempt < 50 && !restarted; ++attempt) {
    Sim("i2c-fault fail-next 1");
    Press(6, true);
    restarted = syslog->WaitForLineCount(kRestartedLine, 1, std::chrono::milliseconds(500));
    PressRead(6, false);
  }
  ASSERT_TRUE(restarted);
  Sim("mcp-olat-log clear");
  Sim("mcp-olat-log on");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_GT(SimField("mcp-olat-log", "count"), 20u) << "the green channel still pulses";
}

TEST_F(RestartTest, RestartsRepeatedlyAndKeepsOneListener) {
  StartServing();
  ASSERT_TRUE(WaitSignals(1));
  for (int round = 1; round <= 5; ++round) {
    SCOPED_TRACE(round);
    Sim("i2c-fault fail-next 1");
    Press(0, true);
    ASSERT_TRUE(syslog->WaitForLineCount(kRestartedLine, static_cast<size_t>(round)));
    PressRead(0, false);
  }
  // Each round: the restart's JackOut, then the release seen by the new listener.
  ASSERT_TRUE(WaitSignals(11));
  Press(2, true);
  ASSERT_TRUE(WaitSignals(12));
  EXPECT_EQ(SignalTexts().back(), "ButtonDown:BTN_RECENT");
  client->Drain(std::chrono::milliseconds(200));
  EXPECT_EQ(SignalTexts().size(), 12u) << "one listener, one signal per edge";
}

// The chip never answers again: restarts are tried for about 30 s with a growing wait, one line
// each time the wait grows, then the process ends with status 1 for the service manager.
TEST_F(RestartTest, ARestartThatNeverWorksEndsWithStatusOneAfterItsBound) {
  ChildProcess& server = StartServing();
  ASSERT_TRUE(WaitSignals(1));
  Sim("i2c-fault errors-from 0");
  const auto failed = std::chrono::steady_clock::now();
  Press(7, true);
  ASSERT_TRUE(server.WaitForExit(std::chrono::seconds(90)));
  const auto took = std::chrono::steady_clock::now() - failed;
  EXPECT_EQ(server.ExitCode(), 1);
  EXPECT_GE(took, std::chrono::seconds(25));
  EXPECT_LE(took, std::chrono::seconds(60));

  const std::vector<SyslogEntry> entries = syslog->Entries();
  const auto attempt = std::find_if(entries.begin(), entries.end(),
                                    [](const SyslogEntry& e) { return e.Line() == kAttemptLine; });
  ASSERT_NE(attempt, entries.end());
  const std::string failedWrite =
      "OperationFailedException - Write failed on /dev/i2c-1 at I2C address 0x20: "
      "Input/output error";
  std::vector<std::string> expected = {kAttemptLine, kOpeningPinLine, kOpeningExpanderLine};
  for (const char* wait : {"10", "20", "40", "80", "160", "320", "640", "1000"}) {
    expected.push_back("Restart of the interrupt listener failed: " + failedWrite +
                       " - next restart in " + wait + " ms");
  }
  expected.push_back("Fatal error while attempting to restart interrupt listener : " + failedWrite);
  expected.push_back("Quitting now... ");
  expected.push_back("Got request to clear colors");
  expected.push_back("Stopping normally");
  std::vector<std::string> lines;
  for (auto it = attempt; it != entries.end(); ++it) {
    lines.push_back(it->Line());
  }
  EXPECT_EQ(lines, expected);
  const auto fatal = std::find_if(entries.begin(), entries.end(), [](const SyslogEntry& e) {
    return e.Line().rfind("Fatal error", 0) == 0;
  });
  ASSERT_NE(fatal, entries.end());
  EXPECT_EQ(fatal->priority, LOG_CRIT);
}

// Presses, colours and jack reads from the test while restarts replace the expander: the
// sanitizer trees see every thread of the program use it (the fixture fails on any report).
TEST_F(RestartTest, RestartsWhileEveryThreadUsesTheExpander) {
  ChildProcess& server = StartServing();
  ASSERT_TRUE(WaitSignals(1));
  std::atomic<bool> done{false};
  std::thread caller([&] {
    BusClient other(bus->Address());
    int i = 0;
    while (!done) {
      const uint8_t level = static_cast<uint8_t>(i * 37);
      other.CallHid("SetColor", [&](sd_bus_message* m) {
        sd_bus_message_append(m, "yyy", level, 255 - level, 0);
      });
      other.CallHid("JackState");
      if (i % 5 == 0) {
        other.CallHid("PulseColor", [](sd_bus_message* m) {
          sd_bus_message_append(m, "yyyd", 0, 128, 255, 0.1);
        });
      }
      ++i;
    }
  });
  qnhwsim::Client presser(simSocket);
  for (int round = 1; round <= 6; ++round) {
    SCOPED_TRACE(round);
    // The failing transfer may be taken by the LED or a jack read instead of the interrupt's
    // read: then the press is tried again.
    bool restarted = false;
    for (int attempt = 0; attempt < 50 && !restarted; ++attempt) {
      presser.Ok(McpPress(8, true));  // long-press timing runs across the restart
      Sim("i2c-fault fail-next 1");
      presser.Ok(McpPress(9, true));
      restarted = syslog->WaitForLineCount(kRestartedLine, static_cast<size_t>(round),
                                           std::chrono::milliseconds(500));
      presser.Ok(McpPress(9, false));
      presser.Ok(McpPress(8, false));
    }
    ASSERT_TRUE(restarted);
  }
  done = true;
  caller.join();
  EXPECT_TRUE(server.Running());
  EXPECT_EQ(StopWith(server, SIGTERM), 0);
}

}  // namespace
}  // namespace qn::e2e
