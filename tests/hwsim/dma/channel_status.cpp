// Decoding a DMA channel's CS and CONBLK_AD registers.
//
// The program's register writes are plain stores into simulated memory, so CS
// holds the last value written, not what hardware would read back. A CS with
// RESET set is therefore a channel that was reset and has not been restarted.
#include "dma/channel_status.h"

#include <string>

#include "dma/dma_registers.h"
#include "dma/model_error.h"

namespace qnhwsim::dma {

ChannelStatus ReadChannelStatus(const MemoryView& memory, int channel) {
  if (channel < 0 || channel >= kDmaChannelCount) {
    throw ModelError("bad channel " + std::to_string(channel) + " (0 to 15)");
  }
  const uint32_t base = DmaChannelOffset(channel);
  const std::optional<uint32_t> cs = memory.PeripheralWord(base + kDmaCs);
  const std::optional<uint32_t> conblk = memory.PeripheralWord(base + kDmaConblkAd);
  if (!cs || !conblk) {
    throw ModelError("channel registers outside memory");
  }
  ChannelStatus status;
  status.channel = channel;
  status.cs = *cs;
  status.conblk = *conblk;
  if ((status.cs & kDmaCsReset) != 0) {
    status.state = ChannelState::kReset;
  } else if ((status.cs & kDmaCsActive) == 0) {
    status.state = ChannelState::kStopped;
  } else if (status.conblk == 0) {
    status.state = ChannelState::kNoBlock;
  } else {
    status.state = ChannelState::kActive;
  }
  return status;
}

const char* ChannelStateName(ChannelState state) {
  switch (state) {
    case ChannelState::kActive:
      return "active";
    case ChannelState::kReset:
      return "reset";
    case ChannelState::kStopped:
      return "stopped";
    case ChannelState::kNoBlock:
      return "no-block";
  }
  return "unknown";
}

}  // namespace qnhwsim::dma
