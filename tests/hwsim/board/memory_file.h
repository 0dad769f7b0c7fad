// The one sparse memory file behind /dev/mem, PhysBytes and the VideoCore blocks.
#pragma once

#include <cstdint>

namespace qnhwsim::board {

// Descriptor of the memory file (created on first use, size
// PhysicalSpaceSize of the board, all zero). Never closed. Any thread.
int MemoryFileDescriptor();

// SDRAM as the DMA controller reaches it: physical addresses below this
// (the peripherals, or the first GiB on a Pi 4). Any thread.
uint64_t SdramLimit();

}  // namespace qnhwsim::board
