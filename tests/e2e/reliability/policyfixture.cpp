// Fixture of the bus-policy tests: identities and the policy client run as one of them.
#include "policyfixture.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace qn::e2e {

namespace {

// The bus resolves the policy's user and group names when it reads its configuration, so
// they must exist before a private bus starts. Tests run in parallel: another one may be
// adding them at this moment.
template <typename Lookup>
bool Ensure(Lookup lookup, const std::string& addCommand) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    if (lookup())
      return true;
    if (attempt == 0 && system((addCommand + " >/dev/null 2>&1").c_str()) == 0)
      continue;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

}  // namespace

void PolicyTest::SetUp() {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to run clients as other users";
  const passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  unprivileged = {nobody->pw_uid, nobody->pw_gid, "-"};
  ASSERT_TRUE(Ensure([] { return getgrnam("quorrin") != nullptr; }, "groupadd --system quorrin"))
      << "cannot create the group quorrin";
  member = {nobody->pw_uid, nobody->pw_gid, std::to_string(getgrnam("quorrin")->gr_gid)};
  // The user the packages create for the expander build (see systemd/).
  ASSERT_TRUE(Ensure([] { return getpwnam("qn-hid-expander") != nullptr; },
                     "useradd --system --user-group --no-create-home --home-dir /nonexistent "
                     "--shell /usr/sbin/nologin qn-hid-expander"))
      << "cannot create the user qn-hid-expander";
  const passwd* expander = getpwnam("qn-hid-expander");
  expanderUser = {expander->pw_uid, expander->pw_gid, "-"};
  ReliabilityTest::SetUp();
}

std::unique_ptr<ChildProcess> PolicyTest::SpawnAs(const Identity& who,
                                                  const std::vector<std::string>& actions) {
  ChildOptions options;
  options.argv = {QN_POLICY_CLIENT, std::to_string(who.uid), std::to_string(who.gid), who.groups,
                  bus->Address()};
  options.argv.insert(options.argv.end(), actions.begin(), actions.end());
  return std::make_unique<ChildProcess>(options);
}

std::vector<std::string> PolicyTest::RunAs(const Identity& who,
                                           const std::vector<std::string>& actions,
                                           Timeout timeout) {
  std::unique_ptr<ChildProcess> child = SpawnAs(who, actions);
  EXPECT_TRUE(child->WaitForExit(timeout));
  EXPECT_EQ(child->ExitCode(), 0) << child->Stderr();
  child->WaitForStreamsClosed();
  return child->StdoutLines();
}

std::string PolicyTest::CallAction(const char* interface, const std::string& member,
                                   const std::string& signature) {
  return std::string("call:") + interface + ":" + member + ":" + signature;
}

}  // namespace qn::e2e
