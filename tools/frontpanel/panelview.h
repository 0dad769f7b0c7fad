// Drawing the front panel: the state as lines of text with ANSI colours.
#pragma once

#include <string>

#include "panelstate.h"

namespace qn::panel {

// The smallest terminal the whole panel fits in.
struct PanelSize {
  size_t columns = 0;
  size_t rows = 0;
};

// Any thread: the size the panel of state needs (its fixed part and three bus signals).
PanelSize NeededSize(const PanelState& state);

// Any thread: the whole screen for a terminal of rows lines and columns columns, lines
// separated by '\n', at most 78 columns of text each. The bus signals and the log share the
// rows left by the rest (the newest signals, at least three). The LED swatch is a 24-bit colour
// background ("\x1b[48;2;R;G;Bm"). A terminal smaller than NeededSize gets a notice that says
// so and what size is needed, in place of a panel cut short.
std::string RenderPanel(const PanelState& state, size_t rows, size_t columns);

// Any thread: text with control characters replaced by '?', so that nothing read from a file
// or the bus can drive the terminal.
std::string Printable(const std::string& text);

}  // namespace qn::panel
