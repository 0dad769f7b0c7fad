// The shape of an LED pulse: steps from dark to full, time per step, the level at a step.
#pragma once

#include <cstdint>

struct PulseShape {
  int32_t steps;   // steps from dark to the full colour
  int32_t timeUs;  // microseconds per step
};

// 32 steps for periods up to 2 s, 32 steps a second above; a rise and a fall take `interval`
// seconds together. `interval` must have passed qn::bus::CheckPulseInterval. Any thread.
PulseShape PulseShapeFor(double interval);

// A channel's value at step `step` of `steps`: full × step ÷ steps, rounded down. Any thread.
uint8_t PulseLevel(uint8_t full, int32_t step, int32_t steps);
