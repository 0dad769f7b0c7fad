// The front-panel buttons of both builds as the simulator presses them.
#include "panelbuttons.h"

namespace qn::e2e {

std::vector<PanelButton> PanelButtons(HidBuild build) {
  if (build == HidBuild::kGpio) {
    // The regular buttons are pulled up and read 0 while pressed; the home button reads 1.
    return {{"BTN_OK", "gpio-set 17 0", "gpio-set 17 1"},
            {"BTN_UP", "gpio-set 9 0", "gpio-set 9 1"},
            {"BTN_ESCAPE", "gpio-set 7 1", "gpio-set 7 0"},
            {"BTN_REWIND", "gpio-set 16 0", "gpio-set 16 1"}};
  }
  return {{"BTN_OK", "mcp-press 7 1", "mcp-press 7 0"},
          {"BTN_UP", "mcp-press 8 1", "mcp-press 8 0"},
          {"BTN_ESCAPE", "mcp-press 0 1", "mcp-press 0 0"},
          {"BTN_DOWN", "mcp-press 9 1", "mcp-press 9 0"}};
}

int ShortPressHoldMs(HidBuild build) {
  return build == HidBuild::kGpio ? 25 : 35;
}

}  // namespace qn::e2e
