// The expander board: ten buttons and the headphone jack on an MCP23017, the LED on its pins
// 12, 13 and 14.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "board.h"
#include "boards/expander_board.h"
#include "ledcolor.h"

namespace qn::panel {

namespace {

namespace board = qn::boards::expander_board;

constexpr int kJackPin = board::kJackPin;
constexpr int kLedPins[3] = {board::kLedRed, board::kLedGreen, board::kLedBlue};

// The keys of the buttons, in the order the panel shows them; the pins are the board's.
struct ButtonKey {
  char key;
  const char* name;
};
constexpr ButtonKey kKeys[] = {
    {'e', "BTN_ESCAPE"},    {'v', "BTN_FAVORITES"},   {'t', "BTN_RECENT"}, {'r', "BTN_REWIND"},
    {'p', "BTN_PLAYPAUSE"}, {'f', "BTN_FASTFORWARD"}, {'c', "BTN_CANCEL"}, {'o', "BTN_OK"},
    {'u', "BTN_UP"},        {'d', "BTN_DOWN"},
};

// mcp-press takes the button's state, not a level: every button counts as active high.
std::vector<PanelButton> BoardButtons() {
  std::vector<PanelButton> buttons;
  for (const ButtonKey& key : kKeys) {
    for (const qn::boards::ExpanderButton& button : board::kButtons) {
      if (std::strcmp(button.name, key.name) == 0)
        buttons.push_back({key.key, button.name, button.pin, true});
    }
  }
  return buttons;
}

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

  const std::vector<PanelButton> buttons_ = BoardButtons();
};

}  // namespace

std::unique_ptr<Board> MakeExpanderBoard() {
  return std::make_unique<ExpanderBoard>();
}

}  // namespace qn::panel
