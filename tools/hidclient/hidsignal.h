// The signals of the HID interface as a client receives them.
#pragma once

#include <systemd/sd-bus.h>

#include <optional>
#include <string>

namespace qn::tools {

struct HidSignal {
  std::string member;  // "ButtonPress", "JackIn", ...
  std::string button;  // the button argument; empty for signals without one
  bool hasButton = false;
};

// Any thread, on a message it owns: the signal's member and its string argument (when the
// signature starts with one); nothing when message is not a signal of the HID interface.
std::optional<HidSignal> ReadHidSignal(sd_bus_message* message);

}  // namespace qn::tools
