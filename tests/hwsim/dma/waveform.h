// The GPIO waveforms that one pass of a control-block ring produces, step by step.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "dma/control_block_ring.h"
#include "dma/gpio_registers.h"

namespace qnhwsim::dma {

// One bank-0 line over one full cycle. Steps are numbered from the ring's first
// block; a line's level at step k is its level while the k-th paced write waits.
struct LineWave {
  size_t high = 0;      // steps at the high level
  long firstRise = -1;  // first step that is high after a low one, -1 without edges
  long firstFall = -1;  // first step that is low after a high one, -1 without edges
  size_t pulses = 0;    // high runs, counted around the cycle (equal to the low runs)
};

struct Waveform {
  size_t steps = 0;
  uint32_t driven = 0;  // lines that some set or clear write of the ring touches
  std::array<LineWave, kGpioBank0Lines> lines{};

  bool Drives(unsigned gpio) const { return gpio < kGpioBank0Lines && ((driven >> gpio) & 1) != 0; }
};

// Applies the ring's writes to a model GPIO level register for two passes and
// measures the second, so that levels carried over from the previous cycle
// (a pulse that wraps past the last step) count as they do on the pin. Pure.
Waveform AnalyseRing(const Ring& ring);

}  // namespace qnhwsim::dma
