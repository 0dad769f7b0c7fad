// The bus policy on both builds, from clients that are not root: an unprivileged one is refused
// every call but receives the signals; a member of the group quorrin may call the interface and
// introspect; nobody but root and the expander's user may own the name or send the service's
// signals; no signal and no descriptor reaches the service. Also from busctl, an outside client,
// run as nobody; and the signals a worker thread of the service sends reach nobody.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <thread>
#include <vector>

#include "hidnames.h"
#include "ledprobe.h"
#include "panelbuttons.h"
#include "policyfixture.h"
#include "programs.h"
#include "sanitizerreport.h"

namespace qn::e2e {
namespace {

constexpr const char* kAccessDenied = "org.freedesktop.DBus.Error.AccessDenied";

// Introspection too: nothing of a stranger's may queue in front of the members' calls.
TEST_P(PolicyTest, AnUnprivilegedClientIsRefusedEveryCall) {
  Start();
  ASSERT_TRUE(SetReferenceColour().ok);
  const std::string led = LedSnapshot(*daemon);
  std::vector<std::string> actions;
  std::vector<std::string> expected;
  for (const HidMethod& m : HidMethods(GetParam())) {
    actions.push_back(CallAction(kHidInterface, m.member, m.signature));
    expected.push_back(actions.back() + " " + kAccessDenied);
  }
  for (const char* other :
       {"org.freedesktop.DBus.Peer:Ping", "org.freedesktop.DBus.Properties:GetAll"}) {
    const std::string call = std::string("call:") + other + ":";
    actions.push_back(call + (std::string(other).find("GetAll") != std::string::npos ? "s" : ""));
    expected.push_back(actions.back() + " " + kAccessDenied);
  }
  actions.push_back(CallAction("org.freedesktop.DBus.Introspectable", "Introspect", ""));
  expected.push_back(actions.back() + " " + kAccessDenied);
  EXPECT_EQ(RunAs(unprivileged, actions), expected);
  EXPECT_EQ(LedSnapshot(*daemon), led) << "a refused call reached the LED";
  ExpectServing();
}

TEST_P(PolicyTest, AMemberOfQuorrinMayCallTheInterfaceAndIntrospectOnly) {
  Start();
  ASSERT_TRUE(SetReferenceColour().ok);
  const std::string before = LedSnapshot(*daemon);
  std::vector<std::string> actions;
  std::vector<std::string> expected;
  for (const HidMethod& m : HidMethods(GetParam())) {
    actions.push_back(CallAction(kHidInterface, m.member, m.signature));
    expected.push_back(actions.back() + " ok");
  }
  // The last call: a steady colour of 1, 1, 1 (the client's plain values).
  actions.push_back(CallAction(kHidInterface, "SetColor", "yyy"));
  expected.push_back(actions.back() + " ok");
  actions.push_back(CallAction("org.freedesktop.DBus.Introspectable", "Introspect", ""));
  expected.push_back(actions.back() + " ok");
  actions.push_back("call:org.freedesktop.DBus.Peer:Ping:");
  expected.push_back(actions.back() + " " + kAccessDenied);
  EXPECT_EQ(RunAs(member, actions), expected);
  EXPECT_NE(LedSnapshot(*daemon), before) << "the member's calls did not reach the LED";
  if (GetParam() == HidBuild::kGpio) {
    EXPECT_EQ(GpioLedWidths(*daemon), ExpectedGpioWidths(1, 1, 1));
  }
}

TEST_P(PolicyTest, NobodyButRootAndTheExpandersUserMayOwnTheName) {
  const std::string own = std::string("own:") + kHidName;
  // While the name is free, and while the daemon owns it.
  EXPECT_EQ(RunAs(unprivileged, {own}), std::vector<std::string>{own + " " + kAccessDenied});
  EXPECT_EQ(RunAs(member, {own}), std::vector<std::string>{own + " " + kAccessDenied});
  // The expander build's own user takes the free name (DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER).
  EXPECT_EQ(RunAs(expanderUser, {own}), std::vector<std::string>{own + " ok 1"});
  Start();
  EXPECT_EQ(RunAs(unprivileged, {own}), std::vector<std::string>{own + " " + kAccessDenied});
  EXPECT_EQ(RunAs(member, {own}), std::vector<std::string>{own + " " + kAccessDenied});
  // Root and the expander's user may: queued behind the daemon (DBUS_REQUEST_NAME_REPLY_IN_QUEUE).
  EXPECT_EQ(RunAs(root, {own}), std::vector<std::string>{own + " ok 2"});
  EXPECT_EQ(RunAs(expanderUser, {own}), std::vector<std::string>{own + " ok 2"});
  ExpectServing();
}

TEST_P(PolicyTest, AnUnprivilegedClientReceivesTheSignals) {
  Start();
  const std::vector<PanelButton> buttons = PanelButtons(GetParam());
  // The GPIO build sends ButtonPress only; the expander ButtonDown, ButtonUp and ButtonPress.
  const int perPress = GetParam() == HidBuild::kGpio ? 1 : 3;
  const int presses = 2;
  std::unique_ptr<ChildProcess> child =
      SpawnAs(unprivileged, {"listen:" + std::to_string(presses * perPress)});
  ChildProcess& listener = *child;
  ASSERT_TRUE(listener.WaitForStdoutLine("ready")) << listener.Stderr();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the match is in place
  for (int i = 0; i < presses; ++i) {
    daemon->Hwsim().Ok(buttons[0].down);
    std::this_thread::sleep_for(std::chrono::milliseconds(ShortPressHoldMs(GetParam())));
    daemon->Hwsim().Ok(buttons[0].up);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  ASSERT_TRUE(listener.WaitForExit());
  listener.WaitForStreamsClosed();
  std::vector<std::string> presses_seen;
  for (const std::string& line : listener.StdoutLines()) {
    if (line.rfind("signal ButtonPress ", 0) == 0)
      presses_seen.push_back(line);
  }
  EXPECT_EQ(presses_seen,
            std::vector<std::string>(presses, "signal ButtonPress " + buttons[0].name))
      << listener.Stdout();
}

// Signals on the service's interface from every kind of sender, seen by a listener that
// matches on the interface alone and by a stand-in that owns the service's name. Each sender
// ends with an introspection call to the stand-in, which the bus handles after anything the
// sender sent before: it reaches the stand-in (root, members) or is refused (the others).
// So when the last sender is done, the stand-in's lines show every message that got through.
TEST_P(PolicyTest, OnlyTheServicesOwnUsersMaySendItsSignalsAndNoneReachesTheService) {
  std::unique_ptr<ChildProcess> standIn = SpawnAs(root, {"serve"});
  ASSERT_TRUE(standIn->WaitForStdoutLine("ready")) << standIn->Stdout() << standIn->Stderr();
  // Two broadcasts get through: the expander's user's and root's.
  std::unique_ptr<ChildProcess> listener = SpawnAs(unprivileged, {"listen:2"});
  ASSERT_TRUE(listener->WaitForStdoutLine("ready")) << listener->Stderr();
  const std::string name = kHidName;
  const std::string marker = CallAction("org.freedesktop.DBus.Introspectable", "Introspect", "");
  const std::vector<std::string> sent = {
      "signal:-:ButtonPress:0:0",             // broadcast on the path and interface
      "signal:" + name + ":ButtonPress:0:0",  // unicast to the name
      "signal:" + name + ":ButtonPress:2:0",  // the same with descriptors
  };
  struct Sender {
    const Identity* who;
    bool mayIntrospect;
  };
  // Strangers first: any spoof of theirs would reach the listener before the real ones.
  for (const Sender& sender : {Sender{&unprivileged, false}, Sender{&member, true},
                               Sender{&expanderUser, false}, Sender{&root, true}}) {
    SCOPED_TRACE("uid " + std::to_string(sender.who->uid) + " groups " + sender.who->groups);
    std::vector<std::string> actions = sent;
    actions.push_back(marker);
    std::vector<std::string> expected;
    for (const std::string& a : sent)
      expected.push_back(a + " ok");  // sending succeeds; the bus drops what it refuses
    expected.push_back(marker + (sender.mayIntrospect ? " ok" : std::string(" ") + kAccessDenied));
    EXPECT_EQ(RunAs(*sender.who, actions), expected);
  }
  ASSERT_TRUE(listener->WaitForExit());
  listener->WaitForStreamsClosed();
  const std::vector<std::string> heard = {
      "ready", "signal ButtonPress from " + std::to_string(expanderUser.uid),
      "signal ButtonPress from 0"};
  EXPECT_EQ(listener->StdoutLines(), heard);
  standIn->Kill();
  standIn->WaitForStreamsClosed();
  // The member's and root's introspection calls, and nothing else.
  const std::vector<std::string> reached = {"ready", "call Introspect", "call Introspect"};
  EXPECT_EQ(standIn->StdoutLines(), reached);
}

// No method takes a descriptor: calls that carry one are refused by the bus, whoever calls.
TEST_P(PolicyTest, NoCallThatCarriesDescriptorsReachesTheService) {
  Start();
  struct Case {
    const Identity* who;
    std::string call;  // without the descriptor count
  };
  const Case cases[] = {
      {&member, CallAction(kHidInterface, "SetColor", "yyy")},
      {&member, CallAction("org.freedesktop.DBus.Introspectable", "Introspect", "")},
      {&root, CallAction(kHidInterface, "ClearColor", "")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    // The same call without a descriptor is answered, with one it is refused.
    EXPECT_EQ(RunAs(*c.who, {c.call + ":0", c.call + ":1", c.call + ":16"}),
              (std::vector<std::string>{c.call + ":0 ok", c.call + ":1 " + kAccessDenied,
                                        c.call + ":16 " + kAccessDenied}));
  }
  ExpectServing();
}

// A program run as the test's own user (root).
std::unique_ptr<ChildProcess> AsRoot(std::vector<std::string> argv) {
  ChildOptions options;
  options.argv = std::move(argv);
  return std::make_unique<ChildProcess>(options);
}

// A program run as nobody:nogroup without supplementary groups, on the test's bus.
std::unique_ptr<ChildProcess> AsNobody(const PrivateBus& bus, std::vector<std::string> argv) {
  ChildOptions options;
  options.argv = {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
  options.argv.insert(options.argv.end(), argv.begin(), argv.end());
  options.env["DBUS_SYSTEM_BUS_ADDRESS"] = bus.Address();
  return std::make_unique<ChildProcess>(options);
}

// busctl's calls, one row each: what nobody is refused, and that root is answered.
TEST_P(PolicyTest, BusctlAsNobodyIsRefusedTheLedMethodsAndIntrospectionButRootIsAnswered) {
  Start();
  struct Row {
    bool asNobody;
    std::vector<std::string> args;  // busctl's, after its address
    bool refused;
  };
  const std::vector<std::string> call = {"call", kHidName, kHidPath, kHidInterface};
  auto with = [](std::vector<std::string> head, const std::vector<std::string>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  const Row rows[] = {
      {true, with(call, {"SetColor", "yyy", "255", "0", "16"}), true},
      {true, with(call, {"PulseColor", "yyyd", "1", "2", "3", "2.0"}), true},
      {true, with(call, {"ClearColor"}), true},
      {true, {"introspect", "--xml-interface", kHidName, kHidPath}, true},
      {false, with(call, {"ClearColor"}), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE((row.asNobody ? "nobody: " : "root: ") + row.args[0] + " " + row.args.back());
    const std::vector<std::string> argv =
        with({"/usr/bin/busctl", "--address=" + bus->Address()}, row.args);
    std::unique_ptr<ChildProcess> busctl = row.asNobody ? AsNobody(*bus, argv) : AsRoot(argv);
    ASSERT_TRUE(busctl->WaitForExit());
    busctl->WaitForStreamsClosed();
    if (row.refused) {
      EXPECT_NE(busctl->ExitCode(), 0);
      EXPECT_NE(busctl->Stderr().find("Access denied"), std::string::npos) << busctl->Stderr();
    } else {
      EXPECT_EQ(busctl->ExitCode(), 0) << busctl->Stderr();
    }
  }
  ExpectServing();
}

INSTANTIATE_TEST_SUITE_P(Builds, PolicyTest, ::testing::ValuesIn(AvailableBuilds()),
                         BuildParamName);

// The test emitter (tests/e2e/bus) owns the service's name and sends its signals from a worker
// thread: a listener run as nobody receives them all, in order. No build of the daemon runs.
using PolicyEmitterTest = PolicyTest;

TEST_F(PolicyEmitterTest, NobodyReceivesTheServiceSignals) {
  std::unique_ptr<ChildProcess> emitter =
      StartOnBus(*bus, QN_TEST_EMITTER, {{"1", "3"}, false, {}});
  ASSERT_TRUE(emitter->WaitForStderrLine("ready"));
  ASSERT_TRUE(client->WaitForName(kHidName));
  std::unique_ptr<ChildProcess> listener = AsNobody(*bus, {QN_TEST_LISTENER, "3"});
  ASSERT_TRUE(listener->WaitForStdoutLine("ready")) << listener->Stderr();
  emitter->Signal(SIGUSR1);
  ASSERT_TRUE(listener->WaitForExit());
  EXPECT_EQ(listener->ExitCode(), 0) << listener->Stderr();
  listener->WaitForStreamsClosed();
  const std::vector<std::string> expected = {"ready", "ButtonPress t0-0", "ButtonPress t0-1",
                                             "ButtonPress t0-2"};
  EXPECT_EQ(listener->StdoutLines(), expected);
  StopAndExpectNoSanitizerReport(*emitter);
}

}  // namespace
}  // namespace qn::e2e
