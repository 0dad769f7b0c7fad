// The service watchdog: which environment asks for pings, and pings from the dispatcher's tick
// only while the server's workers run, received on a socket the test owns.
#include "bus/servicewatchdog.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

namespace qn::bus {
namespace {

using std::chrono::milliseconds;

// Tests the watchdog in two stages. WatchdogSettingsFrom is fed environment strings directly and
// must yield a socket path and ping interval, or nothing. WatchdogFromEnvironment then reads the
// real environment and attaches to a dispatcher, whose running loop asks a callback whether the
// workers are alive and sends a ping if so. NotifySocket plays the receiving end, and must be
// bound before the variables name its path.
struct SettingsCase {
  const char* name;
  const char* socket;
  const char* usec;
  const char* pid;
  std::optional<int> intervalMs;  // nothing: no watchdog
};

void PrintTo(const SettingsCase& c, std::ostream* out) {
  *out << c.name;
}

// A made-up process id passed in as our own, so "4242" matches and "4243" does not, whatever id
// the test really has.
constexpr pid_t kSelf = 4242;

class WatchdogSettingsTest : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(WatchdogSettingsTest, PingsAtHalfTheIntervalOnlyWhenMeantForThisProcess) {
  const SettingsCase& c = GetParam();
  const std::optional<WatchdogSettings> settings =
      WatchdogSettingsFrom(c.socket, c.usec, c.pid, kSelf);
  // Asserting that both sides agree makes it valid to dereference intervalMs whenever settings is
  // present.
  ASSERT_EQ(settings.has_value(), c.intervalMs.has_value());
  if (settings) {
    // The variable counts microseconds: 400000 is 400 ms, and half of that is 200 ms.
    EXPECT_EQ(settings->pingInterval, milliseconds(*c.intervalMs));
    EXPECT_EQ(settings->socketPath, c.socket);
  }
}

// An empty pid counts like an absent one, but text that is no number disables the watchdog. For
// the shortest interval, half of 1000 microseconds is under a millisecond, yet 1 ms is expected,
// not 0. Socket names must start with a slash or an @.
INSTANTIATE_TEST_SUITE_P(
    Environments, WatchdogSettingsTest,
    ::testing::Values(SettingsCase{"NoPid", "/run/systemd/notify", "10000000", nullptr, 5000},
                      SettingsCase{"OurPid", "/run/systemd/notify", "400000", "4242", 200},
                      SettingsCase{"EmptyPid", "/run/systemd/notify", "400000", "", 200},
                      SettingsCase{"AbstractSocket", "@notify", "400000", nullptr, 200},
                      SettingsCase{"ShortestInterval", "/run/n", "1000", nullptr, 1},
                      SettingsCase{"AnotherPid", "/run/systemd/notify", "400000", "4243", {}},
                      SettingsCase{"PidNotANumber", "/run/systemd/notify", "400000", "x", {}},
                      SettingsCase{"NoInterval", "/run/systemd/notify", nullptr, nullptr, {}},
                      SettingsCase{"ZeroInterval", "/run/systemd/notify", "0", nullptr, {}},
                      SettingsCase{"IntervalNotANumber", "/run/n", "5s", nullptr, {}},
                      SettingsCase{"NoSocket", nullptr, "400000", nullptr, {}},
                      SettingsCase{"RelativeSocket", "notify", "400000", nullptr, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// A datagram socket bound to a fresh path: the service manager's end.
class NotifySocket {
 public:
  NotifySocket() {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array.
    char pattern[] = "/tmp/qn-notify-XXXXXX";
    dir_ = mkdtemp(pattern);
    path_ = dir_ + "/notify";
    // Datagrams keep message boundaries, so one recv returns one whole ping.
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // The copy stops one byte short of the field, and the zeroed structure supplies the
    // terminator.
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    // ASSERT macros cannot be used in a constructor, so the result is kept for the test to check
    // through Bound().
    bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~NotifySocket() {
    close(fd_);
    // The socket file has to go first, since rmdir removes only an empty directory.
    unlink(path_.c_str());
    rmdir(dir_.c_str());
  }
  // A copy would close the descriptor and remove the path a second time.
  NotifySocket(const NotifySocket&) = delete;
  NotifySocket& operator=(const NotifySocket&) = delete;

  bool Bound() const { return bound_; }
  const std::string& Path() const { return path_; }

  // The next datagram within `timeout`, or nothing.
  std::optional<std::string> Receive(milliseconds timeout) {
    pollfd readable = {fd_, POLLIN, 0};
    // A timeout gives 0 and an error gives -1; both count as no datagram.
    if (poll(&readable, 1, static_cast<int>(timeout.count())) != 1)
      return std::nullopt;
    char buffer[256];
    const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    if (n < 0)
      return std::nullopt;
    // The received bytes have no terminator, so the length comes from recv.
    return std::string(buffer, static_cast<size_t>(n));
  }

  void Drain() {
    // With a zero timeout poll does not wait, so this ends once the queue is empty.
    while (Receive(milliseconds(0))) {
    }
  }

 private:
  std::string dir_;
  std::string path_;
  int fd_ = -1;
  bool bound_ = false;
};

TEST(ServiceWatchdog, PingsFromTheLoopOnlyWhileTheWorkersRun) {
  NotifySocket manager;
  ASSERT_TRUE(manager.Bound());
  setenv("NOTIFY_SOCKET", manager.Path().c_str(), 1);
  setenv("WATCHDOG_USEC", "100000", 1);  // a ping every 50 ms
  // An inherited id of another process would switch the watchdog off.
  unsetenv("WATCHDOG_PID");
  HidDispatcher dispatcher;
  ASSERT_TRUE(dispatcher.Ready());
  // Atomic because the test thread changes it while the loop thread reads it.
  std::atomic<bool> alive{true};
  // The environment is read during this call; the variables are removed right after it, and the
  // pings below still arrive.
  WatchdogFromEnvironment(dispatcher, [&alive] { return alive.load(); });
  unsetenv("NOTIFY_SOCKET");
  unsetenv("WATCHDOG_USEC");

  // Taken before the thread starts, so a slow start can only lengthen the measured time.
  const auto started = std::chrono::steady_clock::now();
  std::thread loop([&dispatcher] { dispatcher.enter(); });
  // The first ping as the loop starts, then one per 50 ms: five take at least 200 ms.
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(manager.Receive(milliseconds(10000)).value_or("none"), "WATCHDOG=1") << i;
  EXPECT_GE(std::chrono::steady_clock::now() - started, milliseconds(200));

  // A worker stopped: no ping over many intervals.
  alive = false;
  std::this_thread::sleep_for(milliseconds(100));  // a ping under way when it stopped
  manager.Drain();
  // At 50 ms each, 500 ms would hold about ten pings.
  EXPECT_FALSE(manager.Receive(milliseconds(500)).has_value());

  // Running again: pings again.
  alive = true;
  EXPECT_EQ(manager.Receive(milliseconds(10000)).value_or("none"), "WATCHDOG=1");

  dispatcher.leave();
  loop.join();
  // Pings sent before the join may still be queued; only later ones would count against the loop.
  manager.Drain();
  EXPECT_FALSE(manager.Receive(milliseconds(200)).has_value()) << "a ping after the loop ended";
}

TEST(ServiceWatchdog, NoTickWithoutTheEnvironment) {
  unsetenv("NOTIFY_SOCKET");
  unsetenv("WATCHDOG_USEC");
  HidDispatcher dispatcher;
  // A plain bool is enough: only the loop thread could set it, and it is read after the join.
  bool asked = false;
  WatchdogFromEnvironment(dispatcher, [&asked] {
    asked = true;
    return true;
  });
  std::thread loop([&dispatcher] { dispatcher.enter(); });
  std::this_thread::sleep_for(milliseconds(100));
  dispatcher.leave();
  loop.join();
  EXPECT_FALSE(asked);
}

}  // namespace
}  // namespace qn::bus
