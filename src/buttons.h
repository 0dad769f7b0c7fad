// The front-panel buttons of the GPIO board as the server looks them up, from the board's
// description (boards/gpio_board.h).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "boards/gpio_board.h"

// Line of the home button, opened as a single pin.
inline constexpr uint8_t kHomeButtonLine = qn::boards::gpio_board::kHomeButtonLine;

// GPIO line to the button's name, the argument of the bus signals. Never changed; any thread.
extern const std::map<uint8_t, std::string> BUTTONS;
// GPIO line to true where the button reads 1 while pressed (only the home button).
extern const std::map<uint8_t, bool> BUTTONS_ACTIVE;
// The lines of the other buttons, in the order the pin group takes them.
extern const std::vector<uint8_t> BUTTONS_REGULAR;

// Whether the lines are read active low (they read 0 while pressed), from BUTTONS_ACTIVE. Lines
// requested together share one polarity: throws std::logic_error when they differ, and
// std::out_of_range for a line that is not a button. Any thread.
bool ButtonsActiveLow(const std::vector<uint8_t>& lines);
