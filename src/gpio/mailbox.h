// VideoCore mailbox: GPU memory through the firmware's property interface, and /dev/mem mappings.
//
// Free functions without state. A negative `file_desc` opens a connection for one
// message and closes it again; the engine always passes -1.
//
// Threads: any thread, but not two at once through the fallback device node
// (the engine calls this module from the thread that creates a DMA channel and
// from its fatal-error path).
#pragma once

#include <cstdint>

// Opens the mailbox device (/dev/vcio, else a private node for the same device).
// Returns the descriptor, or -1.
int mbox_open();
void mbox_close(int file_desc);

// Returns the memory handle, 0 when the firmware refused, 0xFFFFFFFF when the exchange failed.
unsigned mem_alloc(int file_desc, unsigned size, unsigned align, unsigned flags);
// Returns the bus address of the block, 0xFFFFFFFF when the exchange failed.
unsigned mem_lock(int file_desc, unsigned handle);
// Both return the firmware's status word unchecked.
unsigned mem_unlock(int file_desc, unsigned handle);
unsigned mem_free(int file_desc, unsigned handle);

// Maps `size` bytes of physical memory at `base`; ends the process when that fails.
void* mapmem(unsigned base, unsigned size);
// Removes a mapping made by mapmem with the same size; ends the process when that fails.
void unmapmem(void* addr, unsigned size);
