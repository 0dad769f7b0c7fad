// The MemoryView of the running simulator: the board model's physical memory.
#pragma once

#include "dma/memory_view.h"

namespace qnhwsim::dma {

// Stateless; any thread.
class BoardMemoryView final : public MemoryView {
 public:
  const BoardProfile& Board() const override;
  volatile uint8_t* Bytes(uint64_t phys, size_t len) const override;
  std::optional<uint64_t> BusToPhys(uint32_t bus) const override;
};

}  // namespace qnhwsim::dma
