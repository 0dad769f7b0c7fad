// The signals of the HID interface as a client receives them.
#include "hidsignal.h"

#include <cstring>

#include "bus/busnames.h"

namespace qn::tools {

// Turns a message into a HidSignal if its type, interface and object path fit, so a caller need
// not check these first. The sender is not compared here; SignalWatch::OnSignal does that before
// calling.
std::optional<HidSignal> ReadHidSignal(sd_bus_message* message) {
  uint8_t type = 0;
  if (sd_bus_message_get_type(message, &type) < 0 || type != SD_BUS_MESSAGE_SIGNAL)
    return std::nullopt;
  const char* interface = sd_bus_message_get_interface(message);
  const char* path = sd_bus_message_get_path(message);
  const char* member = sd_bus_message_get_member(message);
  if (interface == nullptr || path == nullptr || member == nullptr ||
      std::strcmp(interface, bus::kInterfaceName) != 0 || std::strcmp(path, bus::kObjectPath) != 0)
    return std::nullopt;
  HidSignal signal;
  signal.member = member;
  const char* signature = sd_bus_message_get_signature(message, 1);
  if (signature != nullptr && signature[0] == 's') {
    const char* text = nullptr;
    // Reading moves the message's read position past the string, so the argument is copied into
    // the result for later use.
    if (sd_bus_message_read(message, "s", &text) > 0 && text != nullptr) {
      signal.button = text;
      signal.hasButton = true;
    }
  }
  return signal;
}

}  // namespace qn::tools
