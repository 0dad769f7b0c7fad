// Gamma correction of the GPIO board's LED: colour component to PWM width in steps of its cycle.
#include "boards/led_gamma.h"

#include <array>
#include <cmath>

namespace {

std::array<uint16_t, 256> BuildTable() {
  std::array<uint16_t, 256> table{};
  for (unsigned i = 0; i < table.size(); ++i) {
    const double scaled =
        std::pow(static_cast<double>(i) / 255.0, kLedGammaExponent) * kLedFullWidth;
    table[i] = static_cast<uint16_t>(std::floor(scaled + 0.5));
  }
  return table;
}

}  // namespace

uint32_t LedGammaWidth(uint8_t value) {
  static const std::array<uint16_t, 256> table = BuildTable();
  return table[value];
}
