// Gamma correction of the LED: colour component to PWM width in steps of the generator.
#pragma once

#include <cstdint>

// Width of 0..2047 steps for component `value`: (value / 255)^2.8 scaled to 2047 and rounded
// to the nearest integer, halves up. Components 0 to 13 are dark. Any thread.
uint32_t LedGammaWidth(uint8_t value);
