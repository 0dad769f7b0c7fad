// The /dev/vcio property interface message by message: the memory tags, faults, fallback nodes,
// exit report.
#include <errno.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "board_probe.h"
#include "hwsim_client.h"

namespace qnhwsim {
namespace {

using Words = std::vector<uint32_t>;

// The number encodes the size of a pointer, so it depends on the build: 0xC0086400 with 8-byte
// pointers and 0xC0046400 with 4-byte ones.
constexpr unsigned long kPropertyIoctl = _IOWR(100, 0, char*);
constexpr uint32_t kAlloc = 0x3000c, kLock = 0x3000d, kUnlock = 0x3000e, kRelease = 0x3000f;
// Serves twice: as the response code of a whole message in word 1, and as the top bit of a tag's
// length word once that tag is answered. A four-byte answer thus shows as 0x80000004.
constexpr uint32_t kOk = 0x80000000;
// Unlock and release answer 0 for success and this for failure. Allocate and lock return a handle
// or an address, so there 0 is the sign of a refusal.
constexpr uint32_t kFailed = 0xFFFFFFFF;
// The pi3 profile's VideoCore region.
constexpr uint32_t kVcBase = 0x3B000000, kVcSize = 0x04000000;

// An rc of -2 means that the device could not be opened and no ioctl was made. `words` is the
// buffer as it stood after the exchange.
struct Exchange {
  int rc;
  int error;
  Words words;
};

// The message is taken by value, so the caller's copy stays as sent and can be compared with the
// answer or sent again. Each call opens and closes the device once, which the statistics test
// counts on.
Exchange Send(Words words, unsigned long request = kPropertyIoctl) {
  int fd = open("/dev/vcio", O_RDONLY);
  if (fd < 0)
    return {-2, errno, words};
  // Cleared so that `error` is 0 after a successful call instead of a leftover from earlier work.
  errno = 0;
  int rc = ioctl(fd, request, words.data());
  // Saved before close, which may change errno.
  int error = errno;
  close(fd);
  return {rc, error, words};
}

// Nine words make 36 bytes: total size, request code 0, tag, buffer size, request length, three
// arguments and the end tag 0. The handle comes back in word 5, over the size.
Words AllocMessage(uint32_t size, uint32_t align, uint32_t flags) {
  return {36, 0, kAlloc, 12, 12, size, align, flags, 0};
}
// Seven words make 28 bytes. Word 5 carries the handle out and brings the answer back: a bus
// address for lock, a status for unlock and release.
Words HandleMessage(uint32_t tag, uint32_t handle) {
  return {28, 0, tag, 4, 4, handle, 0};
}

// Pads to eight digits because the mailbox commands print their words that way and the tests
// compare whole replies.
std::string Hex(uint32_t value) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08x", value);
  return hex;
}

// A refused command is recorded as a failure but does not stop the test, so this can also be used
// in TearDown, where the remaining clean-up must still run.
std::string Ok(const std::string& command) {
  std::string reply = RunCommand(command);
  EXPECT_EQ(reply.rfind("ok", 0), 0u) << command << ": " << reply;
  return reply;
}

// The tests of this process share one simulated mailbox. Each therefore starts from default
// settings with no blocks, and hands back whatever it allocated through handles_.
class Mailbox : public ::testing::Test {
 protected:
  void SetUp() override {
    Ok("mbox-fail none");
    Ok("mbox-device present");
    Ok("mbox-mknod allow");
    // A block leaked by an earlier test stops this one here, before it can upset the counts and
    // the free space that the tests rely on.
    ASSERT_EQ(Client::Fields(RunCommand("mbox-blocks"))["count"], "0");
  }
  void TearDown() override {
    // Settings are restored before the blocks are freed: with a fault still active or the device
    // absent, the unlock and release messages below would not get through.
    Ok("mbox-fail none");
    Ok("mbox-device present");
    Ok("mbox-mknod allow");
    for (uint32_t h : handles_) {
      // A locked block cannot be released, so the unlock goes first. Its answer is ignored, since
      // it fails harmlessly for a block that is not locked.
      Send(HandleMessage(kUnlock, h));
      Send(HandleMessage(kRelease, h));
    }
    EXPECT_EQ(Client::Fields(RunCommand("mbox-blocks"))["count"], "0");
  }
  // Returns 0 when the allocation is refused. The ioctl succeeds even then, so rc is checked in
  // both cases, and only real handles are kept for TearDown.
  uint32_t Allocate(uint32_t size, uint32_t align = 4096, uint32_t flags = 4) {
    Exchange e = Send(AllocMessage(size, align, flags));
    EXPECT_EQ(e.rc, 0);
    if (e.words[5] != 0)
      handles_.push_back(e.words[5]);
    return e.words[5];
  }
  std::vector<uint32_t> handles_;
};

TEST_F(Mailbox, AllocateLockUnlockReleaseWordForWord) {
  // 143360 bytes are exactly 35 pages of 4096, so the size reported further down is the same
  // whether or not it is rounded to pages.
  Exchange alloc = Send(AllocMessage(143360, 4096, 0x0C));
  ASSERT_EQ(alloc.rc, 0) << alloc.error;
  uint32_t handle = alloc.words[5];
  handles_.push_back(handle);
  EXPECT_NE(handle, 0u);
  // The answer is four bytes long, so only word 5 is replaced. Words 6 and 7 still hold the
  // alignment and flags of the request.
  EXPECT_EQ(alloc.words, (Words{36, kOk, kAlloc, 12, kOk | 4, handle, 4096, 0x0C, 0}));

  Exchange lock = Send(HandleMessage(kLock, handle));
  ASSERT_EQ(lock.rc, 0);
  uint32_t bus = lock.words[5];
  EXPECT_EQ(lock.words, (Words{28, kOk, kLock, 4, kOk | 4, bus, 0}));
  EXPECT_EQ(bus & 0xC0000000u, 0xC0000000u);
  EXPECT_EQ(bus % 4096, 0u);
  // Dropping the top two bits turns the bus address into a physical one: 0xFB000000 becomes
  // 0x3B000000, the start of the region.
  uint32_t phys = bus & 0x3FFFFFFF;
  EXPECT_GE(phys, kVcBase);
  EXPECT_LE(phys + 143360, kVcBase + kVcSize);

  std::string blocks = RunCommand("mbox-blocks");
  // The fields are handle, size, flags, lock count and bus address.
  EXPECT_EQ(blocks,
            "ok count=1 block=" + std::to_string(handle) + ",143360,0x0000000c,1," + Hex(bus));

  Exchange unlock = Send(HandleMessage(kUnlock, handle));
  // Here 0 in word 5 means success, unlike in the answers to allocate and lock.
  EXPECT_EQ(unlock.words, (Words{28, kOk, kUnlock, 4, kOk | 4, 0, 0}));
  EXPECT_NE(RunCommand("mbox-blocks").find(",0x0000000c,0,"), std::string::npos);
  Exchange release = Send(HandleMessage(kRelease, handle));
  EXPECT_EQ(release.words, (Words{28, kOk, kRelease, 4, kOk | 4, 0, 0}));
  handles_.clear();
  EXPECT_EQ(RunCommand("mbox-blocks"), "ok count=0");
  // The command shows the last message as it was sent, not as answered: the response code is still
  // 0 and the length 4 lacks the top bit. The first word, 0x1c, is the 28 bytes of a handle
  // message.
  EXPECT_EQ(RunCommand("mbox-last"),
            "ok words=0x0000001c,0x00000000,0x0003000f,0x00000004,0x00000004," + Hex(handle) +
                ",0x00000000");
}

TEST_F(Mailbox, BothPointerSizesOfTheRequestNumberAreAccepted) {
  // Both numbers are written out because kPropertyIoctl gives just the one that matches this
  // build's pointer size.
  for (unsigned long request : {0xC0046400ul, 0xC0086400ul}) {
    Exchange e = Send(AllocMessage(4096, 4096, 4), request);
    EXPECT_EQ(e.rc, 0) << std::hex << request;
    if (e.words[5] != 0)
      handles_.push_back(e.words[5]);
  }
  EXPECT_EQ(handles_.size(), 2u);
  // The same magic number with command 1 instead of 0 is a different request, which the device
  // does not know.
  Exchange other = Send(AllocMessage(4096, 4096, 4), _IOWR(100, 1, char*));
  EXPECT_EQ(other.rc, -1);
  EXPECT_EQ(other.error, ENOTTY);
}

TEST_F(Mailbox, BlocksAreDistinctPageAlignedAndHonourTheirAlignment) {
  // None of these sizes is checked as reported. They are chosen so that 100 bytes need one page,
  // 5000 need two and 4096 fill one exactly.
  uint32_t a = Allocate(100);
  uint32_t b = Allocate(5000, 0x10000);
  uint32_t c = Allocate(4096);
  ASSERT_TRUE(a && b && c);
  EXPECT_TRUE(a != b && b != c && a != c);
  uint32_t pa = Send(HandleMessage(kLock, a)).words[5] & 0x3FFFFFFF;
  uint32_t pb = Send(HandleMessage(kLock, b)).words[5] & 0x3FFFFFFF;
  uint32_t pc = Send(HandleMessage(kLock, c)).words[5] & 0x3FFFFFFF;
  EXPECT_EQ(pa % 4096, 0u);
  EXPECT_EQ(pb % 0x10000, 0u);
  struct Range {
    uint32_t start, size;
  };
  // Sizes are rounded up to whole pages, so the test also catches two blocks that share a page
  // without sharing the bytes asked for.
  std::vector<Range> ranges = {{pa, 4096}, {pb, 8192}, {pc, 4096}};
  for (size_t i = 0; i < ranges.size(); ++i) {
    for (size_t j = i + 1; j < ranges.size(); ++j) {
      // Two ranges are apart when one ends at or before the start of the other, so neighbours that
      // touch are accepted.
      bool apart = ranges[i].start + ranges[i].size <= ranges[j].start ||
                   ranges[j].start + ranges[j].size <= ranges[i].start;
      EXPECT_TRUE(apart) << i << " and " << j;
    }
  }
  EXPECT_EQ(Send(HandleMessage(kUnlock, a)).words[5], 0u);
  EXPECT_EQ(Send(HandleMessage(kUnlock, b)).words[5], 0u);
  EXPECT_EQ(Send(HandleMessage(kUnlock, c)).words[5], 0u);
}

TEST_F(Mailbox, RefusedAllocations) {
  EXPECT_EQ(Allocate(0), 0u);               // nothing to allocate
  EXPECT_EQ(Allocate(4096, 3000), 0u);      // not a power of two
  EXPECT_EQ(Allocate(kVcSize + 4096), 0u);  // larger than the region
  // This succeeds only in an empty region, which SetUp has made sure of by requiring a block count
  // of 0.
  uint32_t all = Allocate(kVcSize);         // the whole region...
  EXPECT_NE(all, 0u);
  EXPECT_EQ(Allocate(4096), 0u);  // ...leaves no room
}

TEST_F(Mailbox, UnknownLockedAndReleasedHandlesFail) {
  // An unknown handle gets 0 in place of a bus address, while the two calls that return a status
  // get kFailed.
  EXPECT_EQ(Send(HandleMessage(kLock, 999999)).words[5], 0u);
  EXPECT_EQ(Send(HandleMessage(kUnlock, 999999)).words[5], kFailed);
  EXPECT_EQ(Send(HandleMessage(kRelease, 999999)).words[5], kFailed);

  uint32_t h = Allocate(4096);
  EXPECT_EQ(Send(HandleMessage(kUnlock, h)).words[5], kFailed);  // never locked
  Send(HandleMessage(kLock, h));
  EXPECT_EQ(Send(HandleMessage(kRelease, h)).words[5], kFailed);  // still locked: kept
  EXPECT_EQ(Client::Fields(RunCommand("mbox-blocks"))["count"], "1");
  EXPECT_EQ(Send(HandleMessage(kUnlock, h)).words[5], 0u);
  EXPECT_EQ(Send(HandleMessage(kRelease, h)).words[5], 0u);
  handles_.clear();
  // A released handle is gone for good, and never handed out again.
  EXPECT_EQ(Send(HandleMessage(kLock, h)).words[5], 0u);
  uint32_t next = Allocate(4096);
  EXPECT_NE(next, h);
}

// `fault` is the word given to mbox-fail, `tag` the request it should spoil and `answer` the value
// then expected in word 5.
struct FaultCase {
  const char* fault;
  uint32_t tag;
  uint32_t answer;
};

void PrintTo(const FaultCase& c, std::ostream* os) {
  *os << c.fault;
}

class MailboxFault : public Mailbox, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(MailboxFault, InjectedAnswerAndRecovery) {
  const FaultCase& c = GetParam();
  uint32_t h = Allocate(4096);
  // The block is first brought to the state in which the tested request would succeed: locked for
  // unlock, locked and unlocked again for release. The failure can then come only from the fault.
  if (c.tag != kLock)
    Send(HandleMessage(kLock, h));
  if (c.tag == kRelease)
    Send(HandleMessage(kUnlock, h));
  Ok(std::string("mbox-fail ") + c.fault);
  Words request = c.tag == kAlloc ? AllocMessage(4096, 4096, 4) : HandleMessage(c.tag, h);
  Exchange e = Send(request);
  // The ioctl and the message as a whole still succeed. Only the value in the tag shows the
  // failure, so a caller that checks rc alone would miss it.
  EXPECT_EQ(e.rc, 0);
  EXPECT_EQ(e.words[1], kOk);
  EXPECT_EQ(e.words[5], c.answer);
  // The fault changed nothing: the block is as it was.
  std::string blocks = RunCommand("mbox-blocks");
  // One block means that a failed allocation added none and a failed release removed none.
  EXPECT_EQ(Client::Fields(blocks)["count"], "1") << blocks;
  Ok("mbox-fail none");
  // The very same words are sent again, which works because Send changed only its own copy.
  Exchange healthy = Send(request);
  EXPECT_NE(healthy.words[5], c.answer);
  // The healthy retry made a second block, which TearDown must free along with the first.
  if (c.tag == kAlloc)
    handles_.push_back(healthy.words[5]);
  if (c.tag == kRelease)
    handles_.clear();
}

// An injected lock fault answers kFailed, whereas locking an unknown handle answers 0, so callers
// can meet both values.
INSTANTIATE_TEST_SUITE_P(Faults, MailboxFault,
                         ::testing::Values(FaultCase{"alloc", kAlloc, 0},
                                           FaultCase{"lock", kLock, kFailed},
                                           FaultCase{"unlock", kUnlock, kFailed},
                                           FaultCase{"release", kRelease, kFailed}),
                         [](const ::testing::TestParamInfo<FaultCase>& info) {
                           return std::string(info.param.fault);
                         });

TEST_F(Mailbox, FailedExchangeLeavesTheBufferAlone) {
  Ok("mbox-fail ioctl");
  Words request = AllocMessage(4096, 4096, 4);
  Exchange e = Send(request);
  EXPECT_EQ(e.rc, -1);
  EXPECT_EQ(e.error, EIO);
  // With the ioctl itself failing, not even the response code is written and word 1 is still 0.
  EXPECT_EQ(e.words, request);
  EXPECT_EQ(RunCommand("mbox-blocks"), "ok count=0");
  EXPECT_EQ(RunCommand("mbox-fail bogus"), "error unknown mailbox fault 'bogus'");
}

struct MalformedCase {
  const char* what;
  Words words;
};

void PrintTo(const MalformedCase& c, std::ostream* os) {
  *os << c.what;
}

class MalformedMessage : public Mailbox, public ::testing::WithParamInterface<MalformedCase> {};

// A malformed message is refused as a whole: the call fails, the buffer comes back unchanged and
// no block is made, even where the tag asks for one.
TEST_P(MalformedMessage, IsRefusedWithEinvalAndAnswersNothing) {
  Exchange e = Send(GetParam().words);
  EXPECT_EQ(e.rc, -1);
  EXPECT_EQ(e.error, EINVAL);
  EXPECT_EQ(e.words, GetParam().words);
  EXPECT_EQ(RunCommand("mbox-blocks"), "ok count=0");
}

// Every message breaks one rule. In no_end_tag, 32 bytes are used up by two header words, three
// tag words and three arguments, leaving no room for the closing 0. In tag_overruns, the value
// buffer starts at byte 20 and claims 12 bytes, so it would end at 32 in a message of 28. In
// unpadded_buffer, the size 6 is not a multiple of 4.
INSTANTIATE_TEST_SUITE_P(
    Messages, MalformedMessage,
    ::testing::Values(MalformedCase{"response_code_set",
                                    {36, kOk, kAlloc, 12, 12, 4096, 4096, 4, 0}},
                      MalformedCase{"size_not_words", {35, 0, kAlloc, 12, 12, 4096, 4096, 4, 0}},
                      MalformedCase{"too_short", {8, 0, 0}},
                      MalformedCase{"no_end_tag", {32, 0, kAlloc, 12, 12, 4096, 4096, 4}},
                      MalformedCase{"tag_overruns", {28, 0, kAlloc, 12, 12, 4096, 0}},
                      MalformedCase{"alloc_buffer_too_small", {28, 0, kAlloc, 4, 4, 4096, 0}},
                      MalformedCase{"request_longer_than_buffer", {28, 0, kLock, 4, 8, 1, 0}},
                      MalformedCase{"request_bit_set", {28, 0, kLock, 4, kOk | 4, 1, 0}},
                      MalformedCase{"unpadded_buffer", {32, 0, kLock, 6, 4, 1, 0, 0}}),
    [](const ::testing::TestParamInfo<MalformedCase>& info) { return info.param.what; });

TEST_F(Mailbox, UnknownTagsAreLeftUnansweredBesideKnownOnes) {
  Words words = {48, 0, 0x00010001, 8, 0, 0x1111, 0x2222, kAlloc, 12, 12, 4096, 4096};
  words.push_back(4);
  words.push_back(0);
  // The 48 above is only a first value. With the last two words added there are 14, so the message
  // is 56 bytes long.
  words[0] = static_cast<uint32_t>(words.size() * 4);
  Exchange e = Send(words);
  ASSERT_EQ(e.rc, 0);
  EXPECT_EQ(e.words[1], kOk);
  EXPECT_EQ(e.words[4], 0u);  // the unknown tag's request size is not turned into a response
  EXPECT_EQ(e.words[5], 0x1111u);
  // The unknown tag takes words 2 to 6, three of header and two of data, so the allocation starts
  // at word 7, with its length in word 9 and its handle in word 10.
  EXPECT_EQ(e.words[9], kOk | 4);
  EXPECT_NE(e.words[10], 0u);
  handles_.push_back(e.words[10]);
}

TEST_F(Mailbox, NewBlocksHoldStaleBytesVisibleThroughDevMem) {
  uint32_t h = Allocate(8192);
  uint32_t phys = Send(HandleMessage(kLock, h)).words[5] & 0x3FFFFFFF;
  int fd = open("/dev/mem", O_RDWR | O_SYNC);
  ASSERT_GE(fd, 0);
  // A mapping outlives the descriptor it was made from, so the descriptor can be closed at once.
  void* p = mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_SHARED, fd, phys);
  close(fd);
  ASSERT_NE(p, MAP_FAILED) << strerror(errno);
  auto* words = static_cast<volatile uint32_t*>(p);
  // New memory is not zeroed. The first and the last of the 2048 words are checked, so the fill
  // must reach both ends of the block.
  EXPECT_EQ(words[0], 0xA5A5A5A5u);
  EXPECT_EQ(words[2047], 0xA5A5A5A5u);
  words[3] = 0x12345678;
  char addr[32];
  // Word 3 lies 12 bytes into the block. The control command must find there what was stored
  // through the mapping.
  std::snprintf(addr, sizeof addr, "0x%x", phys + 12);
  EXPECT_EQ(RunCommand(std::string("mem-read ") + addr), "ok value=0x12345678");
  munmap(p, 8192);
  Send(HandleMessage(kUnlock, h));
}

// Adds a path for a fallback device node, and checks after each test that no node is left
// registered.
class MailboxNode : public Mailbox {
 protected:
  void SetUp() override {
    Mailbox::SetUp();
    // The process id keeps test processes that run at the same time from using the same path.
    node_ = "/tmp/mailbox-" + std::to_string(getpid());
  }
  void TearDown() override {
    // The result is ignored because a test may have unlinked the node already.
    unlink(node_.c_str());
    EXPECT_EQ(RunCommand("mbox-nodes"), "ok count=0");
    Mailbox::TearDown();
  }
  std::string node_;
};

TEST_F(MailboxNode, FallbackNodeServesTheMailboxUntilUnlinked) {
  Ok("mbox-device absent");
  errno = 0;
  EXPECT_EQ(open("/dev/vcio", O_RDONLY), -1);
  EXPECT_EQ(errno, ENOENT);
  struct stat st;
  EXPECT_EQ(stat("/dev/vcio", &st), -1);

  ASSERT_EQ(mknod(node_.c_str(), S_IFCHR | 0600, makedev(100, 0)), 0) << strerror(errno);
  ASSERT_EQ(stat(node_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  // The mode also carries the file type, so only the permission bits are compared.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(major(st.st_rdev), 100u);
  EXPECT_EQ(minor(st.st_rdev), 0u);
  EXPECT_EQ(RunCommand("mbox-nodes"), "ok count=1 node=" + node_);
  errno = 0;
  EXPECT_EQ(mknod(node_.c_str(), S_IFCHR | 0600, makedev(100, 0)), -1);
  EXPECT_EQ(errno, EEXIST);

  int fd = open(node_.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(unlink(node_.c_str()), 0);  // the open descriptor stays usable
  EXPECT_NE(stat(node_.c_str(), &st), 0);
  Words alloc = AllocMessage(4096, 4096, 4);
  // Send cannot be used here, as it opens /dev/vcio, which is absent. The ioctl writes the answer
  // straight into `alloc`.
  ASSERT_EQ(ioctl(fd, kPropertyIoctl, alloc.data()), 0);
  EXPECT_NE(alloc[5], 0u);
  // The block belongs to the mailbox and not to the node. TearDown makes /dev/vcio present again
  // and frees it through that.
  handles_.push_back(alloc[5]);
  close(fd);
  EXPECT_EQ(RunCommand("mbox-nodes"), "ok count=0");
}

TEST_F(MailboxNode, NodeCreationAndOpeningCanFail) {
  Ok("mbox-device absent");
  Ok("mbox-mknod deny");
  errno = 0;
  EXPECT_EQ(mknod(node_.c_str(), S_IFCHR | 0600, makedev(100, 0)), -1);
  EXPECT_EQ(errno, EPERM);
  Ok("mbox-mknod allow");
  Ok("mbox-device nodriver");
  // Without a driver the node can still be created. The lack shows only when it is opened, as
  // ENXIO.
  ASSERT_EQ(mknod(node_.c_str(), S_IFCHR | 0600, makedev(100, 0)), 0);
  errno = 0;
  EXPECT_EQ(open(node_.c_str(), O_RDONLY), -1);
  EXPECT_EQ(errno, ENXIO);
  EXPECT_EQ(unlink(node_.c_str()), 0);
  // A node in a directory that does not exist cannot be made.
  errno = 0;
  EXPECT_EQ(mknod("/tmp/qnhwsim-no-such-dir/mailbox", S_IFCHR | 0600, makedev(100, 0)), -1);
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(MailboxNode, OtherNodesAreLeftToTheSystem) {
  std::string fifo = node_ + ".fifo";
  ASSERT_EQ(mknod(fifo.c_str(), S_IFIFO | 0600, 0), 0) << strerror(errno);
  struct stat st;
  ASSERT_EQ(stat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  // A FIFO made with the same call is an ordinary file system object and must not be listed as a
  // mailbox node.
  EXPECT_EQ(RunCommand("mbox-nodes"), "ok count=0");
  EXPECT_EQ(unlink(fifo.c_str()), 0);
}

TEST_F(Mailbox, StatsCountOpensClosesAndMessages) {
  // The counters run on through the whole process, so the test compares differences and not
  // absolute values.
  auto before = Client::Fields(RunCommand("mbox-stats"));
  Send(HandleMessage(kLock, 424242));
  Send(HandleMessage(kLock, 424242));
  auto after = Client::Fields(RunCommand("mbox-stats"));
  EXPECT_EQ(std::stoul(after["opens"]) - std::stoul(before["opens"]), 2u);
  EXPECT_EQ(std::stoul(after["closes"]) - std::stoul(before["closes"]), 2u);
  // The handle is unknown and both locks are refused, yet each still counts as a message.
  EXPECT_EQ(std::stoul(after["messages"]) - std::stoul(before["messages"]), 2u);
  EXPECT_EQ(after["open"], "0");
  struct stat st;
  ASSERT_EQ(stat("/dev/vcio", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  EXPECT_EQ(major(st.st_rdev), 100u);
}

TEST(MailboxReport, ExitReportListsBlocksAndNodesLeftBehind) {
  char name[] = "/tmp/qnhwsim-report-XXXXXX";
  int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  close(fd);
  // The report is written when a program exits, so a separate process has to leave the block and
  // the node behind.
  ProgramResult r = probe::RunProbe("leave", {{"QN_HWSIM_REPORT", name}});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(r.out.rfind("left ", 0), 0u) << r.out;
  // Skips the five characters of "left " and puts "ok " in front, which gives the line the form of
  // a command reply for Fields to split.
  auto fields = Client::Fields("ok " + r.out.substr(5));
  std::ifstream in(name);
  std::stringstream report;
  report << in.rdbuf();
  unlink(name);
  // The probe names its handle, but the bus address is not known here, so the expected text stops
  // right after its 0x.
  EXPECT_NE(report.str().find("mbox-block handle=" + fields["handle"] +
                              " size=8192 flags=0x00000004 locks=1 bus=0x"),
            std::string::npos)
      << report.str();
  EXPECT_NE(report.str().find("mbox-node path=" + fields["node"] + "\n"), std::string::npos)
      << report.str();

  // A program that leaves nothing behind has no mailbox lines in its report.
  std::strcpy(name, "/tmp/qnhwsim-report-XXXXXX");
  fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  close(fd);
  r = probe::RunProbe("command:mbox-stats", {{"QN_HWSIM_REPORT", name}});
  ASSERT_EQ(r.status, 0);
  std::ifstream clean(name);
  std::stringstream empty;
  empty << clean.rdbuf();
  unlink(name);
  EXPECT_EQ(empty.str().find("mbox-"), std::string::npos) << empty.str();
}

}  // namespace
}  // namespace qnhwsim
