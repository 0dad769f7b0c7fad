// Gamma correction of the GPIO board's LED: colour component to PWM width in steps of its cycle.
#pragma once

#include <cstdint>

// The PWM cycle of the LED's lines, in steps, and the widest width shown: one step short of
// the cycle, so that a line is never fully on.
inline constexpr uint32_t kLedCycleSteps = 2048;
inline constexpr uint32_t kLedFullWidth = 2047;
inline constexpr double kLedGammaExponent = 2.8;

// Width of 0..2047 steps for component `value`: (value / 255)^2.8 scaled to 2047 and rounded
// to the nearest integer, halves up. Components 0 to 13 are dark. Any thread.
uint32_t LedGammaWidth(uint8_t value);
