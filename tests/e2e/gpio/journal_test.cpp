// qn-hid-server with its standard error on a stream socket standing in for the journal's: the
// priority prefix of each line when JOURNAL_STREAM names that socket, plain lines otherwise.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "gpioboardtest.h"

namespace qn::e2e {
namespace {

// A connected pair of Unix stream sockets, as the journal hands a service.
std::array<int, 2> StreamSocketPair() {
  std::array<int, 2> ends{-1, -1};
  EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends.data()), 0);
  return ends;
}

// "DEV:INODE" of a descriptor, in decimal, as the service manager writes JOURNAL_STREAM.
std::string DeviceAndInode(int fd) {
  struct stat status {};
  EXPECT_EQ(fstat(fd, &status), 0);
  return std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
}

class JournalStreamTest : public GpioBoardTest {
 protected:
  void TearDown() override {
    GpioBoardTest::TearDown();
    for (int fd : otherStream_)
      if (fd >= 0)
        close(fd);
  }

  // Starts the daemon on the board with standard error on a stream socket. JOURNAL_STREAM
  // names that socket, or (namesItsStderr false) another stream socket that stays open.
  void LaunchOnSocket(bool namesItsStderr, const std::string& extraInit = "") {
    const std::array<int, 2> stderrSocket = StreamSocketPair();
    ProgramOptions options = GpioBoardOptions(SimSocket(), extraInit);
    options.env["QN_HWSIM_REPORT"] = ReportFile();
    if (namesItsStderr) {
      options.env["JOURNAL_STREAM"] = DeviceAndInode(stderrSocket[1]);
    } else {
      otherStream_ = StreamSocketPair();
      options.env["JOURNAL_STREAM"] = DeviceAndInode(otherStream_[1]);
    }
    options.stderrChannel = stderrSocket;
    server = &StartServer(options);
  }

  // A normal start, a short press of BTN_OK, a colour, and SIGTERM; the standard error.
  std::vector<std::string> RunOnce(const std::string& servingLine, const std::string& pressLine) {
    client->Subscribe("type='signal',interface='" + std::string(kHidInterface) + "'");
    EXPECT_TRUE(server->WaitForStderrLine(servingLine)) << server->Stderr();
    EXPECT_TRUE(client->WaitForName(kHidName));
    Press(17);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Release(17);
    EXPECT_TRUE(server->WaitForStderrLine(pressLine)) << server->Stderr();
    EXPECT_EQ(SetColor(255, 0, 16).errorName, "");
    EXPECT_EQ(StopWith(*server, SIGTERM), 0);
    EXPECT_TRUE(server->WaitForStreamsClosed());
    return server->StderrLines();
  }

 private:
  std::array<int, 2> otherStream_{-1, -1};
};

TEST_F(JournalStreamTest, EachLineStartsWithThePriorityOfItsFirstStatement) {
  LaunchOnSocket(true);
  const std::vector<std::string> expected = {
      "<6>Quorrin HID Server 4.0.0 starting...",
      // Four statements at info form each of these lines.
      "<6>Connecting to Home button...",
      "<6>Connecting to other buttons...",
      "<7>** PWM Output",
      // One debug statement writes an empty line and the next one.
      "<7>",
      "<7> -- Creating DmaPwmGenerator using channel 14 --",
      "<6>Initialization complete, listening to HID requests.",
      // From the button timer's thread.
      "<7>SHORT PRESS : BTN_OK",
      "<7>Got color request: RGB(255,0,16) - ",
      "<7>Clearing color",
      "<6>Stopping normally",
      "<7> -- DmaPwmGenerator destroyed -- ",
  };
  EXPECT_EQ(
      RunOnce("<6>Initialization complete, listening to HID requests.", "<7>SHORT PRESS : BTN_OK"),
      expected);
}

TEST_F(JournalStreamTest, JournalStreamNamingAnotherSocketLeavesTheLinesPlain) {
  LaunchOnSocket(false);
  const std::vector<std::string> expected = {
      "Quorrin HID Server 4.0.0 starting...",
      "Connecting to Home button...",
      "Connecting to other buttons...",
      "** PWM Output",
      "",
      " -- Creating DmaPwmGenerator using channel 14 --",
      "Initialization complete, listening to HID requests.",
      "SHORT PRESS : BTN_OK",
      "Got color request: RGB(255,0,16) - ",
      "Clearing color",
      "Stopping normally",
      " -- DmaPwmGenerator destroyed -- ",
  };
  EXPECT_EQ(RunOnce("Initialization complete, listening to HID requests.", "SHORT PRESS : BTN_OK"),
            expected);
}

struct FailureCase {
  const char* name;
  const char* init;  // what the board does before the daemon starts
  // Standard error from the banner up to the fatal line, which starts with fatalStart.
  std::vector<std::string> before;
  const char* fatalStart;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.name;
}

class JournalStartFailureTest : public JournalStreamTest,
                                public ::testing::WithParamInterface<FailureCase> {};

// The fatal statement ends the progress line in its first statement's priority, then writes its
// own lines at crit.
TEST_P(JournalStartFailureTest, TheFatalLinesAreCritical) {
  const FailureCase& c = GetParam();
  LaunchOnSocket(true, c.init);
  ASSERT_TRUE(server->WaitForExit());
  EXPECT_EQ(server->ExitCode(), 255);
  ASSERT_TRUE(server->WaitForStreamsClosed());
  const std::vector<std::string> lines = server->StderrLines();
  ASSERT_EQ(lines.size(), c.before.size() + 2) << server->Stderr();
  for (size_t i = 0; i < c.before.size(); ++i)
    EXPECT_EQ(lines[i], c.before[i]) << i;
  EXPECT_EQ(lines[c.before.size()].rfind(c.fatalStart, 0), 0u) << lines[c.before.size()];
  EXPECT_EQ(lines.back(), "<2>Quitting now... ");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JournalStartFailureTest,
    ::testing::Values(
        FailureCase{"ChipAbsent",
                    "gpio-chip absent",
                    {"<6>Quorrin HID Server 4.0.0 starting...", "<6>Connecting to Home button"},
                    "<2>Fatal error during hardware initialization: cannot open GPIO device"},
        FailureCase{"LedLineHeld",
                    "gpio-hold 5 other-driver",
                    {"<6>Quorrin HID Server 4.0.0 starting...", "<6>Connecting to Home button...",
                     "<6>Connecting to other buttons...", "<2>"},
                    "<2>Fatal error during hardware initialization: error requesting GPIO lines"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qn::e2e
