// The expander board: buttons, headphone jack and LED on an MCP23017 at I2C address 0x20 whose
// interrupt output reaches GPIO line 4; its pin masks and press timings.
#pragma once

#include <cstdint>

namespace qn::boards {

// One front-panel button on a pin of the expander (0..15; 8..15 are port B's 0..7).
struct ExpanderButton {
  const char* name;  // the argument of the bus signals
  uint8_t pin;
};

// The bit of `pin` in the expander's 16-bit words.
constexpr uint16_t PinBit(unsigned pin) {
  return static_cast<uint16_t>(1U << pin);
}

namespace expander_board {

inline constexpr uint8_t kAddress = 0x20;
// The line of gpiochip0 the expander's interrupt output drives (active low).
inline constexpr int kInterruptLine = 4;

// The buttons; every one closes its pin to ground while pressed.
inline constexpr ExpanderButton kButtons[] = {
    {"BTN_ESCAPE", 0},    {"BTN_FAVORITES", 1},   {"BTN_RECENT", 2}, {"BTN_REWIND", 3},
    {"BTN_PLAYPAUSE", 4}, {"BTN_FASTFORWARD", 5}, {"BTN_CANCEL", 6}, {"BTN_OK", 7},
    {"BTN_UP", 8},        {"BTN_DOWN", 9},
};
// The name of an input that is no button (pin 11).
inline constexpr const char* kNoButtonName = "BTN_NONE";

// The headphone jack's sense switch, and its name among the inputs.
inline constexpr uint8_t kJackPin = 10;
inline constexpr const char* kJackName = "SENSE_MINIJACK";

// Inputs, pull-ups and inverted reads: pins 0 to 11 (buttons close to ground).
inline constexpr uint16_t kInputPins = 0x0FFF;
// Pins 0 to 10 interrupt; pin 11 never does.
inline constexpr uint16_t kInterruptPins = 0x07FF;

// The status LED's pins, outputs driven on/off or by the driver's software PWM.
inline constexpr uint8_t kLedRed = 12;
inline constexpr uint8_t kLedGreen = 13;
inline constexpr uint8_t kLedBlue = 14;

// Press timings: a release sooner than this is a bounce; held this long, a long press.
inline constexpr uint32_t kShortPressMinMs = 25;
inline constexpr uint32_t kLongPressMs = 6000;
// An interrupt that flags this many pins at once (or none) is noise: inputs are not reported
// for the hold-off that follows.
inline constexpr unsigned kNoisePinCount = 4;
inline constexpr int64_t kNoiseHoldOffMs = 400;

}  // namespace expander_board

}  // namespace qn::boards
