// The GPIO board: eight buttons on GPIO lines, the LED on lines 4, 5 and 6 driven by DMA PWM.
#include <cstdio>

#include "board.h"
#include "ledcolor.h"

namespace qn::panel {

namespace {

constexpr int kRedLine = 4;
constexpr int kGreenLine = 5;
constexpr int kBlueLine = 6;
// The daemon's DMA channel: 7 on a Pi 4 class board, 14 on the others.
constexpr int kChannels[] = {14, 7};

class GpioBoard : public Board {
 public:
  BoardKind Kind() const override { return BoardKind::kGpio; }
  const char* Title() const override { return "GPIO board"; }
  const char* Program() const override { return "qn-hid-server"; }
  const std::vector<PanelButton>& Buttons() const override { return buttons_; }
  bool HasJack() const override { return false; }

  void Rest(SimLink& link) override {
    for (const PanelButton& button : buttons_)
      SetButton(link, button, false);
  }

  bool SetButton(SimLink& link, const PanelButton& button, bool down) override {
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
      if (!reply) {
        m.detail = "simulator: " + link.LastError();
        return m;
      }
      if (reply->rfind("error not active", 0) == 0)
        continue;
      const auto wave = ParseDmaWave(*reply);
      if (!wave) {
        lastError = "DMA channel " + std::to_string(channel) + ": " + reply->substr(0, 60);
        continue;
      }
      uint32_t on[3] = {0, 0, 0};
      const int lines[3] = {kRedLine, kGreenLine, kBlueLine};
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
  const std::vector<PanelButton> buttons_ = {
      {'e', "BTN_ESCAPE", 7, true},      {'c', "BTN_CANCEL", 8, false},
      {'u', "BTN_UP", 9, false},         {'d', "BTN_DOWN", 10, false},
      {'p', "BTN_PLAYPAUSE", 11, false}, {'f', "BTN_FASTFORWARD", 12, false},
      {'r', "BTN_REWIND", 16, false},    {'o', "BTN_OK", 17, false},
  };
};

}  // namespace

std::unique_ptr<Board> MakeGpioBoard() {
  return std::make_unique<GpioBoard>();
}

}  // namespace qn::panel
