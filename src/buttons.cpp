// The front-panel buttons of the GPIO board as the server looks them up, from the board's
// description.
#include "buttons.h"

#include <stdexcept>

namespace {

using qn::boards::gpio_board::kButtons;

std::map<uint8_t, std::string> Names() {
  std::map<uint8_t, std::string> names;
  for (const qn::boards::GpioButton& button : kButtons)
    names.emplace(button.line, button.name);
  return names;
}

std::map<uint8_t, bool> ActiveLevels() {
  std::map<uint8_t, bool> active;
  for (const qn::boards::GpioButton& button : kButtons)
    active.emplace(button.line, button.activeHigh);
  return active;
}

std::vector<uint8_t> RegularLines() {
  std::vector<uint8_t> lines;
  for (const qn::boards::GpioButton& button : kButtons) {
    if (button.line != kHomeButtonLine)
      lines.push_back(button.line);
  }
  return lines;
}

}  // namespace

// The tables are built before main; running out of memory there ends the process, which is all
// that could be done about it then.

// NOLINTNEXTLINE(cert-err58-cpp)
const std::map<uint8_t, std::string> BUTTONS = Names();

// NOLINTNEXTLINE(cert-err58-cpp)
const std::map<uint8_t, bool> BUTTONS_ACTIVE = ActiveLevels();

// NOLINTNEXTLINE(cert-err58-cpp)
const std::vector<uint8_t> BUTTONS_REGULAR = RegularLines();

bool ButtonsActiveLow(const std::vector<uint8_t>& lines) {
  const bool activeHigh = BUTTONS_ACTIVE.at(lines.at(0));
  for (uint8_t line : lines) {
    if (BUTTONS_ACTIVE.at(line) != activeHigh)
      throw std::logic_error("buttons of one line request differ in polarity");
  }
  return !activeHigh;
}
