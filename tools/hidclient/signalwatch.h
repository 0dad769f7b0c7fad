// Watching the HID service on a bus: its signals, and whether it is running.
#pragma once

#include <systemd/sd-bus.h>

#include <functional>
#include <string>

#include "hidsignal.h"

namespace qn::tools {

// Subscribes on construction; the callbacks run inside sd_bus_process on the thread that
// processes the connection (the one thread that uses it). Only signals sent by the present
// owner of the service name are passed on: any peer may send a signal with the service's
// interface and path, and those are not the service's.
class SignalWatch {
 public:
  using SignalCallback = std::function<void(const HidSignal&)>;
  // owner is the service's unique name, empty when the service left the bus.
  using OwnerCallback = std::function<void(const std::string& owner)>;

  // Throws std::runtime_error when the subscriptions cannot be made (the connection failed).
  SignalWatch(sd_bus* bus, SignalCallback onSignal, OwnerCallback onOwner = {});
  ~SignalWatch();
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;

  // The service's unique name, empty while it is not on the bus.
  const std::string& Owner() const { return owner_; }

 private:
  static int OnSignal(sd_bus_message* message, void* userdata, sd_bus_error* error);
  static int OnOwnerChanged(sd_bus_message* message, void* userdata, sd_bus_error* error);
  void SetOwner(const std::string& owner);

  sd_bus* bus_;
  SignalCallback onSignal_;
  OwnerCallback onOwner_;
  std::string owner_;
  sd_bus_slot* signalSlot_ = nullptr;
  sd_bus_slot* ownerSlot_ = nullptr;
};

}  // namespace qn::tools
