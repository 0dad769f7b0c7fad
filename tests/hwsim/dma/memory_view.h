// Read-only view of simulated physical memory through which the DMA model sees the program's
// writes.
//
// The program under test writes registers and control blocks as plain memory
// (its /dev/mem mapping); nothing traps those stores, so the model reads the
// words as they stand whenever it is asked, possibly while the program is
// writing them. Every read is a single relaxed 32-bit load of an aligned word.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "board/physical_memory.h"

namespace qnhwsim::dma {

// Implementations are stateless or immutable: any thread may call any member.
class MemoryView {
 public:
  MemoryView() = default;
  MemoryView(const MemoryView&) = delete;
  MemoryView& operator=(const MemoryView&) = delete;
  virtual ~MemoryView() = default;

  virtual const BoardProfile& Board() const = 0;
  // Host pointer to `len` bytes at physical address `phys`, or nullptr outside memory.
  virtual volatile uint8_t* Bytes(uint64_t phys, size_t len) const = 0;
  // Physical address of a DMA bus address, or std::nullopt when it maps to nothing.
  virtual std::optional<uint64_t> BusToPhys(uint32_t bus) const = 0;

  // The aligned word at physical address `phys`; std::nullopt outside memory.
  std::optional<uint32_t> PhysWord(uint64_t phys) const;
  // The register at `offset` from the ARM physical base of the peripherals.
  std::optional<uint32_t> PeripheralWord(uint32_t offset) const;
};

// Loads one word that another thread or process may be storing at the same time.
inline uint32_t LoadWord(const volatile uint8_t* p) {
  return __atomic_load_n(reinterpret_cast<const volatile uint32_t*>(p), __ATOMIC_RELAXED);
}

}  // namespace qnhwsim::dma
