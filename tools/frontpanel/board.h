// The simulated front panel of one board: its buttons, jack and LED as the simulator sees them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "simlink.h"

namespace qn::panel {

enum class BoardKind { kGpio, kExpander };

struct PanelButton {
  char key;          // the key that taps it; the upper-case key holds or lets go
  std::string name;  // the name the daemon sends on the bus
  int line;          // GPIO line (GPIO board) or expander pin (expander board)
  bool activeHigh;   // GPIO board: the line reads 1 while the button is down
};

struct LedMeasurement {
  bool ok = false;
  uint8_t r = 0, g = 0, b = 0;
  std::string detail;  // what was measured, e.g. the widths, or why nothing could be
};

// Every call runs on the panel's one thread and talks to the simulator through link.
class Board {
 public:
  virtual ~Board() = default;

  virtual BoardKind Kind() const = 0;
  virtual const char* Title() const = 0;    // "GPIO board"
  virtual const char* Program() const = 0;  // the daemon of this board
  virtual const std::vector<PanelButton>& Buttons() const = 0;
  virtual bool HasJack() const = 0;

  // Puts every button at rest and sets up the LED measurement, once after each connection to
  // the simulator.
  virtual void Rest(SimLink& link) = 0;
  // Button down (true) or up (false); false when the simulator did not take it.
  virtual bool SetButton(SimLink& link, const PanelButton& button, bool down) = 0;
  // Plug in (true) or out; false when the simulator did not take it or there is no jack.
  virtual bool SetJack(SimLink& link, bool in) = 0;
  virtual LedMeasurement MeasureLed(SimLink& link) = 0;
};

std::unique_ptr<Board> MakeGpioBoard();
std::unique_ptr<Board> MakeExpanderBoard();
std::unique_ptr<Board> MakeBoard(BoardKind kind);

}  // namespace qn::panel
