// Tests of the journal stream detection and of the priority prefixes it leads to.
#include "log/journal_stream.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// Two connected stream sockets, closed at the end of the test.
class SocketPair {
 public:
  // EXPECT, not ASSERT, because a fatal gtest assertion returns from the function and cannot be
  // used in a constructor.
  SocketPair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_), 0); }
  ~SocketPair() {
    close(fds_[0]);
    close(fds_[1]);
  }
  // A copy would close the same two descriptors a second time.
  SocketPair(const SocketPair&) = delete;
  SocketPair& operator=(const SocketPair&) = delete;
  int First() const { return fds_[0]; }
  int Second() const { return fds_[1]; }

 private:
  // If socketpair fails, the destructor closes -1, which just returns an error, and not some
  // unrelated descriptor.
  int fds_[2] = {-1, -1};
};

// The return type needs the word struct because a function named stat exists too. The value starts
// zeroed, so a failed fstat still returns defined contents along with the test failure.
struct stat Status(int fd) {
  struct stat status {};
  EXPECT_EQ(fstat(fd, &status), 0);
  return status;
}

std::string Decimal(unsigned long long value) {
  return std::to_string(value);
}

TEST(IsJournalStream, TrueOnlyForTheDeviceAndInodeOfTheDescriptor) {
  SocketPair sockets;
  const struct stat own = Status(sockets.First());
  const struct stat other = Status(sockets.Second());
  // The case with the other end's inode expects false, which makes sense only if the two inodes
  // differ.
  ASSERT_NE(own.st_ino, other.st_ino);
  // With device 8 and inode 1234, for example, the one matching value would be "8:1234".
  const std::string dev = Decimal(own.st_dev);
  const std::string ino = Decimal(own.st_ino);
  struct Case {
    std::string value;
    bool expected;
  };
  // Only the first value matches. The blank, plus and minus cases matter because the strtoull
  // family skips leading blanks and accepts signs, so a lenient parse would let them pass. The
  // newline and ":0" cases require that nothing follows the inode.
  const std::vector<Case> cases = {
      {dev + ":" + ino, true},
      {dev + ":" + Decimal(other.st_ino), false},    // the other end: another inode
      {Decimal(own.st_dev + 1) + ":" + ino, false},  // same inode number, another device
      {ino + ":" + dev, false},
      {"", false},
      {":", false},
      {dev + ":", false},
      {":" + ino, false},
      {dev, false},
      {dev + ":" + ino + "\n", false},
      {dev + ":" + ino + ":0", false},
      {" " + dev + ":" + ino, false},
      {"+" + dev + ":" + ino, false},
      {dev + ": " + ino, false},
      {dev + ":-" + ino, false},
      {"0x" + dev + ":" + ino, false},
      {"18446744073709551616:" + ino, false},  // 2^64: out of range
  };
  for (const Case& c : cases)
    EXPECT_EQ(qn::log::IsJournalStream(c.value.c_str(), sockets.First()), c.expected)
        << "\"" << c.value << "\"";
}

TEST(IsJournalStream, FalseWithoutAValueOrAnOpenDescriptor) {
  // Both variables outlive the inner block, whose end closes the sockets, so the last check uses a
  // value that was right for a descriptor that no longer exists.
  int fd = -1;
  std::string value;
  {
    SocketPair sockets;
    fd = sockets.First();
    const struct stat own = Status(fd);
    value = Decimal(own.st_dev) + ":" + Decimal(own.st_ino);
    EXPECT_FALSE(qn::log::IsJournalStream(nullptr, fd));
    // Shows that the value matches while the socket is open; without this, the false result after
    // closing could come from a badly built value.
    ASSERT_TRUE(qn::log::IsJournalStream(value.c_str(), fd));
  }
  EXPECT_FALSE(qn::log::IsJournalStream(value.c_str(), fd));  // closed now
}

struct AppendCase {
  const char* name;
  std::string before;  // already in the buffer
  bool atLineStart;
  std::string text;
  int priority;
  std::string after;  // the buffer afterwards
  bool atLineStartAfter;
};

void PrintTo(const AppendCase& c, std::ostream* os) {
  *os << c.name;
}

class AppendWithPriorityPrefixesTest : public ::testing::TestWithParam<AppendCase> {};

TEST_P(AppendWithPriorityPrefixesTest, PrefixesTheLinesThatStart) {
  const AppendCase& c = GetParam();
  std::string out = c.before;
  // A local copy, because the call updates the flag through a reference and the parameter is
  // const.
  bool atLineStart = c.atLineStart;
  qn::log::AppendWithPriorityPrefixes(out, c.text.data(), c.text.size(), c.priority, atLineStart);
  EXPECT_EQ(out, c.after);
  EXPECT_EQ(atLineStart, c.atLineStartAfter);
}

// The flag carries the line state from one call to the next. In SeveralLines, "a\n\nb\nc" has four
// line starts, so "<5>" appears four times, and the flag ends false because "c" is unfinished. In
// EndThenStart the first newline only completes "<6>x" and gets no prefix; "Fatal" then starts a
// line with "<2>". Empty text changes neither the buffer nor the flag.
INSTANTIATE_TEST_SUITE_P(
    Cases, AppendWithPriorityPrefixesTest,
    ::testing::Values(
        AppendCase{"WholeLine", "", true, "started\n", 6, "<6>started\n", true},
        AppendCase{"FirstPiece", "", true, "Connecting", 6, "<6>Connecting", false},
        AppendCase{"LaterPiece", "<6>Connecting", false, ".", 2, "<6>Connecting.", false},
        AppendCase{"EndOfLine", "<6>x", false, "\n", 2, "<6>x\n", true},
        AppendCase{"EmptyLine", "", true, "\n", 2, "<2>\n", true},
        AppendCase{"SeveralLines", "", true, "a\n\nb\nc", 5, "<5>a\n<5>\n<5>b\n<5>c", false},
        AppendCase{"EndThenStart", "<6>x", false, "\nFatal\n", 2, "<6>x\n<2>Fatal\n", true},
        AppendCase{"NothingWritten", "<6>x", false, "", 0, "<6>x", false},
        AppendCase{"Emergency", "", true, "e\n", 0, "<0>e\n", true},
        AppendCase{"Debug", "", true, "d\n", 7, "<7>d\n", true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
