// Start and stop of the expander board program: its log lines and their syslog identity,
// facility, process id and priorities; the missing expander; the bus interface it publishes.
#include <signal.h>
#include <sys/syscall.h>
#include <syslog.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "expanderfixture.h"
#include "simcommands.h"

namespace qn::e2e {
namespace {

using StartStopTest = ExpanderFixture;

// A log line as SyslogEntry::Line() returns it, without its line end, and the syslog level it must
// carry.
struct ExpectedLine {
  const char* text;
  int priority;
};

// Compares only the first expected.size() records, so lines logged later do no harm, but an extra
// line in between shifts all that follow and fails.
void ExpectLines(SyslogSink& sink, pid_t pid, const std::vector<ExpectedLine>& expected) {
  const std::vector<SyslogEntry> entries = sink.Entries();
  // Guards the indexing below; a failed ASSERT leaves only this helper, and the calling test goes
  // on.
  ASSERT_GE(entries.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].text);
    EXPECT_EQ(entries[i].Line(), expected[i].text);
    EXPECT_EQ(entries[i].text.back(), '\n') << "each record is one line, with its line end";
    EXPECT_EQ(entries[i].priority, expected[i].priority);
    EXPECT_EQ(entries[i].facility, LOG_LOCAL0);
    EXPECT_EQ(entries[i].ident, "quorrin.hid");
    EXPECT_EQ(entries[i].pid, pid);
  }
}

TEST_F(StartStopTest, NormalStartLogsToSyslogInOrderAndReportsTheJackOnce) {
  ChildProcess& server = StartServing();
  // The opening lines must come in just this order, from the server's own process id, with the
  // serving line last.
  ExpectLines(*syslog, server.Pid(),
              {{kExpanderBanner, LOG_INFO},
               {kOpeningPinLine, LOG_INFO},
               {kOpeningExpanderLine, LOG_INFO},
               {kEnablingLine, LOG_INFO},
               {kListenerLine, LOG_INFO},
               {kInitialReadLine, LOG_INFO},
               {kExpanderServing, LOG_INFO}});
  ExpectSignals({"JackOut"}, "the initial jack state");
  EXPECT_TRUE(server.Stderr().empty()) << "everything goes to syslog: " << server.Stderr();
}

TEST_F(StartStopTest, APlugInAtStartGivesJackIn) {
  // The plug is already in when the initial state is read, so a single JackIn is expected with no
  // JackOut before it.
  StartServing(McpPress(kJackPin, true));
  ExpectSignals({"JackIn"}, "the initial jack state");
}

TEST_F(StartStopTest, TheExpanderIsConfiguredAsTheFrontPanelNeeds) {
  StartServing();
  // In the B registers bit 0 is pin 8: 0x0f covers pins 8 to 11, and 0x07 in GPINTENB covers pins
  // 8 to 10, which leaves pin 11 an input without an interrupt.
  const auto regs = qnhwsim::Client::Fields(Sim("mcp-regs"));
  // Pins 0 to 11 inputs with pull-ups, read inverted; 12 to 15 outputs; 0 to 10 interrupt on
  // change against the previous value; one push-pull, active-low INT for both ports.
  const std::pair<const char*, const char*> expected[] = {
      {"IODIRA", "0xff"},  {"IODIRB", "0x0f"},  {"GPPUA", "0xff"},    {"GPPUB", "0x0f"},
      {"IPOLA", "0xff"},   {"IPOLB", "0x0f"},   {"GPINTENA", "0xff"}, {"GPINTENB", "0x07"},
      {"INTCONA", "0x00"}, {"INTCONB", "0x00"}, {"IOCON", "0x40"},    {"OLATB", "0x00"},
  };
  for (const auto& [name, value] : expected) {
    // The values are compared as text, so the simulator's spelling, such as two hex digits,
    // matters too.
    EXPECT_EQ(regs.at(name), value) << name;
  }
}

TEST_F(StartStopTest, SigtermAndSigintClearTheLedAndStopNormally) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    // A new sink for each signal keeps the first round's stop lines from satisfying the checks of
    // the second.
    syslog = std::make_unique<SyslogSink>();
    ChildProcess& server = StartServing();
    ASSERT_TRUE(
        client
            ->CallHid("SetColor",
                      [](sd_bus_message* m) { sd_bus_message_append(m, "yyy", 255, 255, 255); })
            .ok);
    // Shows that the LED pins were really high, so the zero in the report below comes from the
    // stop and not from an LED that was never lit.
    EXPECT_EQ(SimField(McpOutput(), "olat") & kLedMask, kLedMask);
    EXPECT_EQ(StopWith(server, sig), 0);
    const std::vector<std::string> lines = syslog->Lines();
    // Without this check, size() - 2 would wrap around on a shorter log.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "Got request to clear colors");
    EXPECT_EQ(lines.back(), "Stopping normally");
    // Read only after StopWith has returned, so the report can show the register as the program
    // left it.
    std::ifstream report(reportPath);
    std::stringstream text;
    text << report.rdbuf();
    EXPECT_NE(text.str().find("mcp olat=0x0000"), std::string::npos) << text.str();
  }
}

// A stop signal reaches whichever thread it is sent to: the interrupt listener whose wait it
// cuts short is not failing (no restart, no error line), and the stop is the normal one.
TEST_F(StartStopTest, SigtermToEveryThreadGivesTheNormalStop) {
  ChildProcess& server = StartServing();
  const pid_t pid = server.Pid();
  std::vector<pid_t> workers;
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    const auto tid = static_cast<pid_t>(std::stol(entry.path().filename().string()));
    // On Linux the main thread's id equals the process id; every other entry under task is a
    // worker.
    if (tid != pid) {
      workers.push_back(tid);
    }
  }
  ASSERT_GE(workers.size(), 2u);  // press timer, interrupt listener
  for (pid_t tid : workers) {
    // tgkill aims at one thread, whereas kill would let the kernel choose any thread that does not
    // block the signal.
    syscall(SYS_tgkill, pid, tid, SIGTERM);
  }
  // Time for a listener that took its interrupted wait for a failure to say so.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // The main thread gets its signal last, after the workers' interrupted waits have had time to
  // show in the log.
  syscall(SYS_tgkill, pid, pid, SIGTERM);
  ASSERT_TRUE(server.WaitForExit());
  EXPECT_EQ(server.ExitCode(), 0);
  const std::vector<std::string> lines = syslog->Lines();
  for (const std::string& line : lines) {
    // rfind with position 0 can match only at the start of the line, so this is a "does not start
    // with" test.
    EXPECT_EQ(line.rfind("Error in interrupt listener", 0), std::string::npos) << line;
  }
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "Stopping normally");
}

TEST_F(StartStopTest, AMissingExpanderStopsAtOnceWithStatusZeroWithoutServing) {
  // Start is used instead of StartServing, as this run never gets as far as serving.
  ChildProcess& server = Start("i2c-fault nodevice");
  ASSERT_TRUE(server.WaitForExit());
  EXPECT_EQ(server.ExitCode(), 0);
  const std::vector<SyslogEntry> entries = syslog->Entries();
  // The exact count also proves that no enabling, listener or serving line was logged, and it
  // guards the fixed indexes below.
  ASSERT_EQ(entries.size(), 7u) << ::testing::PrintToString(syslog->Lines());
  EXPECT_EQ(entries[0].Line(), kExpanderBanner);
  EXPECT_EQ(entries[1].Line(), kOpeningPinLine);
  EXPECT_EQ(entries[2].Line(), kOpeningExpanderLine);
  // The failure follows the line about opening the expander: the pin was opened, and a write to
  // the chip found no device.
  EXPECT_EQ(entries[3].Line(),
            "Fatal error during hardware initialization: OperationFailedException - Write "
            "failed on /dev/i2c-1 at I2C address 0x20: No such device or address");
  EXPECT_EQ(entries[3].priority, LOG_CRIT);
  EXPECT_EQ(entries[4].Line(), "Quitting now... ");
  EXPECT_EQ(entries[4].priority, LOG_DEBUG);
  EXPECT_EQ(entries[5].Line(), "Got request to clear colors");
  EXPECT_EQ(entries[6].Line(), "Stopping normally");
  EXPECT_EQ(entries[6].priority, LOG_INFO);
  // Not even the initial jack state was signalled.
  EXPECT_TRUE(client->Signals().empty());
}

TEST_F(StartStopTest, ALostBusEndsWithStatusOneAfterSwitchingTheLedOff) {
  ChildProcess& server = StartServing();
  ASSERT_TRUE(
      client
          ->CallHid("PulseColor",
                    [](sd_bus_message* m) { sd_bus_message_append(m, "yyyd", 255, 255, 0, 0.5); })
          .ok);
  // The test's own connection goes first, since the bus it hangs on is about to be killed.
  client.reset();
  bus->Kill();
  ASSERT_TRUE(server.WaitForExit());
  EXPECT_EQ(server.ExitCode(), 1);
  // Waits instead of looking once, because the sink's reader thread may still be taking in the
  // last records after the process has ended.
  ASSERT_TRUE(syslog->WaitForLine("Lost the connection to the system bus, quitting with status 1"));
  EXPECT_EQ(syslog->CountLine("Stopping normally"), 0u) << "not a normal stop";
  std::ifstream report(reportPath);
  std::stringstream text;
  text << report.rdbuf();
  // A pulse was running when the bus went, so the zero shows that this way out also switches the
  // LED off.
  EXPECT_NE(text.str().find("mcp olat=0x0000"), std::string::npos) << text.str();
}

TEST_F(StartStopTest, IntrospectionListsTheJackMembers) {
  StartServing();
  const std::string xml = client->Introspect(kHidName, kHidPath);
  // Each piece must occur literally, so the order of the attributes counts as well as their
  // values.
  for (const char* piece :
       {"<method name=\"JackState\">", "<arg direction=\"out\" type=\"b\" name=\"jackedin\"/>",
        "<signal name=\"JackIn\">", "<signal name=\"JackOut\">", "<signal name=\"ButtonDown\">",
        "<signal name=\"ButtonUp\">", "<method name=\"PulseColor\">"}) {
    EXPECT_NE(xml.find(piece), std::string::npos) << piece << "\n" << xml;
  }
}

}  // namespace
}  // namespace qn::e2e
