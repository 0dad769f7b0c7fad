// Services the engine's own files share: the VideoCore block record, register
// mappings, pauses, detection and the stop-and-release path.
//
// Threads: see each declaration; nothing here takes a lock.
#pragma once

#include <cstdint>

#include "dma_hardware.h"

namespace wpp {

// The one VideoCore memory block the engine holds (the latest channel's).
// Written by DmaChannel::Init, released by terminate() or at process exit.
struct MboxRecord {
  int handle = 0;         // mailbox descriptor passed to every call (-1: per call)
  uint32_t size = 0;      // bytes
  unsigned mem_ref = 0;   // memory handle from mem_alloc
  unsigned bus_addr = 0;  // bus address from mem_lock, alias bits included
  uint8_t* virt_addr = nullptr;
};
extern MboxRecord mbox;

// Maps `len` bytes of /dev/mem at physical `base` (page-aligned); never unmapped.
volatile uint32_t* map_peripheral(uint32_t base, uint32_t len);

// Bus address of a byte inside the mbox block.
uint32_t mem_virt_to_phys(void* virt);

void udelay(int us);

// Board detection; they return only on success.
bool setup_hardware(DmaHardware& hw);
void get_model_and_revision(DmaHardware& hw);

// Like fatal() with a message that takes no arguments and is printed as it is.
[[noreturn]] void fatal_text(const char* message);

// Stops every registered channel, releases the mbox block and exits with status 1.
[[noreturn]] void terminate(int dummy);

// Gives the mbox block back to the firmware, as far as it was obtained, and clears the record.
void release_vc_block();

}  // namespace wpp
