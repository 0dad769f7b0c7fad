// The DMA controller model: what an active channel's ring does to the GPIO pins.
//
// Nothing runs in the background. Each query reads the channel registers, the
// ring and its mask words from live memory, so repeated queries follow a
// program that changes widths while it runs.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "dma/channel_status.h"
#include "dma/control_block_ring.h"
#include "dma/gpio_registers.h"
#include "dma/memory_view.h"
#include "dma/waveform.h"

namespace qnhwsim::dma {

struct ChannelWave {
  ChannelStatus status;
  size_t blocks = 0;
  Pacing pacing = Pacing::kPwm;
  double stepUs = 0;
  Waveform wave;
  // Function-select field of each line, as the GPIO block holds it.
  std::array<uint32_t, kGpioLines> fsel{};

  double CycleUs() const { return stepUs * static_cast<double>(wave.steps); }
};

// Stateless apart from the memory it reads; any thread, concurrently.
class DmaModel {
 public:
  explicit DmaModel(const MemoryView& memory) : memory_(memory) {}
  DmaModel(const DmaModel&) = delete;
  DmaModel& operator=(const DmaModel&) = delete;

  // Throws ModelError for a bad channel number.
  ChannelStatus Status(int channel) const;

  // Throws ModelError: "not active" for a stopped or reset channel, or the
  // reason the ring or its pacing cannot run.
  ChannelWave Wave(int channel) const;

 private:
  const MemoryView& memory_;
};

}  // namespace qnhwsim::dma
