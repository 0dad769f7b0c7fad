// The run state of one DMA channel, read from its CS and CONBLK_AD registers.
#pragma once

#include <cstdint>

#include "dma/memory_view.h"

namespace qnhwsim::dma {

enum class ChannelState {
  kActive,   // ACTIVE set, no RESET, a control block to start from
  kReset,    // RESET written: the channel stops at once
  kStopped,  // ACTIVE clear
  kNoBlock,  // ACTIVE set but CONBLK_AD is 0: nothing to run
};

struct ChannelStatus {
  int channel = 0;
  uint32_t cs = 0;
  uint32_t conblk = 0;
  ChannelState state = ChannelState::kStopped;

  bool Active() const { return state == ChannelState::kActive; }
};

// Reads channel `channel` (0 to 15). Throws ModelError when the channel number
// is out of range or its registers lie outside memory. Any thread.
ChannelStatus ReadChannelStatus(const MemoryView& memory, int channel);

// "active", "reset", "stopped" or "no-block".
const char* ChannelStateName(ChannelState state);

}  // namespace qnhwsim::dma
