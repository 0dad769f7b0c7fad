// A second connection to the bus, as a monitor, that sees the LED requests made of the daemon
// by anyone and whether the daemon took them.
#pragma once

#include <systemd/sd-bus.h>

#include <functional>
#include <string>

#include "ledrequest.h"

namespace qn::panel {

// Used by the panel's one thread. Only a peer the bus counts as privileged (root, or the user
// the bus daemon runs as) whose policy allows org.freedesktop.DBus.Monitoring may monitor; on
// any other bus the monitor stays off and says why.
class RequestMonitor {
 public:
  using Callback = std::function<void(const LedRequest&)>;

  // address empty: the system bus. Never throws: a bus that refuses leaves it off.
  RequestMonitor(const std::string& address, Callback onRequest);
  ~RequestMonitor();
  RequestMonitor(const RequestMonitor&) = delete;
  RequestMonitor& operator=(const RequestMonitor&) = delete;

  bool Active() const { return bus_ != nullptr; }
  // Why it is off (empty while active).
  const std::string& Why() const { return why_; }

  // For poll: the descriptor and events, -1 when off.
  int Fd() const;
  short Events() const;
  // Handles what has arrived; turns itself off when the connection fails.
  void Process();

 private:
  void Handle(sd_bus_message* message);
  void Stop(const std::string& why);

  sd_bus* bus_ = nullptr;
  std::string why_;
  Callback onRequest_;
  LedRequestTracker tracker_;
};

}  // namespace qn::panel
