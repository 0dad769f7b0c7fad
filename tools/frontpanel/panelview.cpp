// Drawing the front panel: the state as lines of text with ANSI colours.
#include "panelview.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace qn::panel {

namespace {

// Turns a PanelState into one string of coloured lines, leaving the state unchanged and the
// writing to its caller. RenderPanel compares the terminal with NeededSize and returns a short
// notice when it is too small; otherwise FixedLines builds the upper part, and bus signals and
// daemon log split the remaining rows. NeededSize counts the lines FixedLines really produces, so
// a line added there raises the required height by itself. Outside text such as signals and log
// lines goes through Printable before colours are added, since Printable would destroy the panel's
// own escape sequences too.
constexpr const char* kBold = "\x1b[1m";
constexpr const char* kDim = "\x1b[2m";
constexpr const char* kReverse = "\x1b[7m";
constexpr const char* kReset = "\x1b[0m";

// The widest line of the panel: the button rows, four cells of 19 after two spaces.
constexpr size_t kPanelColumns = 78;
// The bus signals shown at the least, under their title line.
constexpr size_t kMinSignalLines = 3;

// Both results are equally wide, so the text to the right of the swatch stays in place when a
// reading fails.
std::string Swatch(const LedMeasurement& led) {
  if (!led.ok)
    return std::string(kDim) + "[ no reading ]" + kReset;
  char text[48];
  std::snprintf(text, sizeof text, "\x1b[48;2;%u;%u;%um", led.r, led.g, led.b);
  return std::string(text) + "              " + kReset;
}

// What was asked of the LED beside what is measured: gamma and PWM steps round, so the measured
// colour may differ from the request by a step (#ff0011 for #ff0010).
std::string Requested(const PanelState& s) {
  // Tested before the request itself: once requests cannot be seen, an empty one proves nothing
  // and an old one may be out of date.
  if (!s.requestUnknown.empty())
    return std::string("  ") + kDim + "requested: unknown (the bus lets the panel not monitor)" +
           kReset;
  if (!s.request)
    return std::string("  ") + kDim + "requested: nothing yet" + kReset;
  const LedRequest& r = *s.request;
  std::string mark = "  ";
  // An off request has no colour to show; its mark stays two plain blanks, as wide as the coloured
  // one.
  if (r.kind != LedRequest::Kind::kOff) {
    char text[48];
    std::snprintf(text, sizeof text, "\x1b[48;2;%u;%u;%um  ", r.r, r.g, r.b);
    mark = std::string(text) + kReset;
  }
  return "  requested " + mark + " " + DescribeRequest(r);
}

std::string ButtonCell(const PanelButton& button, const ButtonState& state, int64_t nowMs) {
  // "BTN_OK" becomes "OK"; substr(0, 4) also accepts names shorter than four characters.
  std::string name = button.name.substr(0, 4) == "BTN_" ? button.name.substr(4) : button.name;
  std::string cell = std::string("[") + button.key + "] " + name;
  if (!state.down)
    return cell;
  char held[32] = "";
  // Only a held button shows its time, a tap just the reverse colours. Both times are monotonic
  // milliseconds: 3400 ms after the press gives " 3.4s".
  if (state.held)
    std::snprintf(held, sizeof held, " %.1fs",
                  static_cast<double>(nowMs - state.downSinceMs) / 1000);
  return std::string(kReverse) + cell + held + kReset;
}

// Pads a cell holding escape sequences to width visible columns.
std::string Pad(const std::string& cell, size_t width) {
  // Escape sequences add to size() but take no column, so only characters outside them are
  // counted. An 'm' ends a sequence, which fits colour codes and no other kind. "[o] OK" has 6
  // visible columns and gets 13 blanks for a width of 19, with or without reverse colours.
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
    // Where char is signed, UTF-8 bytes from 0x80 up would be negative and fall below 0x20; as
    // unsigned they pass unchanged. Replacing '\n' also keeps each text on one row, which the row
    // counts rely on.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f)
      c = '?';
  }
  return out;
}

namespace {

// Everything above the bus signals.
std::vector<std::string> FixedLines(const PanelState& s) {
  std::vector<std::string> lines;
  const auto line = [&lines](const std::string& text) { lines.push_back(text); };
  const std::string title = " Quorrin front panel - " + s.title;
  line(std::string(kBold) + title + kReset +
       std::string(title.size() < 58 ? 58 - title.size() : 1, ' ') + "q or Ctrl-C: quit");
  line(std::string(" bus        ") + Printable(s.bus));
  line(std::string(" simulator  ") + Printable(s.socket) +
       (s.simulatorError.empty() ? "" : "  (" + Printable(s.simulatorError) + ")"));
  line(std::string(" daemon     ") + s.program + ", " +
       (s.daemon.empty() ? std::string("not on the bus") : "serving as " + Printable(s.daemon)));
  line("");

  char values[64];
  std::snprintf(values, sizeof values, "  R %3u  G %3u  B %3u  #%02x%02x%02x", s.led.r, s.led.g,
                s.led.b, s.led.r, s.led.g, s.led.b);
  const std::string swatch = Swatch(s.led);
  line(" LED  " + swatch + Requested(s));
  line("      " + swatch + (s.led.ok ? values : ""));
  line("      " + swatch);
  line("      " + std::string(kDim) + Printable(s.led.detail) + kReset);
  line("");

  line(std::string(kBold) + " Buttons" + kReset +
       "  key: tap   SHIFT+key: hold / let go   space: let go of all");
  constexpr size_t kPerRow = 4;
  constexpr size_t kCellWidth = 19;
  // Ten buttons make rows of 4, 4 and 2. buttonStates is read with the same index, so it must hold
  // an entry for each button.
  for (size_t row = 0; row * kPerRow < s.buttons.size(); ++row) {
    std::string text = "  ";
    for (size_t i = row * kPerRow; i < s.buttons.size() && i < (row + 1) * kPerRow; ++i)
      text += Pad(ButtonCell(s.buttons[i], s.buttonStates[i], s.nowMs), kCellWidth);
    line(text);
  }
  if (s.hasJack) {
    line(std::string(" Jack     [j] ") +
         (s.jackIn ? std::string(kReverse) + "plugged in" + kReset : std::string("out")));
  }
  line(" " + std::string(kDim) + Printable(s.status) + kReset);
  return lines;
}

// No newline follows the last line, because Terminal::Draw would take it as the start of one more
// row. Even rows = 0 yields the first line.
std::string Join(const std::vector<std::string>& lines, size_t rows) {
  std::string out;
  for (size_t i = 0; i < lines.size() && i < std::max<size_t>(rows, 1); ++i)
    out += (i > 0 ? "\n" : "") + lines[i];
  return out;
}

}  // namespace

// The 1 is the "Bus signals" title. Eight buttons and a jack give 15 fixed lines, so 15 + 1 + 3 =
// 19 rows are needed.
PanelSize NeededSize(const PanelState& s) {
  return {kPanelColumns, FixedLines(s).size() + 1 + kMinSignalLines};
}

std::string RenderPanel(const PanelState& s, size_t rows, size_t columns) {
  const PanelSize needed = NeededSize(s);
  if (rows < needed.rows || columns < needed.columns) {
    char size[96];
    std::snprintf(size, sizeof size, " it needs %zu x %zu, this one is %zu x %zu.", needed.columns,
                  needed.rows, columns, rows);
    return Join({std::string(kBold) + " The front panel does not fit:" + kReset, size,
                 " Make the window larger;", " q or Ctrl-C quits."},
                rows);
  }
  std::vector<std::string> lines = FixedLines(s);
  const auto line = [&lines](const std::string& text) { lines.push_back(text); };

  // What is left: a title line and the newest signals, then the log when there is room.
  const size_t used = lines.size() + 2;
  // used covers the fixed lines, the signals' title and one row kept free at the bottom. With 15
  // fixed lines, 24 rows leave 7.
  const size_t left = rows > used ? rows - used : 0;
  // The log appears from 14 free rows on: (14 - 4) / 2 = 5 log lines and their title take 6, and 8
  // remain for signals. With 13 free rows the signals get them all.
  size_t logLines = std::min(s.logLines.size(), left >= 14 ? (left - 4) / 2 : 0);
  if (logLines > kLogLines)
    logLines = kLogLines;
  // At the smallest accepted size left is only 2; the minimum of three then uses the spare row as
  // well.
  const size_t signalLines =
      std::max<size_t>(kMinSignalLines, left - (logLines > 0 ? logLines + 1 : 0));
  line(std::string(kBold) + " Bus signals" + kReset);
  const size_t first = s.signals.size() > signalLines ? s.signals.size() - signalLines : 0;
  // Missing signals become blank rows, so the log below does not move as signals arrive.
  for (size_t i = 0; i < signalLines; ++i) {
    const size_t at = first + i;
    line(at < s.signals.size() ? "  " + s.signals[at].time + "  " + Printable(s.signals[at].text)
                               : std::string());
  }
  if (logLines > 0) {
    line(std::string(kBold) + " Daemon log" + kReset);
    // logLines is at most s.logLines.size(), so the subtraction cannot wrap below zero.
    for (size_t i = s.logLines.size() - logLines; i < s.logLines.size(); ++i)
      line("  " + std::string(kDim) + Printable(s.logLines[i]) + kReset);
  }
  return Join(lines, rows);
}

}  // namespace qn::panel
