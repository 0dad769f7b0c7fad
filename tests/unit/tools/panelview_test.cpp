// What the front panel draws from its state.
#include "panelview.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace qn::panel {
namespace {

PanelState GpioState() {
  PanelState s;
  s.title = "GPIO board (qn-hid-server)";
  s.bus = "unix:path=/tmp/b";
  s.socket = "/tmp/s";
  s.daemon = ":1.4";
  s.buttons = MakeGpioBoard()->Buttons();
  s.buttonStates.resize(s.buttons.size());
  return s;
}

TEST(PanelViewTest, TheSwatchIsTheMeasuredColourInTrueColour) {
  PanelState s = GpioState();
  s.led.ok = true;
  s.led.r = 255;
  s.led.g = 0;
  s.led.b = 16;
  s.led.detail = "widths 2047 0 1 of 2048 steps";
  const std::string screen = RenderPanel(s, 40, 80);
  EXPECT_NE(screen.find("\x1b[48;2;255;0;16m"), std::string::npos);
  EXPECT_NE(screen.find("R 255  G   0  B  16  #ff0010"), std::string::npos);
  EXPECT_NE(screen.find("widths 2047 0 1 of 2048 steps"), std::string::npos);
  EXPECT_NE(screen.find("serving as :1.4"), std::string::npos);

  // The request stands beside the measurement, with a swatch of its own.
  EXPECT_NE(screen.find("requested: nothing yet"), std::string::npos);
  LedRequest request;
  request.kind = LedRequest::Kind::kSteady;
  request.r = 255;
  request.b = 16;
  s.request = request;
  s.led.b = 17;
  const std::string both = RenderPanel(s, 40, 80);
  EXPECT_NE(both.find("  requested \x1b[48;2;255;0;16m  \x1b[0m #ff0010"), std::string::npos);
  EXPECT_NE(both.find("#ff0011"), std::string::npos);
  s.requestUnknown = "Access denied";
  EXPECT_NE(RenderPanel(s, 40, 80).find("requested: unknown"), std::string::npos);
  s.requestUnknown.clear();
  s.request.reset();

  s.led = LedMeasurement{};
  s.led.detail = "the DMA channel is not running";
  const std::string dark = RenderPanel(s, 40, 80);
  EXPECT_EQ(dark.find("\x1b[48;2;"), std::string::npos);
  EXPECT_NE(dark.find("no reading"), std::string::npos);
}

TEST(PanelViewTest, ButtonsShowTheirKeysAndAHeldOneItsTime) {
  PanelState s = GpioState();
  s.buttonStates[7].down = true;
  s.buttonStates[7].held = true;
  s.buttonStates[7].downSinceMs = 1000;
  s.nowMs = 6500;
  const std::string screen = RenderPanel(s, 40, 80);
  for (const char* cell : {"[e] ESCAPE", "[c] CANCEL", "[u] UP", "[d] DOWN", "[p] PLAYPAUSE",
                           "[f] FASTFORWARD", "[r] REWIND"})
    EXPECT_NE(screen.find(cell), std::string::npos) << cell;
  EXPECT_NE(screen.find("\x1b[7m[o] OK 5.5s"), std::string::npos);
  EXPECT_EQ(screen.find("Jack"), std::string::npos);
}

TEST(PanelViewTest, SignalsTheJackAndTheLogAreShownAndMadeHarmless) {
  PanelState s = GpioState();
  s.hasJack = true;
  s.jackIn = true;
  s.daemon.clear();
  s.signals.push_back({"10:15:03.123", "ButtonPress BTN_OK"});
  s.signals.push_back({"10:15:04.000", "ButtonPress \x1b[2J"});
  s.logLines = {"Quorrin HID Server 4.0.0 starting...", "bell\x07"};
  const std::string screen = RenderPanel(s, 40, 80);
  EXPECT_NE(screen.find("10:15:03.123  ButtonPress BTN_OK"), std::string::npos);
  EXPECT_NE(screen.find("ButtonPress ?[2J"), std::string::npos);
  EXPECT_EQ(screen.find("\x1b[2J"), std::string::npos);
  EXPECT_NE(screen.find("plugged in"), std::string::npos);
  EXPECT_NE(screen.find("not on the bus"), std::string::npos);
  EXPECT_NE(screen.find("Quorrin HID Server 4.0.0 starting..."), std::string::npos);
  EXPECT_NE(screen.find("bell?"), std::string::npos);
}

TEST(PanelViewTest, FitsTheTerminalWithTheNewestSignals) {
  PanelState s = GpioState();
  for (int i = 0; i < 30; ++i)
    s.signals.push_back({"10:00:00.000", "ButtonPress n" + std::to_string(i)});
  s.logLines = {"one", "two", "three", "four", "five"};
  for (size_t rows : {24U, 40U, 60U}) {
    SCOPED_TRACE(rows);
    const std::string screen = RenderPanel(s, rows, 80);
    EXPECT_LE(static_cast<size_t>(std::count(screen.begin(), screen.end(), '\n')) + 1, rows);
    EXPECT_NE(screen.find("ButtonPress n29"), std::string::npos);
    // Thirty signals do not fit on the smaller screens: the oldest go.
    if (rows < 60) {
      EXPECT_EQ(screen.find("ButtonPress n0\n"), std::string::npos);
    }
  }
  // A tall terminal has room for the log too, a small one keeps it for the signals.
  EXPECT_NE(RenderPanel(s, 60, 80).find("five"), std::string::npos);
  EXPECT_EQ(RenderPanel(s, 24, 80).find("Daemon log"), std::string::npos);
}

// Visible text of a screen: escape sequences removed.
std::string Visible(const std::string& screen) {
  std::string out;
  bool escape = false;
  for (char c : screen) {
    if (c == '\x1b')
      escape = true;
    else if (escape && c == 'm')
      escape = false;
    else if (!escape)
      out += c;
  }
  return out;
}

TEST(PanelViewTest, ATerminalTooSmallIsToldWhatSizeThePanelNeeds) {
  // GPIO board: four lines of names and a blank, the swatch's three lines, its detail and a
  // blank, the button title, two rows of four buttons, the status; then the signals' title and
  // three signals: 18 rows. The button rows are 78 columns wide.
  PanelState gpio = GpioState();
  // Expander board: ten buttons in three rows and the jack's line: two rows more.
  PanelState expander = GpioState();
  expander.buttons = MakeExpanderBoard()->Buttons();
  expander.buttonStates.resize(expander.buttons.size());
  expander.hasJack = true;
  struct Case {
    const PanelState* state;
    size_t columns, rows;
    const char* notice;  // nullptr: the whole panel shows
  };
  const Case cases[] = {
      {&gpio, 60, 15, " it needs 78 x 18, this one is 60 x 15."},
      {&gpio, 77, 40, " it needs 78 x 18, this one is 77 x 40."},
      {&gpio, 100, 17, " it needs 78 x 18, this one is 100 x 17."},
      {&gpio, 78, 18, nullptr},
      {&expander, 78, 19, " it needs 78 x 20, this one is 78 x 19."},
      {&expander, 78, 20, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.columns) + " x " + std::to_string(c.rows));
    const std::string screen = Visible(RenderPanel(*c.state, c.rows, c.columns));
    const auto lines = static_cast<size_t>(std::count(screen.begin(), screen.end(), '\n')) + 1;
    EXPECT_LE(lines, c.rows);
    if (c.notice != nullptr) {
      EXPECT_NE(screen.find("The front panel does not fit"), std::string::npos) << screen;
      EXPECT_NE(screen.find(c.notice), std::string::npos) << screen;
      EXPECT_NE(screen.find("q or Ctrl-C quits"), std::string::npos) << screen;
      EXPECT_EQ(screen.find("Buttons"), std::string::npos) << screen;
    } else {
      // Nothing cut off: the quit hint on top, the status and three signal rows at the bottom.
      EXPECT_EQ(screen.find("does not fit"), std::string::npos) << screen;
      EXPECT_NE(screen.find("q or Ctrl-C: quit"), std::string::npos) << screen;
      EXPECT_NE(screen.find("Bus signals"), std::string::npos) << screen;
      EXPECT_EQ(lines, c.rows) << screen;
    }
  }
}

}  // namespace
}  // namespace qn::panel
