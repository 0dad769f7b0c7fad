// Test fixture of the expander board program: bus, syslog socket, simulator, sd-bus client.
#include "expanderfixture.h"

#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "sanitizerreport.h"
#include "simcommands.h"

namespace qn::e2e {

// Starts the expander program against a private bus, a syslog socket and a simulator, and gives
// tests short helpers to change pins and read signals. SetUp creates the bus client, the sink and
// the paths that Start later passes to the child through its environment. It subscribes before any
// server exists, so the signals sent at startup are recorded too. Simulator commands share one
// connection, opened on first use, while signals come back through the bus client.
void ExpanderFixture::SetUp() {
  if (ExpanderServerProgram().empty() || !HwsimAvailable()) {
    GTEST_SKIP() << "no expander program or no simulator in this tree";
  }
  BoardTest::SetUp();
  client->Subscribe(std::string("type='signal',interface='") + kHidInterface + "'");
  syslog = std::make_unique<SyslogSink>();
  simDir = std::make_unique<ScratchDir>("qn-expander");
  simSocket = simDir->File("hwsim.sock");
  reportPath = simDir->File("report");
}

// The simulator connection is closed before the server is stopped, and the scratch directory with
// its socket and report goes last. No server exists when the test was skipped or never started
// one.
void ExpanderFixture::TearDown() {
  sim.reset();
  if (server) {
    StopAndExpectNoSanitizerReport(*server);
    if (HasFailure()) {
      std::cerr << "---- syslog:\n";
      for (const std::string& line : syslog->Lines()) {
        std::cerr << line << "\n";
      }
    }
  }
  server.reset();
  syslog.reset();
  BoardTest::TearDown();
  simDir.reset();
}

ChildProcess& ExpanderFixture::Start(const std::string& init) {
  ChildOptions child;
  child.argv.push_back(ExpanderServerProgram());
  child.env["DBUS_SYSTEM_BUS_ADDRESS"] = bus->Address();
  child.unsetEnv.push_back("DBUS_SESSION_BUS_ADDRESS");
  // Both libraries are loaded into the child; the loader takes a list separated by spaces.
  child.env["LD_PRELOAD"] = HwsimPreload() + " " + SyslogSink::RecorderLibrary();
  child.env["QN_HWSIM_SOCKET"] = simSocket;
  child.env["QN_HWSIM_REPORT"] = reportPath;
  child.env["QN_SYSLOG_SOCKET"] = syslog->Path();
  if (!init.empty()) {
    child.env["QN_HWSIM_INIT"] = init;
  }
  server = std::make_unique<ChildProcess>(child);
  return *server;
}

ChildProcess& ExpanderFixture::StartServing(const std::string& init) {
  ChildProcess& process = Start(init);
  // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
  EXPECT_TRUE(syslog->WaitForLine(kExpanderServing)) << process.Stderr();
  EXPECT_TRUE(client->WaitForName(kHidName));
  return process;
}

// Returns -1 when the process does not exit in time.
int ExpanderFixture::StopWith(ChildProcess& process, int sig) {
  sim.reset();
  process.Signal(sig);
  if (!process.WaitForExit()) {
    return -1;
  }
  return process.ExitCode();
}

qnhwsim::Client& ExpanderFixture::Hwsim() {
  if (!sim) {
    sim = std::make_unique<qnhwsim::Client>(simSocket);
  }
  return *sim;
}

std::string ExpanderFixture::Sim(const std::string& command) {
  return Hwsim().Ok(command);
}

unsigned long ExpanderFixture::SimField(const std::string& command, const std::string& field) {
  // Base 0 follows the prefix: "0x05" gives 5 and "10" gives 10. A field that is absent throws
  // from at().
  return std::stoul(qnhwsim::Client::Fields(Sim(command)).at(field), nullptr, 0);
}

void ExpanderFixture::Press(unsigned pin, bool down) {
  Sim(McpPress(pin, down));
}

void ExpanderFixture::WaitIntAtRest() {
  const auto deadline = std::chrono::steady_clock::now() + kDefaultTimeout;
  // inta reads 0 while an interrupt is pending and 1 once the program has read the chip.
  while (SimField(McpInt(), "inta") == 0) {
    // Leaves only this method; a caller such as PressRead carries on after the failure.
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the interrupt is never read";
    usleep(200);
  }
}

void ExpanderFixture::PressRead(unsigned pin, bool down) {
  Press(pin, down);
  WaitIntAtRest();
}

std::vector<std::string> ExpanderFixture::SignalTexts() {
  std::vector<std::string> texts;
  for (const ReceivedSignal& s : client->Signals()) {
    // ButtonDown carrying BTN_OK becomes "ButtonDown:BTN_OK"; a signal without arguments is its
    // bare member name.
    texts.push_back(s.signature.empty() ? s.member : s.member + ":" + s.firstString);
  }
  return texts;
}

bool ExpanderFixture::WaitSignals(size_t count) {
  return client->WaitForSignals(count);
}

void ExpanderFixture::ExpectSignals(const std::vector<std::string>& expected, const char* where) {
  EXPECT_TRUE(client->WaitForSignals(expected.size())) << where;
  // Compares everything received since SetUp, so expected has to include the startup signals.
  EXPECT_EQ(SignalTexts(), expected) << where;
}

}  // namespace qn::e2e
