// The shape of an LED pulse: steps from dark to full, time per step, the level at a step.
#include "ledpulse.h"

namespace {

constexpr int32_t kShortPulseSteps = 32;
constexpr double kShortPulseMaxS = 2.0;
constexpr double kStepsPerSecond = 32.0;
constexpr double kUsPerSecond = 1000000.0;

}  // namespace

PulseShape PulseShapeFor(double interval) {
  PulseShape shape{kShortPulseSteps, 0};
  if (interval > kShortPulseMaxS)
    shape.steps = static_cast<int32_t>(interval * kStepsPerSecond);
  shape.timeUs = static_cast<int32_t>(interval * kUsPerSecond / (2.0 * shape.steps));
  return shape;
}

uint8_t PulseLevel(uint8_t full, int32_t step, int32_t steps) {
  return static_cast<uint8_t>(static_cast<int64_t>(full) * step / steps);
}
