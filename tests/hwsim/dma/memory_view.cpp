// Word reads through a MemoryView.
#include "dma/memory_view.h"

namespace qnhwsim::dma {

// Every read ends in one load of an aligned word, with std::nullopt for misaligned or unmapped
// addresses; PeripheralWord adds in 64 bits so the sum cannot wrap.
std::optional<uint32_t> MemoryView::PhysWord(uint64_t phys) const {
  if (phys % sizeof(uint32_t) != 0) {
    return std::nullopt;
  }
  const volatile uint8_t* p = Bytes(phys, sizeof(uint32_t));
  if (p == nullptr) {
    return std::nullopt;
  }
  return LoadWord(p);
}

std::optional<uint32_t> MemoryView::PeripheralWord(uint32_t offset) const {
  return PhysWord(static_cast<uint64_t>(Board().periphPhysBase) + offset);
}

}  // namespace qnhwsim::dma
