// A small physical memory for DMA model tests: the peripheral block and one RAM region.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "dma/memory_view.h"

namespace qnhwsim::dma::testing {

// Bus addresses of RAM in the uncached alias, as the firmware hands them out.
constexpr uint32_t kUncachedAlias = 0xC0000000;
constexpr uint32_t kAliasMask = 0x3FFFFFFF;

inline BoardProfile Pi3Profile() {
  BoardProfile board;
  board.name = "pi3";
  board.periphPhysBase = 0x3F000000;
  board.periphSize = 0x01000000;
  board.vcPhysBase = 0x3C000000;
  board.vcSize = 0x00400000;
  board.plldMhz = 500;
  board.oscMhz = 19;
  return board;
}

inline BoardProfile Pi4Profile() {
  BoardProfile board;
  board.name = "pi4";
  board.pi4 = true;
  board.periphPhysBase = 0xFE000000;
  board.periphSize = 0x01800000;
  board.vcPhysBase = 0x3C000000;
  board.vcSize = 0x00400000;
  board.plldMhz = 750;
  board.oscMhz = 54;
  return board;
}

// Stores go through Poke (atomic, so a reader thread is no data race).
class FakeMemory final : public MemoryView {
 public:
  explicit FakeMemory(BoardProfile board = Pi3Profile())
      : board_(std::move(board)),
        periph_(board_.periphSize / sizeof(uint32_t)),
        ram_(board_.vcSize / sizeof(uint32_t)) {}

  const BoardProfile& Board() const override { return board_; }

  volatile uint8_t* Bytes(uint64_t phys, size_t len) const override {
    if (Inside(phys, len, board_.periphPhysBase, board_.periphSize)) {
      return Base(periph_) + (phys - board_.periphPhysBase);
    }
    if (Inside(phys, len, board_.vcPhysBase, board_.vcSize)) {
      return Base(ram_) + (phys - board_.vcPhysBase);
    }
    return nullptr;
  }

  std::optional<uint64_t> BusToPhys(uint32_t bus) const override {
    if (bus >= board_.periphBusBase && bus - board_.periphBusBase < board_.periphSize) {
      return uint64_t{board_.periphPhysBase} + (bus - board_.periphBusBase);
    }
    const uint64_t phys = bus & kAliasMask;
    if (Inside(phys, 1, board_.vcPhysBase, board_.vcSize)) {
      return phys;
    }
    return std::nullopt;
  }

  void Poke(uint64_t phys, uint32_t value) {
    volatile uint8_t* p = Bytes(phys, sizeof(uint32_t));
    __atomic_store_n(reinterpret_cast<volatile uint32_t*>(p), value, __ATOMIC_RELAXED);
  }
  uint32_t Peek(uint64_t phys) const { return LoadWord(Bytes(phys, sizeof(uint32_t))); }

  void PokeRegister(uint32_t offset, uint32_t value) {
    Poke(board_.periphPhysBase + offset, value);
  }

  // RAM addresses as the program sees them (physical) and as the DMA does (bus).
  uint64_t RamPhys(uint32_t offset) const { return uint64_t{board_.vcPhysBase} + offset; }
  uint32_t RamBus(uint32_t offset) const {
    return static_cast<uint32_t>(board_.vcPhysBase + offset) | kUncachedAlias;
  }

 private:
  static bool Inside(uint64_t phys, size_t len, uint64_t base, uint64_t size) {
    return phys >= base && len <= size && phys - base <= size - len;
  }
  static volatile uint8_t* Base(const std::vector<uint32_t>& words) {
    return reinterpret_cast<volatile uint8_t*>(const_cast<uint32_t*>(words.data()));
  }

  BoardProfile board_;
  std::vector<uint32_t> periph_;
  std::vector<uint32_t> ram_;
};

}  // namespace qnhwsim::dma::testing
