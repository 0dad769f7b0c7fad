// Decoding of the board revision code that the firmware reports.
#pragma once

#include <cstdint>

namespace bcm_host_revision {

// New-style codes carry fields; old-style ones (the first boards) are a plain number.
constexpr uint32_t kNewStyle = 1u << 23;
// Processor field, bits 15:12.
constexpr unsigned kProcessorShift = 12;
constexpr uint32_t kProcessorMask = 0xF;
constexpr uint32_t kProcessorBcm2711 = 3;

// Whether the code names a BCM2711 board (Pi 4 B, Pi 400, CM4, CM4S, and later ones).
constexpr bool IsBcm2711(uint32_t revision) {
  return (revision & kNewStyle) != 0 &&
         ((revision >> kProcessorShift) & kProcessorMask) == kProcessorBcm2711;
}

}  // namespace bcm_host_revision
