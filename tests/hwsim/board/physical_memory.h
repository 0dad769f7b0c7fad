// The simulated board and its physical memory, shared by the board, mailbox and DMA models.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace qnhwsim {

// One Raspberry Pi board as the simulator presents it (chosen by QN_HWSIM_BOARD).
struct BoardProfile {
  std::string name;                     // profile name as given in QN_HWSIM_BOARD, e.g. "pi3"
  bool pi4 = false;                     // BCM2711 family
  uint32_t periphPhysBase = 0;          // ARM physical address of the peripheral block
  uint32_t periphSize = 0;              // bytes of the peripheral block
  uint32_t periphBusBase = 0x7E000000;  // the same block as the DMA controller sees it
  uint32_t vcPhysBase = 0;              // physical region where VideoCore allocations are placed
  uint32_t vcSize = 0;                  // bytes of that region
  uint32_t plldMhz = 500;               // PLLD clock source (750 on a Pi 4)
  uint32_t oscMhz = 19;                 // crystal oscillator source (19.2 MHz; 54 on a Pi 4)
};

// The profile of this process; valid from the shim's load on. Any thread.
const BoardProfile& CurrentBoard();

// Host pointer to `len` bytes of simulated physical memory at `phys`
// (the same bytes a program maps through /dev/mem), or nullptr when the
// range lies outside the board's physical address space. Any thread.
volatile uint8_t* PhysBytes(uint64_t phys, size_t len);

// Physical address of a DMA bus address (peripheral bus range, or SDRAM
// through any of its four alias ranges), or std::nullopt when it maps to
// nothing on this board. Any thread.
std::optional<uint64_t> BusToPhys(uint32_t bus);

}  // namespace qnhwsim
