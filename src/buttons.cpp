// The front-panel buttons of the GPIO board: their lines, names and polarity.
#include "buttons.h"

#include <stdexcept>

// The tables are built before main; running out of memory there ends the process, which is all
// that could be done about it then.

// NOLINTNEXTLINE(cert-err58-cpp)
const std::map<uint8_t, std::string> BUTTONS = {
    {7, "BTN_ESCAPE"},     {8, "BTN_CANCEL"},       {9, "BTN_UP"},      {10, "BTN_DOWN"},
    {11, "BTN_PLAYPAUSE"}, {12, "BTN_FASTFORWARD"}, {16, "BTN_REWIND"}, {17, "BTN_OK"},
};

// NOLINTNEXTLINE(cert-err58-cpp)
const std::map<uint8_t, bool> BUTTONS_ACTIVE = {
    {7, true},   {8, false},  {9, false},  {10, false},
    {11, false}, {12, false}, {16, false}, {17, false},
};

// NOLINTNEXTLINE(cert-err58-cpp)
const std::vector<uint8_t> BUTTONS_REGULAR = {8, 9, 10, 12, 11, 16, 17};

bool ButtonsActiveLow(const std::vector<uint8_t>& lines) {
  const bool activeHigh = BUTTONS_ACTIVE.at(lines.at(0));
  for (uint8_t line : lines) {
    if (BUTTONS_ACTIVE.at(line) != activeHigh)
      throw std::logic_error("buttons of one line request differ in polarity");
  }
  return !activeHigh;
}
