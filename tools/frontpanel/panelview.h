// Drawing the front panel: the state as lines of text with ANSI colours.
#pragma once

#include <string>

#include "panelstate.h"

namespace qn::panel {

// Any thread: the whole screen, lines separated by '\n', at most 80 columns of text each. The
// LED swatch is a 24-bit colour background ("\x1b[48;2;R;G;Bm").
std::string RenderPanel(const PanelState& state);

// Any thread: text with control characters replaced by '?', so that nothing read from a file
// or the bus can drive the terminal.
std::string Printable(const std::string& text);

}  // namespace qn::panel
