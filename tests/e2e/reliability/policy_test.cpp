// The bus policy on both builds, from clients that are not root: an unprivileged one is refused
// every method but introspects and receives the signals; a member of the group quorrin may call
// the interface; nobody but root may own the name.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "hidnames.h"
#include "ledprobe.h"
#include "panelbuttons.h"
#include "reliabilityfixture.h"

namespace qn::e2e {
namespace {

constexpr const char* kAccessDenied = "org.freedesktop.DBus.Error.AccessDenied";

// The group of the appliance's processes. The bus resolves the policy's group name when it
// reads its configuration, so the group must exist before a private bus starts.
gid_t QuorrinGroup() {
  for (int attempt = 0; attempt < 50; ++attempt) {
    if (const group* g = getgrnam("quorrin"))
      return g->gr_gid;
    // Tests run in parallel: another one may be adding it at this moment.
    if (attempt == 0 && system("groupadd --system quorrin >/dev/null 2>&1") == 0)
      continue;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return static_cast<gid_t>(-1);
}

struct Identity {
  uid_t uid;
  gid_t gid;
  std::string groups;  // supplementary gids, comma-separated, or "-"
};

class PolicyTest : public ReliabilityTest {
 protected:
  void SetUp() override {
    if (geteuid() != 0)
      GTEST_SKIP() << "needs root to run clients as other users";
    const passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    quorrin = QuorrinGroup();
    ASSERT_NE(quorrin, static_cast<gid_t>(-1)) << "cannot create the group quorrin";
    unprivileged = {nobody->pw_uid, nobody->pw_gid, "-"};
    member = {nobody->pw_uid, nobody->pw_gid, std::to_string(quorrin)};
    ReliabilityTest::SetUp();
  }

  // Runs the policy client as who with the actions; its output lines.
  std::vector<std::string> RunAs(const Identity& who, const std::vector<std::string>& actions) {
    ChildOptions options;
    options.argv = {QN_POLICY_CLIENT, std::to_string(who.uid), std::to_string(who.gid), who.groups,
                    bus->Address()};
    options.argv.insert(options.argv.end(), actions.begin(), actions.end());
    ChildProcess child(options);
    EXPECT_TRUE(child.WaitForExit());
    EXPECT_EQ(child.ExitCode(), 0) << child.Stderr();
    child.WaitForStreamsClosed();
    return child.StdoutLines();
  }

  static std::string CallAction(const char* interface, const std::string& member,
                                const std::string& signature) {
    return std::string("call:") + interface + ":" + member + ":" + signature;
  }

  gid_t quorrin = 0;
  Identity unprivileged{};
  Identity member{};
};

TEST_P(PolicyTest, AnUnprivilegedClientIsRefusedEveryMethodButMayIntrospect) {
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
  expected.push_back(actions.back() + " ok");
  EXPECT_EQ(RunAs(unprivileged, actions), expected);
  EXPECT_EQ(LedSnapshot(*daemon), led) << "a refused call reached the LED";
  ExpectServing();
}

TEST_P(PolicyTest, AMemberOfQuorrinMayCallTheInterfaceOnly) {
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
  actions.push_back("call:org.freedesktop.DBus.Peer:Ping:");
  expected.push_back(actions.back() + " " + kAccessDenied);
  EXPECT_EQ(RunAs(member, actions), expected);
  EXPECT_NE(LedSnapshot(*daemon), before) << "the member's calls did not reach the LED";
  if (GetParam() == HidBuild::kGpio) {
    EXPECT_EQ(GpioLedWidths(*daemon), ExpectedGpioWidths(1, 1, 1));
  }
}

TEST_P(PolicyTest, NobodyButRootMayOwnTheName) {
  const std::string own = std::string("own:") + kHidName;
  // While the name is free, and while the daemon owns it.
  EXPECT_EQ(RunAs(unprivileged, {own}), std::vector<std::string>{own + " " + kAccessDenied});
  EXPECT_EQ(RunAs(member, {own}), std::vector<std::string>{own + " " + kAccessDenied});
  Start();
  EXPECT_EQ(RunAs(unprivileged, {own}), std::vector<std::string>{own + " " + kAccessDenied});
  EXPECT_EQ(RunAs(member, {own}), std::vector<std::string>{own + " " + kAccessDenied});
  // Root may: it is queued behind the daemon (DBUS_REQUEST_NAME_REPLY_IN_QUEUE).
  const Identity root{0, 0, "-"};
  EXPECT_EQ(RunAs(root, {own}), std::vector<std::string>{own + " ok 2"});
  ExpectServing();
}

TEST_P(PolicyTest, AnUnprivilegedClientReceivesTheSignals) {
  Start();
  const std::vector<PanelButton> buttons = PanelButtons(GetParam());
  // The GPIO build sends ButtonPress only; the expander ButtonDown, ButtonUp and ButtonPress.
  const int perPress = GetParam() == HidBuild::kGpio ? 1 : 3;
  const int presses = 2;
  ChildOptions options;
  options.argv = {QN_POLICY_CLIENT,
                  std::to_string(unprivileged.uid),
                  std::to_string(unprivileged.gid),
                  "-",
                  bus->Address(),
                  "listen:" + std::to_string(presses * perPress)};
  ChildProcess listener(options);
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

INSTANTIATE_TEST_SUITE_P(Builds, PolicyTest, ::testing::ValuesIn(AvailableBuilds()),
                         BuildParamName);

}  // namespace
}  // namespace qn::e2e
