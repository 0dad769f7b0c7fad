// Reading and checking the control-block ring that a DMA channel runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "dma/memory_view.h"

namespace qnhwsim::dma {

enum class Pacing { kPwm, kPcm };

// What one pass of the ring does, in order: GPIO bank-0 set and clear writes
// (the mask words as they were read) and paced FIFO writes, each one a step.
struct RingOp {
  enum class Kind : uint8_t { kSet, kClear, kSteps };
  Kind kind;
  uint32_t value;  // the mask for kSet and kClear, the number of steps for kSteps
};

struct Ring {
  uint32_t firstBlock = 0;  // bus address where the pass starts and closes
  size_t blocks = 0;
  size_t steps = 0;  // paced writes in one pass
  Pacing pacing = Pacing::kPwm;
  std::vector<RingOp> ops;
};

// Longest ring the model follows before it calls the ring unclosed.
constexpr size_t kMaxRingBlocks = size_t{1} << 21;
// Most bytes one control block may move.
constexpr uint32_t kMaxTransferBytes = 1u << 16;
// Most paced writes in one pass.
constexpr size_t kMaxRingSteps = size_t{1} << 24;

// Walks the ring from bus address `firstBlock` by NEXTCONBK until it returns
// there, checking every block and reading every mask word once. Throws
// ModelError with the reason for a malformed ring or a block outside memory.
// Reads live memory; any thread.
Ring ReadRing(const MemoryView& memory, uint32_t firstBlock);

}  // namespace qnhwsim::dma
