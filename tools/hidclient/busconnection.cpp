// Opening an sd-bus connection to the system bus or to a bus named by its address.
#include "busconnection.h"

#include <cstring>
#include <stdexcept>

namespace qn::tools {

BusConnection::BusConnection(const std::string& address)
    : description_(address.empty() ? std::string("the system bus") : address) {
  int r = 0;
  if (address.empty()) {
    r = sd_bus_open_system(&bus_);
  } else {
    r = sd_bus_new(&bus_);
    if (r >= 0)
      r = sd_bus_set_address(bus_, address.c_str());
    if (r >= 0)
      r = sd_bus_set_bus_client(bus_, 1);
    if (r >= 0)
      r = sd_bus_start(bus_);
  }
  if (r < 0) {
    sd_bus_unref(bus_);
    bus_ = nullptr;
    throw std::runtime_error("cannot connect to " + description_ + ": " + std::strerror(-r));
  }
}

BusConnection::~BusConnection() {
  sd_bus_flush_close_unref(bus_);
}

}  // namespace qn::tools
