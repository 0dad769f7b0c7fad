// qn-hidctl without a daemon: usage and number errors, a daemon that is not running, a bus that
// cannot be reached or goes away; each with its own exit status and message.
#include <gtest/gtest.h>
#include <signal.h>

#include "hidctlfixture.h"

namespace qn::e2e {
namespace {

using HidctlErrorsTest = HidctlFixture;

TEST_F(HidctlErrorsTest, UsageAndBadNumbersAreRefusedBeforeAnyCall) {
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    const char* message;
  };
  const Case cases[] = {
      {{"frob"}, 2, "unknown command 'frob'"},
      {{"color", "1", "2"}, 2, "usage: qn-hidctl color"},
      {{"--bogus", "clear"}, 2, "unknown option '--bogus'"},
      {{"clear", "now"}, 2, "clear takes no arguments"},
      {{"color", "256", "0", "0"}, 3, "'256' is not a red value"},
      {{"color", "0", "-1", "0"}, 3, "'-1' is not a green value"},
      {{"color", "#12345g"}, 3, "'#12345g' is not a colour"},
      {{"pulse", "1", "2", "3", "fast"}, 3, "'fast' is not a number of seconds"},
      {{"pulse", "1", "2", "3", "nan"}, 3, "'nan' is not a number of seconds"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    const ToolResult r = Hidctl(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(HidctlErrorsTest, HelpListsTheCommandsExamplesAndExitStatuses) {
  const ToolResult r = RunTool({HidctlProgram(), "--help"});
  EXPECT_EQ(r.exitCode, 0);
  for (const char* text :
       {"color R G B", "pulse R G B SECONDS", "monitor", "--json", "--address ADDRESS",
        "Examples:", "Exit status:", "the daemon accepts SECONDS from 0.064 to 86400 s"}) {
    EXPECT_NE(r.out.find(text), std::string::npos) << text;
  }
}

TEST_F(HidctlErrorsTest, ADaemonThatIsNotRunningHasItsOwnStatus) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"color", "1", "2", "3"}, {"pulse", "1", "2", "3", "2"}, {"clear"}, {"jack"}}) {
    SCOPED_TRACE(args[0]);
    const ToolResult r = Hidctl(args);
    EXPECT_EQ(r.exitCode, 4) << r.err;
    EXPECT_NE(r.err.find("the HID daemon is not running"), std::string::npos) << r.err;
  }
}

TEST_F(HidctlErrorsTest, ABusThatCannotBeReachedHasItsOwnStatus) {
  const ToolResult r =
      RunTool({HidctlProgram(), "--address", "unix:path=" + scratch.Path() + "/none", "clear"});
  EXPECT_EQ(r.exitCode, 7);
  EXPECT_NE(r.err.find("cannot connect to unix:path="), std::string::npos) << r.err;
}

TEST_F(HidctlErrorsTest, MonitorWaitsForTheDaemonAndEndsWhenTheBusGoes) {
  auto monitor = StartMonitor(false);
  EXPECT_TRUE(
      monitor->WaitForStderrLine("qn-hidctl: the HID daemon is not running; waiting for it"));
  bus->Kill();
  ASSERT_TRUE(monitor->WaitForExit());
  EXPECT_EQ(monitor->ExitCode(), 7);
  EXPECT_TRUE(monitor->WaitForStderrLine([](const std::string& line) {
    return line.rfind("qn-hidctl: the bus connection was lost", 0) == 0;
  })) << monitor->Stderr();
}

}  // namespace
}  // namespace qn::e2e
