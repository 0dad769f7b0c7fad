// The service manager's watchdog: WATCHDOG=1 datagrams from the dispatcher loop while the
// server's workers live.
#include "bus/servicewatchdog.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>

#include "log/log.h"

namespace qn::bus {

namespace {

// Turns three environment values into a socket address and a ping interval, then gives the
// dispatcher a tick that sends the datagrams. Each tick first asks the caller's liveness callback
// and pings only when it answers true, so a stalled loop and a dead worker both silence it. Two
// flags carry state between ticks, so only changes are logged. The address checks made while
// reading the settings are what let the sender copy the path without checking its length again.
constexpr const char kPing[] = "WATCHDOG=1";

// A whole decimal number that fits `long long`, or nothing.
std::optional<long long> ParseNumber(const char* text) {
  // strtoll would skip leading blanks and accept a sign, so the first character must be a digit:
  // "+5", " 5" and "-5" all give nothing.
  if (text == nullptr || *text < '0' || *text > '9')
    return std::nullopt;
  // strtoll reports overflow through errno and leaves it alone on success, so a stale value would
  // reject a good number.
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(text, &end, 10);
  if (errno != 0 || *end != '\0')
    return std::nullopt;
  return value;
}

// The pings and their log lines, on the dispatcher thread.
class WatchdogTick {
 public:
  WatchdogTick(const std::string& path, std::function<bool()> alive)
      : notifier_(path), alive_(std::move(alive)) {}

  void operator()() {
    const bool alive = alive_();
    // The flag starts true, so a healthy first tick logs nothing and a failing one is reported at
    // once.
    if (alive != workersAlive_) {
      workersAlive_ = alive;
      if (alive) {
        std::clog << kLogInfo << "The server's workers run again: answering the watchdog again"
                  << std::endl;
      } else {
        std::clog << kLogCrit
                  << "A worker of the server has stopped: the service manager's watchdog is no "
                     "longer answered"
                  << std::endl;
      }
    }
    if (!alive)
      return;
    const bool sent = notifier_.Ping();
    if (sent == socketWorks_)
      return;
    socketWorks_ = sent;
    if (sent) {
      std::clog << kLogInfo << "The watchdog socket takes the pings again" << std::endl;
    } else {
      std::clog << kLogErr << "Cannot ping the service manager's watchdog: " << std::strerror(errno)
                << std::endl;
    }
  }

 private:
  WatchdogNotifier notifier_;
  std::function<bool()> alive_;
  bool workersAlive_ = true;
  bool socketWorks_ = true;
};

}  // namespace

std::optional<WatchdogSettings> WatchdogSettingsFrom(const char* notifySocket,
                                                     const char* watchdogUsec,
                                                     const char* watchdogPid, pid_t self) {
  if (watchdogUsec == nullptr || *watchdogUsec == '\0')
    return std::nullopt;
  // Checked before the interval, so a process that is not addressed returns without a warning; an
  // unparsable id counts as a mismatch.
  if (watchdogPid != nullptr && *watchdogPid != '\0') {
    const std::optional<long long> pid = ParseNumber(watchdogPid);
    if (!pid || *pid != static_cast<long long>(self))
      return std::nullopt;  // meant for another process of the service
  }
  const std::optional<long long> usec = ParseNumber(watchdogUsec);
  if (!usec || *usec <= 0) {
    std::clog << kLogWarning << "Ignoring the watchdog: WATCHDOG_USEC=" << watchdogUsec
              << " is no interval" << std::endl;
    return std::nullopt;
  }
  const std::string path = notifySocket != nullptr ? notifySocket : "";
  // The upper bound keeps one zero byte free at the end of sun_path, and a lone "/" or "@" is
  // refused.
  if ((path.size() < 2 || (path[0] != '/' && path[0] != '@')) ||
      path.size() >= sizeof(sockaddr_un::sun_path)) {
    std::clog << kLogWarning << "Ignoring the watchdog: NOTIFY_SOCKET=\"" << path
              << "\" is no socket address" << std::endl;
    return std::nullopt;
  }
  // WATCHDOG_USEC=30000000 gives 15000 ms; 1500 divides down to 0 and is raised to 1 ms.
  WatchdogSettings settings;
  settings.socketPath = path;
  // Half the interval, as the protocol recommends; at least 1 ms.
  settings.pingInterval =
      std::max(std::chrono::milliseconds(1), std::chrono::milliseconds(*usec / 2 / 1000));
  return settings;
}

WatchdogNotifier::WatchdogNotifier(std::string socketPath) : path_(std::move(socketPath)) {
  // A failure here does not throw: the negative descriptor makes each Ping fail with EBADF.
  fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
}

WatchdogNotifier::~WatchdogNotifier() {
  if (fd_ >= 0)
    close(fd_);
}

bool WatchdogNotifier::Ping() {
  if (fd_ < 0) {
    errno = EBADF;
    return false;
  }
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path_.data(), path_.size());
  if (address.sun_path[0] == '@')
    address.sun_path[0] = '\0';  // abstract namespace
  // In an abstract name every byte within the length counts, so passing the whole structure's size
  // would address a different socket.
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path_.size());
  // MSG_DONTWAIT makes a full receiver fail the ping instead of stalling the dispatcher loop. The
  // ping goes out without its terminating NUL.
  const ssize_t sent = sendto(fd_, kPing, sizeof kPing - 1, MSG_DONTWAIT | MSG_NOSIGNAL,
                              reinterpret_cast<const sockaddr*>(&address), length);
  return sent == static_cast<ssize_t>(sizeof kPing - 1);
}

void WatchdogFromEnvironment(HidDispatcher& dispatcher, std::function<bool()> alive) {
  const std::optional<WatchdogSettings> settings = WatchdogSettingsFrom(
      getenv("NOTIFY_SOCKET"), getenv("WATCHDOG_USEC"), getenv("WATCHDOG_PID"), getpid());
  if (!settings)
    return;
  std::clog << kLogInfo << "Answering the service manager's watchdog every "
            << settings->pingInterval.count() << " ms" << std::endl;
  // The notifier makes the tick non-copyable; sharing it keeps the lambda copyable, with all
  // copies using one socket and one set of flags.
  auto tick = std::make_shared<WatchdogTick>(settings->socketPath, std::move(alive));
  dispatcher.SetTick(settings->pingInterval, [tick] { (*tick)(); });
}

}  // namespace qn::bus
