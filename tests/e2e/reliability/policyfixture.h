// Fixture of the bus-policy tests: the daemon of one build, and the policy client run as
// root, as an unprivileged user, as a member of the group quorrin or as the expander's user.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "childprocess.h"
#include "reliabilityfixture.h"

namespace qn::e2e {

struct Identity {
  uid_t uid;
  gid_t gid;
  std::string groups;  // supplementary gids, comma-separated, or "-"
};

// Skips the test unless it runs as root (clients are started as other users).
class PolicyTest : public ReliabilityTest {
 protected:
  void SetUp() override;

  // The policy client as who with the actions, started; the caller waits for it.
  std::unique_ptr<ChildProcess> SpawnAs(const Identity& who,
                                        const std::vector<std::string>& actions);
  // Runs it to its end (waiting at most `timeout`) and returns its output lines (expecting exit
  // status 0).
  std::vector<std::string> RunAs(const Identity& who, const std::vector<std::string>& actions,
                                 Timeout timeout = kDefaultTimeout);

  static std::string CallAction(const char* interface, const std::string& member,
                                const std::string& signature);

  const Identity root{0, 0, "-"};
  Identity unprivileged{};  // nobody, without supplementary groups
  Identity member{};        // nobody, in the group quorrin
  Identity expanderUser{};  // the system user the expander build runs as
};

}  // namespace qn::e2e
