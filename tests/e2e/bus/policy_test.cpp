// The system-bus policy: unprivileged peers receive the signals but may neither call the LED
// methods nor introspect; root may call them.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>

#include "emitterfixture.h"

namespace qn::e2e {
namespace {

// Runs clients as nobody on the private bus and checks what the policy lets through: method calls
// and introspection must end in "Access denied", while signals must arrive. Switching users needs
// root, so SetUp skips the test before the base fixture starts anything. Each client is a child
// process started through setpriv, and the tests judge it by its exit code and its output. The
// fixture's own client stays root and serves as the counterpart that is allowed to call.
class PolicyTest : public EmitterFixture {
 protected:
  void SetUp() override {
    if (geteuid() != 0)
      GTEST_SKIP() << "needs root to run clients as nobody";
    EmitterFixture::SetUp();
  }

  // A program run as nobody:nogroup without supplementary groups, on the private bus.
  std::unique_ptr<ChildProcess> AsNobody(std::vector<std::string> argv) {
    ChildOptions options;
    // setpriv accepts a new group only together with a choice about supplementary groups; clearing
    // them keeps root's groups from influencing the policy's decision.
    options.argv = {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
    options.argv.insert(options.argv.end(), argv.begin(), argv.end());
    // For programs that look up the system bus themselves, as the listener does; busctl gets the
    // address as an option instead.
    options.env["DBUS_SYSTEM_BUS_ADDRESS"] = bus->Address();
    return std::make_unique<ChildProcess>(options);
  }

  std::unique_ptr<ChildProcess> BusctlAsNobody(std::vector<std::string> args) {
    std::vector<std::string> argv = {"/usr/bin/busctl", "--address=" + bus->Address()};
    argv.insert(argv.end(), args.begin(), args.end());
    return AsNobody(argv);
  }
};

TEST_F(PolicyTest, NobodyIsRefusedTheLedMethodsButRootMayCallThem) {
  StartServing();
  struct Call {
    std::vector<std::string> args;
  };
  const Call refused[] = {
      {{"SetColor", "yyy", "255", "0", "16"}},
      {{"PulseColor", "yyyd", "1", "2", "3", "2.0"}},
      {{"ClearColor"}},
  };
  for (const Call& c : refused) {
    SCOPED_TRACE(c.args[0]);
    // The row's words follow the fixed ones, which gives for example: call, name, path, interface,
    // SetColor, yyy, 255, 0, 16.
    std::vector<std::string> args = {"call", kHidName, kHidPath, kHidInterface};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto busctl = BusctlAsNobody(args);
    ASSERT_TRUE(busctl->WaitForExit());
    EXPECT_NE(busctl->ExitCode(), 0);
    // Output may still be in the pipe when the exit is noticed, so stderr is complete only after
    // this.
    busctl->WaitForStreamsClosed();
    EXPECT_NE(busctl->Stderr().find("Access denied"), std::string::npos) << busctl->Stderr();
  }
  // Root reaches the daemon itself, which answers.
  const CallResult root = client->CallHid("ClearColor");
  EXPECT_TRUE(root.ok) << root.errorName << ": " << root.errorMessage;
}

TEST_F(PolicyTest, NobodyIsRefusedIntrospection) {
  StartServing();
  auto busctl = BusctlAsNobody({"introspect", "--xml-interface", kHidName, kHidPath});
  ASSERT_TRUE(busctl->WaitForExit());
  EXPECT_NE(busctl->ExitCode(), 0);
  busctl->WaitForStreamsClosed();
  EXPECT_NE(busctl->Stderr().find("Access denied"), std::string::npos) << busctl->Stderr();
}

TEST_F(PolicyTest, NobodyReceivesTheServiceSignals) {
  ChildProcess& emitter = StartEmitter(1, 3);
  auto listener = AsNobody({QN_TEST_LISTENER, "3"});
  // A signal emitted before the listener's match is in place would be lost, and the listener would
  // run into its timeout.
  ASSERT_TRUE(listener->WaitForStdoutLine("ready")) << listener->Stderr();
  emitter.Signal(SIGUSR1);
  ASSERT_TRUE(listener->WaitForExit());
  EXPECT_EQ(listener->ExitCode(), 0) << listener->Stderr();
  listener->WaitForStreamsClosed();
  const std::vector<std::string> expected = {"ready", "ButtonPress t0-0", "ButtonPress t0-1",
                                             "ButtonPress t0-2"};
  EXPECT_EQ(listener->StdoutLines(), expected);
}

}  // namespace
}  // namespace qn::e2e
