// Drawing the front panel: the state as lines of text with ANSI colours.
#include "panelview.h"

#include <cstdio>

namespace qn::panel {

namespace {

constexpr const char* kBold = "\x1b[1m";
constexpr const char* kDim = "\x1b[2m";
constexpr const char* kReverse = "\x1b[7m";
constexpr const char* kReset = "\x1b[0m";

std::string Swatch(const LedMeasurement& led) {
  if (!led.ok)
    return std::string(kDim) + "[ no reading ]" + kReset;
  char text[48];
  std::snprintf(text, sizeof text, "\x1b[48;2;%u;%u;%um", led.r, led.g, led.b);
  return std::string(text) + "              " + kReset;
}

std::string ButtonCell(const PanelButton& button, const ButtonState& state, int64_t nowMs) {
  std::string name = button.name.substr(0, 4) == "BTN_" ? button.name.substr(4) : button.name;
  std::string cell = std::string("[") + button.key + "] " + name;
  if (!state.down)
    return cell;
  char held[32] = "";
  if (state.held)
    std::snprintf(held, sizeof held, " %.1fs",
                  static_cast<double>(nowMs - state.downSinceMs) / 1000);
  return std::string(kReverse) + cell + held + kReset;
}

// Pads a cell holding escape sequences to width visible columns.
std::string Pad(const std::string& cell, size_t width) {
  size_t visible = 0;
  bool escape = false;
  for (char c : cell) {
    if (c == '\x1b')
      escape = true;
    else if (escape && c == 'm')
      escape = false;
    else if (!escape)
      ++visible;
  }
  return visible >= width ? cell + " " : cell + std::string(width - visible, ' ');
}

}  // namespace

std::string Printable(const std::string& text) {
  std::string out = text;
  for (char& c : out) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f)
      c = '?';
  }
  return out;
}

std::string RenderPanel(const PanelState& s) {
  std::string out;
  const auto line = [&out](const std::string& text) { out += text + "\n"; };
  line(std::string(kBold) + " Quorrin front panel - " + s.title + kReset +
       "      q or Ctrl-C: quit");
  line(std::string(" bus        ") + Printable(s.bus));
  line(std::string(" simulator  ") + Printable(s.socket) +
       (s.simulatorError.empty() ? "" : "  (" + Printable(s.simulatorError) + ")"));
  line(std::string(" daemon     ") +
       (s.daemon.empty() ? std::string("not on the bus") : "serving as " + Printable(s.daemon)));
  line("");

  char values[64];
  std::snprintf(values, sizeof values, "  R %3u  G %3u  B %3u  #%02x%02x%02x", s.led.r, s.led.g,
                s.led.b, s.led.r, s.led.g, s.led.b);
  const std::string swatch = Swatch(s.led);
  line(" LED  " + swatch);
  line("      " + swatch + (s.led.ok ? values : ""));
  line("      " + swatch);
  line("      " + std::string(kDim) + Printable(s.led.detail) + kReset);
  line("");

  line(std::string(kBold) + " Buttons" + kReset +
       "  key: tap   SHIFT+key: hold / let go   space: let go of all");
  constexpr size_t kPerRow = 4;
  constexpr size_t kCellWidth = 19;
  for (size_t row = 0; row * kPerRow < s.buttons.size(); ++row) {
    std::string text = "  ";
    for (size_t i = row * kPerRow; i < s.buttons.size() && i < (row + 1) * kPerRow; ++i)
      text += Pad(ButtonCell(s.buttons[i], s.buttonStates[i], s.nowMs), kCellWidth);
    line(text);
  }
  if (s.hasJack) {
    line(std::string(" Jack     [j] ") +
         (s.jackIn ? std::string(kReverse) + " plugged in " + kReset : std::string("out")));
  }
  line(" " + std::string(kDim) + Printable(s.status) + kReset);
  line("");

  line(std::string(kBold) + " Bus signals" + kReset);
  for (size_t i = 0; i < kSignalLines; ++i) {
    if (i < s.signals.size())
      line("  " + s.signals[i].time + "  " + Printable(s.signals[i].text));
    else
      line("");
  }
  if (!s.logLines.empty()) {
    line(std::string(kBold) + " Daemon log" + kReset);
    for (const std::string& text : s.logLines)
      line("  " + std::string(kDim) + Printable(text) + kReset);
  }
  if (!out.empty())
    out.pop_back();
  return out;
}

}  // namespace qn::panel
