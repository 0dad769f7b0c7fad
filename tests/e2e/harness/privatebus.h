// A private dbus-daemon with the system-bus-like test configuration, on a socket anyone may reach.
#pragma once

#include <memory>
#include <string>

#include "childprocess.h"
#include "scratchdir.h"

namespace qn::e2e {

// Owned by one test thread. The destructor stops the daemon and removes its socket directory.
class PrivateBus {
 public:
  // Starts dbus-daemon and waits until it listens; throws std::runtime_error on failure.
  explicit PrivateBus(const std::string& configFile = DefaultConfigFile());
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  // The address for DBUS_SYSTEM_BUS_ADDRESS.
  const std::string& Address() const { return address_; }

  // Kills the daemon at once (connection-loss tests); Running() is false afterwards.
  void Kill();
  bool Running();
  ChildProcess& Process() { return *daemon_; }

  static std::string DefaultConfigFile();

 private:
  ScratchDir dir_;
  std::string address_;
  std::unique_ptr<ChildProcess> daemon_;
};

}  // namespace qn::e2e
