// The expander board: ten buttons and the headphone jack on an MCP23017, the LED on its pins
// 12, 13 and 14.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "board.h"
#include "ledcolor.h"

namespace qn::panel {

namespace {

constexpr int kJackPin = 10;
constexpr int kLedPins[3] = {12, 13, 14};

class ExpanderBoard : public Board {
 public:
  BoardKind Kind() const override { return BoardKind::kExpander; }
  const char* Title() const override { return "expander board"; }
  const char* Program() const override { return "qn-hid-server-expander"; }
  const std::vector<PanelButton>& Buttons() const override { return buttons_; }
  bool HasJack() const override { return true; }

  bool SetButton(SimLink& link, const PanelButton& button, bool down) override {
    return Press(link, button.line, down);
  }

  bool SetJack(SimLink& link, bool in) override { return Press(link, kJackPin, in); }

  // The simulator logs every write of the output latch; the PWM levels are the shares of whole
  // cycles each pin spent high. A steady colour writes nothing: then the pins' levels count.
  void Rest(SimLink& link) override {
    link.Command("mcp-olat-log on");
    link.Command("mcp-olat-log clear");
  }

  LedMeasurement MeasureLed(SimLink& link) override {
    LedMeasurement m;
    const auto logReply = link.Command("mcp-olat-log");
    const auto cleared = link.Command("mcp-olat-log clear");
    const auto output = link.Command("mcp-output");
    if (!logReply || !cleared || !output) {
      m.detail = "simulator: " + link.LastError();
      return m;
    }
    const auto fields = ReplyFields(*output);
    const auto pins = fields ? NumberField(*fields, "pins") : std::nullopt;
    const auto outputs = fields ? NumberField(*fields, "outputs") : std::nullopt;
    if (!pins || !outputs) {
      m.detail = "mcp-output: " + output->substr(0, 60);
      return m;
    }
    const std::vector<int> ledPins(std::begin(kLedPins), std::end(kLedPins));
    const auto writes = ParseOlatLog(*logReply);
    const auto duty = writes ? PinDuty(*writes, ledPins) : std::nullopt;
    uint8_t* parts[3] = {&m.r, &m.g, &m.b};
    char detail[128];
    if (duty) {
      for (int i = 0; i < 3; ++i)
        *parts[i] = static_cast<uint8_t>(std::lround(std::clamp((*duty)[i], 0.0, 1.0) * 255));
      std::snprintf(detail, sizeof detail, "PWM on pins 12-14: %.0f%% %.0f%% %.0f%% of the cycle",
                    (*duty)[0] * 100, (*duty)[1] * 100, (*duty)[2] * 100);
    } else {
      for (int i = 0; i < 3; ++i)
        *parts[i] = ((*pins >> kLedPins[i]) & 1U) ? 255 : 0;
      std::snprintf(detail, sizeof detail, "steady levels of pins 12-14%s",
                    ((*outputs >> 12) & 7U) == 7U ? "" : " (not outputs yet)");
    }
    m.ok = true;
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
