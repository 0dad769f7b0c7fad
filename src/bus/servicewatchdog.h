// The service manager's watchdog: WATCHDOG=1 datagrams from the dispatcher loop while the
// server's workers live.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "bus/hiddispatcher.h"

namespace qn::bus {

// What the service manager asked for in the environment.
struct WatchdogSettings {
  std::string socketPath;  // NOTIFY_SOCKET: a path, or "@name" for an abstract socket
  std::chrono::milliseconds pingInterval{0};  // half of WATCHDOG_USEC
};

// The settings when NOTIFY_SOCKET and WATCHDOG_USEC ask for watchdog pings addressed to the
// process `self` (WATCHDOG_PID absent, or equal to `self`); nothing otherwise. Values that
// cannot be used are logged and give nothing. Any thread.
std::optional<WatchdogSettings> WatchdogSettingsFrom(const char* notifySocket,
                                                     const char* watchdogUsec,
                                                     const char* watchdogPid, pid_t self);

// Sends the notification protocol's datagrams to one socket. Not copyable. One thread at a time
// (the dispatcher's).
class WatchdogNotifier {
 public:
  explicit WatchdogNotifier(std::string socketPath);
  ~WatchdogNotifier();
  WatchdogNotifier(const WatchdogNotifier&) = delete;
  WatchdogNotifier& operator=(const WatchdogNotifier&) = delete;

  // Sends "WATCHDOG=1" without waiting; false with errno set when it could not be sent.
  bool Ping();

 private:
  std::string path_;
  int fd_ = -1;
};

// Dispatcher thread, before the loop runs: when the environment asks for the watchdog (see
// WatchdogSettingsFrom, for this process), pings it from the dispatcher loop at the start and
// then every half watchdog interval, each time only if `alive` says that every worker the
// server needs still runs. A loop that hangs, or a worker that ended, thus stops the pings and
// the service manager ends and restarts the service. One log line when the pings stop, one when
// they resume; likewise for a socket that does not take them.
void WatchdogFromEnvironment(HidDispatcher& dispatcher, std::function<bool()> alive);

}  // namespace qn::bus
