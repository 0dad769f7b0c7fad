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
  const std::string screen = RenderPanel(s, 40);
  EXPECT_NE(screen.find("\x1b[48;2;255;0;16m"), std::string::npos);
  EXPECT_NE(screen.find("R 255  G   0  B  16  #ff0010"), std::string::npos);
  EXPECT_NE(screen.find("widths 2047 0 1 of 2048 steps"), std::string::npos);
  EXPECT_NE(screen.find("serving as :1.4"), std::string::npos);

  s.led = LedMeasurement{};
  s.led.detail = "the DMA channel is not running";
  const std::string dark = RenderPanel(s, 40);
  EXPECT_EQ(dark.find("\x1b[48;2;"), std::string::npos);
  EXPECT_NE(dark.find("no reading"), std::string::npos);
}

TEST(PanelViewTest, ButtonsShowTheirKeysAndAHeldOneItsTime) {
  PanelState s = GpioState();
  s.buttonStates[7].down = true;
  s.buttonStates[7].held = true;
  s.buttonStates[7].downSinceMs = 1000;
  s.nowMs = 6500;
  const std::string screen = RenderPanel(s, 40);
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
  const std::string screen = RenderPanel(s, 40);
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
    const std::string screen = RenderPanel(s, rows);
    EXPECT_LE(static_cast<size_t>(std::count(screen.begin(), screen.end(), '\n')) + 1, rows);
    EXPECT_NE(screen.find("ButtonPress n29"), std::string::npos);
    // Thirty signals do not fit on the smaller screens: the oldest go.
    if (rows < 60) {
      EXPECT_EQ(screen.find("ButtonPress n0\n"), std::string::npos);
    }
  }
  // A tall terminal has room for the log too, a small one keeps it for the signals.
  EXPECT_NE(RenderPanel(s, 60).find("five"), std::string::npos);
  EXPECT_EQ(RenderPanel(s, 24).find("Daemon log"), std::string::npos);
}

}  // namespace
}  // namespace qn::panel
