// The front-panel buttons of both builds as the simulator presses them.
#include "panelbuttons.h"

#include "boards.h"

namespace qn::e2e {

namespace {

// Looks the button up in the table of its own board and stores both commands as ready text, true
// for the press and false for the release.
PanelButton Row(HidBuild build, const char* name) {
  if (build == HidBuild::kGpio) {
    const BoardButton& b = gpio_board::Button(name);
    return {b.name, gpio_board::PressCommand(b, true), gpio_board::PressCommand(b, false)};
  }
  const BoardButton& b = expander_board::Button(name);
  return {b.name, expander_board::PressCommand(b, true), expander_board::PressCommand(b, false)};
}

}  // namespace

std::vector<PanelButton> PanelButtons(HidBuild build) {
  // The builds share the first three names and differ in the last, so a test for both can't count
  // on BTN_REWIND or BTN_DOWN.
  const std::vector<const char*> names =
      build == HidBuild::kGpio
          ? std::vector<const char*>{"BTN_OK", "BTN_UP", "BTN_ESCAPE", "BTN_REWIND"}
          : std::vector<const char*>{"BTN_OK", "BTN_UP", "BTN_ESCAPE", "BTN_DOWN"};
  std::vector<PanelButton> buttons;
  for (const char* name : names)
    buttons.push_back(Row(build, name));
  return buttons;
}

int ShortPressHoldMs(HidBuild build) {
  // Leaves 15 ms above the GPIO build's 10 ms and 10 ms above the expander's 25 ms.
  return build == HidBuild::kGpio ? 25 : 35;
}

}  // namespace qn::e2e
