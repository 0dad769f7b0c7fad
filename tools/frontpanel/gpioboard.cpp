// The GPIO board: eight buttons on GPIO lines, the LED on lines 4, 5 and 6 driven by DMA PWM.
#include <cstdio>
#include <cstring>

#include "board.h"
#include "boards/gpio_board.h"
#include "ledcolor.h"

namespace qn::panel {

namespace {

namespace board = qn::boards::gpio_board;

// The daemon's DMA channel on the other boards and on a Pi 4 class board, in the order tried.
constexpr int kChannels[] = {board::DmaChannel(false), board::DmaChannel(true)};

// The keys of the buttons, in the order the panel shows them; lines and polarity are the
// board's.
struct ButtonKey {
  // Lower case, because Panel::OnKey lowers a typed letter before comparing; q is taken for
  // quitting before the buttons are looked at.
  char key;
  const char* name;
};
constexpr ButtonKey kKeys[] = {
    {'e', "BTN_ESCAPE"},    {'c', "BTN_CANCEL"},      {'u', "BTN_UP"},     {'d', "BTN_DOWN"},
    {'p', "BTN_PLAYPAUSE"}, {'f', "BTN_FASTFORWARD"}, {'r', "BTN_REWIND"}, {'o', "BTN_OK"},
};

// Joins the two tables by name: the outer loop fixes the order, the board's table supplies line
// and polarity. An entry without a namesake in the other table is dropped without an error.
std::vector<PanelButton> BoardButtons() {
  std::vector<PanelButton> buttons;
  for (const ButtonKey& key : kKeys) {
    for (const qn::boards::GpioButton& button : board::kButtons) {
      if (std::strcmp(button.name, key.name) == 0)
        buttons.push_back({key.key, button.name, button.line, button.activeHigh});
    }
  }
  return buttons;
}

// Talks to the simulator in text commands over the SimLink it is handed and keeps no press state
// itself; Panel tracks which buttons are down.
class GpioBoard : public Board {
 public:
  BoardKind Kind() const override { return BoardKind::kGpio; }
  const char* Title() const override { return "GPIO board"; }
  const char* Program() const override { return "qn-hid-server"; }
  const std::vector<PanelButton>& Buttons() const override { return buttons_; }
  bool HasJack() const override { return false; }

  // Panel calls this when a connection comes up, just before it clears its own button states.
  void Rest(SimLink& link) override {
    for (const PanelButton& button : buttons_)
      SetButton(link, button, false);
  }

  bool SetButton(SimLink& link, const PanelButton& button, bool down) override {
    // The level is 1 when press and polarity agree: an active-low button gives 0 while down and 1
    // while up.
    const int level = down == button.activeHigh ? 1 : 0;
    const auto reply =
        link.Command("gpio-set " + std::to_string(button.line) + " " + std::to_string(level));
    return reply && reply->rfind("ok", 0) == 0;
  }

  bool SetJack(SimLink&, bool) override { return false; }

  LedMeasurement MeasureLed(SimLink& link) override {
    LedMeasurement m;
    std::string lastError = "the DMA channel is not running (no LED yet)";
    for (int channel : kChannels) {
      const auto reply = link.Command("dma-wave " + std::to_string(channel));
      // Without a reply the link itself failed, so the other channel is not tried.
      if (!reply) {
        m.detail = "simulator: " + link.LastError();
        return m;
      }
      // An idle channel leaves lastError alone, so an unreadable reply from the first channel is
      // still reported when the second is idle.
      if (reply->rfind("error not active", 0) == 0)
        continue;
      const auto wave = ParseDmaWave(*reply);
      if (!wave) {
        lastError = "DMA channel " + std::to_string(channel) + ": " + reply->substr(0, 60);
        continue;
      }
      // A line the ring does not drive is missing from the map and keeps width 0, which becomes
      // component 0.
      uint32_t on[3] = {0, 0, 0};
      const int lines[3] = {board::kLedRed, board::kLedGreen, board::kLedBlue};
      for (int i = 0; i < 3; ++i) {
        const auto found = wave->lines.find(lines[i]);
        if (found != wave->lines.end())
          on[i] = found->second.on;
      }
      m.ok = true;
      m.r = ComponentFromWidth(on[0], wave->steps);
      m.g = ComponentFromWidth(on[1], wave->steps);
      m.b = ComponentFromWidth(on[2], wave->steps);
      char detail[128];
      std::snprintf(detail, sizeof detail, "widths %u %u %u of %u steps, DMA channel %d", on[0],
                    on[1], on[2], wave->steps, channel);
      m.detail = detail;
      return m;
    }
    m.detail = lastError;
    return m;
  }

 private:
  // Built once and const, so the reference from Buttons() stays valid as long as the board does.
  const std::vector<PanelButton> buttons_ = BoardButtons();
};

}  // namespace

std::unique_ptr<Board> MakeGpioBoard() {
  return std::make_unique<GpioBoard>();
}

}  // namespace qn::panel
