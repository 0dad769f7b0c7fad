// Opening an sd-bus connection to the system bus or to a bus named by its address.
#pragma once

#include <systemd/sd-bus.h>

#include <string>

namespace qn::tools {

// Owns one sd-bus connection; used by one thread.
class BusConnection {
 public:
  // address empty: the system bus (DBUS_SYSTEM_BUS_ADDRESS when set, as sd-bus reads it).
  // Throws std::runtime_error with the reason when the bus cannot be reached.
  explicit BusConnection(const std::string& address);
  ~BusConnection();
  BusConnection(const BusConnection&) = delete;
  BusConnection& operator=(const BusConnection&) = delete;

  sd_bus* Raw() const { return bus_; }
  // The address connected to, or "the system bus".
  const std::string& Description() const { return description_; }

 private:
  sd_bus* bus_ = nullptr;
  std::string description_;
};

}  // namespace qn::tools
