// The front-panel buttons of both builds as the simulator presses them.
#pragma once

#include <string>
#include <vector>

#include "hidbuild.h"

namespace qn::e2e {

// One button: its bus name and the simulator commands that press and release it.
struct PanelButton {
  std::string name;
  std::string down;
  std::string up;
};

// Buttons of the build (a few of each kind: the GPIO build's home button is active high; the
// expander's alternate between its two ports, each of which holds one pending interrupt).
std::vector<PanelButton> PanelButtons(HidBuild build);

// How long a press is held to be a short press of the build, with a margin for a watcher that
// is scheduled late (the press timer takes the time when it handles the edge): the GPIO build
// needs more than 10 ms, the expander more than 25 ms.
int ShortPressHoldMs(HidBuild build);

}  // namespace qn::e2e
