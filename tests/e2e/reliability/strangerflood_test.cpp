// Floods from an unprivileged user on both builds: whatever a stranger sends, a member of the
// group quorrin has every call answered and the daemon's memory stays where it was. The bus
// refuses all of it; what is left is the bus daemon's own work of refusing.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "hidnames.h"
#include "loaddriver.h"
#include "policyfixture.h"

namespace qn::e2e {
namespace {

struct Flood {
  const char* what;
  std::string action;  // of the policy client, repeated until it is killed
};

// 16 descriptors is the most one message may carry on a system bus; the bus refuses further
// messages to a connection that has 64 queued. 30 MiB is just under its largest message.
const Flood kFloods[] = {
    {"unicast signals with 16 descriptors",
     std::string("flood:signal:") + kHidName + ":ButtonPress:16:0"},
    {"unicast signals of 30 MiB",
     std::string("flood:signal:") + kHidName + ":ButtonPress:0:31457280"},
    {"broadcast signals of 30 MiB", "flood:signal:-:ButtonPress:0:31457280"},
    {"introspection calls", "flood:call:org.freedesktop.DBus.Introspectable:Introspect:0"},
    {"introspection calls of 30 MiB",
     "flood:call:org.freedesktop.DBus.Introspectable:Introspect:31457280"},
};

constexpr int kFlooders = 20;
constexpr int kMemberCalls = 300;
// What the daemon's resident memory may grow by during a flood: far below one large message.
constexpr uint64_t kRssGrowthLimitKb = 4 * 1024;

class StrangerFloodTest : public PolicyTest {};

TEST_P(StrangerFloodTest, AMembersCallsAllSucceedAndMemoryStaysFlat) {
  Start();
  // The root client's first call completes its handshake: the bus drops a connection that has
  // not said Hello within its authentication timeout, and the floods take longer than that.
  ExpectServing();
  const std::string calls =
      "calls:" + std::to_string(kMemberCalls) + ":" + kHidInterface + ":SetColor:yyy";
  // Warm up: the first calls grow the daemon's buffers once.
  ASSERT_EQ(RunAs(member, {"calls:20:" + std::string(kHidInterface) + ":SetColor:yyy"}).size(), 1u);
  const uint64_t rssBefore = ProcessRssKb(daemon->Pid());
  for (const Flood& flood : kFloods) {
    SCOPED_TRACE(flood.what);
    std::vector<std::unique_ptr<ChildProcess>> flooders;
    for (int i = 0; i < kFlooders; ++i)
      flooders.push_back(SpawnAs(unprivileged, {flood.action}));
    for (auto& f : flooders)
      ASSERT_TRUE(f->WaitForStdoutLine(flood.action + " flooding"))
          << f->Stdout() << f->Stderr() << " exit " << f->ExitCode();
    // The member's calls queue behind the flood's messages at the bus: as long a wait for the
    // whole run as the introspection flood's below, on a loaded machine under a sanitizer.
    const std::vector<std::string> result = RunAs(member, {calls}, std::chrono::seconds(120));
    const uint64_t rssDuring = ProcessRssKb(daemon->Pid());
    for (auto& f : flooders)
      f->Kill();
    ASSERT_EQ(result.size(), 1u);
    std::cout << flood.what << ": " << result[0] << " rss " << rssBefore << " -> " << rssDuring
              << " KiB\n";
    EXPECT_EQ(result[0].rfind(calls + " failed=0 ", 0), 0u) << result[0];
#ifndef QN_SANITIZED_TREE
    // A sanitizer's allocator keeps freed memory in quarantine by design.
    EXPECT_LT(rssDuring, rssBefore + kRssGrowthLimitKb) << "KiB of resident memory";
#endif
  }
  ExpectServing();
}

// While strangers flood the service with introspection calls (refused by the bus), every
// document it returns is the same, complete one, and a member's calls are all answered.
TEST_P(StrangerFloodTest, IntrospectionStaysTheSameCompleteDocumentUnderAFlood) {
  Start();
  const std::string first = client->Introspect(kHidName, kHidPath);
  // The document of the object: its path, both interfaces and the methods of either build.
  for (const std::string& part :
       {std::string("<node name=\"") + kHidPath + "\">",
        std::string("<interface name=\"org.freedesktop.DBus.Introspectable\">"),
        std::string("<interface name=\"") + kHidInterface + "\">",
        std::string("<method name=\"SetColor\">"), std::string("<signal name=\"ButtonPress\">"),
        std::string("</node>")}) {
    EXPECT_NE(first.find(part), std::string::npos) << part << " is missing from\n" << first;
  }
  // Each flooder keeps several calls on their way.
  const std::string flood = "flood:calls:org.freedesktop.DBus.Introspectable:Introspect:8";
  std::vector<std::unique_ptr<ChildProcess>> flooders;
  for (int i = 0; i < kFlooders; ++i)
    flooders.push_back(SpawnAs(unprivileged, {flood}));
  for (auto& f : flooders)
    ASSERT_TRUE(f->WaitForStdoutLine(flood + " flooding")) << f->Stdout() << f->Stderr();
  const std::string calls =
      "calls:" + std::to_string(kMemberCalls) + ":" + kHidInterface + ":SetColor:yyy";
  std::unique_ptr<ChildProcess> caller = SpawnAs(member, {calls});
  int differing = 0;
  for (int i = 0; i < 50; ++i)
    differing += client->Introspect(kHidName, kHidPath) == first ? 0 : 1;
  ASSERT_TRUE(caller->WaitForExit(std::chrono::seconds(120)));
  caller->WaitForStreamsClosed();
  for (auto& f : flooders)
    f->Kill();
  EXPECT_EQ(differing, 0) << "of 50 documents differ from the first";
  const std::vector<std::string> result = caller->StdoutLines();
  ASSERT_EQ(result.size(), 1u) << caller->Stdout();
  std::cout << "introspection flood: " << result[0] << "\n";
  EXPECT_EQ(result[0].rfind(calls + " failed=0 ", 0), 0u) << result[0];
}

INSTANTIATE_TEST_SUITE_P(Builds, StrangerFloodTest, ::testing::ValuesIn(AvailableBuilds()),
                         BuildParamName);

}  // namespace
}  // namespace qn::e2e
