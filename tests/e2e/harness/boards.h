// The tests' own description of the two boards, written out by hand: the product's wiring is
// checked against these rows, never read from the product. A new button is one row here.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace qn::e2e {

// A front-panel button: its bus name and the GPIO line (GPIO board) or expander pin it is on.
struct BoardButton {
  const char* name;
  unsigned line;
  // GPIO board: the line reads 1 while pressed (the others are pulled up and read 0 then).
  bool activeHigh = false;
};

namespace gpio_board {

// The eight buttons, home button first.
inline constexpr std::array<BoardButton, 8> kButtons = {{
    {"BTN_ESCAPE", 7, true},
    {"BTN_CANCEL", 8},
    {"BTN_UP", 9},
    {"BTN_DOWN", 10},
    {"BTN_PLAYPAUSE", 11},
    {"BTN_FASTFORWARD", 12},
    {"BTN_REWIND", 16},
    {"BTN_OK", 17},
}};

// The LED's lines.
inline constexpr unsigned kRedLine = 4;
inline constexpr unsigned kGreenLine = 5;
inline constexpr unsigned kBlueLine = 6;
inline constexpr unsigned kLedLines[] = {kRedLine, kGreenLine, kBlueLine};

// The button of that name; throws std::out_of_range for a name the board does not have.
const BoardButton& Button(const std::string& name);
// The button on a line; throws std::out_of_range for a line without one.
const BoardButton& ButtonOn(unsigned line);
// The level a button's line reads, pressed or released.
int Level(const BoardButton& button, bool pressed);
// The simulator command that presses or releases a button.
std::string PressCommand(const BoardButton& button, bool pressed);
// The simulator commands that put every button line at its released level, as the pull-ups and
// the home button's pull-down hold them before the program opens its lines.
std::string IdleLevels();

// The DMA channel of the LED's PWM generator on a board model ("pi0", "pi3", "pi4", ...).
int LedChannel(const std::string& model = "pi3");

// The LED's width in PWM steps for a colour component: (v / 255)^2.8 of 2047, rounded to the
// nearest step (halves up).
long GammaWidth(int value);

}  // namespace gpio_board

namespace expander_board {

// The ten buttons in pin order (pins 0 to 9 of the MCP23017).
inline constexpr std::array<BoardButton, 10> kButtons = {{
    {"BTN_ESCAPE", 0},
    {"BTN_FAVORITES", 1},
    {"BTN_RECENT", 2},
    {"BTN_REWIND", 3},
    {"BTN_PLAYPAUSE", 4},
    {"BTN_FASTFORWARD", 5},
    {"BTN_CANCEL", 6},
    {"BTN_OK", 7},
    {"BTN_UP", 8},
    {"BTN_DOWN", 9},
}};

// The jack sense and the LED's pins.
inline constexpr unsigned kJackPin = 10;
inline constexpr unsigned kRedPin = 12;
inline constexpr unsigned kGreenPin = 13;
inline constexpr unsigned kBluePin = 14;
inline constexpr unsigned kLedMask = (1u << kRedPin) | (1u << kGreenPin) | (1u << kBluePin);
// The GPIO line the expander's interrupt output drives.
inline constexpr unsigned kInterruptLine = 4;

const BoardButton& Button(const std::string& name);
// The simulator command that presses or releases a button.
std::string PressCommand(const BoardButton& button, bool pressed);

}  // namespace expander_board

}  // namespace qn::e2e
