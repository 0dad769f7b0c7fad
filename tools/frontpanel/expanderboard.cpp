// The expander board: ten buttons and the headphone jack on an MCP23017, the LED on its pins
// 12, 13 and 14.
#include <cstdio>

#include "board.h"
#include "ledcolor.h"

namespace qn::panel {

namespace {

constexpr int kJackPin = 10;
constexpr int kLedPins[3] = {12, 13, 14};
// Pin levels read per measurement: a PWM level shows as the share of samples that find the
// pin high.
constexpr int kSamples = 16;

class ExpanderBoard : public Board {
 public:
  BoardKind Kind() const override { return BoardKind::kExpander; }
  const char* Title() const override { return "expander board (qn-hid-server-expander)"; }
  const std::vector<PanelButton>& Buttons() const override { return buttons_; }
  bool HasJack() const override { return true; }

  // The pins float (released) from power-on; nothing to do.
  void Rest(SimLink&) override {}

  bool SetButton(SimLink& link, const PanelButton& button, bool down) override {
    return Press(link, button.line, down);
  }

  bool SetJack(SimLink& link, bool in) override { return Press(link, kJackPin, in); }

  LedMeasurement MeasureLed(SimLink& link) override {
    LedMeasurement m;
    int high[3] = {0, 0, 0};
    uint32_t outputs = 0;
    for (int s = 0; s < kSamples; ++s) {
      const auto reply = link.Command("mcp-output");
      if (!reply) {
        m.detail = "simulator: " + link.LastError();
        return m;
      }
      const auto fields = ReplyFields(*reply);
      const auto pins = fields ? NumberField(*fields, "pins") : std::nullopt;
      const auto out = fields ? NumberField(*fields, "outputs") : std::nullopt;
      if (!pins || !out) {
        m.detail = "mcp-output: " + reply->substr(0, 60);
        return m;
      }
      outputs = *out;
      for (int i = 0; i < 3; ++i)
        high[i] += (*pins >> kLedPins[i]) & 1U;
    }
    uint8_t* parts[3] = {&m.r, &m.g, &m.b};
    for (int i = 0; i < 3; ++i)
      *parts[i] = static_cast<uint8_t>((high[i] * 255 + kSamples / 2) / kSamples);
    const bool configured = ((outputs >> 12) & 7U) == 7U;
    m.ok = true;
    char detail[128];
    std::snprintf(detail, sizeof detail, "pins 12-14 high in %d %d %d of %d samples%s", high[0],
                  high[1], high[2], kSamples, configured ? "" : " (not outputs yet)");
    m.detail = detail;
    return m;
  }

 private:
  static bool Press(SimLink& link, int pin, bool down) {
    const auto reply = link.Command("mcp-press " + std::to_string(pin) + (down ? " 1" : " 0"));
    return reply && reply->rfind("ok", 0) == 0;
  }

  const std::vector<PanelButton> buttons_ = {
      {'e', "BTN_ESCAPE", 0, true},    {'v', "BTN_FAVORITES", 1, true},
      {'t', "BTN_RECENT", 2, true},    {'r', "BTN_REWIND", 3, true},
      {'p', "BTN_PLAYPAUSE", 4, true}, {'f', "BTN_FASTFORWARD", 5, true},
      {'c', "BTN_CANCEL", 6, true},    {'o', "BTN_OK", 7, true},
      {'u', "BTN_UP", 8, true},        {'d', "BTN_DOWN", 9, true},
  };
};

}  // namespace

std::unique_ptr<Board> MakeExpanderBoard() {
  return std::make_unique<ExpanderBoard>();
}

}  // namespace qn::panel
