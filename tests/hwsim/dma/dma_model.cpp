// Running a DMA channel's ring on demand.
#include "dma/dma_model.h"

#include "dma/model_error.h"
#include "dma/step_timing.h"

namespace qnhwsim::dma {

// Both queries decode live memory afresh and keep no state between calls. Wave insists on an
// active channel, then derives step time and waveform from the same ring reading, so its fields
// agree with each other.
ChannelStatus DmaModel::Status(int channel) const {
  return ReadChannelStatus(memory_, channel);
}

ChannelWave DmaModel::Wave(int channel) const {
  ChannelWave result;
  result.status = ReadChannelStatus(memory_, channel);
  if (!result.status.Active()) {
    throw ModelError("not active");
  }
  const Ring ring = ReadRing(memory_, result.status.conblk);
  result.blocks = ring.blocks;
  result.pacing = ring.pacing;
  result.stepUs = StepTimeUs(memory_, ring.pacing);
  result.wave = AnalyseRing(ring);
  for (unsigned gpio = 0; gpio < kGpioLines; ++gpio) {
    const uint32_t word = (gpio / kGpioFselLinesPerWord) * sizeof(uint32_t);
    const unsigned shift = (gpio % kGpioFselLinesPerWord) * kGpioFselBits;
    const std::optional<uint32_t> fsel =
        memory_.PeripheralWord(kGpioBlockOffset + kGpioFsel0 + word);
    // GPIO 18, for example, is at byte offset 4, shift 24. A word outside memory yields 0 instead
    // of failing the query.
    result.fsel[gpio] = fsel ? (*fsel >> shift) & kGpioFselMask : 0;
  }
  return result;
}

}  // namespace qnhwsim::dma
