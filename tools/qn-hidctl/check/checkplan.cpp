// What qn-hidctl check asks of the operator on each board.
#include "checkplan.h"

#include "boards/expander_board.h"
#include "boards/gpio_board.h"

namespace qn::hidctl::check {

namespace {

// Holds the fixed facts about the two boards and builds the list of items to check from the
// boards' own button tables. The traits are filled by position, so their values must follow the
// member order of BoardTraits. PlanCheck starts with the buttons, adds jack items only where the
// traits say there is a jack, and ends with the LED, so the result depends on the board kind
// alone.
constexpr BoardTraits kGpioTraits = {
    BoardKind::kGpio, "gpio", "GPIO board build", boards::gpio_board::kLongPressMs, false, false};
constexpr BoardTraits kExpanderTraits = {BoardKind::kExpander,
                                         "expander",
                                         "expander board build",
                                         boards::expander_board::kLongPressMs,
                                         true,
                                         true};

// Taking the array by reference lets the compiler deduce its length, and the template works with
// any button type that has a name, so the two boards need not share one.
template <typename Button, size_t N>
std::vector<std::string> NamesOf(const Button (&buttons)[N]) {
  std::vector<std::string> names;
  for (const Button& button : buttons)
    names.emplace_back(button.name);
  return names;
}

}  // namespace

const BoardTraits& TraitsOf(BoardKind kind) {
  return kind == BoardKind::kGpio ? kGpioTraits : kExpanderTraits;
}

std::vector<CheckItem> PlanCheck(BoardKind kind) {
  const std::vector<std::string> buttons = kind == BoardKind::kGpio
                                               ? NamesOf(boards::gpio_board::kButtons)
                                               : NamesOf(boards::expander_board::kButtons);
  std::vector<CheckItem> plan;
  // The 8 is the most that can follow the buttons: one long press, two jack items, four colours
  // and one pulse. A board without a jack uses 6 of them.
  plan.reserve(buttons.size() + 8);
  for (const std::string& button : buttons)
    plan.push_back({ItemKind::kButton, button, button, {}, {}});
  // Takes the first button of the table, which must therefore not be empty.
  plan.push_back({ItemKind::kLongPress, "long press " + buttons.front(), buttons.front(), {}, {}});
  // In comes before out, so the operator plugs in first and the second item starts with the plug
  // in place.
  if (TraitsOf(kind).hasJack) {
    plan.push_back({ItemKind::kJackIn, "jack in", {}, {}, {}});
    plan.push_back({ItemKind::kJackOut, "jack out", {}, {}, {}});
  }
  struct NamedColor {
    const char* name = nullptr;
    Rgb color;
  };
  const NamedColor colors[] = {
      {"red", {255, 0, 0}},
      {"green", {0, 255, 0}},
      {"blue", {0, 0, 255}},
      {"white", {255, 255, 255}},
  };
  // The same name labels the item, as in "LED red", and is stored alone as colorName.
  for (const NamedColor& color : colors)
    plan.push_back(
        {ItemKind::kLedColor, std::string("LED ") + color.name, {}, color.color, color.name});
  // White drives all three channels, so the pulse involves red, green and blue together.
  plan.push_back({ItemKind::kLedPulse, "LED pulse", {}, {255, 255, 255}, "white"});
  return plan;
}

}  // namespace qn::hidctl::check
