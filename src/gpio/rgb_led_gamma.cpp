// Gamma correction of the LED: colour component to PWM width in steps of the generator.
#include "gpio/rgb_led_gamma.h"

#include <array>
#include <cmath>

namespace {
constexpr double kGammaExponent = 2.8;
constexpr double kFullWidth = 2047.0;  // one step short of the cycle: never fully on

std::array<uint16_t, 256> BuildTable() {
  std::array<uint16_t, 256> table{};
  for (unsigned i = 0; i < table.size(); ++i) {
    const double scaled = std::pow(static_cast<double>(i) / 255.0, kGammaExponent) * kFullWidth;
    table[i] = static_cast<uint16_t>(std::floor(scaled + 0.5));
  }
  return table;
}
}  // namespace

uint32_t LedGammaWidth(uint8_t value) {
  static const std::array<uint16_t, 256> table = BuildTable();
  return table[value];
}
