// Everything the front panel shows, as plain data.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "board.h"
#include "ledrequest.h"

namespace qn::panel {

struct ButtonState {
  bool down = false;
  bool held = false;        // held by the upper-case key until pressed again
  int64_t downSinceMs = 0;  // monotonic milliseconds
  int64_t releaseAtMs = 0;  // a tap: when it comes up again; 0 when none
};

struct SignalEntry {
  std::string time;  // local "HH:MM:SS.mmm"
  std::string text;  // "ButtonPress BTN_OK"
};

struct PanelState {
  std::string title;
  std::string program;         // the daemon's program name
  std::string bus;             // the bus address, or "the system bus"
  std::string socket;          // the simulator's control socket
  std::string daemon;          // the daemon's unique name, empty while it is not on the bus
  std::string simulatorError;  // empty while connected
  LedMeasurement led;
  std::optional<LedRequest> request;  // the last LED request the daemon took
  std::string requestUnknown;         // why requests cannot be seen; empty when they can
  std::vector<PanelButton> buttons;
  std::vector<ButtonState> buttonStates;  // one per button
  bool hasJack = false;
  bool jackIn = false;
  std::deque<SignalEntry> signals;  // newest last
  std::vector<std::string> logLines;
  std::string status;  // the outcome of the last key
  int64_t nowMs = 0;
};

// The bus signals the panel keeps (the screen shows the newest that fit).
inline constexpr size_t kSignalLines = 40;
// The daemon log lines it keeps.
inline constexpr size_t kLogLines = 5;

}  // namespace qn::panel
