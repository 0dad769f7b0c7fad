// The VideoCore's memory allocations: handles, lock counts and placement in the VideoCore region.
#include "board/vc_memory.h"

#include <algorithm>
#include <vector>

namespace qnhwsim::board {

// Places page-rounded blocks in one address region by first fit and records them in a map by
// handle, which is the only state besides the handle counter. Free space is worked out from that
// map on each allocation, so releasing a block is just erasing its entry. Release refuses a block
// until each Lock has been matched by an Unlock.
uint32_t VcMemory::Allocate(uint32_t size, uint32_t align, uint32_t flags) {
  if (size == 0 || (align & (align - 1)) != 0)
    return 0;
  uint64_t alignment = align < kVcPageSize ? kVcPageSize : align;
  // Computed in 64 bits, since rounding up a size near 4 GiB would wrap in 32. A size of 5000
  // gives 8192.
  uint64_t bytes = (uint64_t{size} + kVcPageSize - 1) / kVcPageSize * kVcPageSize;

  std::vector<std::pair<uint64_t, uint64_t>> used;  // [start, end), by address
  for (const auto& [handle, block] : blocks_)
    used.emplace_back(block.phys, block.phys + block.size);
  std::sort(used.begin(), used.end());

  uint64_t end = uint64_t{base_} + size_;
  uint64_t candidate = (uint64_t{base_} + alignment - 1) / alignment * alignment;
  // Sorted order makes the first gap that fits the lowest one; otherwise the candidate moves past
  // the block, to the next aligned address.
  for (const auto& [start, stop] : used) {
    if (candidate + bytes <= start)
      break;
    if (stop > candidate)
      candidate = (stop + alignment - 1) / alignment * alignment;
  }
  if (candidate + bytes > end)
    return 0;

  VcBlock block;
  block.handle = nextHandle_++;
  block.size = static_cast<uint32_t>(bytes);
  block.flags = flags;
  block.phys = static_cast<uint32_t>(candidate);
  blocks_[block.handle] = block;
  return block.handle;
}

uint32_t VcMemory::Lock(uint32_t handle) {
  auto it = blocks_.find(handle);
  if (it == blocks_.end())
    return 0;
  ++it->second.locks;
  return kVcUncachedAlias | it->second.phys;
}

uint32_t VcMemory::Unlock(uint32_t handle) {
  auto it = blocks_.find(handle);
  if (it == blocks_.end() || it->second.locks == 0)
    return kVcStatusFailed;
  --it->second.locks;
  return kVcStatusOk;
}

uint32_t VcMemory::Release(uint32_t handle) {
  auto it = blocks_.find(handle);
  if (it == blocks_.end() || it->second.locks != 0)
    return kVcStatusFailed;
  blocks_.erase(it);
  return kVcStatusOk;
}

std::optional<VcBlock> VcMemory::Find(uint32_t handle) const {
  auto it = blocks_.find(handle);
  if (it == blocks_.end())
    return std::nullopt;
  return it->second;
}

}  // namespace qnhwsim::board
