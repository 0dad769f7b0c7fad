// What qn-hidctl check asks of the operator on each board, taken from the product's own board
// descriptions (src/boards), so that a button added to a board is checked without a change here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "arguments.h"

namespace qn::hidctl::check {

enum class BoardKind { kGpio, kExpander };

// What the running build tells about its board.
struct BoardTraits {
  BoardKind kind;
  const char* key;          // "gpio" or "expander", as the JSON report names it
  const char* description;  // for people: "GPIO board build"
  uint32_t longPressMs;     // a press held this long is a long press
  // The expander build sends ButtonDown and ButtonUp for every edge; the GPIO build sends only
  // ButtonPress and ButtonLongPress.
  bool sendsDownAndUp;
  bool hasJack;
};

// Any thread.
const BoardTraits& TraitsOf(BoardKind kind);

enum class ItemKind { kButton, kLongPress, kJackIn, kJackOut, kLedColor, kLedPulse };

// One thing the check asks for and judges.
struct CheckItem {
  ItemKind kind = ItemKind::kButton;
  std::string name;       // "BTN_OK", "long press BTN_ESCAPE", "jack in", "LED red", "LED pulse"
  std::string button;     // kButton, kLongPress: the button's bus name
  Rgb color;              // kLedColor, kLedPulse: what the LED shows
  std::string colorName;  // "red", ...
};

// The pulse the LED part shows: one full pulse every this many seconds.
inline constexpr double kCheckPulseSeconds = 2;

// Any thread. Every button of the board in its description's order, one long press of the
// first, the jack in and out (expander board), then red, green, blue, white and a pulse.
std::vector<CheckItem> PlanCheck(BoardKind kind);

}  // namespace qn::hidctl::check
