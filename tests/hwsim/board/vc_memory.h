// The VideoCore's memory allocations: handles, lock counts and placement in the VideoCore region.
#pragma once

#include <cstdint>
#include <map>
#include <optional>

namespace qnhwsim::board {

// One block the firmware handed out.
struct VcBlock {
  uint32_t handle = 0;
  uint32_t size = 0;   // bytes, a whole number of pages
  uint32_t flags = 0;  // allocation flags as requested
  uint32_t phys = 0;   // ARM physical address, page aligned
  uint32_t locks = 0;  // lock count
};

// Firmware status words of the memory tags.
inline constexpr uint32_t kVcStatusOk = 0;
inline constexpr uint32_t kVcStatusFailed = 0xFFFFFFFF;
// The bus alias of uncached ("direct") memory, ORed into physical addresses.
inline constexpr uint32_t kVcUncachedAlias = 0xC0000000;
inline constexpr uint32_t kVcPageSize = 4096;

// The allocator of a region [base, base + size). Not thread-safe: its owner
// serialises all calls.
class VcMemory {
 public:
  VcMemory(uint32_t base, uint32_t size) : base_(base), size_(size) {}
  VcMemory(const VcMemory&) = delete;
  VcMemory& operator=(const VcMemory&) = delete;

  // Handle of a new block of `size` bytes (rounded up to pages) aligned to
  // `align` (a power of two; 0 means a page), or 0 when the firmware refuses:
  // size 0, a bad alignment, or no room left. Handles are never reused.
  uint32_t Allocate(uint32_t size, uint32_t align, uint32_t flags);
  // Bus address (uncached alias) of a block; increments its lock count.
  // 0 for an unknown handle.
  uint32_t Lock(uint32_t handle);
  // kVcStatusOk, or kVcStatusFailed for an unknown or unlocked handle.
  uint32_t Unlock(uint32_t handle);
  // kVcStatusOk, or kVcStatusFailed for an unknown handle or a block still
  // locked (it stays allocated).
  uint32_t Release(uint32_t handle);

  std::optional<VcBlock> Find(uint32_t handle) const;
  const std::map<uint32_t, VcBlock>& blocks() const { return blocks_; }

 private:
  const uint32_t base_;
  const uint32_t size_;
  uint32_t nextHandle_ = 1;
  std::map<uint32_t, VcBlock> blocks_;  // by handle
};

}  // namespace qnhwsim::board
