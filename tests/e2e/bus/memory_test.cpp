// Memory after large calls: a message of tens of megabytes (any local peer may send one) is given
// back to the system once it has been handled, so the daemon returns to its resting size.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "boardfixture.h"

namespace qn::e2e {
namespace {

constexpr size_t kLargeArgumentBytes = 30u << 20;
constexpr long kAllowedGrowthKiB = 8 << 10;

// Resident set size of the process, in KiB; -1 when it cannot be read.
long ResidentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0)
      return std::stol(line.substr(6));
  }
  return -1;
}

class MemoryTest : public BoardFixture {};

TEST_F(MemoryTest, LargeCallsLeaveTheDaemonNearItsRestingSize) {
#ifdef QN_SANITIZED_TREE
  GTEST_SKIP() << "the sanitizer's allocator keeps freed memory in quarantine by design";
#endif
  ChildProcess& server = StartServing();
  ASSERT_TRUE(client->CallHid("ClearColor").ok);
  const long resting = ResidentKiB(server.Pid());
  ASSERT_GT(resting, 0);

  const std::string large(kLargeArgumentBytes, 'x');
  for (int call = 0; call < 3; ++call) {
    SCOPED_TRACE("call " + std::to_string(call));
    // Introspect ignores arguments after its (empty) signature, so the call is answered.
    const CallResult r =
        client->Call(kHidName, kHidPath, "org.freedesktop.DBus.Introspectable", "Introspect",
                     [&](sd_bus_message* m) { sd_bus_message_append(m, "s", large.c_str()); });
    ASSERT_TRUE(r.ok) << r.errorName << ": " << r.errorMessage;
    // And a call that is refused, after the whole message has been read.
    const CallResult refused = client->CallHid(
        "SetColor", [&](sd_bus_message* m) { sd_bus_message_append(m, "s", large.c_str()); });
    EXPECT_EQ(refused.errorName, "org.freedesktop.DBus.Error.InvalidArgs");
  }
  ASSERT_TRUE(client->CallHid("ClearColor").ok);
  const long after = ResidentKiB(server.Pid());
  RecordProperty("resting_kib", static_cast<int>(resting));
  RecordProperty("after_large_calls_kib", static_cast<int>(after));
  EXPECT_LT(after, resting + kAllowedGrowthKiB)
      << "resting " << resting << " KiB, after the large calls " << after << " KiB";
  EXPECT_TRUE(server.Running());
}

}  // namespace
}  // namespace qn::e2e
