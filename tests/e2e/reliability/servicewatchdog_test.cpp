// The service manager's watchdog as both builds answer it: WATCHDOG=1 datagrams at half the
// interval on a socket the test owns, none for a watchdog meant for another process, and pings
// that go on when a button line the service does not need is held elsewhere.
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>

#include "reliabilityfixture.h"
#include "scratchdir.h"

namespace qn::e2e {
namespace {

using std::chrono::milliseconds;

// The service manager's end: a datagram socket bound to a fresh path.
class NotifySocket {
 public:
  NotifySocket() {
    path_ = dir_.File("notify");
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~NotifySocket() {
    close(fd_);
    unlink(path_.c_str());
  }
  NotifySocket(const NotifySocket&) = delete;
  NotifySocket& operator=(const NotifySocket&) = delete;

  bool Bound() const { return bound_; }
  const std::string& Path() const { return path_; }

  // The next datagram within `timeout`, or nothing.
  std::optional<std::string> Receive(milliseconds timeout) {
    pollfd readable = {fd_, POLLIN, 0};
    if (poll(&readable, 1, static_cast<int>(timeout.count())) != 1)
      return std::nullopt;
    char buffer[256];
    const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    if (n < 0)
      return std::nullopt;
    return std::string(buffer, static_cast<size_t>(n));
  }

 private:
  ScratchDir dir_{"qn-notify"};
  std::string path_;
  int fd_ = -1;
  bool bound_ = false;
};

class ServiceWatchdogTest : public ReliabilityTest {
 protected:
  DaemonOptions Watched(const char* pid = nullptr) {
    DaemonOptions options;
    options.env["NOTIFY_SOCKET"] = manager.Path();
    options.env["WATCHDOG_USEC"] = "400000";  // pings every 200 ms
    if (pid != nullptr)
      options.env["WATCHDOG_PID"] = pid;
    return options;
  }

  // Receives `count` pings; how long they took from the first to the last.
  std::optional<milliseconds> ReceivePings(int count) {
    std::optional<std::chrono::steady_clock::time_point> first;
    for (int i = 0; i < count; ++i) {
      const std::optional<std::string> ping = manager.Receive(milliseconds(20000));
      if (!ping || *ping != "WATCHDOG=1") {
        ADD_FAILURE() << "ping " << i << ": " << ping.value_or("none");
        return std::nullopt;
      }
      if (!first)
        first = std::chrono::steady_clock::now();
    }
    return std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - *first);
  }

  NotifySocket manager;
};

TEST_P(ServiceWatchdogTest, PingsAtHalfTheIntervalWhileServing) {
  ASSERT_TRUE(manager.Bound());
  Start(Watched());
  const std::optional<milliseconds> span = ReceivePings(6);
  ASSERT_TRUE(span.has_value());
  // Five intervals of 200 ms; a loop that pinged on every wake-up would be far quicker.
  EXPECT_GE(*span, milliseconds(5 * 200 - 100)) << span->count() << " ms";
  ExpectServing();
  ASSERT_TRUE(SetReferenceColour().ok);
  EXPECT_TRUE(ReceivePings(2).has_value());
}

TEST_P(ServiceWatchdogTest, NoPingsForAWatchdogOfAnotherProcess) {
  ASSERT_TRUE(manager.Bound());
  Start(Watched("1"));
  ExpectServing();
  EXPECT_FALSE(manager.Receive(milliseconds(1500)).has_value());
}

INSTANTIATE_TEST_SUITE_P(Builds, ServiceWatchdogTest, ::testing::ValuesIn(AvailableBuilds()),
                         BuildParamName);

// The home button's line held by another driver is skipped at start (its watcher never runs):
// that is not a stopped worker, and the pings go on.
using GpioServiceWatchdog = BoardTest;

TEST_F(GpioServiceWatchdog, AHomeButtonLineHeldElsewhereStillPings) {
  if (!BuildAvailable(HidBuild::kGpio))
    GTEST_SKIP() << "no GPIO build in this tree";
  NotifySocket manager;
  ASSERT_TRUE(manager.Bound());
  DaemonOptions options;
  options.hwsimInit = "gpio-hold 7 other-driver";
  options.env["NOTIFY_SOCKET"] = manager.Path();
  options.env["WATCHDOG_USEC"] = "400000";
  std::unique_ptr<DaemonUnderTest> daemon = StartDaemon(HidBuild::kGpio, options);
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(manager.Receive(milliseconds(20000)).value_or("none"), "WATCHDOG=1") << i;
  EXPECT_EQ(daemon->Stop(SIGTERM), 0);
}

}  // namespace
}  // namespace qn::e2e
