// The board profiles the simulator can present: memory layout, /proc/cpuinfo and device-tree
// contents.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "board/physical_memory.h"

namespace qnhwsim {

// Everything the simulator shows of one board. Immutable once built.
struct BoardDescription {
  BoardProfile profile;
  std::string cpuinfo;                 // the whole /proc/cpuinfo text
  uint32_t revision = 0;               // /proc/device-tree/system/linux,revision
  std::string model;                   // /proc/device-tree/model, without its NUL
  std::vector<uint32_t> socRanges;     // /proc/device-tree/soc/ranges cells
  std::vector<uint32_t> socDmaRanges;  // /proc/device-tree/soc/dma-ranges cells
};

// Name of the profile used when QN_HWSIM_BOARD is unset or empty.
inline constexpr const char* kDefaultBoardName = "pi3";

// The profile called `name`, or std::nullopt for an unknown name. Any thread.
std::optional<BoardDescription> FindBoardDescription(const std::string& name);

// Names of every profile, in table order. Any thread.
std::vector<std::string> BoardNames();

// The description of this process's board (QN_HWSIM_BOARD, read once; an
// unknown name aborts the process with a message). Any thread.
const BoardDescription& CurrentBoardDescription();

// Size of the simulated physical address space: up to the end of the peripherals.
inline uint64_t PhysicalSpaceSize(const BoardProfile& board) {
  return uint64_t{board.periphPhysBase} + board.periphSize;
}

}  // namespace qnhwsim
