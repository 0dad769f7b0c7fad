// The GPIO build logging to a standard error that fails: a pipe whose reader has gone, one whose
// reader stalls so that it fills, and a journal stream socket (standard output and error) that
// stalls. None stops, blocks or kills the daemon.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/socket.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "boards.h"
#include "boardtest.h"
#include "busclient.h"
#include "cross_command.h"
#include "daemonundertest.h"
#include "hidnames.h"
#include "privatebus.h"
#include "programs.h"
#include "scratchdir.h"
#include "watchdog.h"

extern char** environ;

namespace qn::e2e {
namespace {

using std::chrono::milliseconds;

constexpr auto kBound = std::chrono::seconds(30);

// The GPIO daemon under the simulator with its standard error on a pipe the test holds, or, as
// the journal takes them, standard output and error on one stream socket.
class StderrPipeDaemon {
 public:
  StderrPipeDaemon(const PrivateBus& bus, bool journalSocket) {
    int fds[2];
    if (journalSocket) {
      if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        throw std::runtime_error("socketpair");
      // Small buffers, so that a few kilobytes fill the stream.
      const int size = 4096;
      setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
      setsockopt(fds[0], SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    } else if (pipe2(fds, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe");
    }
    read_ = fds[0];
    std::map<std::string, std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string text = *entry;
      const auto eq = text.find('=');
      if (eq != std::string::npos)
        env[text.substr(0, eq)] = text.substr(eq + 1);
    }
    env.erase("DBUS_SESSION_BUS_ADDRESS");
    env["DBUS_SYSTEM_BUS_ADDRESS"] = bus.Address();
    env["LD_PRELOAD"] = HwsimPreload();
    env["QN_HWSIM_BOARD"] = "pi3";
    env["QN_HWSIM_REPORT"] = dir_.File("report.txt");
    env["QN_HWSIM_INIT"] = gpio_board::IdleLevels();
    std::vector<std::string> entries;
    for (const auto& [name, value] : env)
      entries.push_back(name + "=" + value);
    // In a cross-built tree the daemon starts under the emulator, as every harness program does.
    std::vector<std::string> command = {ProgramPath(HidBuild::kGpio)};
    qn::cross::ForThisMachine(command, entries);
    std::vector<char*> envp;
    for (std::string& e : entries)
      envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<char*> argv;
    for (std::string& a : command)
      argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    if (journalSocket)
      posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    else
      posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0)
      throw std::runtime_error("cannot start the daemon");
  }

  ~StderrPipeDaemon() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    CloseReader();
  }
  StderrPipeDaemon(const StderrPipeDaemon&) = delete;
  StderrPipeDaemon& operator=(const StderrPipeDaemon&) = delete;

  pid_t Pid() const { return pid_; }
  int Reader() const { return read_; }

  // Reads standard error until a line equal to `line` has come; false at the bound or EOF.
  bool ReadUntilLine(const std::string& line) {
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    while (std::chrono::steady_clock::now() < deadline) {
      const size_t at = text_.find(line + "\n");
      if (at != std::string::npos && (at == 0 || text_[at - 1] == '\n'))
        return true;
      pollfd readable = {read_, POLLIN, 0};
      if (poll(&readable, 1, 100) != 1)
        continue;
      char buffer[4096];
      const ssize_t n = read(read_, buffer, sizeof buffer);
      if (n <= 0)
        return false;
      text_.append(buffer, static_cast<size_t>(n));
    }
    return false;
  }

  // Reads what standard error holds until it stays empty for `quiet`.
  void Drain(milliseconds quiet) {
    for (;;) {
      pollfd readable = {read_, POLLIN, 0};
      if (poll(&readable, 1, static_cast<int>(quiet.count())) != 1)
        return;
      char buffer[4096];
      const ssize_t n = read(read_, buffer, sizeof buffer);
      if (n <= 0)
        return;
      text_.append(buffer, static_cast<size_t>(n));
    }
  }

  const std::string& Text() const { return text_; }

  void CloseReader() {
    if (read_ >= 0)
      close(read_);
    read_ = -1;
  }

  // SIGTERM, then the exit code (128 + signal when killed); -1 at the bound.
  int Stop(bool keepReading) {
    kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      const pid_t r = waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      if (keepReading && read_ >= 0)
        Drain(milliseconds(10));
      else
        usleep(10000);
    }
    return -1;
  }

  // The simulator's exit report lines of a DMA channel left running.
  std::string RunningChannels() {
    std::ifstream report(dir_.File("report.txt"));
    std::string line;
    std::string running;
    while (std::getline(report, line)) {
      if (line.rfind("dma-channel", 0) == 0 && line.find("active=1") != std::string::npos)
        running += line + "\n";
    }
    return running;
  }

  bool Running() {
    int status = 0;
    return !exited_ && waitpid(pid_, &status, WNOHANG) == 0;
  }

 private:
  ScratchDir dir_{"qn-logpipe"};
  pid_t pid_ = -1;
  int read_ = -1;
  bool exited_ = false;
  std::string text_;
};

CallResult SetColor(BusClient& client, int r, int g = 0) {
  return client.Call(
      kHidName, kHidPath, kHidInterface, "SetColor",
      [r, g](sd_bus_message* m) { sd_bus_message_append(m, "yyy", r, g, 0); }, milliseconds(5000));
}

class LogPipeTest : public BoardTest {
 protected:
  void SetUp() override {
    if (!BuildAvailable(HidBuild::kGpio))
      GTEST_SKIP() << "no GPIO build in this tree";
    BoardTest::SetUp();
  }

  void TearDown() override {
    daemon.reset();
    BoardTest::TearDown();
  }

  void Launch(bool journalSocket) {
    daemon = std::make_unique<StderrPipeDaemon>(*bus, journalSocket);
    ASSERT_TRUE(daemon->ReadUntilLine("Initialization complete, listening to HID requests."))
        << daemon->Text();
    ASSERT_TRUE(client->WaitForName(kHidName, kBound));
  }

  std::unique_ptr<StderrPipeDaemon> daemon;
};

// Every request writes a log line: with nobody reading standard error, they all still succeed.
TEST_F(LogPipeTest, ReaderGoneNeitherKillsNorStopsTheDaemon) {
  Launch(false);
  Watchdog watchdog(daemon->Pid(), kBound * 2);
  daemon->CloseReader();
  for (int i = 0; i < 5; ++i) {
    const CallResult r = SetColor(*client, 10 + i);
    EXPECT_TRUE(r.ok) << i << ": " << r.errorName;
  }
  EXPECT_TRUE(daemon->Running());
  EXPECT_EQ(daemon->Stop(false), 0);
  EXPECT_FALSE(watchdog.Fired());
}

// A reader that stops reading: the pipe (two pages) fills, and the requests are still answered;
// once it reads again, a note says how many lines were dropped, and the stop is the normal one.
TEST_F(LogPipeTest, FullPipeDoesNotBlockTheDaemon) {
  Launch(false);
  Watchdog watchdog(daemon->Pid(), kBound * 3);
  ASSERT_GT(fcntl(daemon->Reader(), F_SETPIPE_SZ, 8192), 0);
  // Each request logs a line of about 35 bytes: 600 of them are more than two pipes full.
  for (int i = 0; i < 600; ++i) {
    const CallResult r = SetColor(*client, i % 256);
    ASSERT_TRUE(r.ok) << i << ": " << r.errorName << " " << r.errorMessage;
  }
  EXPECT_TRUE(daemon->Running());
  daemon->Drain(milliseconds(300));
  ASSERT_TRUE(SetColor(*client, 7, 1).ok);
  ASSERT_TRUE(daemon->ReadUntilLine("Got color request: RGB(7,1,0) - ")) << daemon->Text();
  EXPECT_NE(daemon->Text().find(" log lines dropped: standard error took nothing)\n"),
            std::string::npos);
  EXPECT_EQ(daemon->Stop(true), 0);
  EXPECT_TRUE(daemon->ReadUntilLine("Stopping normally"));
  EXPECT_FALSE(watchdog.Fired());
}

// The journal stops reading the service's stream (a socket, where the lines go without waiting):
// requests are still answered, and the stop ends with the DMA channel reset.
TEST_F(LogPipeTest, StalledJournalStreamHoldsNeitherRequestsNorTheStop) {
  Launch(true);
  Watchdog watchdog(daemon->Pid(), kBound * 3);
  for (int i = 0; i < 600; ++i) {
    const CallResult r = SetColor(*client, i % 256);
    ASSERT_TRUE(r.ok) << i << ": " << r.errorName << " " << r.errorMessage;
  }
  EXPECT_EQ(daemon->Stop(false), 0);
  EXPECT_FALSE(watchdog.Fired());
  EXPECT_EQ(daemon->RunningChannels(), "");
}

}  // namespace
}  // namespace qn::e2e
