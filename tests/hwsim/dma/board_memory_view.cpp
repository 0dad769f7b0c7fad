// The MemoryView of the running simulator, forwarding to the board model.
#include "dma/board_memory_view.h"

namespace qnhwsim::dma {

const BoardProfile& BoardMemoryView::Board() const {
  return CurrentBoard();
}

volatile uint8_t* BoardMemoryView::Bytes(uint64_t phys, size_t len) const {
  return PhysBytes(phys, len);
}

std::optional<uint64_t> BoardMemoryView::BusToPhys(uint32_t bus) const {
  return qnhwsim::BusToPhys(bus);
}

}  // namespace qnhwsim::dma
