// Start and stop of qn-hid-server: its lines, its exit status, signals at awkward moments,
// a second instance, no bus at start, and the bus going away.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <string>
#include <vector>

#include "boardfixture.h"

namespace qn::e2e {
namespace {

// Runs the server as a child process and judges it from outside, by its exit status, its standard
// error and its answers on the bus. A typical test starts it, waits for a known line or for it to
// serve, sends a signal and compares the collected lines with this list, the start lines followed
// by the stop lines. The comparison is exact, so a repeated, missing or extra line fails. Output
// is read after WaitForStreamsClosed, because a process can have exited while its last lines are
// still in the pipe.
const std::vector<std::string> kNormalRun = BoardFixture::NormalRun();

class LifecycleTest : public BoardFixture {};

// The parameter is the number of the signal that asks the server to stop.
class StopSignalTest : public BoardFixture, public ::testing::WithParamInterface<int> {};

TEST_P(StopSignalTest, StopsWithStatusZeroAfterTheShutdownLines) {
  ChildProcess& server = StartServing();
  EXPECT_EQ(StopWith(server, GetParam()), 0);
  ASSERT_TRUE(server.WaitForStreamsClosed());
  EXPECT_EQ(server.StderrLines(), kNormalRun);
  // Standard output carries the DMA engine's diagnostics only.
  for (const std::string& line : server.StdoutLines())
    EXPECT_EQ(line.rfind("DmaChannel::", 0), 0u) << line;
}

// The generator turns the signal number into a readable test name, so SIGINT gives the suffix
// Sigint instead of a bare index.
INSTANTIATE_TEST_SUITE_P(SigtermAndSigint, StopSignalTest, ::testing::Values(SIGTERM, SIGINT),
                         [](const auto& info) {
                           return std::string(info.param == SIGTERM ? "Sigterm" : "Sigint");
                         });

TEST_F(LifecycleTest, SigtermDuringStartUpStillStopsNormally) {
  // StartServer rather than StartServing: waiting until the server serves would let the start-up
  // window pass before the signal is sent.
  ChildProcess& server = StartServer();
  // The banner is written while the server is being built, before the loop runs.
  ASSERT_TRUE(server.WaitForStderrLine(kBannerLine));
  EXPECT_EQ(StopWith(server, SIGTERM), 0);
  ASSERT_TRUE(server.WaitForStreamsClosed());
  // The start lines are expected in full even though the signal came early: the stop takes effect
  // after start-up has finished, not in the middle of it.
  EXPECT_EQ(server.StderrLines(), kNormalRun);
}

TEST_F(LifecycleTest, RepeatedSignalsDuringShutdownDoNotAbort) {
  ChildProcess& server = StartServing();
  // Sent back to back without waiting, so the later signals can arrive while the first is being
  // acted on. The stop lines must still appear once.
  server.Signal(SIGTERM);
  server.Signal(SIGTERM);
  server.Signal(SIGINT);
  ASSERT_TRUE(server.WaitForExit());
  EXPECT_EQ(server.ExitCode(), 0);
  ASSERT_TRUE(server.WaitForStreamsClosed());
  EXPECT_EQ(server.StderrLines(), kNormalRun);
}

TEST_F(LifecycleTest, SecondInstanceStartsAndServesWhileTheNameIsOwned) {
  StartServing();
  const std::string firstOwner = client->NameOwner(kHidName);
  ChildProcess& second = StartServer();
  ASSERT_TRUE(second.WaitForStderrLine(kServingLine));
  // The newcomer must not take the name over from the first instance.
  EXPECT_EQ(client->NameOwner(kHidName), firstOwner);

  // The second instance waits in the name's queue and answers on its unique name.
  std::string secondName;
  const auto deadline = std::chrono::steady_clock::now() + kDefaultTimeout;
  // Polled every 50 ms until the second instance shows up in the queue or the deadline passes; the
  // assertion after the loop reports a timeout.
  while (secondName.empty() && std::chrono::steady_clock::now() < deadline) {
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    if (sd_bus_call_method(client->Raw(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "ListQueuedOwners", &error, &reply, "s",
                           kHidName) >= 0) {
      char** owners = nullptr;
      if (sd_bus_message_read_strv(reply, &owners) >= 0 && owners != nullptr) {
        for (char** o = owners; *o != nullptr; ++o) {
          // The list of queued owners includes the current owner, so the name that differs from it
          // is the second instance.
          if (firstOwner != *o)
            secondName = *o;
          // sd_bus_message_read_strv hands over newly allocated strings and their array, and the
          // caller frees both.
          free(*o);
        }
        free(owners);
      }
      sd_bus_message_unref(reply);
    }
    sd_bus_error_free(&error);
    if (secondName.empty())
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_FALSE(secondName.empty());
  // Addressed by unique name, since a call to the well-known name would be delivered to the first
  // instance.
  EXPECT_FALSE(client->Introspect(secondName, kHidPath).empty());
  const CallResult r = client->Call(secondName, kHidPath, kHidInterface, "ClearColor");
  EXPECT_TRUE(r.ok) << r.errorName << ": " << r.errorMessage;
  EXPECT_EQ(StopWith(second, SIGTERM), 0);
}

TEST_F(LifecycleTest, WithoutASystemBusItFailsAtOnceWithStatusOne) {
  ProgramOptions options;
  options.env["DBUS_SYSTEM_BUS_ADDRESS"] = "unix:path=/nonexistent/qn-no-bus";
  // Built directly instead of through StartServer, so that the child gets an environment with a
  // bus address where no socket exists.
  ChildOptions child{{HidServerProgram()}, options.env, {}};
  ChildProcess server(child);
  ASSERT_TRUE(server.WaitForExit());
  EXPECT_EQ(server.ExitCode(), 1);
  ASSERT_TRUE(server.WaitForStreamsClosed());
  const auto lines = server.StderrLines();
  ASSERT_EQ(lines.size(), 1u) << server.Stderr();
  // Just the prefix is compared; the rest of the line is left open.
  EXPECT_EQ(lines[0].rfind("Fatal error before serving: ", 0), 0u) << lines[0];
}

TEST_F(LifecycleTest, LosingTheBusSaysSoAndEndsWithStatusOneWithoutANormalStop) {
  ChildProcess& server = StartServing();
  bus->Kill();
  ASSERT_TRUE(server.WaitForExit());
  EXPECT_EQ(server.ExitCode(), 1);
  ASSERT_TRUE(server.WaitForStreamsClosed());
  const std::vector<std::string> lines = server.StderrLines();
  const std::vector<std::string> start = GpioBoardStartLines();
  // Guards the two indexed reads below and the comparison of the start lines. More lines may
  // follow, so the size is a lower bound.
  ASSERT_GE(lines.size(), start.size() + 2) << server.Stderr();
  EXPECT_TRUE(std::equal(start.begin(), start.end(), lines.begin())) << server.Stderr();
  // What happened, then the LED switched off; never the line of a requested stop.
  EXPECT_EQ(lines[start.size()], "Lost the connection to the system bus, quitting with status 1");
  EXPECT_EQ(lines[start.size() + 1], "Clearing color");
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Stopping normally"), 0) << server.Stderr();
}

}  // namespace
}  // namespace qn::e2e

namespace qn::e2e {
namespace {

TEST_F(LifecycleTest, RunsAndStopsUnderTheHardwareSimulator) {
  if (!HwsimAvailable())
    GTEST_SKIP() << "this build has no hardware simulator";
  // These are the options that StartServing without arguments passes as well, hence the same
  // expected lines.
  ChildProcess& server = StartServing(BoardOptions());
  EXPECT_EQ(StopWith(server, SIGTERM), 0);
  ASSERT_TRUE(server.WaitForStreamsClosed());
  EXPECT_EQ(server.StderrLines(), kNormalRun);
}

}  // namespace
}  // namespace qn::e2e
