// qn-hidctl without a daemon: usage and number errors, a daemon that is not running, a bus that
// cannot be reached, closes the connection or goes away; each with its own exit status and
// message.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "hidctlfixture.h"

namespace qn::e2e {
namespace {

using HidctlErrorsTest = HidctlFixture;

// No daemon has been started on the fixture's bus, and that is what proves the refusal comes
// before any call: a bad argument that got as far as the daemon's name would end with status 4,
// not with 2 for wrong usage or 3 for a bad value.
TEST_F(HidctlErrorsTest, UsageAndBadNumbersAreRefusedBeforeAnyCall) {
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    const char* message;
  };
  // The values sit just outside what is accepted: 256 is one past a byte, #12345 is a digit short,
  // #12345g has the right length but ends in a non-hex character, and ff0010 lacks only its #. Two
  // numbers after color are a wrong count, so that case gives 2 and not 3.
  const Case cases[] = {
      {{"frob"}, 2, "unknown command 'frob'"},
      {{"color", "1", "2"}, 2, "usage: qn-hidctl color"},
      {{"--bogus", "clear"}, 2, "unknown option '--bogus'"},
      {{"clear", "now"}, 2, "clear takes no arguments"},
      {{"color", "256", "0", "0"}, 3, "'256' is not a red value"},
      {{"color", "0", "-1", "0"}, 3, "'-1' is not a green value"},
      {{"color", "#12345g"}, 3, "'#12345g' is not a colour"},
      {{"color", "#12345"}, 3, "'#12345' is not a colour"},
      {{"color", "ff0010"}, 3, "'ff0010' is not a colour: write #rrggbb"},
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
  // Run without Hidctl(), so no --address is passed and help has to work without being given a
  // bus.
  const ToolResult r = RunTool({HidctlProgram(), "--help"});
  EXPECT_EQ(r.exitCode, 0);
  for (const char* text :
       {"color R G B", "pulse R G B SECONDS", "monitor", "--json", "--address ADDRESS", "check",
        "--timeout S", "--no-led-questions",
        "Examples:", "Exit status:", "the daemon accepts SECONDS from 0.064 to 86400 s"}) {
    EXPECT_NE(r.out.find(text), std::string::npos) << text;
  }
}

TEST_F(HidctlErrorsTest, NoCommandIsAUsageErrorWithTheHelpOnStandardError) {
  // Hidctl() still passes --address, so this is a command line with an option but no command.
  const ToolResult r = Hidctl({});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.out, "");
  // rfind with position 0 can match only at the start, so 0 means that the text begins with this
  // line.
  EXPECT_EQ(r.err.rfind("qn-hidctl: no command given\n", 0), 0U) << r.err;
  EXPECT_NE(r.err.find("Usage: qn-hidctl"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Exit status:"), std::string::npos) << r.err;
}

TEST_F(HidctlErrorsTest, ADaemonThatIsNotRunningHasItsOwnStatus) {
  // The arguments are valid, so each run gets past the argument checks. monitor is left out
  // because it waits for the daemon instead of failing.
  for (const auto& args : std::vector<std::vector<std::string>>{{"color", "1", "2", "3"},
                                                                {"pulse", "1", "2", "3", "2"},
                                                                {"clear"},
                                                                {"jack"},
                                                                {"check"}}) {
    SCOPED_TRACE(args[0]);
    const ToolResult r = Hidctl(args);
    EXPECT_EQ(r.exitCode, 4) << r.err;
    EXPECT_NE(r.err.find("the HID daemon is not running"), std::string::npos) << r.err;
  }
}

TEST_F(HidctlErrorsTest, ABusThatCannotBeReachedHasItsOwnStatus) {
  // Hidctl() would add the address of the working bus, so the command line is built here.
  const ToolResult r =
      RunTool({HidctlProgram(), "--address", "unix:path=" + scratch.Path() + "/none", "clear"});
  EXPECT_EQ(r.exitCode, 7);
  EXPECT_NE(r.err.find("cannot connect to unix:path="), std::string::npos) << r.err;
}

// A bus socket that takes the connection and closes it at once: the transport failed, and the
// daemon is not blamed for it.
TEST_F(HidctlErrorsTest, ABusThatClosesTheConnectionIsTheBussFaultNotTheDaemons) {
  const std::string path = scratch.Path() + "/closing.sock";
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Strictly less leaves room for the terminating null that strcpy writes.
  ASSERT_LT(path.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, path.c_str());
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Listening starts before the thread and the first run: the kernel queues a connection that
  // arrives before accept4 is called.
  ASSERT_EQ(listen(listener, 8), 0);
  std::atomic<bool> done{false};
  std::thread closer([&] {
    while (!done) {
      pollfd fd{listener, POLLIN, 0};
      // The 50 ms limit lets the loop look at done again when no client comes; a blocking accept
      // would leave join() waiting after the last run.
      if (poll(&fd, 1, 50) > 0) {
        // Close-on-exec matters here: a tool started between accept and close would otherwise
        // inherit the peer and keep the connection open.
        const int peer = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (peer >= 0)
          close(peer);
      }
    }
  });
  for (const auto& args : std::vector<std::vector<std::string>>{{"color", "1", "2", "3"},
                                                                {"pulse", "1", "2", "3", "2"},
                                                                {"clear"},
                                                                {"jack"},
                                                                {"check"},
                                                                {"monitor"}}) {
    SCOPED_TRACE(args[0]);
    std::vector<std::string> argv = {HidctlProgram(), "--address", "unix:path=" + path};
    argv.insert(argv.end(), args.begin(), args.end());
    const ToolResult r = RunTool(argv);
    // Checks in this loop are EXPECT, not ASSERT: an early return would destroy a thread that is
    // still joinable, which terminates the whole test program.
    EXPECT_EQ(r.exitCode, 7) << r.err;
    // The close may come before sd-bus has written its greeting, or after.
    EXPECT_TRUE(r.err.rfind("qn-hidctl: the connection to the bus failed", 0) == 0 ||
                r.err.rfind("qn-hidctl: cannot connect to unix:path=", 0) == 0)
        << r.err;
    EXPECT_EQ(r.err.find("daemon"), std::string::npos) << r.err;
  }
  // The thread is joined before the listener is closed, so it never polls a descriptor that is
  // closed or reused.
  done = true;
  closer.join();
  close(listener);
}

TEST_F(HidctlErrorsTest, MonitorWaitsForTheDaemonAndEndsWhenTheBusGoes) {
  auto monitor = StartMonitor(false);
  // Seeing this line first makes sure that the bus is killed while the monitor is waiting, not
  // while it is still starting.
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
