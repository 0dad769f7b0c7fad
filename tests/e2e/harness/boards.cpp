// The tests' own description of the two boards.
#include "boards.h"

#include <cmath>
#include <stdexcept>

#include "simcommands.h"

namespace qn::e2e {

namespace {

// Looks up buttons in the two boards' tables and turns presses into simulator commands. Find
// serves both tables and returns a reference into them. On the GPIO board a press becomes a line
// level first; on the expander the pressed state is passed on as it is.
template <typename Buttons>
const BoardButton& Find(const Buttons& buttons, const std::string& name) {
  for (const BoardButton& button : buttons) {
    if (name == button.name)
      return button;
  }
  throw std::out_of_range("the board has no button " + name);
}

}  // namespace

namespace gpio_board {

const BoardButton& Button(const std::string& name) {
  return Find(kButtons, name);
}

const BoardButton& ButtonOn(unsigned line) {
  for (const BoardButton& button : kButtons) {
    if (button.line == line)
      return button;
  }
  throw std::out_of_range("no button on line " + std::to_string(line));
}

int Level(const BoardButton& button, bool pressed) {
  // BTN_OK is active low: pressed gives true == false, so 0, and released gives 1. The home button
  // gives 1 when pressed.
  return pressed == button.activeHigh ? 1 : 0;
}

std::string PressCommand(const BoardButton& button, bool pressed) {
  return GpioSet(button.line, Level(button, pressed));
}

std::string IdleLevels() {
  std::vector<std::string> commands;
  for (const BoardButton& button : kButtons)
    commands.push_back(PressCommand(button, false));
  return InitCommands(commands);
}

int LedChannel(const std::string& model) {
  // Any name other than "pi4", an unknown one too, gets 14.
  return model == "pi4" ? 7 : 14;
}

long GammaWidth(int value) {
  // Adding 0.5 before floor rounds halves up: 128 gives 297.16 and so 297, 255 gives 2047.
  return static_cast<long>(std::floor(std::pow(value / 255.0, 2.8) * 2047.0 + 0.5));
}

}  // namespace gpio_board

namespace expander_board {

const BoardButton& Button(const std::string& name) {
  return Find(kButtons, name);
}

std::string PressCommand(const BoardButton& button, bool pressed) {
  return McpPress(button.line, pressed);
}

}  // namespace expander_board

}  // namespace qn::e2e
