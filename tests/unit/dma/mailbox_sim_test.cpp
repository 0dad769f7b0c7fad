// The mailbox module against the simulated firmware and /dev/mem.
#include <dirent.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim_fixture.h"

namespace {

using dmatest::SimTest;

// Entries of /tmp that a mailbox connection of process `pid` could have left.
std::vector<std::string> Leftovers(pid_t pid) {
  std::vector<std::string> found;
  const std::string prefix = "mailbox-" + std::to_string(pid);
  DIR* d = opendir("/tmp");
  // Callers compare the result with an empty list, so an unreadable directory must yield an entry
  // to fail the test.
  if (d == nullptr)
    return {"cannot read /tmp"};
  while (dirent* e = readdir(d)) {
    // rfind with position 0 can match only at the start of the name, which makes it a prefix test.
    if (std::string(e->d_name).rfind(prefix, 0) == 0)
      found.push_back(e->d_name);
  }
  closedir(d);
  return found;
}

// A missing key gives a visible marker instead of an exception, so the failed comparison shows
// which field was absent.
std::string Field(const std::string& reply, const std::string& key) {
  const auto f = qnhwsim::Client::Fields(reply);
  const auto it = f.find(key);
  return it == f.end() ? "<no " + key + ">" : it->second;
}

// Each hold follows one mailbox command, so mbox-last shows exactly that command's message. Sizes
// are in hex here: 143360 is 0x00023000, nine words are 0x24 bytes and seven are 0x1c.
TEST_F(SimTest, MessagesWordForWord) {
  auto p = Start("pi3", {"alloc 143360 4096 0x0c", "hold", "lock last", "hold", "unlock last",
                         "hold", "free last", "hold"});
  AwaitHold(*p, 1);
  const std::string handle = Field(p->Stdout(), "result");
  ASSERT_NE(handle, "0x00000000");
  // This is the value the probe reports for an allocation that got no connection, as
  // NoConnectionTest expects.
  ASSERT_NE(handle, "0xffffffff");
  EXPECT_EQ(Field(Sim().Ok("mbox-last"), "words"),
            "0x00000024,0x00000000,0x0003000c,0x0000000c,0x0000000c,0x00023000,0x00001000,"
            "0x0000000c,0x00000000");
  const std::string h = "0x" + handle.substr(2);
  const struct { const char* tag; } steps[] = {{"0x0003000d"}, {"0x0003000e"}, {"0x0003000f"}};
  for (int i = 0; i < 3; ++i) {
    Release(*p);
    // Hold 1 came after the allocation, so lock, unlock and free end at holds 2, 3 and 4.
    AwaitHold(*p, i + 2);
    EXPECT_EQ(Field(Sim().Ok("mbox-last"), "words"), std::string("0x0000001c,0x00000000,") +
                                                         steps[i].tag + ",0x00000004,0x00000004," +
                                                         h + ",0x00000000");
  }
  EXPECT_EQ(Field(Sim().Ok("mbox-blocks"), "count"), "0");
  const std::string stats = Sim().Ok("mbox-stats");
  EXPECT_EQ(Field(stats, "open"), "0") << "a connection was left open";
  // Four opens for four messages, with none still open, mean that each message had a connection of
  // its own.
  EXPECT_EQ(Field(stats, "opens"), "4");
  EXPECT_EQ(Field(stats, "messages"), "4");
  Release(*p);
  AwaitExit(*p);
}

TEST_F(SimTest, LockGivesTheBlocksBusAddress) {
  auto p = Start("pi1", {"alloc 8192 4096 0x0c", "lock last", "hold"});
  AwaitHold(*p, 1);
  const std::string blocks = Sim().Ok("mbox-blocks");
  const std::string out = p->Stdout();
  // The search starts at the end of the first line, which skips the reply to alloc and finds the
  // one to lock.
  const std::string lockReply = out.substr(out.find("ok result=", out.find('\n')));
  const std::string bus = Field(lockReply, "result");
  // The leading comma ties the match to the start of a field in the block list.
  EXPECT_NE(blocks.find("," + bus), std::string::npos) << blocks << " / " << lockReply;
  Release(*p);
  AwaitExit(*p);
}

// With the mailbox device absent, the allocation must still succeed through a temporary node. The
// checks run while the probe is held, so the node must be gone before the process ends.
TEST_F(SimTest, FallbackNodeLeavesNothingBehind) {
  auto p = Start("pi3", {"alloc 4096 4096 4", "hold"}, "mbox-device absent");
  AwaitHold(*p, 1);
  EXPECT_NE(Field(p->Stdout(), "result"), "0xffffffff") << p->Stdout();
  EXPECT_EQ(Field(Sim().Ok("mbox-nodes"), "count"), "0");
  EXPECT_EQ(Field(Sim().Ok("mbox-stats"), "open"), "0");
  EXPECT_EQ(Leftovers(p->pid()), std::vector<std::string>{});
  Release(*p);
  AwaitExit(*p);
}

struct NoConnectionCase {
  const char* name;
  const char* init;
  const char* report;  // text printed with the node's path
};

void PrintTo(const NoConnectionCase& c, std::ostream* os) {
  *os << c.name;
}

class NoConnectionTest : public SimTest, public testing::WithParamInterface<NoConnectionCase> {};

// Without a connection, alloc and lock return 0xffffffff, while unlock and free give back the
// handle they were passed. Every command tries anew, so the error text appears four times.
TEST_P(NoConnectionTest, ResultsTellTheCallerAndNothingIsLeft) {
  auto p =
      Start("pi3", {"alloc 4096 4096 4", "lock 0x1234", "unlock 0x1234", "free 0x1234", "hold"},
            GetParam().init);
  AwaitHold(*p, 1);
  const std::string out = p->Stdout();
  std::vector<std::string> results;
  for (size_t at = 0; (at = out.find("ok result=", at)) != std::string::npos; ++at)
    results.push_back(out.substr(at + 10, 10));
  EXPECT_EQ(results,
            (std::vector<std::string>{"0xffffffff", "0xffffffff", "0x00001234", "0x00001234"}));
  const std::string pathStart = "/tmp/mailbox-" + std::to_string(p->pid()) + "-";
  size_t count = 0;
  for (size_t at = 0; (at = out.find(GetParam().report, at)) != std::string::npos; ++at)
    ++count;
  EXPECT_EQ(count, 4u) << out;
  // The report must be followed directly by a path in /tmp that carries the probe's process id.
  EXPECT_NE(out.find(GetParam().report + pathStart), std::string::npos) << out;
  EXPECT_EQ(Field(Sim().Ok("mbox-nodes"), "count"), "0");
  EXPECT_EQ(Field(Sim().Ok("mbox-stats"), "messages"), "0");
  EXPECT_EQ(Leftovers(p->pid()), std::vector<std::string>{});
  Release(*p);
  AwaitExit(*p);
}

// The first case fails when the node is created, the second when the created node is opened; each
// has its own error text.
INSTANTIATE_TEST_SUITE_P(
    Fallback, NoConnectionTest,
    testing::Values(NoConnectionCase{"NodeRefused", "mbox-device absent;mbox-mknod deny",
                                     "Failed to create mailbox device "},
                    NoConnectionCase{"NoDriver", "mbox-device nodriver",
                                     "Can't open device file "}),
    [](const testing::TestParamInfo<NoConnectionCase>& i) { return std::string(i.param.name); });

struct MapCase {
  const char* name;
  const char* base;
  unsigned size;
  // Offset of the base within its 4096-byte page, in decimal: 0x3b000ff0 gives 0xff0, which is
  // 4080.
  const char* pageOffset;
  int pages;  // pages the mapping spans
};

void PrintTo(const MapCase& c, std::ostream* os) {
  *os << c.name;
}

class MapTest : public SimTest, public testing::WithParamInterface<MapCase> {};

// The unaligned case asks for one page's worth of bytes but spans two pages: 4080 + 4096 = 8176
// bytes from the page start. Unmapping must cover that leading part too, or a page would stay
// mapped.
TEST_P(MapTest, MapsThePhysicalAddressAndUnmapsAllOfIt) {
  const MapCase& c = GetParam();
  auto p = Start("pi3", {std::string("mapmem ") + c.base + " " + std::to_string(c.size),
                         "poke 0xcafef00d", "mapped", "hold", "unmapmem", "mapped"});
  AwaitHold(*p, 1);
  EXPECT_NE(p->Stdout().find(std::string("ok page_offset=") + c.pageOffset + "\n"),
            std::string::npos)
      << p->Stdout();
  EXPECT_NE(p->Stdout().find("ok mapped_pages=" + std::to_string(c.pages) + "\n"),
            std::string::npos)
      << p->Stdout();
  // Reads the physical address through the simulator, not the probe's mapping, so a wrong page
  // offset would show up as a different value.
  EXPECT_EQ(Field(Sim().Ok(std::string("mem-read ") + c.base), "value"), "0xcafef00d");
  Release(*p);
  AwaitExit(*p);
  // Checked after the exit, because unmapmem and the second "mapped" run only once the hold is
  // released.
  EXPECT_NE(p->Stdout().find("ok mapped_pages=0\n"), std::string::npos) << p->Stdout();
}

INSTANTIATE_TEST_SUITE_P(Bases, MapTest,
                         testing::Values(MapCase{"PageAligned", "0x3b000000", 8192, "0", 2},
                                         MapCase{"InsideAPage", "0x3b000ff0", 4096, "4080", 2}),
                         [](const testing::TestParamInfo<MapCase>& i) {
                           return std::string(i.param.name);
                         });

TEST_F(SimTest, MappingOutsideMemoryEndsTheProcess) {
  const auto r = Run("pi3", {"mapmem 0xfffff000 4096", "exit"});
  // Status 255 is what the parent sees of an exit code of -1, since only the low eight bits are
  // passed on.
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, "mmap error -1\n");
}

// The first mapping succeeds, and "nofile" then makes the next open of /dev/mem fail. The output
// is compared whole, so nothing may be printed after the error.
TEST_F(SimTest, UnopenableDevMemEndsTheProcess) {
  const auto r = Run("pi3", {"mapmem 0x3b000000 4096", "nofile", "mapmem 0x3b000000 4096", "exit"});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out,
            "ok page_offset=0\nok\ncan't open /dev/mem\nThis program should be run as root. Try "
            "prefixing command "
            "with: sudo\n");
}

}  // namespace
