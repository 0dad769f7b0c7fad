// The GPIO board: its buttons (names, lines, polarity), press timings, LED lines and the DMA
// channel of its LED on each board model.
#pragma once

#include <cstdint>

namespace qn::boards {

// One front-panel button on a line of gpiochip0.
struct GpioButton {
  const char* name;  // the argument of the bus signals
  uint8_t line;
  bool activeHigh;  // reads 1 while pressed; the others read 0 while pressed
};

// The level a button's line rests at while it is not pressed.
constexpr int ReleasedLevel(const GpioButton& button) {
  return button.activeHigh ? 0 : 1;
}

namespace gpio_board {

// The home button, opened as a pin of its own.
inline constexpr uint8_t kHomeButtonLine = 7;

// Every button: the home button first, then the others in the order their group requests them.
inline constexpr GpioButton kButtons[] = {
    {"BTN_ESCAPE", 7, true},   {"BTN_CANCEL", 8, false},       {"BTN_UP", 9, false},
    {"BTN_DOWN", 10, false},   {"BTN_FASTFORWARD", 12, false}, {"BTN_PLAYPAUSE", 11, false},
    {"BTN_REWIND", 16, false}, {"BTN_OK", 17, false},
};

// Press timings: a release sooner than this is a bounce; held this long, a long press.
inline constexpr uint32_t kShortPressMinMs = 10;
inline constexpr uint32_t kLongPressMs = 5000;

// The status LED's lines, driven by DMA PWM.
inline constexpr uint8_t kLedRed = 4;
inline constexpr uint8_t kLedGreen = 5;
inline constexpr uint8_t kLedBlue = 6;

// The DMA channel that generates the LED's PWM: one the firmware leaves free on that model.
inline constexpr int kDmaChannelPi4 = 7;
inline constexpr int kDmaChannelOther = 14;
constexpr int DmaChannel(bool pi4Class) {
  return pi4Class ? kDmaChannelPi4 : kDmaChannelOther;
}

}  // namespace gpio_board

}  // namespace qn::boards
