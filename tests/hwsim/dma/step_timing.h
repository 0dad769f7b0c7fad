// The length of one DMA step, from the pacing peripheral and its clock.
#pragma once

#include "dma/control_block_ring.h"
#include "dma/memory_view.h"

namespace qnhwsim::dma {

// Microseconds between two FIFO words accepted by the pacing peripheral
// (PWM: RNG1 clocks; PCM: one frame of FLEN + 1 clocks per enabled transmit
// channel), with the clock from CM_*CTL's source and CM_*DIV's divisor.
// Throws ModelError ("pacing: ...") when the peripheral or its clock would
// never ask for data. Reads live memory; any thread.
double StepTimeUs(const MemoryView& memory, Pacing pacing);

// Frequency in MHz of clock-manager source `source`, or 0 for one the model
// does not know. Any thread.
double ClockSourceMhz(const BoardProfile& board, uint32_t source);

}  // namespace qnhwsim::dma
